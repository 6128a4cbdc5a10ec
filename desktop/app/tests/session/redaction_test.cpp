// Redaction through the dispatcher: marks added and applied (one page, all
// pages), the search-and-redact over every character position with its
// edge cases, the bound, the audit entry that keeps no query, and saving
// and export applying pending marks; files checked by pdftotext, mutool,
// qpdf --json and qpdf --check.
#include "session/redaction.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "pdf/document.h"
#include "session/session_harness.h"
#include "session/text_fixtures.h"
#include "support/pixel_oracle.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// The whole answer expected when a page without marks is applied, every count at zero.
const std::string kZeros =
    R"({"redactions_applied":0,"tokens_removed":0,"glyphs_removed":0,"paths_modified":0,)"
    R"("images_modified":0,"forms_modified":0,"annotations_removed":0})";

class Redaction : public ::testing::Test {
 protected:
  // Without an attached handle no progress events are sent, and the test of apply_all_redactions
  // reads them.
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  std::string open(const Bytes& bytes, const std::string& name = "doc.pdf") {
    const std::string path = write_pdf(h.dir, name, bytes);
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  std::string at(const std::string& name) { return h.dir.file(name).string(); }
  Answer redact(const std::string& query) { return h.call_with("redact_all_matches", {{"query", query}}); }
  // Reads the document as it stands in the session by saving it to a scratch file, which each call
  // overwrites.
  std::string text_now() { return folded(pdftotext(save_active(*h.state, at("now.pdf")))); }
  // No Redact annotation left in the file, which qpdf passes.
  void expect_no_marks(const std::string& path) {
    expect_qpdf_clean(path);
    const std::string shown = run_command("qpdf --json --json-key=objects '" + path + "'").output;
    EXPECT_EQ(shown.find("/Redact"), std::string::npos);
  }

  SessionHarness h;
};

TEST_F(Redaction, SearchAndRedactCases) {
  const Bytes doc = content_pdf({
      line_at(700, "foo Foo FOO") + line_at(680, "afoob a foo b"),
      "BT /F1 12 Tf 72 700 Td (Hel) Tj /F1 13 Tf (lo) Tj ET\n",
      "BT /F1 12 Tf 72 700 Td (Total) Tj /F1 13 Tf (Amount) Tj ET\n" + line_at(600, "banana"),
      line_at(700, "caf\\351 and \\351t\\351"),
  });
  // "FOO" hits three times in the first line, once inside "afoob" and once alone. " foo " keeps
  // its spaces, so only the middle word of the first line and the lone one in the second count.
  // "hello" and "totalamount" run across a change of font size, which adds no space, hence 0 for
  // "total amount". "a" is 2 on the first page, 5 on the third (Total, Amount, banana) and 2 on
  // the fourth.
  const struct {
    std::string query;
    std::string count;
  } cases[] = {
      {"FOO", "5"},         {" foo ", "2"}, {"hello", "1"},    {"total amount", "0"},
      {"totalamount", "1"}, {"a", "9"},     {"\xC3\xA9", "3"},
  };
  for (const auto& c : cases) {
    // Each query gets the document opened afresh, since the redaction before it has removed text.
    open(doc);
    EXPECT_EQ(redact(c.query), ok(c.count)) << c.query;
    EXPECT_EQ(h.call("pending_redaction_total"), ok("0")) << "the marks are applied";
    EXPECT_EQ(h.call("can_undo"), ok("true"));
  }
  // "a" in "banana" is three hits inside the one span; only the a's go,
  // and the letters between them stay where they stood.
  open(content_pdf({line_at(700, "banana") + line_at(500, "kept")}));
  EXPECT_EQ(redact("A"), ok("3"));
  const std::string out = save_active(*h.state, at("banana.pdf"));
  expect_no_marks(out);
  // The removed letters leave gaps, which both readers report as spaces between the remaining
  // ones.
  EXPECT_EQ(folded(pdftotext(out)), "b n n kept");
  EXPECT_EQ(folded(mutool_text(out)), "b n n kept");
}

TEST_F(Redaction, FormTextIsMarkedWhereThePageDrawsIt) {
  // The form's own listing would put a second mark at (72, 500), over the
  // page's own line there.
  open(content_pdf({"q 1 0 0 1 100 100 cm /Fm0 Do Q\n" + line_at(500, "Unrelated line")},
                   {{"Fm0", "BT /F1 12 Tf 72 500 Td (Formword) Tj ET"}}));
  // The page shifts the form by 100 both ways, so its word is drawn at (172, 600). One mark there
  // leaves the line at 500 alone.
  EXPECT_EQ(redact("formword"), ok("1"));
  EXPECT_EQ(text_now(), "Unrelated line");
}

TEST_F(Redaction, HitsRemoveTheWordAndSpareOtherLines) {
  open(
      content_pdf({line_at(700, "Secret plan") + line_at(600, "Public part"), line_at(700, "secret again")}));
  EXPECT_EQ(redact("SECRET"), ok("2"));
  const std::string out = save_active(*h.state, at("out.pdf"));
  expect_no_marks(out);
  const std::string text = folded(pdftotext(out));
  EXPECT_EQ(text, "plan Public part again") << "the word goes, the rest of its line and the other line stay";
  EXPECT_EQ(folded(mutool_text(out)), "plan Public part again");
  // The hits lie on two pages but were redacted by one command, so a single undo has to restore
  // both.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(text_now(), "Secret plan Public part secret again");
  EXPECT_EQ(h.call("can_undo"), ok("false")) << "one undo step";
}

TEST_F(Redaction, AWordBrokenAtALineEndGoesFromBothLinesAlone) {
  const std::string before = open(content_pdf({two_columns_with_a_broken_word()}));
  // Checks the sample first: pdftotext joins the broken word, so its absence later is due to the
  // redaction.
  ASSERT_NE(folded(pdftotext(before)).find("An interpreter runs"), std::string::npos);
  // The answer counts marks, not words: the one word gives a mark for each of its two line parts.
  EXPECT_EQ(redact("interpreter"), ok("2"));
  const std::string out = save_active(*h.state, at("out.pdf"));
  expect_no_marks(out);
  // Each line part goes with its hyphen; a box over both would take "An"
  // and "runs" too.
  for (const std::string& text : {folded(pdftotext(out)), folded(mutool_text(out))}) {
    EXPECT_EQ(text.find("inter"), std::string::npos) << text;
    EXPECT_EQ(text.find("preter"), std::string::npos) << text;
    for (const std::string kept : {"An", "runs", "the code.", "Other column", "the", "ends here."})
      EXPECT_NE(text.find(kept), std::string::npos) << kept << " in " << text;
  }
  const std::vector<BboxWord> was = pdftotext_words(before), is = pdftotext_words(out);
  for (const std::string kept : {"An", "runs", "column"}) {
    const auto at = [&](const std::vector<BboxWord>& words) {
      return std::find_if(words.begin(), words.end(), [&](const BboxWord& w) { return w.text == kept; });
    };
    ASSERT_NE(at(is), is.end()) << kept;
    // Equal left edges show that the neighbours were not pulled into the space the word left.
    EXPECT_NEAR(at(is)->x_min, at(was)->x_min, 0.01) << kept;
  }
}

// Returns the first word with exactly this text, or null. The pointer leads into the vector passed
// in, which must outlive it and stay unchanged.
const BboxWord* word_named(const std::vector<BboxWord>& words, const std::string& text) {
  for (const BboxWord& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

TEST_F(Redaction, AHitTakesOnlyItsGlyphsAndNothingElseMoves) {
  // A word amid its line, the same letters inside a longer word, and a
  // line without them.
  const std::string before =
      open(content_pdf({line_at(700, "Our secret plan stays") + line_at(660, "Topsecretly kept") +
                        line_at(500, "Other words")}));
  // Searched before redacting, while the text is still there; the boxes are used further down to
  // tell where the black marks should be.
  const json hits = json::parse(h.call_with("search_text", {{"query", "secret"}}).text);
  ASSERT_EQ(hits.size(), 2u);
  EXPECT_EQ(redact("secret"), ok("2"));
  const std::string after = save_active(*h.state, at("after.pdf"));
  expect_no_marks(after);
  // "Topsecretly" loses its middle and is read as two words, "Top" and "ly".
  EXPECT_EQ(folded(pdftotext(after)), "Our plan stays Top ly kept Other words");
  EXPECT_EQ(folded(mutool_text(after)).find("secret"), std::string::npos);
  EXPECT_NE(folded(mutool_text(after)).find("plan stays"), std::string::npos);

  // Every other word keeps its box, the letters around the inner match too.
  const std::vector<BboxWord> old_words = pdftotext_words(before), new_words = pdftotext_words(after);
  for (const std::string kept : {"Our", "plan", "stays", "kept", "Other", "words"}) {
    const BboxWord *was = word_named(old_words, kept), *is = word_named(new_words, kept);
    ASSERT_TRUE(was && is) << kept;
    EXPECT_NEAR(is->x_min, was->x_min, 0.01) << kept;
    EXPECT_NEAR(is->x_max, was->x_max, 0.01) << kept;
    EXPECT_NEAR(is->y_min, was->y_min, 0.01) << kept;
  }
  const BboxWord *whole = word_named(old_words, "Topsecretly"), *top = word_named(new_words, "Top"),
                 *tail = word_named(new_words, "ly");
  ASSERT_TRUE(whole && top && tail);
  // The outer edges of the two remnants are those of the old word, so the gap between them was not
  // closed.
  EXPECT_NEAR(top->x_min, whole->x_min, 0.01);
  EXPECT_NEAR(tail->x_max, whole->x_max, 0.01);

  // Rendered, the page differs only under the hits' marks, which are black.
  const quira::testing::RgbImage was = quira::testing::pdftoppm_page(before, 72),
                                 is = quira::testing::pdftoppm_page(after, 72);
  ASSERT_EQ(std::make_pair(was.width, was.height), std::make_pair(is.width, is.height));
  // A mark reaches 2 points above and below its hit. A positive reach widens the box, a negative
  // one shrinks it: a hit at y 700 with height 12 has a mark from 698 to 714, tested as 699 to 713
  // with -1 and 697 to 715 with 1. Pixels between the two belong to neither test, as edges there
  // may be blended.
  const auto under_mark = [&](double x, double y, double reach) {
    for (const json& hit : hits) {
      const double hx = hit["x"], hy = hit["y"], hw = hit["width"], hh = hit["height"];
      if (hx - reach <= x && x <= hx + hw + reach && hy - 2 - reach <= y && y <= hy + hh + 2 + reach)
        return true;
    }
    return false;
  };
  std::size_t changed_outside = 0, dark_inside = 0, inside = 0;
  for (std::uint32_t row = 0; row < is.height; ++row)
    for (std::uint32_t col = 0; col < is.width; ++col) {
      // At 72 dpi a pixel is one point. Image rows run down from the top while page coordinates
      // run up, so the centre of row 0 lies at 791.5 on a page 792 high.
      const double x = col + 0.5, y = 792 - (row + 0.5);
      const std::size_t at = (std::size_t{row} * is.width + col) * 3;
      if (under_mark(x, y, -1)) {
        ++inside;
        dark_inside += is.rgb[at] < 40 && is.rgb[at + 1] < 40 && is.rgb[at + 2] < 40;
      } else if (!under_mark(x, y, 1)) {
        // Counts colour channels, not pixels, and lets a difference of up to 16 pass as rendering
        // noise.
        for (int c = 0; c < 3; ++c)
          changed_outside += std::abs(int{is.rgb[at + c]} - int{was.rgb[at + c]}) > 16;
      }
    }
  EXPECT_EQ(changed_outside, 0u);
  // Without this, the next check would hold as 0 equals 0 if no pixel fell under a mark.
  EXPECT_GT(inside, 0u);
  EXPECT_EQ(dark_inside, inside);
}

TEST_F(Redaction, AMarkThatCannotBeWrittenLeavesNoMarks) {
  Document doc = Document::from_bytes(content_pdf({line_at(700, "word one"), line_at(700, "word two")}));
  // Replaces the second page's annotation array with a number, so the mark for its hit has nowhere
  // to go, while the first page could take its own.
  doc.get_object_mut(doc.page_id(1))->dict_if()->set("Annots", PdfObject::integer(7));
  open(doc.to_bytes());
  const Bytes before = active_bytes(*h.state);
  const Answer refused = redact("word");
  EXPECT_EQ(refused,
            rejected("Invalid or corrupted PDF structure: The annotations of page 2 are not an array"))
      << refused.text;
  // The first page's mark is possible, yet the command must be all or nothing: the document's
  // bytes are the same as before.
  EXPECT_EQ(active_bytes(*h.state), before) << "page 1 keeps no mark either";
  EXPECT_EQ(h.call("pending_redaction_total"), ok("0"));
}

TEST_F(Redaction, EmptyQueryAndTheHitBound) {
  open(content_pdf({line_at(700, "text")}));
  // Puts one rendered page in the cache, so that a refused query which cleared it would be
  // noticed.
  ASSERT_TRUE(h.call_with("render_page", {{"pageIndex", 0}, {"dpi", 30}}).ok);
  const std::size_t cached = lock_or_recover(*h.state->render_cache)->size();
  ASSERT_EQ(cached, 1u);
  // The last one is an em space and a tab, so blank means more than ASCII spaces.
  for (const std::string blank : {"   ", "", "\xE2\x80\x83\t"}) {
    EXPECT_EQ(redact(blank), rejected("Search query is empty")) << blank;
  }
  EXPECT_EQ(lock_or_recover(*h.state->render_cache)->size(), cached) << "the cache as it was";
  EXPECT_EQ(h.call("can_undo"), ok("false"));

  // One letter more than the bound allows, in a single line, so the limit is passed by exactly one
  // hit.
  std::string many = "BT /F1 1 Tf 0 700 Td (" + std::string(kMaxRedactionMatches + 1, 'a') + ") Tj ET\n";
  open(content_pdf({many}), "many.pdf");
  const Bytes before = active_bytes(*h.state);
  // Too many hits are refused outright with their number; the first ones are not redacted up to
  // the bound.
  EXPECT_EQ(redact("a"),
            rejected(fmt::format("Too many matches ({}); refine the search", kMaxRedactionMatches + 1)));
  EXPECT_EQ(active_bytes(*h.state), before);
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST_F(Redaction, MarksPendAndApply) {
  open(content_pdf({line_at(700, "First page"), line_at(700, "Second page")}));
  EXPECT_EQ(h.call_with("apply_redactions", {{"pageIndex", 0}}), ok(kZeros));
  EXPECT_EQ(h.call("can_undo"), ok("true")) << "an unmarked page still leaves an undo step";
  for (int page = 0; page < 2; ++page)
    EXPECT_EQ(h.call_with("add_redaction",
                          {{"pageIndex", page}, {"x1", 60}, {"y1", 690}, {"x2", 300}, {"y2", 720}}),
              ok("null"));
  EXPECT_EQ(h.call("pending_redaction_total"), ok("2"));
  const Answer all = h.call("apply_all_redactions");
  ASSERT_TRUE(all.ok) << all.text;
  EXPECT_EQ(json::parse(all.text)["redactions_applied"], 2);
  EXPECT_EQ(h.call("pending_redaction_total"), ok("0"));
  const auto steps = h.events.named("command-progress");
  ASSERT_FALSE(steps.empty());
  // Only the last event is compared, because an interval may hold back earlier steps but the final
  // one is always sent.
  EXPECT_EQ(json::parse(steps.back().payload),
            (json{{"command", "apply_all_redactions"}, {"current", 2}, {"total", 2}}));
  EXPECT_EQ(text_now(), "");
  // Adding each mark was a step of its own, before the apply, so one undo takes back the apply and
  // keeps both marks.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(h.call("pending_redaction_total"), ok("2")) << "undo brings the marks back";
  // Page indexes start at 0, so 2 is the first one past a document of two pages.
  EXPECT_EQ(h.call_with("add_redaction", {{"pageIndex", 2}, {"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 1}}),
            rejected("Invalid page index: 2 (document has 2 pages)"));
}

TEST_F(Redaction, SavingAndExportApplyPendingMarks) {
  const std::string path = open(content_pdf({line_at(700, "Hidden words") + line_at(500, "Shown words")}));
  ASSERT_TRUE(
      h.call_with("add_redaction", {{"pageIndex", 0}, {"x1", 60}, {"y1", 690}, {"x2", 300}, {"y2", 720}}).ok);
  const Answer exported = h.call("export_bytes");
  ASSERT_TRUE(exported.ok) << exported.text;
  // The command answers with the file as a JSON array of byte values, which is written out for the
  // outside readers.
  const auto bytes = json::parse(exported.text).get<std::vector<std::uint8_t>>();
  quira::testing::write_file(at("exported.pdf"), std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(folded(pdftotext(at("exported.pdf"))), "Shown words");
  expect_no_marks(at("exported.pdf"));

  // Exporting applied the mark in the session as an undoable step; undoing it makes the mark
  // pending again for the save to apply.
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(h.call("pending_redaction_total"), ok("1"));
  const Answer saved = h.call_with("save_pdf_and_wait", {{"path", at("saved.pdf")}});
  ASSERT_TRUE(saved.ok) << saved.text;
  EXPECT_EQ(json::parse(saved.text)["redactions_applied"], 1);
  EXPECT_EQ(folded(pdftotext(at("saved.pdf"))), "Shown words");
  EXPECT_EQ(folded(mutool_text(at("saved.pdf"))), "Shown words");
  expect_no_marks(at("saved.pdf"));
  EXPECT_NE(folded(pdftotext(path)), "Shown words") << "the file opened is not touched";
}

TEST_F(Redaction, TheAuditKeepsNoQuery) {
  open(content_pdf({line_at(700, "Account 4711-secret")}));
  EXPECT_EQ(redact("4711-secret"), ok("1"));
  const Answer log = h.call("get_audit_log");
  ASSERT_TRUE(log.ok);
  // The whole log is searched, so the query may not turn up in any field of any entry.
  EXPECT_EQ(log.text.find("4711-secret"), std::string::npos) << log.text;
  const json entries = json::parse(log.text);
  ASSERT_FALSE(entries.empty());
  EXPECT_NE(log.text.find("search_redact_applied"), std::string::npos);
  EXPECT_NE(log.text.find("query_bytes"), std::string::npos);
  EXPECT_NE(log.text.find("matches_redacted"), std::string::npos);
}

TEST_F(Redaction, ModifyPermissionAndNoDocument) {
  for (const std::string command : {"add_redaction", "apply_redactions", "apply_all_redactions",
                                    "redact_all_matches", "pending_redaction_total"}) {
    // One set of arguments serves all five commands, so each is refused for want of a document and
    // not for a missing argument.
    EXPECT_EQ(
        h.call_with(command, {{"pageIndex", 0}, {"x1", 0}, {"y1", 0}, {"x2", 1}, {"y2", 1}, {"query", "a"}}),
        rejected("No document open"))
        << command;
  }
  // The bits added allow printing, copying and annotating; 0x08, the PDF right to modify contents,
  // stays unset. Being allowed to annotate must not be enough to redact.
  constexpr std::int32_t kBase = static_cast<std::int32_t>(0xFFFFF0C0u);
  open(engine_encrypted(content_pdf({line_at(700, "a")}), kBase | 0x04 | 0x10 | 0x20));
  EXPECT_EQ(redact("a"), rejected("This document does not allow content modification."));
  // Counting the marks changes nothing and stays allowed, and it shows that the refused command
  // left none behind.
  EXPECT_EQ(h.call("pending_redaction_total"), ok("0"));
}

}  // namespace
}  // namespace quira::app::testing
