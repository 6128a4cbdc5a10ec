// Span merging and the line and block thresholds.
#include "text_edit/grouping.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace quira::text_edit {
namespace {

TextSpan span(std::string text, double x, double y, double width, double size = 10, std::string font = "F1") {
  TextSpan s;
  s.text = std::move(text);
  s.font_name = std::move(font);
  s.base_font = "Helvetica";
  s.font_size = size;
  s.x = x, s.y = y, s.width = width, s.height = size;
  s.raw_x = x + 1000, s.raw_y = y + 1000, s.raw_font_size = size / 2;
  s.color = {0.5, 0, 0};
  return s;
}

TextLine line(std::string text, double x, double y, double width, double size = 12, std::string font = "F1") {
  std::vector<TextLine> lines = group_spans_into_lines({span(std::move(text), x, y, width, size, std::move(font))});
  return lines.front();
}

TEST(MergeSpans, GapThresholds) {
  struct Case {
    double lo_x;
    double lo_size;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {25, 10, {"Hello"}},         // touching
      {27, 10, {"Hel lo"}},        // gap 2 > 1: a space
      {26.5, 10, {"Hel lo"}},
      {26, 10, {"Hello"}},         // gap 1, not above
      {31, 10, {"Hel", "lo"}},     // gap 6, not below 6
      {22, 10, {"Hel", "lo"}},     // gap -3, not above -3
      {22.1, 10, {"Hello"}},
      {25, 10.5, {"Hel", "lo"}},   // sizes 0.5 apart
      {25, 10.49, {"Hello"}},
  };
  for (const auto& c : cases) {
    auto merged = merge_adjacent_spans({span("Hel", 10, 100, 15), span("lo", c.lo_x, 100, 10, c.lo_size)});
    std::vector<std::string> texts;
    for (const auto& s : merged) texts.push_back(s.text);
    EXPECT_EQ(texts, c.texts) << c.lo_x << " " << c.lo_size;
    if (merged.size() == 1) {
      EXPECT_DOUBLE_EQ(merged[0].x, 10);
      EXPECT_DOUBLE_EQ(merged[0].width, c.lo_x + 10 - 10);
    }
  }
}

// Letters set one by one part words only at gaps clearly wider than the
// narrowest gap of their baseline; a string of touching glyphs makes that 0.
TEST(MergeSpans, WordGapsFollowTheNarrowestGapOfTheBaseline) {
  struct Case {
    std::vector<std::pair<std::string, double>> pieces;  // text and x, each 5 wide
    std::string text;
  };
  const Case cases[] = {
      {{{"C", 10}, {"O", 17}, {"N", 24}}, "CON"},                   // all 2 apart
      {{{"C", 10}, {"O", 17}, {"N", 24}, {"s", 32}}, "CON s"},      // 3 > 1.3 x 2
      {{{"C", 10}, {"O", 17}, {"N", 24}, {"s", 31.5}}, "CONs"},     // 2.5, not above 2.6
      {{{"a", 10}, {"b", 19.1}, {"c", 28.2}}, "a b c"},             // 4.1: always a word apart
      {{{"word", 10}, {"C", 17}, {"O", 24}}, "word C O"},           // "word" touches itself
  };
  for (const Case& c : cases) {
    std::vector<TextSpan> spans;
    for (const auto& [text, x] : c.pieces) spans.push_back(span(text, x, 100, 5));
    const auto merged = merge_adjacent_spans(spans);
    ASSERT_EQ(merged.size(), 1u) << c.text;
    EXPECT_EQ(merged[0].text, c.text);
  }
}

TEST(MergeSpans, KeepsTheFirstSpansFields) {
  TextSpan first = span("Hel", 10, 100, 15);
  first.invisible = true;
  first.source_stream = ObjectId{7, 0};
  TextSpan second = span("lo ", 25, 100.2, 10, 10.3);
  second.height = 14;
  second.color = {0, 1, 0};
  // Sorted by y "lo " comes first, 0.2 higher; on one baseline the pieces
  // are read left to right, so it still follows "Hel".
  auto merged = merge_adjacent_spans({second, first, span(" x", 37, 100, 5)});
  ASSERT_EQ(merged.size(), 1u);
  const TextSpan& m = merged[0];
  EXPECT_EQ(m.text, "Hello  x");  // gap 2 at "lo " | " x": both sides have a space already
  EXPECT_FALSE(m.invisible) << "visible if either part was";
  EXPECT_DOUBLE_EQ(m.height, 14);
  EXPECT_DOUBLE_EQ(m.width, 42 - 10);
  EXPECT_EQ(m.color, (Rgb{0.5, 0, 0}));
  EXPECT_EQ(m.source_stream, (ObjectId{7, 0}));
  EXPECT_DOUBLE_EQ(m.raw_x, 1010);
  EXPECT_DOUBLE_EQ(m.font_size, 10);
}

TEST(MergeSpans, NumberingAndOrder) {
  TextSpan only = span("a", 0, 0, 5);
  only.index = 41;
  EXPECT_EQ(merge_adjacent_spans({only})[0].index, 41u);
  EXPECT_TRUE(merge_adjacent_spans({}).empty());

  // 0.0001 higher sorts first although it lies to the right; different
  // fonts keep them apart.
  auto merged = merge_adjacent_spans({span("left", 10, 100, 5), span("right", 50, 100.0001, 5, 10, "F2"),
                                      span("below", 0, 50, 5)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].text, "right");
  EXPECT_EQ(merged[1].text, "left");
  EXPECT_EQ(merged[2].text, "below");
  for (std::size_t k = 0; k < merged.size(); ++k) EXPECT_EQ(merged[k].index, k);

  // NaN positions sort without breaking the order of the rest.
  auto with_nan = merge_adjacent_spans({span("n", NAN, NAN, 1), span("b", 0, -50, 1), span("a", 0, 2, 1)});
  ASSERT_EQ(with_nan.size(), 3u);
  EXPECT_EQ(with_nan[1].text, "a");
  EXPECT_EQ(with_nan[2].text, "b");
}

TEST(GroupLines, ThresholdsAndFields) {
  // A span joins when it starts less than 1.5 x its size after the last one.
  EXPECT_EQ(group_spans_into_lines({span("a", 10, 100, 10), span("b", 35, 100, 5)}).size(), 2u);
  auto lines = group_spans_into_lines({span("a", 10, 100, 10), span("b", 34.9, 100, 5)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a b");
  // The smaller size of the two sets the reach, whichever comes first: a
  // large initial 16 after small text stands across a gutter.
  EXPECT_EQ(group_spans_into_lines({span("40", 10, 100, 10, 9), span("D", 36, 99, 8, 13)}).size(), 2u);
  EXPECT_EQ(group_spans_into_lines({span("D", 10, 99, 10, 13), span("es", 35, 100, 8, 9)}).size(), 2u);
  EXPECT_EQ(group_spans_into_lines({span("D", 10, 99, 10, 13), span("es", 35, 100, 8, 12)}).size(), 1u);
  // 0.0001 higher is met first though it lies to the right; the gaps are
  // measured left to right: 10 joins, 20 is beyond 1.5 x 10.
  EXPECT_EQ(group_spans_into_lines({span("left", 10, 100, 20), span("right", 50, 100.0001, 20)}).size(), 2u);
  // A larger face between two smaller ones has the lowest box: met last, it
  // still closes the gap between them.
  lines = group_spans_into_lines({span("a", 10, 98.6, 10, 7), span("[b]", 22, 98, 10, 10), span("c", 34, 98.6, 10, 7)});
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].text, "a [b] c");
  lines = group_spans_into_lines({span("left", 10, 100, 20), span("right", 40, 100.0001, 20), span("next", 10, 80, 20)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].text, "left right");
  EXPECT_EQ(lines[1].text, "next");
  EXPECT_EQ(lines[1].line_index, 1u);

  lines = group_spans_into_lines({span("Hello", 10, 100, 28), span("world", 40, 99, 20, 12, "F2"),
                                  span("!", 60, 101, 3)});
  ASSERT_EQ(lines.size(), 1u);
  const TextLine& l = lines[0];
  EXPECT_EQ(l.text, "Hello world!");  // met by y, "!" first; read by x; gap 2 > 1.8 before world
  EXPECT_DOUBLE_EQ(l.x, 10);
  EXPECT_DOUBLE_EQ(l.y, 99);
  EXPECT_DOUBLE_EQ(l.width, 63 - 10);
  EXPECT_DOUBLE_EQ(l.height, 111 - 99);
  EXPECT_EQ(l.font_name, "F1");
  EXPECT_DOUBLE_EQ(l.raw_x, 1010) << "of the leftmost span";
  EXPECT_EQ(l.spans.size(), 3u);

  // Visible and invisible text never share a line.
  TextSpan hidden = span("ocr", 40, 100, 10);
  hidden.invisible = true;
  EXPECT_EQ(group_spans_into_lines({span("seen", 10, 100, 28), hidden}).size(), 2u);
  EXPECT_TRUE(group_spans_into_lines({}).empty());
}

TEST(GroupBlocks, DistanceOverlapAndLeading) {
  auto text_of = [](const std::vector<TextBlock>& blocks) {
    std::vector<std::string> out;
    for (const auto& b : blocks) out.push_back(b.text);
    return out;
  };
  using Texts = std::vector<std::string>;
  EXPECT_EQ(text_of(group_lines_into_blocks({line("one", 10, 100, 50), line("two", 10, 86, 50)})),
            (Texts{"one\ntwo"}));
  EXPECT_EQ(text_of(group_lines_into_blocks({line("one", 10, 100, 50), line("two", 10, 70, 50)})),
            (Texts{"one", "two"}));
  // Directly below but not overlapping horizontally.
  EXPECT_EQ(text_of(group_lines_into_blocks({line("one", 10, 100, 20), line("two", 30, 86, 20)})),
            (Texts{"one", "two"}));
  EXPECT_EQ(text_of(group_lines_into_blocks({line("one", 10, 100, 20), line("two", 29.9, 86, 20)})),
            (Texts{"one\ntwo"}));
  // Another font, or 0.1 x size apart in size.
  EXPECT_EQ(group_lines_into_blocks({line("one", 10, 100, 50), line("two", 10, 86, 50, 12, "F2")}).size(), 2u);
  EXPECT_EQ(group_lines_into_blocks({line("one", 10, 100, 50), line("two", 10, 86, 50, 13.4)}).size(), 2u);
  EXPECT_TRUE(group_lines_into_blocks({}).empty());

  auto leading_of = [](std::vector<double> ys) {
    std::vector<TextLine> lines;
    for (double y : ys) lines.push_back(line("x", 10, y, 50, 14));
    auto blocks = group_lines_into_blocks(std::move(lines));
    EXPECT_EQ(blocks.size(), 1u);
    return blocks.front().leading;
  };
  EXPECT_DOUBLE_EQ(leading_of({100}), 1.2 * 14);
  EXPECT_DOUBLE_EQ(leading_of({100, 86, 72, 44}), 14);  // 14, 14, 28
  EXPECT_DOUBLE_EQ(leading_of({100, 86, 58}), 28);      // 14, 28: the upper of the two
}

TEST(GroupBlocks, LooksBackEightBlocks) {
  // A block, then n blocks far to the right, then a line under the first.
  auto blocks_with = [](int between) {
    std::vector<TextLine> lines = {line("top", 10, 100, 50)};
    for (int k = 0; k < between; ++k) lines.push_back(line("side", 300 + 100 * k, 100, 50));
    lines.push_back(line("under", 10, 86, 50));
    return group_lines_into_blocks(std::move(lines));
  };
  const auto seven = blocks_with(7);
  ASSERT_EQ(seven.size(), 8u);
  EXPECT_EQ(seven[0].text, "top\nunder");
  const auto eight = blocks_with(8);
  ASSERT_EQ(eight.size(), 10u);
  EXPECT_TRUE(std::any_of(eight.begin(), eight.end(), [](const TextBlock& b) { return b.text == "under"; }));
  for (std::size_t k = 0; k < eight.size(); ++k) EXPECT_EQ(eight[k].block_index, k);

  // The fields of the first line, the union box of all.
  auto block = group_lines_into_blocks({line("a", 10, 100, 50), line("bb", 12, 86, 70)}).front();
  EXPECT_EQ(block.line_texts, (std::vector<std::string>{"a", "bb"}));
  EXPECT_DOUBLE_EQ(block.x, 10);
  EXPECT_DOUBLE_EQ(block.y, 86);
  EXPECT_DOUBLE_EQ(block.width, 82 - 10);
  EXPECT_DOUBLE_EQ(block.height, 112 - 86);
  EXPECT_DOUBLE_EQ(block.raw_y, 1100);
  EXPECT_DOUBLE_EQ(block.leading, 14);
}

std::vector<std::string> texts_of(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const auto& l : lines) out.push_back(l.text);
  return out;
}

