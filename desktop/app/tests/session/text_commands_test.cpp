// The text reading commands through the dispatcher: extraction with its
// separators, bound and permission, search (case, spans, boxes, snippets,
// forms, the hit cap), replace-all as one edit checked by pdftotext and
// qpdf, the text records as raw JSON and the display-list dump.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "session/command_error.h"
#include "session/progress.h"
#include "session/session_harness.h"
#include "session/text_extraction.h"
#include "session/text_fixtures.h"
#include "session/text_search.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

// A line as line_at gives it, with the fill colour set to black first.
std::string black_line_at(double y, const std::string& text) {
  // Each line has its own BT and ET, so y is an absolute position and lines can be joined in any
  // drawing order. The text goes unescaped into a PDF string, so backslashes and unpaired
  // parentheses must be kept out.
  return fmt::format("BT 0 g /F1 12 Tf 72 {} Td ({}) Tj ET\n", y, text);
}

// The tests send commands through the harness and compare the answers with what other PDF readers
// find in the same file. Helpers that return a value use EXPECT, since ASSERT needs a void
// function; after a failure they go on and return something empty.
class TextCommands : public ::testing::Test {
 protected:
  // Progress is reported as events, so the app handle is attached before the first command of each
  // test.
  void SetUp() override { attach_app_handle(*h.state, h.app); }
  // Under the default name a second call overwrites doc.pdf and opens it again as the active
  // document. The returned path lets a test run other tools on the original bytes.
  std::string open(const Bytes& bytes, const std::string& name = "doc.pdf") {
    const std::string path = write_pdf(h.dir, name, bytes);
    EXPECT_TRUE(h.open(path).ok);
    return path;
  }
  // A refused command yields a null value, whose size is 0 and which throws when read as a string;
  // the message recorded here names the actual cause.
  json value(const std::string& command, const json& args = json::object()) {
    const Answer a = h.call_with(command, args);
    EXPECT_TRUE(a.ok) << command << " " << args << ": " << a.text;
    return a.ok ? json::parse(a.text) : json();
  }
  // This collects the steps of all calls of the command so far in the test, oldest first, so
  // back() belongs to the latest call that reported any.
  std::vector<json> progress_of(const std::string& command) {
    std::vector<json> out;
    for (const auto& e : h.events.named("command-progress")) {
      json p = json::parse(e.payload);
      if (p["command"] == command) out.push_back(p);
    }
    return out;
  }
  std::string at(const std::string& name) { return h.dir.file(name).string(); }

  SessionHarness h;
};

TEST_F(TextCommands, ExtractionSeparatesPagesAndMatchesPdftotext) {
  const std::string path = open(text_pdf_bytes({"Alpha", "Beta", "Gamma"}));
  const std::string p1 = value("extract_text", {{"pageIndex", 0}});
  const std::string p2 = value("extract_text", {{"pageIndex", 1}});
  const std::string p3 = value("extract_text", {{"pageIndex", 2}});
  for (int i = 0; i < 3; ++i) {
    const std::string mine = value("extract_text", {{"pageIndex", i}});
    // The tool counts pages from 1 and the command from 0: pageIndex 0 is compared with "-f 1 -l
    // 1".
    const std::string theirs = pdftotext(path, fmt::format("-f {} -l {}", i + 1, i + 1));
    EXPECT_EQ(folded(mine), folded(theirs)) << "page " << i;
  }
  // The separator stands between pages and names the page that follows, so page 1 has no heading.
  // The text for the assistant differs: there page 1 gets one too.
  const std::string all = p1 + "\n\n--- Page 2 ---\n\n" + p2 + "\n\n--- Page 3 ---\n\n" + p3;
  EXPECT_EQ(value("extract_all_text"), all);
  // With three pages the valid indexes are 0 to 2, so 3 is the first one refused; the message
  // gives the index as sent.
  EXPECT_EQ(h.call_with("extract_text", {{"pageIndex", 3}}),
            rejected("Invalid page index: 3 (document has 3 pages)"));

  // The answer is the number of bytes written, the same as the size of the joined text.
  EXPECT_EQ(h.call_with("save_text_to_file", {{"savePath", at("all.txt")}}), ok(std::to_string(all.size())));
  EXPECT_EQ(quira::testing::read_file(at("all.txt")), all);
  // A missing folder is not created; the system's own error text reaches the caller.
  EXPECT_EQ(h.call_with("save_text_to_file", {{"savePath", at("missing/all.txt")}}),
            rejected("No such file or directory"));
  for (const std::string command : {"extract_all_text", "save_text_to_file"}) {
    const auto steps = progress_of(command);
    ASSERT_FALSE(steps.empty()) << command;
    // The last step has current equal to total, on which a progress bar can close.
    EXPECT_EQ(steps.back(), (json{{"command", command}, {"current", 3}, {"total", 3}}));
  }
  // Reading must leave neither an undo step nor the dirty flag behind.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
}

