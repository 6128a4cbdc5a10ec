// The HTML export byte for byte: the frame, the style block, page boxes,
// the span styles and the font-family filter that keeps CSS out; and
// Python's html.parser reading the page back.
#include <gtest/gtest.h>

#include <limits>

#include "convert/export_fixtures.h"
#include "convert/html_export.h"
#include "convert/positioned_text.h"
#include "support/test_support.h"

namespace quira::testing {
namespace {

// Positional shorthand for the fragments the span tests need. x and y are PDF coordinates with y
// measured up from the page's bottom, so the expected `top` values below come out flipped.
docx::TextFragment html_fragment(std::string text, double x, double y, double size, std::string font = "",
                                 bool bold = false, bool italic = false) {
  docx::TextFragment f;
  f.text = std::move(text);
  f.x = x;
  f.y = y;
  f.font_size = size;
  f.font_name = std::move(font);
  f.bold = bold;
  f.italic = italic;
  return f;
}

// Ends after the viewport line, because each expected page adds its own title line between this
// text and kStyle.
const std::string kHead =
    "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n  <meta charset=\"UTF-8\">\n"
    "  <meta name=\"viewport\" content=\"width=device-width, initial-scale=1.0\">\n";
// Opens with a newline and closes without one. A page exported without styles can therefore leave
// the whole block out and still go on with the "\n</head>" that follows the title.
const std::string kStyle =
    "\n    <style>\n"
    "      body { margin: 0; padding: 20px; background: #f0f0f0; font-family: sans-serif; }\n"
    "      .page { position: relative; background: white; margin: 20px auto; box-shadow: 0 2px 8px "
    "rgba(0,0,0,0.2); overflow: hidden; }\n"
    "      .text { position: absolute; white-space: nowrap; }\n"
    "      .page-break { border: none; margin: 0; }\n"
    "    </style>";

// Pins the order of the declarations and when each one is left out: weight, slant and family
// appear only when the fragment has them, and a family with no usable character counts as none.
TEST(HtmlExport, SpanStyles) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  // The `top` value is the page height less y, with the font size left out: 792 - 700 = 92.0, and
  // 792 - 800 = -8.0 for text above the page. Exact halves round to even, so 10.25 gives 10.2 and
  // 9.75 gives 9.8. In the last case nan, 792 - inf and -inf all print as 0.0, since CSS has no
  // such lengths. The font filter keeps letters, digits, dots, blanks, underscores and hyphens in
  // these names.
  const std::pair<docx::TextFragment, std::string> cases[] = {
      {html_fragment("Hi", 72, 700, 12),
       "<span class=\"text\" style=\"left:72.0px;top:92.0px;font-size:12.0px\">Hi</span>"},
      {html_fragment("a&b<", 10.25, 791.96, 9.75, "Times-Roman", true, true),
       "<span class=\"text\" "
       "style=\"left:10.2px;top:0.0px;font-size:9.8px;font-weight:bold;font-style:italic;"
       "font-family:'Times-Roman'\">a&amp;b&lt;</span>"},
      {html_fragment("x", -3, 800, 8, "", false, true),
       "<span class=\"text\" style=\"left:-3.0px;top:-8.0px;font-size:8.0px;font-style:italic\">x</span>"},
      // The name could close the string and fetch a URL: only safe characters stay.
      {html_fragment("x", 1, 792, 8, "A');background:url(http://127.0.0.1/x);x:('"),
       "<span class=\"text\" style=\"left:1.0px;top:0.0px;font-size:8.0px;"
       "font-family:'Abackgroundurlhttp127.0.0.1xx'\">x</span>"},
      {html_fragment("x", 1, 792, 8, "'();:/"),
       "<span class=\"text\" style=\"left:1.0px;top:0.0px;font-size:8.0px\">x</span>"},
      {html_fragment("x", nan, inf, -inf, "My Font_1.2-b"),
       "<span class=\"text\" style=\"left:0.0px;top:0.0px;font-size:0.0px;font-family:'My "
       "Font_1.2-b'\">x</span>"},
  };
  // The second argument is the page height that y is subtracted from; the cases are worked out for
  // 792 and change with it.
  for (const auto& [f, expected] : cases) EXPECT_EQ(html::fragment_span(f, 792), expected);
}

// Whole pages are compared, so a change to a single blank or newline in the frame shows up here.
TEST(HtmlExport, DocumentFrames) {
  // With no pages the body holds one empty line, and the missing title falls back to "PDF
  // Document".
  TestDoc empty;
  EXPECT_EQ(convert::to_html(empty.doc, {}), kHead + "  <title>PDF Document</title>" + kStyle +
                                                 "\n</head>\n<body>\n\n</body>\n</html>");

  TestDoc one;
  // The box is rounded to whole pixels, 595 by 842, but the span is placed from the exact height:
  // 841.89 - 700 = 141.89, shown as 141.9. /F2 is Helvetica-Bold, which has to arrive as the
  // family Arial with a separate bold weight.
  one.add_page("BT /F2 12 Tf 72 700 Td (Hello) Tj ET", std::nullopt, 595.28, 841.89);
  one.doc.set_info("Title", "Q&A");
  EXPECT_EQ(convert::to_html(one.doc, {}),
            kHead + "  <title>Q&amp;A</title>" + kStyle +
                "\n</head>\n<body>\n<div class=\"page\" style=\"width:595px;height:842px;\">\n"
                "  <span class=\"text\" style=\"left:72.0px;top:141.9px;font-size:12.0px;font-weight:bold;"
                "font-family:'Arial'\">Hello</span>\n</div>\n</body>\n</html>");

  TestDoc three;
  three.add_page("");
  // Selects a font but shows no text, so this page must export exactly like the blank ones on
  // either side of it.
  three.add_page("BT /F1 10 Tf ET");
  three.add_page("");
  html::HtmlOptions plain;
  plain.embed_styles = false;
  const std::string page = "<div class=\"page\" style=\"width:612px;height:792px;\">\n</div>";
  // The rule stands between pages and not after the last, so three pages have two of them.
  EXPECT_EQ(convert::to_html(three.doc, plain),
            kHead + "  <title>PDF Document</title>\n</head>\n<body>\n" + page + "\n<hr class=\"page-break\"/>\n" +
                page + "\n<hr class=\"page-break\"/>\n" + page + "\n</body>\n</html>");
}

// Exact halves go to the even neighbour, 612.5 down to 612 and 613.5 up to 614, where rounding
// halves up would give 613 for the first. A width of 0.4 becomes 0 and the page still gets its
// box.
TEST(HtmlExport, DimensionsRoundTiesToEven) {
  // The first pair spells out its type so that the braced pairs after it can take the same one.
  for (const auto& [width, expected] : {std::pair{612.5, "612"}, {613.5, "614"}, {0.4, "0"}}) {
    TestDoc t;
    t.add_page("", std::nullopt, width, 100);
    EXPECT_NE(convert::to_html(t.doc, {}).find(std::string("width:") + expected + "px;height:100px;"),
              std::string::npos)
        << width;
  }
}

TEST(HtmlOracle, PythonHtmlParserReadsTheSpans) {
  TestDoc t;
  // The second Td counts from the start of the line, not from the end of the shown text: x stays
  // 72 and y becomes 680, hence the top of 112.0. The octal code 351 is é in WinAnsi and has to
  // come back as UTF-8.
  t.add_page("BT /F1 12 Tf 72 700 Td (Tom & <Jerry>) Tj /F3 9 Tf 0 -20 Td (caf\\351) Tj ET");
  t.add_page("BT /F1 12 Tf 72 700 Td (two) Tj ET");
  TempDir dir;
  const auto path = dir.file("t.html");
  write_file(path, convert::to_html(t.doc, {}));
  // The parser keeps a stack of open tags and fails when an end tag doesn't match the last one
  // opened or when one is left open at the end. meta and hr have no end tag, so they stay off the
  // stack. Text counts only directly inside a span, which drops the title, the style block and the
  // newlines between elements.
  const std::string out = run_python(
      "import html.parser, sys\n"
      "class P(html.parser.HTMLParser):\n"
      "  def __init__(s):\n"
      "    super().__init__(); s.open = []; s.out = []\n"
      "  def handle_starttag(s, tag, attrs):\n"
      "    if tag in ('meta', 'hr'): return\n"
      "    s.open.append(tag)\n"
      "    if tag == 'span': s.out.append(dict(attrs)['style'])\n"
      "  def handle_startendtag(s, tag, attrs): s.handle_starttag(tag, attrs)\n"
      "  def handle_endtag(s, tag):\n"
      "    assert s.open.pop() == tag, tag\n"
      "  def handle_data(s, d):\n"
      "    if s.open and s.open[-1] == 'span': s.out.append(d)\n"
      "p = P()\n"
      "p.feed(open(sys.argv[1], encoding='utf-8').read()); p.close()\n"
      "assert not p.open, p.open\n"
      "print('|'.join(p.out))\n",
      path);
  // Each span gives its style and then its text with the entities decoded, so the bare & and <
  // here show that the escaping survives a round trip.
  EXPECT_EQ(out,
            "left:72.0px;top:92.0px;font-size:12.0px;font-family:'Arial'|Tom & <Jerry>|"
            "left:72.0px;top:112.0px;font-size:9.0px;font-style:italic;font-family:'Times New Roman'|caf\xC3\xA9|"
            "left:72.0px;top:92.0px;font-size:12.0px;font-family:'Arial'|two\n");
}

}  // namespace
}  // namespace quira::testing
