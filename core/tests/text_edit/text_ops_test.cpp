// The operator scans, quote normalisation, run ends and regions in one operator.
#include "text_edit/text_ops.h"

#include <gtest/gtest.h>

#include "content/interpreter.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using namespace std::string_literals;

// The last argument is the font in force before the stream's first Tf, for scanning a piece that
// starts in the middle of a page.
std::vector<DecodedTextOp> scan(std::string_view stream, const FontTable& fonts = {}, std::string_view font = "") {
  return find_decoded_text_ops_from(stream, fonts, font);
}

std::vector<std::string> texts(const std::vector<DecodedTextOp>& ops) {
  std::vector<std::string> out;
  for (const auto& op : ops) out.push_back(op.text);
  return out;
}

TEST(DecodedTextOps, OneTjWithItsState) {
  const std::string stream = "BT /F1 12 Tf 100 700 Td (Hello) Tj ET";
  const auto ops = scan(stream);
  ASSERT_EQ(ops.size(), 1u);
  const DecodedTextOp& op = ops[0];
  EXPECT_EQ(op.text, "Hello");
  EXPECT_EQ(op.font, "F1");
  // With no entry for F1 in the font table, the text and the raw bytes come out the same.
  EXPECT_EQ(op.bytes, "Hello");
  EXPECT_EQ(op.matrix, (LineMatrix{1, 0, 0, 1, 100, 700}));
  EXPECT_TRUE(op.single_string);
  // An operator's range runs from the start of its operand to just past its name, so replacing
  // start to end swaps the whole show operation and leaves the Td and ET around it.
  EXPECT_EQ(op.start, stream.find('('));
  EXPECT_EQ(op.end, stream.find("Tj") + 2);
  ASSERT_EQ(op.parts.size(), 1u);
  const TjPart::String* part = op.parts[0].string_if();
  ASSERT_TRUE(part);
  EXPECT_EQ(part->start, stream.find('('));
  // A string part's range includes both parentheses.
  EXPECT_EQ(part->end, stream.find(')') + 1);
  EXPECT_FALSE(part->hex);
  EXPECT_EQ(part->codes.size(), 5u);
}

TEST(DecodedTextOps, MatrixAndStateOperators) {
  struct Case {
    std::string stream;
    LineMatrix matrix;
  };
  // The offsets pass through the matrix. In the first case T* goes down by the leading of 5,
  // doubled by the scale, so 20 becomes 10. In the second, Td gives 20, TD goes to 6 and also sets
  // the leading to 14, and T* ends at -8.
  const Case cases[] = {
      {"2 0 0 2 10 20 Tm 5 TL T* (a) Tj", {2, 0, 0, 2, 10, 10}},
      {"BT 10 20 Td 0 -14 TD T* (a) Tj", {1, 0, 0, 1, 10, -8}},
      {"2 0 0 2 0 0 Tm 3 4 Td (a) Tj", {2, 0, 0, 2, 6, 8}},
      {"1 2 3 Tm (a) Tj", {1, 0, 0, 1, 0, 0}},  // too few operands
      {"5 5 Td BT (a) Tj", {1, 0, 0, 1, 0, 0}},
      {"5 5 Q Td (a) Tj", {1, 0, 0, 1, 0, 0}},  // Q empties the stack
  };
  for (const auto& c : cases) {
    const auto ops = scan(c.stream);
    ASSERT_EQ(ops.size(), 1u) << c.stream;
    EXPECT_EQ(ops[0].matrix, c.matrix) << c.stream;
  }
  const auto two = scan("BT 10 10 Td (a) Tj (b) Tj 0 -5 Td (c) Tj ET");
  ASSERT_EQ(two.size(), 3u);
  EXPECT_EQ(two[0].matrix, two[1].matrix) << "showing text does not move the line matrix";
  EXPECT_NE(two[1].matrix, two[2].matrix);

  // The state is tracked outside BT as well and lasts until it is set again. The scaling stays a
  // percentage, and a fractional render mode is cut to its whole part, so 7.9 gives 7.
  const auto state = scan("3 Tr 50 Tz (a) Tj 7.9 Tr (b) Tj");
  ASSERT_EQ(state.size(), 2u);
  EXPECT_EQ(state[0].render_mode, 3);
  EXPECT_DOUBLE_EQ(state[0].horizontal_scaling, 50);
  EXPECT_EQ(state[1].render_mode, 7);
}