std::vector<std::string> texts_of(const std::vector<TextBlock>& blocks) {
  std::vector<std::string> out;
  for (const auto& b : blocks) out.push_back(b.text);
  return out;
}

TEST(GroupLines, BaselinesDoNotChainAcrossColumns) {
  // Two rows of the left column 9 apart; the right column's rows sit 3 and
  // 6 lower, each within half a size of the one before: read as one chain
  // the left rows' glyphs would interleave into "a1b2".
  std::vector<TextSpan> spans = {span("a", 10, 100, 5, 8), span("1", 16, 100, 5, 8), span("x", 200, 97, 5, 8),
                                 span("y", 200, 94, 5, 8), span("b", 10, 91, 5, 8), span("2", 16, 91, 5, 8)};
  EXPECT_EQ(texts_of(group_spans_into_lines(spans)), (std::vector<std::string>{"a1", "x", "b2", "y"}));
  // A larger face on the baseline still joins the row it sits on.
  spans = {span("a", 10, 100, 5, 8), span("[", 16, 99.6, 5, 10), span("b", 22, 100, 5, 8)};
  EXPECT_EQ(texts_of(group_spans_into_lines(spans)), (std::vector<std::string>{"a[b"}));
}

TEST(MergeSpans, AnotherFaceBetweenKeepsPiecesApart) {
  // A raised "*" of another face between two pieces of one face: merged in
  // y order the pieces would join around it and the star end the line.
  const auto merged = merge_adjacent_spans(
      {span("pattern=\"", 10, 100, 40), span("*", 50, 101, 6, 10, "F2"), span(".diff\"", 56, 100, 25)});
  ASSERT_EQ(merged.size(), 3u);
  EXPECT_EQ(merged[0].text, "*") << "the list stays ordered top to bottom";
  EXPECT_EQ(texts_of(group_spans_into_lines(merged)), (std::vector<std::string>{"pattern=\"*.diff\""}));
}