TEST_F(TextCommands, NoDocumentAndTheExtractionPermission) {
  for (const std::string command : {"extract_text", "extract_all_text", "save_text_to_file", "search_text",
                                    "replace_all_text", "get_text_spans", "debug_draw_commands"}) {
    // One argument object serves all seven commands: each picks the keys it knows and ignores the
    // others. The arguments are valid, so the missing document is the only reason for a refusal.
    const json args = {
        {"pageIndex", 0}, {"savePath", at("x.txt")}, {"query", "a"}, {"search", "a"}, {"replace", "b"}};
    EXPECT_EQ(h.call_with(command, args), rejected("No document open")) << command;
  }
  // Everything but copying (0x10) and extraction for accessibility (0x200).
  open(engine_encrypted(text_pdf_bytes({"Secret words"}),
                        kPermissionBase | 0x0C | 0x20 | 0x100 | 0x400 | 0x800));
  const std::string refusal = "This document does not allow copying or extracting content.";
  EXPECT_EQ(h.call_with("extract_text", {{"pageIndex", 0}}), rejected(refusal));
  EXPECT_EQ(h.call("extract_all_text"), rejected(refusal));
  EXPECT_EQ(h.call_with("save_text_to_file", {{"savePath", at("s.txt")}}), rejected(refusal));
  // The permission is checked before the target is opened, so a refused save leaves no empty file
  // behind.
  EXPECT_FALSE(std::filesystem::exists(at("s.txt")));
  // Searching is not bound to the copying permission: the same document that refuses extraction
  // still answers with its one hit.
  EXPECT_EQ(value("search_text", {{"query", "words"}}).size(), 1u);
  {
    // This calls the function directly, without the dispatcher, to show that it checks the
    // permission itself; a caller other than a command gets the same refusal.
    auto doc = lock_or_recover(*h.state->doc);
    try {
      extract_document_text(**doc, 0, 0);
      ADD_FAILURE() << "extract_document_text passed";
    } catch (const CommandError& e) {
      EXPECT_EQ(std::string(e.what()), refusal);
    }
  }
}

TEST_F(TextCommands, AllPagesTextStopsAtItsBound) {
  open(text_pdf_bytes({"AAAA", "BBBB"}));
  auto doc = lock_or_recover(*h.state->doc);
  ProgressReporter progress(*h.state, "test", 2);
  // The first bound, 1,048,576 bytes, is far above two short pages, so the result is the complete
  // text to measure the cut against.
  const std::string whole = all_pages_text(**doc, progress, std::size_t{1} << 20);
  const std::string cut = all_pages_text(**doc, progress, 10);
  // The bound covers the text but not the marker: 10 bytes are kept and the marker is added after
  // them, so the result is longer than the bound.
  EXPECT_EQ(cut, whole.substr(0, 10) + kTruncatedMarker);
  // A text of exactly the bound's size is not cut; the comparison is "longer than", not "at
  // least".
  EXPECT_EQ(all_pages_text(**doc, progress, whole.size()), whole) << "a text at the bound is whole";
}

TEST_F(TextCommands, DocumentTextForTheAssistant) {
  // Page 2 blank, page 3 past the bound with a two-byte character at 30,000.
  std::string long_text;
  std::string content;
  // 400 lines of 99 letters give 39,600 bytes, well past the bound. At 1.9 points apart the last
  // line sits at 780 - 399 * 1.9 = 21.9, still on the page.
  for (int line = 0; line < 400; ++line) {
    std::string words(99, 'w');
    content += black_line_at(780 - line * 1.9, words);
  }
  open(content_pdf({black_line_at(700, "First page"), "", content}));
  auto doc = lock_or_recover(*h.state->doc);
  // Errors are turned into text here, so that results and refusals can be compared in the same
  // way.
  const auto text_of = [&](std::uint64_t from, std::uint64_t to) -> std::string {
    try {
      return extract_document_text(**doc, from, to);
    } catch (const CommandError& e) {
      return std::string("error: ") + e.what();
    }
  };
  // Each page adds its heading, its text and an empty line. The indexes count from 0 and the
  // headings from 1.
  EXPECT_EQ(text_of(0, 0), "--- Page 1 ---\n" + (*doc)->extract_text(0) + "\n\n");
  EXPECT_EQ(text_of(1, 1), "error: No text found. Run OCR on scanned pages first.");
  EXPECT_EQ(text_of(0, 1), text_of(0, 0)) << "a blank page adds nothing";
  // A range that runs backwards is empty and is not turned round: read as pages 1 to 5 it would
  // have found the text of page 3.
  EXPECT_EQ(text_of(5, 1), "error: No text found. Run OCR on scanned pages first.");
  // Both ends lie past the last index, 2, and are pulled back to it, so the answer is page 3 and
  // not an error.
  const std::string last = text_of(7, 9);
  EXPECT_EQ(last.substr(0, 15), "--- Page 3 ---\n") << "past the end reads the last page";
  // As with the other bound, the marker comes on top of the kept text.
  EXPECT_EQ(last.size(), kMaxDocumentText + std::string(kTruncatedMarker).size());
  EXPECT_TRUE(last.ends_with(kTruncatedMarker));
}