TEST(DecodedTextOps, ArraysFontsAndWhatIsNotShown) {
  const std::string array = "[(A) -120 (B)] TJ";
  auto ops = scan(array);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].text, "AB");
  EXPECT_FALSE(ops[0].single_string);
  ASSERT_EQ(ops[0].parts.size(), 3u);
  EXPECT_TRUE(ops[0].parts[0].string_if());
  ASSERT_TRUE(ops[0].parts[1].adjustment_if());
  EXPECT_DOUBLE_EQ(*ops[0].parts[1].adjustment_if(), -120);
  EXPECT_EQ(ops[0].start, 0u);
  EXPECT_EQ(ops[0].end, array.size());
  EXPECT_TRUE(scan("[(one)] TJ")[0].single_string);

  // An operator that shows no text yields no entry, and strings in property operands, comments and
  // dictionaries are not taken for shown text. White space inside a hex string is ignored, so <4
  // 1> is the byte 41, the letter A. An unterminated string or array yields nothing.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"[] TJ [()] TJ", {}},
      {"(a) ' 1 2 (b) \"", {}},                    // quotes need normalising first
      {"/Artifact (alt) BDC (shown) Tj EMC", {"shown"}},
      {"% (hidden) Tj\n(seen) Tj", {"seen"}},
      {"<< /A (x) >> <4869> Tj", {"Hi"}},
      {"(a) Tj(b)Tj", {"a", "b"}},
      {"[(x) <4 1> 5 (y)] TJ", {"xAy"}},
      {"(unterminated", {}},
      {"[(a) (b)", {}},
  };
  for (const auto& [stream, expected] : cases) EXPECT_EQ(texts(scan(stream)), expected) << stream;

  // Only a complete Tf changes the font: "/F3 Tf" lacks its size and "Tfx" is a different
  // operator, so F2 stays in force for the last two strings.
  const auto fonts = scan("(a) Tj /F2 9 Tf (b) Tj /F3 Tf (c) Tj /F4 1 Tfx (d) Tj", {}, "F0");
  std::vector<std::string> names;
  for (const auto& op : fonts) names.push_back(op.font);
  EXPECT_EQ(names, (std::vector<std::string>{"F0", "F2", "F2", "F2"}));
}

TEST(DecodedTextOps, DecodesThroughTheFont) {
  Document doc = Document::create();
  const FontTable fonts = testing::table_of(
      doc, {{"C", testing::type0_font(doc, "Identity-H", {}, testing::to_unicode_cmap({{0x0041, "00E9"}}, 2))}});
  // A two-byte code split between two strings still decodes as one.
  const auto ops = scan("/C 10 Tf [<00> 3 <41>] TJ", fonts);
  ASSERT_EQ(ops.size(), 1u);
  EXPECT_EQ(ops[0].text, "\xC3\xA9");
  // The s suffix is needed because the first byte is zero; as a plain literal it would end there
  // and compare as an empty string.
  EXPECT_EQ(ops[0].bytes, "\x00\x41"s);
  // The code is counted in the string where it starts, although its second byte stands in the next
  // one.
  EXPECT_EQ(ops[0].parts[0].string_if()->codes.size(), 1u);
}

TEST(PlainTextOps, Scan) {
  // Covers the ways of writing text: <6F72> is "or", which joins "W" and "ld" to "World", and the
  // octal escape \351 is the byte E9, which comes out as two UTF-8 bytes. The dictionary string
  // and the empty array add no entry.
  const std::string stream = "(Hel) Tj 5 0 Td (lo) Tj [(W) -20 <6F72> (ld)] TJ << /A (x) >> (\\351) Tj [] TJ";
  const auto ops = find_text_ops(stream);
  std::vector<std::string> got;
  for (const auto& op : ops) got.push_back(op.text);
  EXPECT_EQ(got, (std::vector<std::string>{"Hel", "lo", "World", "\xC3\xA9"}));
  EXPECT_EQ(ops[1].start, stream.find("(lo)"));
  EXPECT_EQ(ops[2].end, stream.find("TJ") + 2);
}

