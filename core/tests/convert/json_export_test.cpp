// The JSON export byte for byte (escapes, fixed decimals, rotation, links,
// page ranges, non-finite numbers as 0) and strict outside parsers, jq and
// Python's json without NaN, reading it.
#include <gtest/gtest.h>

#include <limits>

#include "convert/export_fixtures.h"
#include "convert/json_export.h"
#include "convert/positioned_text.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

docx::TextFragment json_fragment(std::string text, double x, double y, double size,
                                 std::string font = "Arial") {
  docx::TextFragment f;
  f.text = std::move(text);
  f.x = x;
  f.y = y;
  f.font_size = size;
  f.font_name = std::move(font);
  return f;
}

// The lengths are given explicitly where a string holds control bytes, since a zero byte would
// otherwise end it early. The slash and DEL pass unescaped, which JSON allows, and the stray byte
// FF becomes U+FFFD so that the output stays valid UTF-8.
TEST(JsonExport, EscapesAndFragments) {
  EXPECT_EQ(json_export::json_escape(std::string("a\tb\"c\\d\x07", 8)), "\"a\\tb\\\"c\\\\d\\u0007\"");
  EXPECT_EQ(json_export::json_escape(std::string("\x01\x1f\n\r/\x7f\xC3\xA9", 8)),
            "\"\\u0001\\u001f\\n\\r/\x7f\xC3\xA9\"");
  EXPECT_EQ(json_export::json_escape(std::string("\0\xFF", 2)), "\"\\u0000\xEF\xBF\xBD\"");

  const double nan = std::numeric_limits<double>::quiet_NaN();
  auto linked = json_fragment("l", 1, 2, 11.96);
  linked.bold = true;
  linked.italic = true;
  linked.link_uri = "https://x.test/?a=\"1\"";
  // Sizes have one decimal and positions two, so 11.96 prints as 12.0. The second value switches x
  // and y on or off. Non-finite numbers turn into 0 because JSON can't express them, -0.004 keeps
  // its sign as -0.00, and 1e20 is written out in full, without an exponent.
  const std::tuple<docx::TextFragment, bool, std::string> cases[] = {
      {json_fragment("Hi", 72, 720, 12), true,
       R"({"text":"Hi","fontSize":12.0,"fontName":"Arial","bold":false,"italic":false,"x":72.00,"y":720.00})"},
      {json_fragment("Hi", 72, 720, 12), false,
       R"({"text":"Hi","fontSize":12.0,"fontName":"Arial","bold":false,"italic":false})"},
      {linked, true,
       R"({"text":"l","fontSize":12.0,"fontName":"Arial","bold":true,"italic":true,"x":1.00,"y":2.00,"uri":"https://x.test/?a=\"1\""})"},
      {json_fragment("n", nan, -std::numeric_limits<double>::infinity(), nan, ""), true,
       R"({"text":"n","fontSize":0.0,"fontName":"","bold":false,"italic":false,"x":0.00,"y":0.00})"},
      {json_fragment("m", -0.004, 1e20, 0.05), true,
       R"({"text":"m","fontSize":0.1,"fontName":"Arial","bold":false,"italic":false,"x":-0.00,"y":100000000000000000000.00})"},
  };
  for (const auto& [f, positions, expected] : cases) EXPECT_EQ(json_export::fragment_to_json(f, positions), expected);
}

// The expected text of one page. `size` arrives as finished text because the two decimals are part
// of what is being checked.
std::string page_json(int number, const std::string& size, int rotation, const std::string& fragments = "") {
  return "{\"page\":" + std::to_string(number) + "," + size + ",\"rotation\":" + std::to_string(rotation) +
         ",\"fragments\":[" + fragments + "]}";
}

TEST(JsonExport, PagesRangesAndGeometry) {
  // A document without pages yields a bare object that has no version key, unlike the empty range
  // below.
  EXPECT_EQ(convert::to_json_export(Document::create(), {}), "{\"pages\":[]}");

  TestDoc ten;
  for (int i = 0; i < 10; ++i) ten.add_page("");
  const std::string head = "{\"version\":\"Velora JSON Export\",\"pages\":[";
  const std::string letter = "\"width\":612.00,\"height\":792.00";
  // The range counts pages from 0 and includes both ends, while the exported page numbers count
  // from 1. A start behind the end gives no pages.
  EXPECT_EQ(convert::to_json_export(ten.doc, {5, 2, true}), head + "]}");
  // A start past the end falls back to the last page, and an end past it is cut: 8 to 20 gives
  // pages 9 and 10 of ten.
  EXPECT_EQ(convert::to_json_export(ten.doc, {20, std::nullopt, true}), head + page_json(10, letter, 0) + "]}");
  EXPECT_EQ(convert::to_json_export(ten.doc, {8, 20, true}),
            head + page_json(9, letter, 0) + "," + page_json(10, letter, 0) + "]}");

  TestDoc t;
  const ObjectId a = t.add_page("BT /F1 12 Tf 72 720 Td (Hi) Tj ET", std::nullopt, 595.276, 841.89);
  const ObjectId b = t.add_page("", std::nullopt, 100, 200);
  // Rotation is reported as the file has it: -90 isn't turned into 270, width and height aren't
  // swapped, and the text keeps its unrotated position.
  t.doc.get_object_mut(a)->dict_if()->set("Rotate", PdfObject::integer(270));
  t.doc.get_object_mut(b)->dict_if()->set("Rotate", PdfObject::integer(-90));
  EXPECT_EQ(convert::to_json_export(t.doc, {}),
            head +
                page_json(1, "\"width\":595.28,\"height\":841.89", 270,
                          R"({"text":"Hi","fontSize":12.0,"fontName":"Arial","bold":false,"italic":false,"x":72.00,"y":720.00})") +
                "," + page_json(2, "\"width\":100.00,\"height\":200.00", -90) + "]}");
}

TEST(JsonOracle, StrictParsersReadTheExport) {
  require_program("jq");
  TestDoc t;
  // Four backslashes in the C++ source are two in the PDF string, which stand for a single one in
  // the text.
  t.add_page("BT /F1 12 Tf 72 720 Td (a b \"q\" \\\\ caf\\351) Tj ET");
  // A matrix that overflows to infinity puts the fragment nowhere.
  t.add_page("BT /F1 12 Tf 1e300 0 0 1e300 1e300 1e300 Tm (far) Tj ET");
  TempDir dir;
  const auto path = dir.file("t.json");
  write_file(path, convert::to_json_export(t.doc, {}));
  // Python's json accepts NaN and Infinity by default; the parse_constant hook is called for
  // exactly those and raises, which makes the reader strict.
  const std::string out = run_python(
      "import json, sys\n"
      "def bad(c): raise ValueError(c)\n"
      "d = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=bad)\n"
      "print([[f['text'] for f in p['fragments']] for p in d['pages']], d['pages'][1]['fragments'][0]['x'])\n",
      path);
  // Python prints strings in its own notation, with the backslash doubled and single quotes around
  // text that holds double ones. The 0.0 is the x that overflowed.
  EXPECT_EQ(out, "[['a b \"q\" \\\\ caf\xC3\xA9'], ['far']] 0.0\n");
  // A second reader with its own parser; -c puts the result on one line for the comparison.
  const CommandResult jq = run_command("jq -c '[.pages[].fragments[].text]' '" + path.string() + "' 2>&1");
  EXPECT_EQ(jq.exit_code, 0) << jq.output;
  EXPECT_EQ(jq.output, "[\"a b \\\"q\\\" \\\\ caf\xC3\xA9\",\"far\"]\n");
}

}  // namespace
}  // namespace quira::testing