TEST_F(TextCommands, DocumentTextCutsBeforeACharacter) {
  // "é" (two bytes in UTF-8) at byte 30,000 of the text.
  const std::string header = "--- Page 1 ---\n";
  std::string content;
  // The count starts with the 15 bytes of the heading, because the bound applies to the heading
  // and the page's text together.
  std::size_t bytes = header.size();
  for (int line = 0; bytes < 40'000; ++line) {
    std::string words(80, 'x');
    // Each line adds 80 letters and a line break, 81 bytes. After 370 lines the count is 15 + 370
    // * 81 = 29,985, so in the next line the letter at index 15 lands on byte 30,000. Its single
    // byte in the PDF string becomes two in the extracted text.
    if (bytes + 81 > 30'000 && bytes <= 30'000) words[30'000 - bytes] = '\xE9';
    content += black_line_at(780 - line * 1.5, words);
    bytes += 81;
  }
  open(content_pdf({content}));
  auto doc = lock_or_recover(*h.state->doc);
  const std::string page = (*doc)->extract_text(0);
  const std::string full = header + page;
  // The text must reach past the bound, or nothing would be cut and full[cut] below would have no
  // byte to look at.
  ASSERT_GT(full.size(), 30'001u);
  const std::string text = extract_document_text(**doc, 0, 0);
  const std::size_t cut = text.size() - std::string(kTruncatedMarker).size();
  EXPECT_LE(cut, kMaxDocumentText);
  EXPECT_EQ(text.substr(0, cut), full.substr(0, cut));
  // In UTF-8 each byte of a character after its first has the form 10xxxxxx, so the mask 0xC0
  // gives 0x80 for it. The first byte left out must not be one of those, or a character would be
  // split.
  EXPECT_NE(static_cast<unsigned char>(full[cut]) & 0xC0, 0x80) << "cut on a character boundary";
  // A UTF-8 character has at most four bytes, so stepping back to its start costs no more than
  // three. A larger loss would mean the cut drops whole characters.
  EXPECT_GE(cut, kMaxDocumentText - 3);
}

TEST(TextSearchText, LowerCasingIsFullUnicode) {
  EXPECT_EQ(lower_case("HELLO Hello"), "hello hello");
  EXPECT_EQ(lower_case("ΟΔΟΣ"), "οδος") << "final sigma";
  EXPECT_EQ(lower_case("İ"), "i\xCC\x87") << "full mapping, longer than its source";
  EXPECT_EQ(lower_case(""), "");
}

TEST(TextSearchText, EachLoweredByteKnowsItsSpanAndSource) {
  SearchSpans spans{std::vector<text_edit::TextSpan>(2), {0, 0}};
  spans.spans[0].text = "Aİb";
  spans.spans[1].text = "C";
  const PageSearchText page = page_search_text(spans);
  // The literal is split because a hex escape takes in all hex digits that follow: written in one
  // piece, b and c would become part of \x87.
  EXPECT_EQ(page.text,
            "ai\xCC\x87"
            "bc");
  // Six lowered bytes, a, the three of the dotted i, b and c: the first five come from span 0 and
  // the last from span 1.
  EXPECT_EQ(page.span, (std::vector<std::size_t>{0, 0, 0, 0, 0, 1}));
  EXPECT_EQ(page.source, (std::vector<std::size_t>{0, 1, 1, 1, 3, 0}));
  // Bytes that are no UTF-8 keep one entry each.
  spans.spans[0].text = "A\xFF\xC3";
  const PageSearchText broken = page_search_text(spans);
  EXPECT_EQ(broken.span.size(), broken.text.size());
  EXPECT_EQ(broken.source.size(), broken.text.size());
  // Each offset must lie inside its own span's text even for malformed input, because hit boxes
  // and snippets are worked out from these offsets.
  for (std::size_t k = 0; k < broken.text.size(); ++k)
    EXPECT_LT(broken.source[k], spans.spans[broken.span[k]].text.size());
}

TEST(TextSearchText, AHyphenEndingALineBeforeAnotherIsLeftOut) {
  // Each case gives the spans' texts, the line of each span and the text that is searched. Spans
  // are joined without a blank, as "onetwo-" shows. In the last case the hyphen and the blank
  // after it go but the blank before it stays, which leaves "a b".
  const struct {
    std::vector<std::string> texts;
    std::vector<std::size_t> lines;
    std::string searched;
  } cases[] = {
      {{"An inter-", "preter"}, {0, 1}, "an interpreter"},
      {{"An inter\xC2\xAD", "preter"}, {0, 1}, "an interpreter"},  // soft hyphen
      {{"An inter-  ", "preter"}, {0, 1}, "an interpreter"},       // blanks drawn after it
      {{"An inter-", "preter"}, {0, 0}, "an inter-preter"},        // within a line
      {{"one", "two-"}, {0, 1}, "onetwo-"},                        // nothing follows
      {{"a - ", "b"}, {0, 1}, "a b"},
  };
  for (const auto& c : cases) {
    SearchSpans spans;
    for (const std::string& t : c.texts) spans.spans.emplace_back().text = t;
    // The line list runs parallel to the spans, one entry for each; it decides whether a hyphen
    // ends a line or stands within one.
    spans.line = c.lines;
    const PageSearchText page = page_search_text(spans);
    EXPECT_EQ(page.text, c.searched) << c.texts[0];
    // The map to lines keeps one entry for each searched byte, even where a hyphen and blanks were
    // dropped.
    EXPECT_EQ(page.line.size(), page.text.size());
  }
}

TEST_F(TextCommands, SearchFindsAcrossCaseAndSpans) {
  const std::vector<std::string> nine = {"w1", "w2", "w3", "w4", "w5", "w6", "w7", "w8", "w9"};
  std::string nine_lines;
  // Nine one-word lines, 20 points apart, each become a span of their own, which makes the reach
  // of a snippet countable.
  for (std::size_t k = 0; k < nine.size(); ++k) nine_lines += black_line_at(700 - 20.0 * k, nine[k]);
  open(content_pdf({
      black_line_at(700, "hello") + black_line_at(680, "Hello") + black_line_at(660, "HELLO"),
      "BT /F1 12 Tf 72 700 Td (Hel) Tj /F1 13 Tf (lo) Tj ET",
      black_line_at(700, "aaaa"),
      nine_lines,
  }));
  const json split_spans = value("get_text_spans", {{"pageIndex", 1}});
  // The change from 12 to 13 points splits "Hello" into two spans. If extraction ever joined them,
  // the checks on a hit over two spans would prove nothing.
  ASSERT_EQ(split_spans.size(), 2u) << "the fixture's word is two spans";
  const json hits = value("search_text", {{"query", "HELLO"}});
  ASSERT_EQ(hits.size(), 4u) << hits;
  for (int k = 0; k < 3; ++k) EXPECT_EQ(hits[k]["page_index"], 0);
  const json& over_both = hits[3];
  EXPECT_EQ(over_both["page_index"], 1);
  // The snippet puts a blank between spans, while the searched text joins them without one; that
  // is why "hello" matches although the snippet reads "Hel lo".
  EXPECT_EQ(over_both["snippet"], "Hel lo");
  EXPECT_EQ(over_both["x"], split_spans[0]["x"]);
  // The box runs from the left edge of the first span to the right edge of the last: x1 + width1 -
  // x0.
  EXPECT_DOUBLE_EQ(over_both["width"].get<double>(), split_spans[1]["x"].get<double>() +
                                                         split_spans[1]["width"].get<double>() -
                                                         split_spans[0]["x"].get<double>());
  const json pairs = value("search_text", {{"query", "aa"}});
  // The search goes on after the end of a hit, so "aaaa" gives hits at 0 and 2 but none at 1.
  ASSERT_EQ(pairs.size(), 2u) << "aaaa holds two, never three";
  const json middle = value("search_text", {{"query", "W5"}});
  ASSERT_EQ(middle.size(), 1u);
  // A snippet takes in two spans on each side of the hit. At the start of the page there are none
  // before it, so "w1" gets just the two that follow.
  EXPECT_EQ(middle[0]["snippet"], "w3 w4 w5 w6 w7");
  EXPECT_EQ(value("search_text", {{"query", "w1"}})[0]["snippet"], "w1 w2 w3");
  // An empty query finds nothing and is no error here, whereas replace_all_text refuses one.
  EXPECT_EQ(value("search_text", {{"query", ""}}), json::array());
  EXPECT_EQ(value("search_text", {{"query", "absent"}}), json::array());
  const auto steps = progress_of("search_text");
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), (json{{"command", "search_text"}, {"current", 4}, {"total", 4}}));
}