TEST(NormalizeTextShowOps, QuotesBecomeTj) {
  // The double quote takes word spacing, then character spacing, then the string, so "1 2" turns
  // into 1 Tw and 2 Tc ahead of the line move. A quote inside a string, or one that starts a
  // longer token such as 'x, is no operator and stays as it is.
  const std::pair<std::string, std::string> cases[] = {
      {"1 2 (ab) \"", "1 Tw 2 Tc T* (ab) Tj"},
      {"(ab) '", "T* (ab) Tj"},
      {"BT (a) ' <62> ' ET", "BT T* (a) Tj T* <62> Tj ET"},
      {"BT /F1 1 Tf (x) Tj ET", "BT /F1 1 Tf (x) Tj ET"},
      {"(it's) Tj", "(it's) Tj"},
      {"(x) Tj '", "(x) Tj '"},    // the operator forgot the string
      {"1 (ab) \"", "1 (ab) \""},  // one number is not enough
      {"(a)'(b)'", "T* (a) Tj T* (b) Tj"},
      {"(a) 'x", "(a) 'x"},
      {"Tj(a)' Tj", "Tj T* (a) Tj Tj"},  // never run into the bytes around
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_text_show_ops(in), out) << in;
}

// The text entries the interpreter draws for a stream on a page whose F1
// is Helvetica.
std::vector<DrawCommand::Text> text_entries(std::string_view stream) {
  // A new document and interpreter for each call, so no text state carries over from one stream to
  // the next.
  Document doc = Document::create();
  const PdfObject resources = PdfObject::dict(
      {{"Font", PdfObject::dict({{"F1", testing::simple_font(doc, "Helvetica", "WinAnsiEncoding")}})}});
  ContentStreamInterpreter interp(doc, resources);
  std::vector<DrawCommand::Text> out;
  for (const DrawCommand& command : interp.interpret(as_bytes(stream)))
    if (const auto* text = command.text_if()) out.push_back(*text);
  return out;
}

TEST(NormalizeTextShowOps, InterpreterDrawsTheSameEntries) {
  // Word and character spacing set by the quote, by Tw and Tc before it, and
  // left in force for the strings after it.
  const std::string streams[] = {
      "BT /F1 12 Tf 14 TL 20 170 Td 2 Tw 0.5 Tc (a b) Tj (c d) ' 3 1.5 (e f g) \" (h i) Tj (j k) ' ET",
      "BT /F1 10 Tf 16 TL 1 0 0 1 40 100 Tm -1 -0.25 <6C20 6D> \" [(n) -200 (o p)] TJ 4 0 (q r) \" ET",
  };
  for (const std::string& stream : streams) {
    const std::string normalized = normalize_text_show_ops(stream);
    // Works as a check because none of the strings in these streams contains a quote, so any that
    // is left would be an operator.
    ASSERT_EQ(normalized.find_first_of("'\""), std::string::npos) << normalized;
    const auto before = text_entries(stream), after = text_entries(normalized);
    // Without this floor two empty lists would count as equal and the loop below would compare
    // nothing.
    ASSERT_GE(before.size(), 4u) << stream;
    ASSERT_EQ(after.size(), before.size()) << normalized;
    for (std::size_t k = 0; k < before.size(); ++k) {
      EXPECT_EQ(after[k].text, before[k].text) << stream;
      // The matrix shows whether the line move was kept, and the advances further down show
      // whether word and character spacing were.
      EXPECT_EQ(after[k].text_matrix, before[k].text_matrix) << before[k].text;
      EXPECT_EQ(after[k].ctm, before[k].ctm) << before[k].text;
      EXPECT_EQ(after[k].advances, before[k].advances) << before[k].text;
      EXPECT_EQ(after[k].font_size, before[k].font_size) << before[k].text;
    }
  }
}

// Only the text is filled in, as that is all these run-end cases vary.
DecodedTextOp op_with_text(std::string text) {
  DecodedTextOp op;
  op.text = std::move(text);
  return op;
}

