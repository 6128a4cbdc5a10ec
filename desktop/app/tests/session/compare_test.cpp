// The comparison's line diff, its page-text cache and the session's
// comparison state under concurrent renders, in process.
#include "session/compare.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "session/compare_fixtures.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using Lines = std::vector<CompareDiffLine>;
using std::nullopt;

// A nullopt side means that document has no line at this position, as removed and added lines
// expect.
CompareDiffLine line(std::string kind, std::optional<std::string> left, std::optional<std::string> right) {
  return {std::move(kind), std::move(left), std::move(right)};
}

// A line feed ends a line rather than starting another, so "a\n" is one line and "\n" is one empty
// line. Only the carriage return directly before a line feed goes: "a\r\r\nb\r" keeps one on
// "a\r", and "b\r" keeps its own because no line feed follows.
TEST(CompareLines, SplitAtLineFeedsDroppingOneCarriageReturn) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"", {}},
      {"a\n", {"a"}},
      {"a\n\nb", {"a", "", "b"}},
      {"one\r\ntwo\r\n", {"one", "two"}},
      {"a\r\r\nb\r", {"a\r", "b\r"}},
      {"\n", {""}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(split_lines(text), lines) << text;
}

// Lines are paired by index. For "a\nb\nc" against "a\nB", index 1 pairs "b" with "B" as changed,
// and index 2 exists only on the left, so it is removed. The expected lines hold the untrimmed
// text, since trimming decides equality but must not alter what is reported.
TEST(CompareLines, DiffIsPositionalAndTrimsOnlyToCompare) {
  const std::vector<std::tuple<std::string, std::string, Lines>> cases = {
      {"a\nb\nc", "a\nB", {line("same", "a", "a"), line("changed", "b", "B"), line("removed", "c", nullopt)}},
      {"  x \t", "x", {line("same", "  x \t", "x")}},
      {"x\u00a0", "\u2003x", {line("same", "x\u00a0", "\u2003x")}},  // Unicode blanks
      {"", "only", {line("added", nullopt, "only")}},
      {"", "", {}},
      {"a\r\nb\r\n", "a\nb\n", {line("same", "a", "a"), line("same", "b", "b")}},
      // One removed line marks every later line changed: no alignment.
      {"1\n2\n3", "1\n3", {line("same", "1", "1"), line("changed", "2", "3"), line("removed", "3", nullopt)}},
  };
  for (const auto& [left, right, lines] : cases) EXPECT_EQ(diff_lines(left, right), lines) << left;
}

PageText filler_text(std::size_t size, char c = 'x') { return std::make_shared<const std::string>(size, c); }

// The budget is 100 bytes. Two texts of 40 fit; a third would make 120, so one has to go and 80
// remain.
TEST(PageTextCacheTest, BoundedByBytesLeastRecentlyUsedOut) {
  PageTextCache cache(100);
  cache.insert({1, 0}, filler_text(40));
  cache.insert({1, 1}, filler_text(40));
  // The lookup itself counts as a use. Without it {1, 0} would be the oldest entry and would be
  // evicted instead of {1, 1}.
  ASSERT_TRUE(cache.find({1, 0}));  // now the most recent
  cache.insert({2, 0}, filler_text(40));
  EXPECT_TRUE(cache.find({1, 0}));
  EXPECT_FALSE(cache.find({1, 1}));
  EXPECT_EQ(cache.bytes(), 80u);
  // A text larger than the whole budget is not kept, and it must not push the others out: the 50
  // bytes counted below still include the 40 of {2, 0}.
  cache.insert({3, 0}, filler_text(101));  // alone over the budget
  EXPECT_FALSE(cache.find({3, 0}));
  // Replacing has to release the old size as well: 80 - 40 + 10 = 50.
  cache.insert({1, 0}, filler_text(10, 'y'));  // replaces
  EXPECT_EQ(*cache.find({1, 0}), "yyyyyyyyyy");
  EXPECT_EQ(cache.bytes(), 50u);
  cache.erase_generation(1);
  EXPECT_EQ(cache.size(), 1u);
  EXPECT_TRUE(cache.find({2, 0}));
}

class CompareSession : public ::testing::Test {
 protected:
  std::string lines_file(const std::string& name, const std::vector<PageLines>& pages) {
    return write_pdf(h.dir, name, lines_pdf(pages));
  }
  // A fatal assertion here returns from this helper only, so the calling test goes on to its next
  // statement after a failure.
  void open_pair(const std::vector<PageLines>& current, const std::vector<PageLines>& other) {
    ASSERT_TRUE(h.open(lines_file("current.pdf", current)).ok);
    ASSERT_TRUE(h.call_with("open_compare_pdf", {{"path", lines_file("other.pdf", other)}}).ok);
  }
  SessionHarness h;
};

TEST_F(CompareSession, OneRenderPerResolutionKey) {
  open_pair({{"a"}}, {{"b"}});
  const Answer first = h.call("render_compare_page", R"({"pageIndex":0,"dpi":150})");
  ASSERT_TRUE(first.ok) << first.text;
  // The answer is a JSON string, so a quote comes before "iVBO", the start of any PNG in base64.
  EXPECT_EQ(first.text.substr(0, 5), "\"iVBO");
  {
    auto cache = lock_or_recover(*h.state->compare_render_cache);
    ASSERT_EQ(cache->size(), 1u);
    // The planted text cannot be a real image, so getting it back proves a cache hit. The key
    // holds the resolution in tenths: 150 gives 1500, and 150.04 gives 1500.4, which falls on the
    // same key.
    cache->insert({0, 1500}, "cached", cache->generation());
  }
  EXPECT_EQ(h.call("render_compare_page", R"({"pageIndex":0,"dpi":150.04})"), ok("\"cached\""));
  EXPECT_EQ(lock_or_recover(*h.state->compare_render_cache)->size(), 1u);
  EXPECT_TRUE(lock_or_recover(*h.state->render_cache)->empty());  // the active document's is apart
  const std::string too_fine = h.call("render_compare_page", R"({"pageIndex":0,"dpi":4801})").text;
  EXPECT_NE(too_fine.find("dpi"), std::string::npos) << too_fine;
}