TEST_F(TextCommands, SearchHitsRecordAsRawJson) {
  open(content_pdf({black_line_at(700, "Find me")}));
  const json spans = value("get_text_spans", {{"pageIndex", 0}});
  const Answer a = h.call_with("search_text", {{"query", "me"}});
  ASSERT_TRUE(a.ok);
  // The raw answer is matched because parsing would lose the order of the keys, which is part of
  // what this test fixes.
  EXPECT_TRUE(std::regex_match(
      a.text, std::regex(R"(\[\{"page_index":0,"snippet":"Find me","x":[-0-9.e]+,"y":[-0-9.e]+,)"
                         R"("width":[-0-9.e]+,"height":[-0-9.e]+\}\])")))
      << a.text;
  // The box holds the glyphs of "me" alone: Helvetica's "Find " is 2,223
  // units wide, "me" 1,389, at 12 points; its height is the span's.
  const json hit = json::parse(a.text)[0];
  const json& s = spans[0];
  // The text starts at 72, so the hit's left edge is 72 + 26.676 = 98.676 and its width 16.668.
  // The box of the whole span would start at 72 and fail.
  EXPECT_NEAR(hit["x"].get<double>(), 72 + 2.223 * 12, 1e-9);
  EXPECT_NEAR(hit["width"].get<double>(), 1.389 * 12, 1e-9);
  EXPECT_EQ(hit["y"], s["y"]);
  EXPECT_NEAR(hit["height"].get<double>(), s["height"].get<double>(), 1e-9);
}

// Each hit against the word pdftotext -bbox boxes on its page (y down from 792).
void expect_near_word(const json& hit, const BboxWord& word, double tolerance) {
  // A hit gives its lower left corner with y growing upwards; the tool gives top and bottom
  // measured downwards. The hit's y therefore belongs to the word's y_max: a word whose y_max is
  // 95 has its lower edge at 697. This fits unrotated pages 792 points high.
  const double x = hit["x"], y = hit["y"], width = hit["width"], height = hit["height"];
  EXPECT_NEAR(x, word.x_min, tolerance) << word.text << " " << hit;
  EXPECT_NEAR(x + width, word.x_max, tolerance) << word.text << " " << hit;
  EXPECT_NEAR(y, 792 - word.y_max, tolerance) << word.text << " " << hit;
  EXPECT_NEAR(y + height, 792 - word.y_min, tolerance) << word.text << " " << hit;
}

TEST_F(TextCommands, HitBoxesHoldTheirGlyphsAsPdftotextBoxesThem) {
  // A word amid its line, one over two kerned runs, one after a kerned pair
  // with letter spacing in a scaled frame.
  const std::string path = open(content_pdf({
      black_line_at(700, "The first secret lies here"),
      "BT /F1 12 Tf 72 600 Td [(Our sec) -30 (ret two)] TJ ET\n",
      "q 1.5 0 0 1.5 30 20 cm BT /F1 16 Tf 1 Tc 60 300 Td [(Wo) 80 (rds and a ) -40 (secret)] TJ ET Q\n",
  }));
  // The pages test what can shift a box: text before the hit, a TJ number inside the word (-30
  // moves the rest right by 0.36 points at size 12), and letter spacing under a scale of 1.5. The
  // query's capitals also show that case is ignored.
  const json hits = value("search_text", {{"query", "SECRET"}});
  ASSERT_EQ(hits.size(), 3u) << hits;
  // This counter runs on across the pages, since hits come in page order and, within a page, in
  // reading order.
  std::size_t next = 0;
  for (int page = 1; page <= 3; ++page) {
    const std::vector<BboxWord> words = pdftotext_words(path, page);
    for (const BboxWord& word : words) {
      if (word.text != "secret") continue;
      // The ASSERT stops the test before hits[next] would read past the end, should the tool find
      // more words than the search did.
      ASSERT_LT(next, hits.size());
      EXPECT_EQ(hits[next]["page_index"], page - 1);
      expect_near_word(hits[next++], word, 2);
    }
  }
  // Without this a hit that matches no word of the tool's would go unnoticed.
  EXPECT_EQ(next, hits.size()) << "pdftotext reads every hit as a word";
}

