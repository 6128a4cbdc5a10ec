// Every page of files made by real producers (Ghostscript from PostScript,
// cairo through pdftocairo, qpdf rewrites with object streams) interprets
// without an error other than a PdfError, and the text it shows holds every
// word pdftotext finds on the page.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "content/interpreter.h"
#include "content/pdf_numbers.h"
#include "pdf/document.h"
#include "pdf/parser_fixtures.h"
#include "support/test_support.h"

namespace quira {
namespace {

using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::TempDir;

// Text, curves, clips, dashes, images, a shading, a tiling pattern, a
// user-defined (Type 3) font, rotated and spaced text, deep gsave nesting.
constexpr const char* kPostScript = R"PS(%!PS
/Times-Roman findfont 14 scalefont setfont
72 700 moveto (Plain words in Times) show
72 680 moveto 2 0 (Spaced words here) ashow
72 660 moveto 4 0 32 (Word spacing test) widthshow
/Helvetica-Bold findfont 12 scalefont setfont
gsave 300 600 translate 30 rotate 0 0 moveto (Rotated text) show grestore
newpath 72 500 moveto 150 560 200 440 280 500 curveto 5 setlinewidth [6 3] 0 setdash stroke
gsave newpath 72 300 moveto 200 300 lineto 136 420 lineto closepath clip
  1 0 0 setrgbcolor 60 290 160 140 rectfill grestore
gsave newpath 300 300 100 0 360 arc 300 300 50 0 360 arc eoclip
  0 0 1 setrgbcolor 190 190 220 220 rectfill grestore
showpage
/Courier findfont 11 scalefont setfont
72 720 moveto (Second page in Courier) show
gsave 72 500 translate 100 100 scale 4 4 8 [4 0 0 4 0 0]
  {<ff0000 00ff00 0000ff ffffff ff0000 00ff00 0000ff ffffff ff0000 00ff00 0000ff ffffff ff0000 00ff00 0000ff ffffff>}
  false 3 colorimage grestore
<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [300 500 500 500]
   /Function << /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> >> shfill
<< /PatternType 1 /PaintType 1 /TilingType 1 /BBox [0 0 10 10] /XStep 10 /YStep 10
   /PaintProc { pop 0 1 0 setrgbcolor 0 0 5 5 rectfill } >> matrix makepattern setpattern
72 300 200 100 rectfill
0 setgray
10 dict begin
/FontType 3 def /FontMatrix [0.001 0 0 0.001 0 0] def /FontBBox [0 0 1000 1000] def
/Encoding 256 array def 0 1 255 { Encoding exch /.notdef put } for
Encoding 65 /square put Encoding 66 /tri put
/BuildChar { 1000 0 0 0 1000 1000 setcachedevice
  exch /Encoding get exch get /square eq { 0 0 1000 1000 rectfill } { 0 0 moveto 1000 0 lineto 500 1000 lineto closepath fill } ifelse } def
currentdict end /Boxes exch definefont pop
/Boxes findfont 20 scalefont setfont 72 200 moveto (ABAB) show
/Helvetica findfont 10 scalefont setfont
1 1 40 { pop gsave } for 72 150 moveto (Deep nesting) show 1 1 40 { pop grestore } for
showpage
)PS";

// Splits on any whitespace, so a page where pdftotext finds no text gives an empty list and
// check_file compares no words for it.
std::vector<std::string> words(const std::string& text) {
  std::istringstream in(text);
  std::vector<std::string> out;
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Climbs from the page through Parent and returns the nearest Resources entry, so one on the page
// wins over one on an ancestor. The entry is returned as stored, without a resolve here, and null
// means that no node on the way had one.
const PdfObject* inherited_resources(const Document& doc, const PdfObject& page) {
  const PdfObject* node = &page;
  // The bound of 64 ends the climb when Parent links form a loop. A Parent that resolves to
  // something other than a dictionary ends it too.
  for (int depth = 0; depth < 64 && node->dict_if(); ++depth) {
    if (const PdfObject* r = node->get("Resources")) return r;
    const PdfObject* parent = node->get("Parent");
    if (!parent) break;
    node = &doc.resolve(*parent);
  }
  return nullptr;
}


// The box is in points with y growing downward from the top of the page, so y_min is the upper
// edge. Origins from a display list must be flipped before they are compared with it.
struct Word {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};

// Reads one number from a line of pdftotext's markup; a missing key gives 0.
double attribute(const std::string& line, const std::string& key) {
  auto at = line.find(key + "=\"");
  // The 2 skips the equals sign and the opening quote: for xMin="72.5" the number starts 4 + 2
  // characters after the match, and stod stops at the closing quote.
  return at == std::string::npos ? 0 : std::stod(line.substr(at + key.size() + 2));
}

// The words of one page as pdftotext -bbox reports them (top-left origin).
std::vector<Word> oracle_words(const std::filesystem::path& pdf, int page) {
  // Pages count from 1 here, and giving the same number as first and last limits the output to
  // that page.
  auto p = std::to_string(page);
  auto out = run_command("pdftotext -q -bbox -f " + p + " -l " + p + " '" + pdf.string() + "' -");
  EXPECT_EQ(out.exit_code, 0) << out.output;
  std::vector<Word> words;
  std::istringstream in(out.output);
  for (std::string line; std::getline(in, line);) {
    // Lines without a word element, such as the page and document tags, are skipped. The parsing
    // relies on an element standing whole on one line.
    auto open = line.find("<word ");
    if (open == std::string::npos) continue;
    // The text begins after the bracket that closes the opening tag. It is taken as it stands,
    // with no decoding of character entities.
    auto start = line.find('>', open) + 1;
    auto end = line.find("</word>", start);
    words.push_back({line.substr(start, end - start), attribute(line, "xMin"), attribute(line, "yMin"),
                     attribute(line, "xMax"), attribute(line, "yMax")});
  }
  return words;
}

// Where each character of a text entry starts on the page; a vertical
// font moves its pen along the y axis.
std::vector<Point> glyph_origins(const DrawCommand::Text& t) {
  // The advances are in text space and already hold the font size and spacing, so they are summed
  // before the matrix is applied. Advances 6 and 7.2 put the pens at 0 and 6; the last advance
  // starts no character. The pen adds the advance in vertical fonts too, so a column running down
  // the page has negative advances.
  std::vector<Point> out;
  const Matrix m = Matrix::concat(t.text_matrix, t.ctm);
  double pen = 0;
  for (double advance : t.advances) {
    out.push_back(t.vertical ? m.transform(0, pen) : m.transform(pen, 0));
    pen += advance;
  }
  return out;
}

// Joins the origins of all text entries in list order. With every character present, a word can be
// found even when it begins in the middle of a shown string.
std::vector<Point> glyph_origins(const DisplayList& list) {
  std::vector<Point> out;
  for (const auto& c : list) {
    if (const auto* t = c.text_if()) {
      auto origins = glyph_origins(*t);
      out.insert(out.end(), origins.begin(), origins.end());
    }
  }
  return out;
}

// Totals over the pages of one file. A page that ends in a PdfError adds to none of them.
struct PageCounts {
  std::size_t pages = 0, texts = 0, paths = 0, clips = 0;
};

// Interprets every page; each word pdftotext finds must occur in the page's shown text.
PageCounts check_file(const std::filesystem::path& pdf) {
  PageCounts counts;
  std::string bytes = quira::testing::read_file(pdf);
  Document doc = Document::from_bytes(as_bytes(bytes));
  // The document counts pages from 0 and pdftotext from 1, hence the i + 1 further down.
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    const PdfObject& page = doc.resolve_id(doc.page_id(i));
    const PdfObject* resources = inherited_resources(doc, page);
    // A page without Contents is interpreted as an empty stream and still counts as a page.
    Bytes content = page.get("Contents") ? doc.collect_stream_data(*page.get("Contents")) : Bytes{};
    ContentStreamInterpreter interp(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
    DisplayList list;
    try {
      list = interp.interpret(content);
    } catch (const PdfError&) {
      // Skipping the page also skips the page count, so the caller's check for two pages still
      // notices the error. Another kind of exception leaves this function and fails the test.
      continue;  // the only failure allowed
    }
    ++counts.pages;
    std::string shown;
    // Type 3 fonts without ToUnicode show U+FFFD, where pdftotext prints the
    // codes themselves: those words are matched by code.
    std::string type3_codes;
    // Gathers the text of the whole page before any word is looked up, because a producer may
    // split one word over several text entries.
    for (const auto& c : list) {
      if (const auto* t = c.text_if()) {
        ++counts.texts;
        shown += t->text;
        if (t->type3) {
          for (auto code : t->codes) type3_codes += static_cast<char>(code);
        }
        // glyph_origins makes one origin per advance, so this equality is what gives each
        // character code exactly one origin.
        EXPECT_EQ(t->advances.size(), t->codes.size());
      }
      if (c.fill_if() || c.stroke_if() || c.fill_stroke_if()) ++counts.paths;
      if (c.clip_if()) ++counts.clips;
    }
    // Spaces are dropped because producers differ in whether they write a space or move the pen.
    // The lookup is then a plain substring search: it shows that the characters are there in
    // sequence, not where they stand or how they are spaced.
    std::string compact;
    for (char ch : shown) {
      if (ch != ' ') compact += ch;
    }
    auto page_no = std::to_string(i + 1);
    auto oracle = run_command("pdftotext -q -f " + page_no + " -l " + page_no + " '" + pdf.string() + "' -");
    EXPECT_EQ(oracle.exit_code, 0) << oracle.output;
    for (const auto& w : words(oracle.output)) {
      bool found = compact.find(w) != std::string::npos || type3_codes.find(w) != std::string::npos;
      EXPECT_TRUE(found) << pdf.filename() << " page " << page_no << ": " << w;
    }
  }
  return counts;
}

// Four files come from one PostScript program: gs.pdf from Ghostscript, cairo.pdf drawn anew from
// gs.pdf, packed.pdf from cairo.pdf with object streams, and qdf.pdf from gs.pdf without them.
TEST(InterpreterRealFiles, EveryPageOfVariedProducers) {
  if (!require_program("gs") || !require_program("pdftotext") || !require_program("qpdf") ||
      !require_program("pdftocairo")) {
    return;
  }
  TempDir dir;
  quira::testing::write_file(dir.file("in.ps"), kPostScript);
  auto made = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                          dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  // Each conversion is an ASSERT because later commands read its output; going on after a failure
  // would only report missing files.
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto cairo = run_command("pdftocairo -pdf '" + dir.file("gs.pdf").string() + "' '" + dir.file("cairo.pdf").string() +
                           "'");
  ASSERT_EQ(cairo.exit_code, 0) << cairo.output;
  auto packed = run_command("qpdf --object-streams=generate '" + dir.file("cairo.pdf").string() + "' '" +
                            dir.file("packed.pdf").string() + "'");
  ASSERT_EQ(packed.exit_code, 0) << packed.output;
  auto qdf = run_command("qpdf --qdf --object-streams=disable '" + dir.file("gs.pdf").string() + "' '" +
                         dir.file("qdf.pdf").string() + "'");
  ASSERT_EQ(qdf.exit_code, 0) << qdf.output;
  for (const char* name : {"gs.pdf", "cairo.pdf", "packed.pdf", "qdf.pdf"}) {
    SCOPED_TRACE(name);
    PageCounts counts = check_file(dir.file(name));
    // The program has two showpage calls, so the page count is exact. The other totals are lower
    // bounds, since each producer may split or merge the drawing differently.
    EXPECT_EQ(counts.pages, 2u);
    // The program shows four strings on the first page and three on the second, which makes at
    // least seven entries.
    EXPECT_GE(counts.texts, 7u);
    EXPECT_GE(counts.paths, 3u);
    // The triangle's clip and the ring's eoclip on the first page account for two.
    EXPECT_GE(counts.clips, 2u);
  }
}


// Positions: the first character of every word on the upright lines at the
// top of the first page starts where pdftotext puts the word.
TEST(InterpreterRealFiles, WordsStartWherePdftotextPutsThem) {
  if (!require_program("gs") || !require_program("pdftotext") || !require_program("pdftocairo")) return;
  TempDir dir;
  quira::testing::write_file(dir.file("in.ps"), kPostScript);
  auto made = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -sOutputFile='" +
                          dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  auto cairo = run_command("pdftocairo -pdf '" + dir.file("gs.pdf").string() + "' '" + dir.file("cairo.pdf").string() +
                           "'");
  ASSERT_EQ(cairo.exit_code, 0) << cairo.output;
  for (const char* name : {"gs.pdf", "cairo.pdf"}) {
    SCOPED_TRACE(name);
    std::string bytes = quira::testing::read_file(dir.file(name));
    Document doc = Document::from_bytes(as_bytes(bytes));
    const PdfObject& page = doc.resolve_id(doc.page_id(0));
    const PdfObject* resources = inherited_resources(doc, page);
    ContentStreamInterpreter interp(doc, resources ? std::optional<PdfObject>(*resources) : std::nullopt);
    auto origins = glyph_origins(interp.interpret(doc.collect_stream_data(*page.get("Contents"))));
    // The box is read from the page dictionary itself, not from its ancestors, and must have four
    // numbers before its top can be used.
    auto box = graphics::numbers_from(doc, page.get("MediaBox"));
    ASSERT_EQ(box.size(), 4u);
    // Flips y into pdftotext's direction: with a top of 792, a baseline at 700 lies 92 below the
    // top.
    const double top = box[3];
    std::size_t checked = 0;
    for (const auto& w : oracle_words(dir.file(name), 1)) {
      if (w.y_min > 190) continue;  // below the three upright lines
      ++checked;
      bool found = false;
      for (const auto& o : origins) {
        double top_down = top - o.y;
        // Horizontally the origin must match within 0.01 point. Vertically it only has to fall
        // inside the word's box, because the origin lies on the baseline while the box spans the
        // height of the glyphs.
        found = found || (std::abs(o.x - w.x_min) < 0.01 && top_down >= w.y_min && top_down <= w.y_max);
      }
      EXPECT_TRUE(found) << w.text << " at " << w.x_min << ", " << w.y_min;
    }
    // The three lines hold 4 + 3 + 3 words. The exact count keeps the test from passing when the
    // height filter lets through too few words or too many.
    EXPECT_EQ(checked, 10u);
  }
}

// An Identity-V font with no program and an ordering no table knows writes
// in columns: each shown string's box, as pdftotext boxes vertical glyphs
// (from the pen of the first up by the font size, down to the pen of the
// last, and the font size to the right), agrees within a point.
TEST(InterpreterRealFiles, IdentityVColumnsWherePdftotextPutsThem) {
  if (!require_program("pdftotext")) return;
  // Codes 1, 2 and 3 map to A, B and C. Both sides take their text from this map, which lets the
  // columns be compared by text.
  const std::string to_unicode =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
      "3 beginbfchar <0001> <0041> <0002> <0042> <0003> <0043> endbfchar\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  testing::PdfBuilder pdf("%PDF-1.4\n");
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                "/Resources << /Font << /V 5 0 R >> >> >>");
  // Shows ABC at 20 points from (300, 700), then CABA at 12. Td counts from the start of the
  // previous line, so the second column begins at (180, 650). The third, BB, has size 30 under a
  // matrix of 0.5, which is 15 on the page.
  pdf.stream(4, "", "BT /V 20 Tf 300 700 Td <000100020003> Tj -120 -50 Td /V 12 Tf <0003000100020001> Tj "
                    "ET BT 0.5 0 0 0.5 100 400 Tm /V 30 Tf <00020002> Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type0 /BaseFont /Columns /Encoding /Identity-V "
                "/DescendantFonts [6 0 R] /ToUnicode 7 0 R >>");
  // There is no DW2 or W2, so the PDF default for vertical writing applies and each glyph moves
  // the pen down by one font size.
  pdf.object(6, "<< /Type /Font /Subtype /CIDFontType2 /BaseFont /Columns "
                "/CIDSystemInfo << /Registry (Custom) /Ordering (Columns) /Supplement 0 >> /DW 1000 >>");
  pdf.stream(7, "", to_unicode);
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4, 5, 6, 7}), "<< /Size 8 /Root 1 0 R >>"));
  TempDir dir;
  quira::testing::write_file(dir.file("columns.pdf"), pdf.bytes());

  Document doc = Document::from_bytes(pdf.view());
  const PdfObject& page = doc.resolve_id(doc.page_id(0));
  ContentStreamInterpreter interp(doc, *page.get("Resources"));
  const DisplayList list = interp.interpret(doc.collect_stream_data(*page.get("Contents")));
  std::vector<Word> ours;
  for (const auto& c : list) {
    const auto* t = c.text_if();
    if (!t) continue;
    EXPECT_TRUE(t->vertical) << t->text;
    const auto origins = glyph_origins(*t);
    // The vertical scale is taken from d alone, which is enough because none of the matrices here
    // rotate: 30 times 0.5 gives 15.
    const double size = t->font_size * std::abs(Matrix::concat(t->text_matrix, t->ctm).d);
    // For ABC the pens are at y 700, 680 and 660 with size 20, so the box runs from x 300 to 320
    // and, measured from the top of the 792 high page, from 72 to 132. Taking front and back needs
    // at least one glyph per entry, which each string here has.
    ours.push_back({t->text, origins.front().x, 792 - (origins.front().y + size), origins.front().x + size,
                    792 - origins.back().y});
  }
  const auto theirs = oracle_words(dir.file("columns.pdf"), 1);
  ASSERT_EQ(ours.size(), 3u);
  // The loop pairs entries by index, so both sides must report three columns, and in the same
  // order.
  ASSERT_EQ(theirs.size(), ours.size());
  for (std::size_t i = 0; i < ours.size(); ++i) {
    SCOPED_TRACE(ours[i].text);
    EXPECT_EQ(ours[i].text, theirs[i].text);
    EXPECT_NEAR(ours[i].x_min, theirs[i].x_min, 1.0);
    EXPECT_NEAR(ours[i].x_max, theirs[i].x_max, 1.0);
    EXPECT_NEAR(ours[i].y_min, theirs[i].y_min, 1.0);
    EXPECT_NEAR(ours[i].y_max, theirs[i].y_max, 1.0);
  }
}

}  // namespace
}  // namespace quira