TEST(OpRunEnd, Accumulations) {
  const std::vector<DecodedTextOp> hel_lo = {op_with_text("Hel"), op_with_text("lo"), op_with_text("x")};
  // The result is the index of the last operator in the run, itself included: "Hel" and "lo"
  // complete the text at index 1, and "x" stays outside.
  EXPECT_EQ(op_run_end(hel_lo, 0, "Hello", "Hello"), 1u);
  const std::vector<DecodedTextOp> words = {op_with_text("Hello"), op_with_text("World")};
  EXPECT_EQ(op_run_end(words, 0, "Hello World", "Hello World"), 1u) << "through the spaced accumulation";
  EXPECT_EQ(op_run_end(words, 1, "World", "World"), 1u);
  EXPECT_EQ(op_run_end(words, 0, "Hello  World ", "Hello World"), 1u);
  // Neither "HelloWorld" nor "Hello World" equals this target, but with the spaces removed from
  // both sides they match.
  EXPECT_EQ(op_run_end(words, 0, "HelloW orld", "HelloW orld"), 1u) << "without any spaces";
  EXPECT_EQ(op_run_end(words, 0, "Bye", "Bye"), std::nullopt);
  // A start index past the last operator gives no run.
  EXPECT_EQ(op_run_end(words, 5, "Hello", "Hello"), std::nullopt);

  // The run stops growing 24 bytes past the target, however many
  // one-letter operators follow.
  std::vector<DecodedTextOp> letters(20'000, op_with_text("a"));
  letters.push_back(op_with_text("b"));
  // From index 0 the joined text begins "aa" and never equals "ab", so the search gives up after
  // some 26 letters instead of joining all 20,000.
  EXPECT_EQ(op_run_end(letters, 0, "ab", "ab"), std::nullopt);
  // Starts at the last "a", so the next operator, the "b" at the very end, completes the run.
  EXPECT_EQ(op_run_end(letters, letters.size() - 2, "ab", "ab"), letters.size() - 1);
}

TEST(LocateRegionInOp, CodeBoundaries) {
  const auto hello = scan("(Hello) Tj")[0];
  // The four numbers are the first and last part, the codes before the region in the first part,
  // and the codes after it in the last: "ell" leaves out one code on each side.
  EXPECT_EQ(locate_region_in_op(hello, "ell"), (OpRegion{0, 0, 1, 1}));
  // Spaces around the target are trimmed before the search; a target of nothing but spaces gives
  // no region.
  EXPECT_EQ(locate_region_in_op(hello, " Hello "), (OpRegion{0, 0, 0, 0}));
  EXPECT_EQ(locate_region_in_op(hello, "xyz"), std::nullopt);
  EXPECT_EQ(locate_region_in_op(hello, "  "), std::nullopt);

  const auto array = scan("[(Hel) 20 (lo) (!)] TJ")[0];
  // Part indices count the adjustments too, so (lo) is part 2, behind the 20 at index 1.
  EXPECT_EQ(locate_region_in_op(array, "ello"), (OpRegion{0, 2, 1, 0}));
  // Ending where the next string begins: the region ends in the string before.
  EXPECT_EQ(locate_region_in_op(array, "el"), (OpRegion{0, 0, 1, 0}));
  EXPECT_EQ(locate_region_in_op(array, "Hello!"), (OpRegion{0, 3, 0, 0}));

  // A code that decodes to several characters cannot be entered halfway.
  Document doc = Document::create();
  // One two-byte code stands for three characters here, so the text has positions that match no
  // code boundary.
  const FontTable fonts = testing::table_of(
      doc, {{"C", testing::type0_font(doc, "Identity-H", {}, testing::to_unicode_cmap({{0x0001, "006600660069"}}, 2))}});
  const auto ligature = scan("/C 1 Tf <0001> Tj", fonts)[0];
  EXPECT_EQ(ligature.text, "ffi");
  // "fi" is found inside the text but starts after the first f, in the middle of the only code, so
  // there is no region to return.
  EXPECT_EQ(locate_region_in_op(ligature, "fi"), std::nullopt);
  EXPECT_EQ(locate_region_in_op(ligature, "ffi"), (OpRegion{0, 0, 0, 0}));
}

}  // namespace
}  // namespace quira::text_edit