TEST_F(TextCommands, SearchFindsAWordBrokenAtALineEndInItsColumn) {
  const std::string path = open(content_pdf({two_columns_with_a_broken_word()}));
  // This first makes sure that the fixture really holds a word broken at a line end, as another
  // reader sees it.
  ASSERT_NE(folded(pdftotext(path)).find("An interpreter runs"), std::string::npos)
      << "pdftotext reads the broken word whole";
  const json hits = value("search_text", {{"query", "Interpreter"}});
  ASSERT_EQ(hits.size(), 2u) << hits;
  const std::vector<BboxWord> words = pdftotext_words(path);
  // The lookup takes the first word with exactly this text. If there is none it records a failure
  // and returns an empty box, so that the end iterator is not read.
  const auto word = [&](const std::string& text) {
    const auto it =
        std::find_if(words.begin(), words.end(), [&](const BboxWord& w) { return w.text == text; });
    EXPECT_NE(it, words.end()) << text;
    return it == words.end() ? BboxWord{} : *it;
  };
  // The left column reads first; the broken word's box is its first line
  // part, hyphen included, never a box over both lines and the words
  // beside them.
  expect_near_word(hits[0], word("inter-"), 2);
  // The snippet shows the text as drawn, with the hyphen and both parts, although the searched
  // text holds the word in one piece.
  EXPECT_EQ(hits[0]["snippet"], "An inter- preter runs the code. Other column");
  expect_near_word(hits[1], word("interpreter"), 2);
  // The hyphen at the line end is left out of the searched text, so a query that spells it finds
  // nothing.
  EXPECT_EQ(value("search_text", {{"query", "inter-preter"}}), json::array());
}

TEST_F(TextCommands, FormTextIsFoundWhereThePageDrawsIt) {
  const std::string path =
      open(content_pdf({"q 1 0 0 1 100 100 cm /Fm0 Do Q", "/Fm0 Do q 1 0 0 1 0 -300 cm /Fm0 Do Q"},
                       {{"Fm0", "BT /F1 12 Tf 72 500 Td (Formword) Tj ET"}}));
  // The form is drawn once on the first page, moved by 100 each way, and twice on the second, once
  // in place and once 300 points lower. That makes three hits from a single text.
  const json hits = value("search_text", {{"query", "formword"}});
  ASSERT_EQ(hits.size(), 3u) << hits;
  EXPECT_EQ(hits[0]["page_index"], 0);
  EXPECT_EQ(hits[1]["page_index"], 1) << "a form drawn twice gives two hits";
  EXPECT_EQ(hits[2]["page_index"], 1);
  const std::vector<BboxWord> words = pdftotext_words(path);
  ASSERT_FALSE(words.empty());
  const BboxWord& w = words[0];
  ASSERT_EQ(w.text, "Formword");
  // The box must be in page space. Inside the form the word starts at x 72, so after the move its
  // left edge is at 172; a box that ignored the move would miss by 100 points.
  const double x = hits[0]["x"], y = hits[0]["y"], width = hits[0]["width"], height = hits[0]["height"];
  EXPECT_NEAR(x, w.x_min, 1);
  EXPECT_NEAR(x + width, w.x_max, 1);
  EXPECT_NEAR(y, 792 - w.y_max, 1);
  EXPECT_NEAR(y + height, 792 - w.y_min, 1);
}

TEST_F(TextCommands, SearchStopsAtItsHitCap) {
  std::string content;
  // 120 lines of 100 letters hold 12,000 matches on the first page, and the second page adds one
  // more. The last line is at 780 - 119 * 6 = 66, so all of them are on the page.
  for (int line = 0; line < 120; ++line) content += black_line_at(780 - line * 6.0, std::string(100, 'a'));
  open(content_pdf({content, black_line_at(700, "a")}));
  // Reaching the cap is no error: the answer is a success with exactly that many hits and no sign
  // that more exist.
  EXPECT_EQ(value("search_text", {{"query", "A"}}).size(), kMaxSearchHits);
}