// Whatever the interleaving of a render of the old document and the open
// of a new one, the image served afterwards is the new document's.
TEST_F(CompareSession, AnOpenDuringARenderLeavesNoOldImage) {
  const std::string old_file = lines_file("old.pdf", {{"old page text"}});
  const std::string new_file = lines_file("new.pdf", {{"new page text, different"}});
  ASSERT_TRUE(h.open(old_file).ok);
  // This second session never holds the old file as its comparison, so its image is a reference no
  // race can affect.
  SessionHarness fresh;
  ASSERT_TRUE(fresh.open(old_file).ok);
  ASSERT_TRUE(fresh.call_with("open_compare_pdf", {{"path", new_file}}).ok);
  const std::string expected = render_compare_page(*fresh.state, 0, 72);
  for (int round = 0; round < 6; ++round) {
    open_compare_pdf(*h.state, old_file);
    std::thread render([&] { render_compare_page(*h.state, 0, 72); });
    // Odd rounds give the render a chance to start first, which varies the interleaving.
    if (round % 2) std::this_thread::yield();
    open_compare_pdf(*h.state, new_file);
    // Joining before the check matters: a late render of the old document has by then made any
    // cache insert it was going to make, so a stale image would show.
    render.join();
    EXPECT_EQ(render_compare_page(*h.state, 0, 72), expected) << round;
  }
}

TEST_F(CompareSession, TextsComeFromTheCacheWhileARenderHoldsTheComparison) {
  open_pair({{"a", "b"}, {"same"}}, {{"a", "c"}, {"same"}});
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[0]"));
  const std::size_t cached = lock_or_recover(h.state->compare_texts)->size();
  EXPECT_EQ(cached, 4u);
  // Declared outside the block because the future of std::async waits in its destructor. If the
  // assertion below fails, the lock is released first and the waiting task can finish, so the test
  // fails instead of hanging.
  std::future<std::pair<Answer, Answer>> answers;
  {
    auto held = lock_or_recover(*h.state->compare_doc);  // as a long render would
    answers = std::async(std::launch::async, [&] {
      return std::pair{h.call("compare_changed_pages"), h.call("compare_page_diff", R"({"pageIndex":0})")};
    });
    // A hang guard only: the answers need no extraction, so no lock.
    ASSERT_EQ(answers.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  }
  const auto [changed, diff] = answers.get();
  EXPECT_EQ(changed, ok("[0]"));
  EXPECT_EQ(diff,
            ok(R"([{"kind":"same","left":"a","right":"a"},{"kind":"changed","left":"b","right":"c"}])"));
  // An unchanged count shows that neither answer added a text.
  EXPECT_EQ(lock_or_recover(h.state->compare_texts)->size(), cached);
}

// The same comparison is held against two tabs. The first differs on page 1 ("b" against "c"), the
// second on page 0 ("z" against "a"), so texts left over from the other tab would give the wrong
// page.
TEST_F(CompareSession, ActiveTextsFollowTheDocumentsState) {
  open_pair({{"a"}, {"b"}}, {{"a"}, {"c"}});
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[1]"));
  const Answer tab = h.open(lines_file("third.pdf", {{"z"}, {"c"}}));
  ASSERT_TRUE(tab.ok);
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[0]"));
  ASSERT_TRUE(h.call("rotate_page", R"({"pageIndex":0,"angle":90})").ok);  // a new state, same text
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[0]"));
  const std::string first_tab = nlohmann::json::parse(h.call("get_tabs").text)[0]["id"];
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", first_tab}}).ok);
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[1]"));
  ASSERT_TRUE(h.call("close_compare").ok);
  EXPECT_EQ(lock_or_recover(h.state->compare_texts)->comparison, std::nullopt);
  EXPECT_EQ(h.call("compare_changed_pages"), ok("[0,1]"));  // every page with text
}

// A "protected" file whose user password is empty opens as a document, so
// it opens as a comparison too; one that needs a password does not.
TEST_F(CompareSession, EmptyUserPasswordOpensAndARealOneIsRequired) {
  const std::string plain = lines_file("plain.pdf", {{"kept"}});
  const std::string guarded = write_pdf(h.dir, "guarded.pdf", engine_encrypted(read_bytes(plain), -3904));
  ASSERT_TRUE(h.open(plain).ok);
  const Answer info = h.call_with("open_compare_pdf", {{"path", guarded}});
  ASSERT_TRUE(info.ok) << info.text;
  EXPECT_EQ(nlohmann::json::parse(info.text)["page_count"], 1);
  EXPECT_EQ(h.call("compare_page_diff", R"({"pageIndex":0})"),
            ok(R"([{"kind":"same","left":"kept","right":"kept"}])"));
  const std::string locked = qpdf_encrypt(plain, "secret", "owner");
  // A refused open must leave the earlier comparison in place: its path is unchanged and its pages
  // still answer.
  EXPECT_EQ(h.call_with("open_compare_pdf", {{"path", locked}}), rejected("PASSWORD_REQUIRED"));
  EXPECT_EQ(*lock_or_recover(*h.state->compare_path), guarded);
  EXPECT_TRUE(h.call("get_compare_page_info", R"({"pageIndex":0})").ok);
}

}  // namespace
}  // namespace quira::app::testing