TEST(GroupBlocks, ReadingOrder) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* layout;
    std::vector<TextLine> lines;  // in the order lines come, top to bottom
    Texts order;
  };
  const Case cases[] = {
      {"two columns read one after the other",
       {line("left top", 10, 700, 200), line("right top", 300, 700, 200), line("left low", 10, 600, 200),
        line("right low", 300, 600, 200)},
       {"left top", "left low", "right top", "right low"}},
      {"a heading across both columns ends them",
       {line("l1", 10, 700, 200), line("r1", 300, 700, 200), line("heading", 10, 650, 490),
        line("l2", 10, 600, 200), line("r2", 300, 600, 200)},
       {"l1", "r1", "heading", "l2", "r2"}},
      {"an outdented heading below text it does not share a height with",
       {line("text above", 100, 700, 300), line("HEADING", 10, 670, 60), line("text below", 100, 640, 300)},
       {"text above", "HEADING", "text below"}},
      {"a heading over the left column's next section ends the column there",
       {line("H1", 10, 700, 100, 12, "F2"), line("c1", 10, 680, 50), line("d1", 100, 680, 200),
        line("H2", 10, 650, 60, 12, "F2"), line("c2", 10, 630, 50), line("d2", 100, 630, 200)},
       {"H1", "c1", "d1", "H2", "c2", "d2"}},
      {"a term beside its description, which goes on below it",
       {line("-f", 10, 700, 20), line("list all", 100, 700, 200), line("entries", 100, 686, 200),
        line("after", 10, 650, 290)},
       {"-f", "list all\nentries", "after"}},
  };
  for (const Case& c : cases) EXPECT_EQ(texts_of(group_lines_into_blocks(c.lines)), c.order) << c.layout;
}