TEST_F(TextCommands, ReplaceAllIsOneEditAndNeverReplacesItsOwnText) {
  const std::string path =
      open(content_pdf({black_line_at(700, "cat cat"), black_line_at(700, "the Cat sat"), ""}));
  // The empty query is refused before the edit begins, so it leaves no undo step and no dirty
  // flag.
  EXPECT_EQ(h.call_with("replace_all_text", {{"search", ""}, {"replace", "x"}}),
            rejected("Search query is empty"));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));

  // Two matches on page 1 and one on page 2 make 3. The new text "cats" contains "cat", so
  // searching again from the start after each replacement would never end. A page without matches
  // does not count as failed.
  EXPECT_EQ(value("replace_all_text", {{"search", "cat"}, {"replace", "cats"}}),
            (json{{"count", 3}, {"failed_pages", json::array()}}));
  // The live document is saved to a new file so that independent tools can check its structure and
  // its text.
  const std::string out = save_active(*h.state, at("out.pdf"));
  expect_qpdf_clean(out);
  EXPECT_EQ(folded(pdftotext(out, "-f 1 -l 1")), "cats cats");
  // "Cat" was matched regardless of case, but the replacement goes in as typed and does not take
  // over the capital.
  EXPECT_EQ(folded(pdftotext(out, "-f 2 -l 2")), "the cats sat") << "the text around the match stays";
  EXPECT_EQ(folded(mutool_text(out)), "cats cats the cats sat");
  const auto steps = progress_of("replace_all_text");
  ASSERT_FALSE(steps.empty());
  // Progress counts pages, 3 of 3, including the one with nothing to replace.
  EXPECT_EQ(steps.back(), (json{{"command", "replace_all_text"}, {"current", 3}, {"total", 3}}));

  ASSERT_TRUE(h.call("undo").ok);
  // The three replacements on two pages were pushed as a single step, so one undo empties the
  // stack.
  EXPECT_EQ(h.call("can_undo"), ok("false")) << "one undo step";
  // The text is compared and not the files, since saving may write the same content in other
  // bytes.
  EXPECT_EQ(folded(pdftotext(save_active(*h.state, at("undone.pdf")))), folded(pdftotext(path)));
  ASSERT_TRUE(h.call("redo").ok);
  EXPECT_EQ(folded(pdftotext(save_active(*h.state, at("redone.pdf")))), "cats cats the cats sat");
}

TEST_F(TextCommands, ReplaceAllChangesEachOccurrenceOnceAndCountsIt) {
  // The cases cover replacements that contain the search text at their start or end, matches
  // inside longer words such as "concat", and a replacement equal to another word on the line.
  const struct {
    std::string line, search, replace;
    int count;
    std::string read;
  } cases[] = {
      {"a b a", "a", "aa", 2, "aa b aa"},
      {"cat concat cat", "cat", "cats", 3, "cats concats cats"},
      {"Interpreter and interpreter", "interpreter", "Xinterpreter", 2, "Xinterpreter and Xinterpreter"},
      {"one two", "one", "two", 1, "two two"},
  };
  for (const auto& c : cases) {
    // The line is put on the page twice, at 700 and 600, so the count and the text read back are
    // double. Identical lines would also reveal a replacement that hits the same place twice.
    open(content_pdf({black_line_at(700, c.line), black_line_at(600, c.line)}));
    EXPECT_EQ(value("replace_all_text", {{"search", c.search}, {"replace", c.replace}}),
              (json{{"count", 2 * c.count}, {"failed_pages", json::array()}}))
        << c.line;
    const std::string out = save_active(*h.state, at("out.pdf"));
    EXPECT_EQ(folded(pdftotext(out)), c.read + " " + c.read) << c.line;
    EXPECT_EQ(folded(mutool_text(out)), c.read + " " + c.read) << c.line;
  }
}

TEST_F(TextCommands, ReplaceAllLeavesWhatItCannotReplaceAndSaysSo) {
  // The first line is drawn right part first, so no operator run shows it
  // from its start: its occurrence stays, and the page-wide pass must not
  // then reach the occurrences already replaced.
  const double right_part = 72 + 3.613 * 12;  // Helvetica's "the inter"
  // The right part starts at 72 + 43.356 = 115.356, just where "the inter" ends, so a reader sees
  // one line although its second half is drawn first.
  const std::string reordered = fmt::format("BT 0 g /F1 12 Tf {} 700 Td (preter runs) Tj ET\n", right_part) +
                                black_line_at(700, "the inter") + black_line_at(600, "an interpreter") +
                                black_line_at(500, "the interpreter again");
  const struct {
    std::string page;
    int count;
    std::string read;
  } cases[] = {
      {reordered, 2, "the interpreter runs an Xinterpreter the Xinterpreter again"},
      {two_columns_with_a_broken_word(), 1,
       "An interpreter runs the code. Other column the Xinterpreter ends here."},
  };
  for (const auto& c : cases) {
    const std::string path = open(content_pdf({c.page, black_line_at(700, "interpreter")}));
    // Page 1 holds one occurrence more than can be replaced and page 2 holds one, hence count + 2.
    // The first case gives 3 + 1 = 4.
    ASSERT_EQ(value("search_text", {{"query", "interpreter"}}).size(), c.count + 2u) << c.page;
    // The count takes in what was replaced on page 1 and the one on page 2. Page 1 is listed as
    // failed, by its index 0, because an occurrence stays there, even though others on it were
    // changed.
    EXPECT_EQ(value("replace_all_text", {{"search", "interpreter"}, {"replace", "Xinterpreter"}}),
              (json{{"count", c.count + 1}, {"failed_pages", {0}}}))
        << c.page;
    const std::string out = save_active(*h.state, at("out.pdf"));
    expect_qpdf_clean(out);
    EXPECT_EQ(folded(pdftotext(out, "-f 1 -l 1")), c.read);
    EXPECT_EQ(folded(pdftotext(out, "-f 2 -l 2")), "Xinterpreter");
    // A second pass over replaced text would turn "Xinterpreter" into "XXinterpreter", which a
    // doubled X gives away.
    EXPECT_EQ(folded(mutool_text(out)).find("XX"), std::string::npos);
  }
}

TEST_F(TextCommands, ReplaceAllRewritesTheWordsOfARunDrawnInPieces) {
  // Dot leaders drawn before the words they follow: the run reads "the
  // word . . . .", which no operator run shows from its start, while the
  // words' own operator shows "word". The replacement holds the search
  // text, so no page-wide pass may stand in.
  const double words_end = 72 + 3.835 * 12;  // Helvetica's "the word"
  // The leaders start 5 points after the words end: 72 + 46.02 + 5 = 123.02. The gap is small
  // enough for extraction to join both into one run.
  open(content_pdf({fmt::format("BT 0 g /F1 12 Tf {} 700 Td (. . . .) Tj ET\n", words_end + 5) +
                    black_line_at(700, "the word")}));
  const json spans = value("get_text_spans", {{"pageIndex", 0}});
  // The test depends on leaders and words forming a single span; as two spans, the simple path
  // would do and nothing would be proved.
  ASSERT_EQ(spans.size(), 1u) << spans;
  EXPECT_EQ(value("replace_all_text", {{"search", "word"}, {"replace", "Word"}}),
            (json{{"count", 1}, {"failed_pages", json::array()}}));
  const std::string out = save_active(*h.state, at("out.pdf"));
  EXPECT_EQ(folded(pdftotext(out)), "the Word . . . .");
  // This reader gives text in drawing order, with the leaders first, so the test looks for the
  // words and does not compare the whole text.
  EXPECT_NE(folded(mutool_text(out)).find("the Word"), std::string::npos) << "in drawing order";
}

TEST_F(TextCommands, ReplaceAllStopsAtItsPassCapOnAPage) {
  std::string content;
  // 11 lines of 46 letters make 506 occurrences on one page, more than the passes allowed.
  for (int line = 0; line < 11; ++line) content += black_line_at(780 - line * 12.0, std::string(46, 'a'));
  open(content_pdf({content}));
  ASSERT_EQ(value("search_text", {{"query", "a"}}).size(), 506u);
  // Each pass changes one occurrence, so the count equals the cap. Stopping there does not list
  // the page as failed, although matches remain.
  EXPECT_EQ(value("replace_all_text", {{"search", "a"}, {"replace", "b"}}),
            (json{{"count", kMaxReplacePasses}, {"failed_pages", json::array()}}));
  // Both counts together give 506 again: no letter was lost or changed twice when the passes ran
  // out.
  EXPECT_EQ(value("search_text", {{"query", "a"}}).size(), 506u - kMaxReplacePasses);
  EXPECT_EQ(value("search_text", {{"query", "b"}}).size(), kMaxReplacePasses);
}

TEST_F(TextCommands, ReplaceAllOfNothingStillCountsAsAnEdit) {
  open(content_pdf({black_line_at(700, "dog")}));
  EXPECT_EQ(value("replace_all_text", {{"search", "cat"}, {"replace", "x"}}),
            (json{{"count", 0}, {"failed_pages", json::array()}}));
  // The edit is committed without looking at the count, so a replacement that finds nothing still
  // adds an undo step and marks the document as changed.
  EXPECT_EQ(h.call("can_undo"), ok("true"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  ASSERT_TRUE(h.call("undo").ok);
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST_F(TextCommands, ReplaceAllTakesFormTextOnce) {
  open(content_pdf({"q 1 0 0 1 100 100 cm /Fm0 Do Q"}, {{"Fm0", "BT /F1 12 Tf 72 500 Td (Formword) Tj ET"}}));
  // The text belongs to a form and not to the page's own stream, yet it is found and counted as
  // one replacement.
  EXPECT_EQ(value("replace_all_text", {{"search", "formword"}, {"replace", "Changed"}}),
            (json{{"count", 1}, {"failed_pages", json::array()}}));
  // Comparing the whole text also shows that the old word is gone and that the new one is drawn
  // just once.
  EXPECT_EQ(folded(pdftotext(save_active(*h.state, at("form.pdf")))), "Changed");
}

TEST_F(TextCommands, ReplaceAllNeedsTheModifyPermission) {
  // The flags leave out 0x08, the PDF permission bit for modifying contents. Copying, 0x10, is
  // granted, so the refusal comes from the missing bit and not from reading the text.
  open(engine_encrypted(content_pdf({black_line_at(700, "cat")}), kPermissionBase | 0x04 | 0x10 | 0x20));
  EXPECT_EQ(h.call_with("replace_all_text", {{"search", "cat"}, {"replace", "dog"}}),
            rejected("This document does not allow content modification."));
  // The permission is checked before the undo snapshot is taken, so a refused command leaves no
  // step that would undo nothing.
  EXPECT_EQ(h.call("can_undo"), ok("false"));
}

TEST_F(TextCommands, TextRecordsAsRawJson) {
  open(content_pdf(
      {"BT /F1 12 Tf 0.2 0.4 0.6 rg 72 700 Td (Hi) Tj ( there) Tj ET\n" + black_line_at(600, "Next")}));
  const Answer spans = h.call_with("get_text_spans", {{"pageIndex", 0}});
  ASSERT_TRUE(spans.ok) << spans.text;
  // The ordered type keeps the keys as they were sent; the plain one sorts them by name and would
  // hide a changed order.
  const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(spans.text);
  // The two Tj strings on the first line share font, size and colour and follow on directly, so
  // they become one span, "Hi there". The second line is the other span.
  ASSERT_EQ(parsed.size(), 2u);
  std::vector<std::string> keys;
  for (const auto& item : parsed[0].items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"text", "font_name", "base_font", "font_size", "x", "y", "width",
                                            "height", "raw_x", "raw_y", "raw_font_size", "color", "index",
                                            "source_stream_id", "source_stream_gen"}));
  EXPECT_EQ(parsed[0]["text"], "Hi there");
  EXPECT_EQ(parsed[0]["color"], (nlohmann::ordered_json{0.2, 0.4, 0.6}));
  EXPECT_TRUE(parsed[0]["source_stream_id"].is_number_unsigned());
  EXPECT_EQ(parsed[0]["source_stream_gen"], 0);
  // The raw text is searched because whole numbers must still be written as 12.0 and 72.0, a
  // difference that parsing would hide.
  EXPECT_NE(spans.text.find(R"("font_name":"F1","base_font":"Helvetica","font_size":12.0,"x":72.0,)"),
            std::string::npos)
      << spans.text;

  const json lines = value("get_text_lines", {{"pageIndex", 0}});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["spans"], json::array({json(parsed[0])})) << "a line's spans are the page's spans";
  EXPECT_EQ(lines[1]["spans"], json::array({json(parsed[1])}));
  std::vector<std::string> line_keys;
  // The lines are requested again and parsed in order, since the value above has its keys sorted.
  const auto line_record =
      nlohmann::ordered_json::parse(h.call_with("get_text_lines", {{"pageIndex", 0}}).text);
  for (const auto& item : line_record[0].items()) line_keys.push_back(item.key());
  EXPECT_EQ(line_keys, (std::vector<std::string>{"text", "font_name", "base_font", "font_size", "x", "y",
                                                 "width", "height", "raw_x", "raw_y", "raw_font_size",
                                                 "color", "line_index", "spans"}));
  std::vector<std::string> block_keys;
  const auto block_record =
      nlohmann::ordered_json::parse(h.call_with("get_text_blocks", {{"pageIndex", 0}}).text);
  for (const auto& item : block_record[0].items()) block_keys.push_back(item.key());
  EXPECT_EQ(block_keys, (std::vector<std::string>{"text", "x", "y", "width", "height", "raw_x", "raw_y",
                                                  "leading", "font_size", "raw_font_size", "font_name",
                                                  "base_font", "color", "block_index", "line_texts"}));
  EXPECT_EQ(h.call_with("get_text_blocks", {{"pageIndex", 1}}),
            rejected("Invalid page index: 1 (document has 1 pages)"));
  // A page that has no content stream at all counts as a page without text: the answer is an empty
  // list, not an error.
  open(page_without_contents(), "empty.pdf");
  EXPECT_EQ(h.call_with("get_text_spans", {{"pageIndex", 0}}), ok("[]"));
}