TEST(GroupBlocks, ReadingOrderLimit) {
  // Beyond the limit the blocks keep the order they were formed in: the
  // right column's rows then interleave with the left's.
  auto columns = [](std::size_t rows) {
    std::vector<TextLine> lines;
    for (std::size_t k = 0; k < rows; ++k) {
      lines.push_back(line("l", 10, 10000 - 40.0 * k, 50));
      lines.push_back(line("r", 300, 10000 - 40.0 * k, 50));
    }
    return group_lines_into_blocks(std::move(lines));
  };
  const auto within = columns(kReadingOrderLimit / 2);
  EXPECT_EQ(within[1].text, "l");
  EXPECT_EQ(within.back().text, "r");
  const auto beyond = columns(kReadingOrderLimit / 2 + 1);
  EXPECT_EQ(beyond[1].text, "r");
}

TEST(ReadingText, WordsBrokenAtLineEnds) {
  struct Case {
    std::vector<std::string> lines;
    std::string text;
  };
  const Case cases[] = {
      {{"refer-", "ences here"}, "references here"},
      {{"one", "two"}, "one\ntwo"},
      {{"last line of a block ends in a hyphen-"}, "last line of a block ends in a hyphen-"},
      {{"an option --", "follows"}, "an option --\nfollows"},
      {{"a number 12-", "15"}, "a number 12-\n15"},
      {{"caf\u00e9-", "au-lait"}, "caf\u00e9au-lait"},
      {{"-", "x"}, "-\nx"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    TextBlock block;
    block.line_texts = c.lines;
    EXPECT_EQ(reading_text(block), c.text);
  }
}

TEST(GroupLines, AccentsDrawnOverTheirLetters) {
  struct Case {
    const char* first;
    double second_x;  // the first piece ends at 30
    const char* second;
    const char* line;
  };
  const Case cases[] = {
      {"M\u00a8", 25, "oller", "M\u00f6ller"},    // the accent first, its letter drawn under it
      {"M\u00a8", 29, "oller", "M\u00a8oller"},   // overlapping by 0.1 of the size only
      {"na", 27, "\u02dcve", "n\u00e3ve"},        // the letter first, the accent drawn back over it
      {"\u00b4", 26, "\u0131le", "\u00edle"},    // a dotless i takes the accent as i
      {"c\u00b8", 26, "o", "c\u00b8o"},           // no o with a cedilla: both kept
      {"x", 26, "y", "xy"},                      // overlapping letters stay as they are
  };
  for (const Case& c : cases) {
    const auto lines =
        group_spans_into_lines({span(c.first, 10, 100, 20, 10, "F1"), span(c.second, c.second_x, 100, 20, 10, "F2")});
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, c.line) << c.first << " " << c.second;
  }
  // Merged spans of one face join the same way.
  const auto merged = merge_adjacent_spans({span("caf\u00b4", 10, 100, 20), span("e", 28, 100, 5)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, "caf\u00e9");
}

// Each character of the span a box of its own, side by side over its width.
TextSpan boxed(TextSpan s) {
  std::size_t chars = 0;
  for (unsigned char c : s.text) chars += (c & 0xC0) != 0x80;
  const double w = s.width / static_cast<double>(chars);
  double x = s.x - w;
  for (unsigned char c : s.text) {
    if ((c & 0xC0) != 0x80) x += w;
    s.glyph_boxes.push_back({x, s.y, x + w, s.y + s.height});
  }
  return s;
}

TEST(GroupLines, LogoLettersOffTheBaselineJoinTheirWord) {
  // "of LaTeX News" as TeX draws it: a small raised A, then T and X in one
  // piece with a space written across the gap that the lowered E, drawn
  // after them, fills. A row of the next column, a little higher, starts
  // the baseline, so the E falls to a baseline of its own.
  TextSpan tx = boxed(span("T X News", 31, 100, 40));
  tx.glyph_boxes[1] = GlyphBox::empty();
  const std::vector<TextSpan> spans = {boxed(span("of L", 10, 100, 20)),
                                       boxed(span("A", 27, 103, 5, 7, "F2")), tx,
                                       boxed(span("E", 36, 97.8, 5)), boxed(span("files", 200, 104.4, 40))};
  EXPECT_EQ(texts_of(group_spans_into_lines(spans)), (std::vector<std::string>{"of LATEX News", "files"}));
  // A letter beyond the line's ends, or as wide as a word, keeps its line.
  for (const TextSpan& apart : {boxed(span("E", 72, 97.8, 5)), boxed(span("Everyone", 36, 97.8, 32))}) {
    std::vector<TextSpan> with = spans;
    with[3] = apart;
    EXPECT_EQ(group_spans_into_lines(with).size(), 3u) << apart.text;
  }
}

TEST(GroupLines, AccentsGoOntoTheLetterUnderThem) {
  // Within one span TeX draws the accent, then kerns back and draws its
  // letter; or draws the letter and kerns the accent back over it.
  TextSpan before = boxed(span("d\u00a8urfen", 10, 100, 35));
  before.glyph_boxes[1] = before.glyph_boxes[2] = {20, 100, 25, 110};
  TextSpan after = boxed(span("na\u02dcve", 10, 100, 25));
  after.glyph_boxes[2] = after.glyph_boxes[3] = {15, 100, 20, 110};
  const auto merged = merge_adjacent_spans({before, after});
  EXPECT_EQ(texts_of(group_spans_into_lines({merged[0]})), (std::vector<std::string>{"d\u00fcrfen"}));
  EXPECT_EQ(texts_of(group_spans_into_lines({merged[1]})), (std::vector<std::string>{"n\u00e3ve"}));
  EXPECT_EQ(merged[0].glyph_boxes.size(), merged[0].text.size());
  // An accent drawn apart over a letter inside the text before it goes
  // onto that letter, not the last one.
  const auto lines = group_spans_into_lines(
      {boxed(span("standige", 10, 100, 40)), boxed(span("\u00a8", 20, 99.6, 5, 10, "F2"))});
  EXPECT_EQ(texts_of(lines), (std::vector<std::string>{"st\u00e4ndige"}));
}

TEST(GroupLines, RaisedMarksStandApartFromTheTextTheyLead) {
  struct Case {
    TextSpan mark;
    const char* line;
  };
  const Case cases[] = {
      {span("\u2217", 10, 103.2, 4, 6, "F2"), "\u2217 Please"},  // a footnote's star, raised and smaller
      {span("1", 10, 98, 4, 6, "F2"), "1Please"},                // lowered: a subscript runs on
      {span("1", 10, 103.2, 4, 8, "F2"), "1Please"},             // raised but as large
  };
  for (const Case& c : cases)
    EXPECT_EQ(texts_of(group_spans_into_lines({c.mark, span("Please", 14.5, 100, 30, 8)})),
              (std::vector<std::string>{c.line}));
}

TEST(GroupBlocks, ALineBeginningInAnotherFaceStaysInItsParagraph) {
  const auto blocks = group_lines_into_blocks(group_spans_into_lines(
      {span("experimental version described in", 10, 100, 150), span("autoload.txt", 10, 88, 55, 10, "F3"),
       span("is much smaller", 68, 88, 70), span("Heading", 10, 76, 40, 10, "F4")}));
  EXPECT_EQ(texts_of(blocks),
            (std::vector<std::string>{"experimental version described in\nautoload.txt is much smaller",
                                      "Heading"}));
}

TEST(GroupBlocks, ListingLineNumbersStandApartFromTheLongLines) {
  // A numbered listing: a line written out after its number, then numbers
  // whose code is indented beyond the column of numbers.
  const auto blocks = group_lines_into_blocks(group_spans_into_lines(
      {span("12 \\def\\NormalizeNum#1#2{%", 10, 100, 150), span("13", 10, 90, 8),
       span("\\ifdim#1pt<\\z@", 40, 90, 80), span("14", 10, 80, 8), span("\\def#2{0}%", 40, 80, 70)}));
  EXPECT_EQ(texts_of(blocks), (std::vector<std::string>{"12 \\def\\NormalizeNum#1#2{%", "13\n14",
                                                        "\\ifdim#1pt<\\z@\n\\def#2{0}%"}));
  // A paragraph's short last line is no line number.
  const auto paragraph = group_lines_into_blocks(
      group_spans_into_lines({span("in the first arti-", 10, 100, 150), span("cle.", 10, 90, 16)}));
  EXPECT_EQ(texts_of(paragraph), (std::vector<std::string>{"in the first arti-\ncle."}));
}

TEST(MergeSpans, GlyphBoxesFollowTheText) {
  const GlyphBox none = GlyphBox::empty();
  // A space written in between two pieces has no glyph.
  auto spaced = merge_adjacent_spans({boxed(span("Hel", 10, 100, 15)), boxed(span("lo", 27, 100, 10))});
  ASSERT_EQ(spaced.size(), 1u);
  ASSERT_EQ(spaced[0].text, "Hel lo");
  EXPECT_EQ(spaced[0].glyph_boxes, (std::vector<GlyphBox>{{10, 100, 15, 110},
                                                          {15, 100, 20, 110},
                                                          {20, 100, 25, 110},
                                                          none,
                                                          {27, 100, 32, 110},
                                                          {32, 100, 37, 110}}));
  // An accent joined with its letter covers both glyphs, in every byte.
  auto accent = merge_adjacent_spans({boxed(span("f\u00b4", 10, 100, 20)), boxed(span("e", 28, 100, 5))});
  ASSERT_EQ(accent.size(), 1u);
  ASSERT_EQ(accent[0].text, "f\u00e9");
  EXPECT_EQ(accent[0].glyph_boxes,
            (std::vector<GlyphBox>{{10, 100, 20, 110}, {20, 100, 33, 110}, {20, 100, 33, 110}}));
  // Letter spacing's breaks are written in without glyphs; narrow spaces go with theirs.
  TextSpan letters = boxed(span("ab cd", 10, 100, 50));
  letters.word_breaks = {1};
  letters.narrow_spaces = {2};
  auto broken = merge_adjacent_spans({letters});
  ASSERT_EQ(broken[0].text, "a bcd");
  EXPECT_EQ(broken[0].glyph_boxes,
            (std::vector<GlyphBox>{
                {10, 100, 20, 110}, none, {20, 100, 30, 110}, {40, 100, 50, 110}, {50, 100, 60, 110}}));
  // A piece read without boxes leaves the merged span without them.
  auto mixed = merge_adjacent_spans({boxed(span("Hel", 10, 100, 15)), span("lo", 25, 100, 10)});
  ASSERT_EQ(mixed.size(), 1u);
  EXPECT_FALSE(mixed[0].has_glyph_boxes());
  EXPECT_TRUE(mixed[0].glyph_boxes.empty());
}

}  // namespace
}  // namespace quira::text_edit