std::string image_op(int w, int h) {
  // The inline image has one grey byte for each pixel, so exactly w * h bytes must stand between
  // ID and EI. The matrix draws it w by h points in size at 300, 300.
  return fmt::format("q {} 0 0 {} 300 300 cm BI /W {} /H {} /CS /G /BPC 8 ID {} EI Q\n", w, h, w, h,
                     std::string(static_cast<std::size_t>(w * h), '\x80'));
}

TEST_F(TextCommands, DisplayListDump) {
  std::string many = "BT /F1 10 Tf 72 700 Td (abc) Tj (abcdefgh) Tj ET\n" + image_op(2, 3) + image_op(4, 1);
  // With the two strings above these 53 lines make 55 text commands; the two images bring the page
  // to 57 commands.
  for (int k = 0; k < 53; ++k) many += black_line_at(690 - k * 10.0, "t");
  open(content_pdf({many}));
  const json lines = value("debug_draw_commands", {{"pageIndex", 0}});
  // The page line, 42 lines and the total make 44, so the 57 commands do not all get a line: the
  // dump is cut.
  ASSERT_EQ(lines.size(), 44u);
  EXPECT_EQ(lines[0], "PAGE: w=612.0 h=792.0 rot=0");
  // At size 10 Helvetica's a and b are 5.56 wide and c is 5. The widths are printed with all
  // digits of the double, hence the 5 at the end, while the matrices are rounded to two places.
  EXPECT_EQ(lines[1],
            "TEXT: \"abc\" font=F1 base=Helvetica sz=10 rm=0 tm=[1.00,0.00,0.00,1.00,72.00,700.00] "
            "ctm=[1.00,0.00,0.00,1.00,0.00,0.00] widths=[5.5600000000000005, 5.5600000000000005, 5.0]");
  // The string has eight glyphs but five widths are listed: the dump shows just the first five.
  EXPECT_TRUE(lines[2].get<std::string>().ends_with(
      "widths=[5.5600000000000005, 5.5600000000000005, 5.0, 5.5600000000000005, 5.5600000000000005]"))
      << lines[2];
  // The length is that of the decoded image with three bytes for each pixel, although the source
  // is grey: 2 * 3 * 3 = 18, and 4 * 1 * 3 = 12 for the next one.
  EXPECT_EQ(lines[3],
            "IMAGE: 2x3 mask=false alpha=false data_len=18 ctm=[2.00,0.00,0.00,3.00,300.00,300.00]");
  EXPECT_EQ(lines[4],
            "IMAGE: 4x1 mask=false alpha=false data_len=12 ctm=[4.00,0.00,0.00,1.00,300.00,300.00]");
  // The total counts all commands on the page, including those the dump left out.
  EXPECT_EQ(lines[43], "TOTAL: 55 text commands, 2 images");
  // This command has its own, shorter message for a bad index, unlike the reading commands above.
  EXPECT_EQ(h.call_with("debug_draw_commands", {{"pageIndex", 1}}), rejected("Invalid page"));

  open(page_without_contents(), "empty.pdf");
  // An empty page still gives its page line and a total of zero, so the dump has at least two
  // lines.
  EXPECT_EQ(value("debug_draw_commands", {{"pageIndex", 0}}),
            (json{"PAGE: w=500.0 h=400.0 rot=0", "TOTAL: 0 text commands, 0 images"}));
}

}  // namespace
}  // namespace quira::app::testing
