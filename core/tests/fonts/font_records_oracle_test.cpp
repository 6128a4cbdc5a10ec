// The font records against poppler and ghostscript: which glyph a Type 1
// font draws (pdftoppm), and the text of every shown string (pdftotext) on
// files with subset CFF fonts written by ghostscript, TrueType fonts and
// composite fonts written by us.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "fonts/font_cache.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/font_record_fixtures.h"
#include "fonts/shown_strings.h"
#include "fonts/truetype.h"
#include "fonts/type1.h"
#include "fonts/unicode_text.h"
#include "support/test_support.h"

namespace quira::graphics {
namespace {

using testing::arr;
using testing::dict;
using testing::integer;
using testing::name;
using testing::page_shown_text;
using testing::ref;
using testing::str;
using testing::stream;

namespace ft = quira::fonts::testing;
using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::TempDir;

// Type 1 mode is set before the first n(), so numbers take the Type 1 integer forms rather than
// the Type 2 ones. type1() returns a reference to the temporary, which is copied into the return
// value before the temporary dies.
ft::Charstring cs() { return ft::Charstring().type1(); }

// A Type 1 glyph: a filled box from x0 to x1, 0 to 700, advance 1000.
ft::ByteVec box(int x0, int x1) {
  // The operators are hsbw (13) with side bearing 0 and width 1000, rmoveto (21), three rlineto
  // (5), closepath (9) and endchar (14). Moves are relative: box(600, 1000) starts at (600, 0),
  // goes right 400, up 700 and left 400, and closepath supplies the left edge.
  return cs().n(0).n(1000).op(13).n(x0).n(0).op(21).n(x1 - x0).n(0).op(5).n(0).n(700).op(5).n(x0 - x1).n(0).op(5).op(9).op(14);
}

// Adds a page whose content is a single stream object and returns the page id. The resources are
// taken by value, so a caller can pass the same dictionary for several pages.
ObjectId add_page_with(Document& doc, double w, double h, PdfObject resources, const std::string& content) {
  ObjectId page = doc.add_page(w, h);
  ObjectId stream_id = doc.add_object(stream(content));
  // The page pointer is fetched after the last add_object, so the document does not grow while the
  // pointer is held.
  PdfObject* p = doc.get_object_mut(page);
  p->as_dict().set("Resources", std::move(resources));
  p->as_dict().set("Contents", ref(stream_id));
  return page;
}

void save(const Document& doc, const std::filesystem::path& path) {
  const Bytes bytes = doc.to_bytes();
  quira::testing::write_file(path, std::string(bytes.begin(), bytes.end()));
}

// Mean darkness (0 white .. 255 black) of columns x0..x1 of a PGM image.
double darkness(const std::string& pgm, int x0, int x1) {
  // Expects a binary PGM with one byte per sample. The column range is half open, so x1 itself is
  // not counted.
  std::istringstream in(pgm);
  std::string magic;
  int w = 0, h = 0;
  in >> magic;
  // Reads the next header number, first skipping white space and whole lines that start with '#',
  // which PGM allows between header fields.
  auto number = [&] {
    in >> std::ws;
    while (in.peek() == '#') in.ignore(1 << 20, '\n') >> std::ws;
    int v = 0;
    in >> v;
    return v;
  };
  w = number();
  h = number();
  number();  // the maximum value
  // Exactly one white space byte separates the header from the samples. Skipping more with std::ws
  // would swallow pixels whose value happens to be a white space code, such as 10 or 32.
  in.get();
  // The stream position doubles as an index into pgm, because the stream was opened on that same
  // string.
  const std::size_t start = static_cast<std::size_t>(in.tellg());
  double sum = 0;
  int n = 0;
  for (int y = 0; y < h; ++y)
    for (int x = x0; x < x1 && x < w; ++x, ++n) sum += 255 - static_cast<unsigned char>(pgm[start + y * w + x]);
  // A range that lies wholly right of the image, or an image without rows, counts no pixels and
  // gives 0 instead of dividing by zero.
  return n ? sum / n : 0;
}

// The two candidate glyphs ink opposite halves of the cell, so the drawn side tells which encoding
// a reader followed. Code 233 (0xE9) is eacute in WinAnsiEncoding, inked on the left, and Oslash
// in the program's own encoding, inked on the right.
TEST(FontRecordsOracle, Type1NamedEncodingReplacesTheBuiltInOneAsPopplerDraws) {
  if (!require_program("pdftoppm") || !require_program("gs")) return;
  ft::Type1Fixture fixture;
  // The PostScript first fills all 256 codes with .notdef and then names one, so the built-in
  // encoding can reach Oslash but never eacute.
  fixture.encoding = "256 array 0 1 255 {1 index exch /.notdef put} for dup 233 /Oslash put readonly";
  fixture.glyphs = {{".notdef", cs().n(0).n(1000).op(13).op(14)}, {"eacute", box(0, 400)}, {"Oslash", box(600, 1000)}};
  const auto parts = ft::build_type1_parts(fixture);
  const auto program = ft::type1_binary(parts);
  // These are descriptor flags: 32 marks the font nonsymbolic and 4 marks it symbolic. Everything
  // else in the PDF is the same in both passes.
  for (std::int64_t flags : {32, 4}) {
    Document doc = Document::create();
    // Length1 and Length2 tell a reader where the clear text ends and the eexec section begins, so
    // they must match the parts joined in program. Length3 is 0 because type1_binary leaves out
    // the trailer.
    ObjectId file = doc.add_object(PdfObject::stream(
        Dictionary{{"Length1", integer(static_cast<std::int64_t>(parts.cleartext.size()))},
                   {"Length2", integer(static_cast<std::int64_t>(parts.cipher.size()))},
                   {"Length3", integer(0)}},
        program));
    PdfObject font = dict({{"Type", name("Font")},
                           {"Subtype", name("Type1")},
                           {"BaseFont", name("BoxTest")},
                           {"Encoding", name("WinAnsiEncoding")},
                           {"FirstChar", integer(233)},
                           {"LastChar", integer(233)},
                           {"Widths", arr({integer(1000)})},
                           {"FontDescriptor", dict({{"Type", name("FontDescriptor")},
                                                    {"FontName", name("BoxTest")},
                                                    {"Flags", integer(flags)},
                                                    {"FontBBox", arr({integer(0), integer(0), integer(1000), integer(700)})},
                                                    {"ItalicAngle", integer(0)},
                                                    {"Ascent", integer(700)},
                                                    {"Descent", integer(0)},
                                                    {"CapHeight", integer(700)},
                                                    {"StemV", integer(80)},
                                                    {"FontFile", ref(file)}})}});
    ObjectId font_id = doc.add_object(font);
    // At 100 pt one glyph unit is 0.1 pt, and at 72 dpi one point is one pixel. The eacute box
    // therefore covers columns 0 to 40 and the Oslash box 60 to 100, both from 10 to 80 pt above
    // the page bottom.
    add_page_with(doc, 100, 100, dict({{"Font", dict({{"F1", ref(font_id)}})}}), "BT /F1 100 Tf 0 10 Td <E9> Tj ET");
    TempDir dir;
    save(doc, dir.file("t1.pdf"));
    // With -singlefile pdftoppm adds no page number to the output name, which is why the result is
    // read back as page.pgm.
    auto r = run_command("pdftoppm -gray -r 72 -singlefile '" + dir.file("t1.pdf").string() + "' '" +
                         dir.file("page").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string pgm = quira::testing::read_file(dir.file("page.pgm"));
    // The sampled columns stay 5 pixels inside each box, clear of blurred edges. Comparing the two
    // sides avoids a fixed darkness threshold.
    const bool poppler_eacute = darkness(pgm, 5, 35) > darkness(pgm, 65, 95);
    r = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pgmraw -r72 -o '" + dir.file("gs.pgm").string() + "' '" +
                    dir.file("t1.pdf").string() + "'");
    ASSERT_EQ(r.exit_code, 0) << r.output;
    const std::string gs_pgm = quira::testing::read_file(dir.file("gs.pgm"));
    const bool gs_eacute = darkness(gs_pgm, 5, 35) > darkness(gs_pgm, 65, 95);

    // Both passes build their documents by the same steps, so object ids can coincide. A new cache
    // per pass keeps the first font's record from answering for the second.
    DocumentFontCache shared;
    auto record = shared.get(doc, font_id);
    auto gid = record->glyph_map.gid_for_code(0xE9);
    ASSERT_TRUE(gid);
    // The glyph id indexes the program's glyph names, so this compares the name our record would
    // draw with the side the readers inked.
    const bool ours_eacute = record->program.type1->glyph_names.at(*gid) == "eacute";
    if (flags == 32) {
      // Both readers follow the named encoding, and so do we.
      EXPECT_TRUE(poppler_eacute);
      EXPECT_TRUE(gs_eacute);
      EXPECT_TRUE(ours_eacute);
    } else {
      // Symbolic: the readers differ (ghostscript keeps the program's own
      // encoding, poppler does not); we keep the program's, as ghostscript.
      EXPECT_FALSE(gs_eacute);
      // Keeping the program's encoding makes code 233 Oslash, so the name found here is not
      // eacute. Poppler's choice is not asserted in this branch.
      EXPECT_FALSE(ours_eacute);
    }
  }
}

// Takes a page index from 0, while pdftotext counts from 1: page 0 becomes -f 1 -l 1. The final
// "-" sends the text to standard output. The check is an EXPECT because an ASSERT cannot be used
// in a function that returns a value.
std::string pdftotext_page(const std::filesystem::path& pdf, std::size_t page) {
  auto r = run_command("pdftotext -enc UTF-8 -f " + std::to_string(page + 1) + " -l " + std::to_string(page + 1) + " '" +
                       pdf.string() + "' -");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return r.output;
}

// Text without white space, and with the letters of U+FB00..U+FB06 spelled out.
std::string squeeze(const std::string& utf8) {
  std::u32string out;
  for (char32_t c : fonts::utf8_to_scalars(utf8)) {
    // Line breaks, spacing and the form feed at a page's end come from pdftotext's layout, not
    // from the shown strings, so white space is removed before comparing. U+00A0 counts as a space
    // here; every other scalar passes through unchanged.
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t' || c == '\f' || c == 0xA0) continue;
    out.push_back(c);
  }
  return fonts::scalars_to_utf8(out);
}

// Parses the saved file again, so the comparison covers what was written and not an in-memory
// document. One font cache serves all pages, so later pages can reuse records made for earlier
// ones.
void expect_pages_match_pdftotext(const std::filesystem::path& pdf) {
  const std::string bytes = quira::testing::read_file(pdf);
  Document doc = Document::from_bytes(as_bytes(bytes));
  // Without a page the loop below would check nothing and the test would pass. A failed ASSERT
  // leaves only this helper, not the calling test.
  ASSERT_GT(doc.page_count(), 0u);
  DocumentFontCache shared;
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    const std::string ours = page_shown_text(doc, i, &shared);
    // Two empty texts would compare equal, so our side must have found something.
    EXPECT_FALSE(ours.empty()) << "page " << i;
    EXPECT_EQ(squeeze(ours), squeeze(pdftotext_page(pdf, i))) << pdf.filename() << " page " << i;
  }
}

TEST(FontRecordsOracle, GhostscriptSubsetCffFontsDecodeAsPdftotextReads) {
  if (!require_program("gs") || !require_program("pdftotext")) return;
  TempDir dir;
  std::string ps = "%!PS\n";
  const char* fonts[] = {"NimbusRoman-Regular", "NimbusSans-Bold", "NimbusMonoPS-Regular", "C059-Italic"};
  // The doubled backslashes reach PostScript as octal escapes: \351 is é, \350 is è and \373 is û
  // in ISOLatin1Encoding. Balanced parentheses need no escape inside a PostScript string.
  const char* lines[] = {"The quick brown fox jumps over the lazy dog.", "Caf\\351 cr\\350me br\\373l\\351e, 12% off!",
                         "(Parentheses) and \\\\backslashes\\\\ [brackets]", "Quotes: 'single' and \"double\" 3 + 4 = 7"};
  // Each page holds 4 fonts times 4 lines at 20 pt steps, from y = 700 down to 400. The second
  // page repeats the first, so its fonts are met again through the shared cache.
  for (int page = 0; page < 2; ++page) {
    int y = 700;
    for (const char* f : fonts) {
      // Copies the font dictionary without FID, since definefont supplies its own, and then
      // replaces Encoding so that the accented codes have glyphs. The name F is redefined for each
      // font and looked up at once, so the latest definition is the one selected.
      ps += "/" + std::string(f) + " findfont dup length dict begin {1 index /FID ne {def} {pop pop} ifelse} forall "
            "/Encoding ISOLatin1Encoding def currentdict end /F exch definefont pop /F findfont 14 scalefont setfont\n";
      for (const char* line : lines) {
        ps += "72 " + std::to_string(y) + " moveto (" + line + ") show\n";
        y -= 20;
      }
    }
    ps += "showpage\n";
  }
  quira::testing::write_file(dir.file("in.ps"), ps);
  auto r = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o '" + dir.file("gs.pdf").string() + "' '" +
                       dir.file("in.ps").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string bytes = quira::testing::read_file(dir.file("gs.pdf"));
  // Guards the purpose of the test: without an embedded FontFile3 the texts could still agree
  // while no CFF program was read.
  ASSERT_NE(bytes.find("/FontFile3"), std::string::npos) << "ghostscript writes CFF subsets";
  expect_pages_match_pdftotext(dir.file("gs.pdf"));
}

// Keeps the raw bytes for embedding beside the parsed font, which supplies the glyph ids and
// advances.
struct LoadedFont {
  Bytes bytes;
  fonts::TrueTypeFont parsed;
};

// Gives nullopt when package_file finds no such file, leaving the caller to decide whether that is
// a failure.
std::optional<LoadedFont> liberation(const std::string& file) {
  auto path = ft::package_file("fonts-liberation2", file);
  if (path.empty()) return std::nullopt;
  LoadedFont f;
  f.bytes = ft::read_bytes(path);
  f.parsed = fonts::TrueTypeFont::parse(f.bytes);
  return f;
}

std::string pdf_hex(std::string_view bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string out = "<";
  // Reading each byte as unsigned keeps c >> 4 within 0..15; a negative char would index before
  // the digits. The bytes 00 24 become <0024>.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out + ">";
}

TEST(FontRecordsOracle, TrueTypeAndCompositeFontsDecodeAsPdftotextReads) {
  if (!require_program("pdftotext")) return;
  auto sans = liberation("LiberationSans-Regular.ttf");
  auto serif = liberation("LiberationSerif-Regular.ttf");
  // A missing font package fails the test, whereas a missing pdftotext only ends it early.
  ASSERT_TRUE(sans && serif) << "fonts-liberation2 is needed";
  Document doc = Document::create();
  ObjectId sans_file = doc.add_object(PdfObject::stream(Dictionary{{"Length1", integer(static_cast<std::int64_t>(sans->bytes.size()))}}, sans->bytes));
  ObjectId serif_file = doc.add_object(PdfObject::stream(Dictionary{{"Length1", integer(static_cast<std::int64_t>(serif->bytes.size()))}}, serif->bytes));

  // A simple TrueType font with WinAnsi encoding and the program's widths.
  PdfObject::Array widths;
  // Widths is indexed by code minus FirstChar, so all 224 codes from 32 to 255 need an entry. A
  // code without a Unicode value still pushes one, or every later width would shift.
  for (std::uint32_t c = 32; c < 256; ++c) {
    const char32_t u = encodings::code_to_unicode(encodings::WIN_ANSI_ENCODING, c).value_or(0);
    const std::uint16_t g = sans->parsed.glyph_id(u);
    // PDF widths are in thousandths of an em and the fraction is dropped: an advance of 1139 in a
    // 2048-unit em gives 556.
    widths.push_back(integer(g < sans->parsed.advance_widths.size() ? sans->parsed.advance_widths[g] * 1000 / sans->parsed.units_per_em : 0));
  }
  ObjectId simple = doc.add_object(dict({{"Type", name("Font")},
                                         {"Subtype", name("TrueType")},
                                         {"BaseFont", name("LiberationSans")},
                                         {"Encoding", name("WinAnsiEncoding")},
                                         {"FirstChar", integer(32)},
                                         {"LastChar", integer(255)},
                                         {"Widths", PdfObject::array(widths)},
                                         {"FontDescriptor", dict({{"Type", name("FontDescriptor")},
                                                                  {"FontName", name("LiberationSans")},
                                                                  {"Flags", integer(32)},
                                                                  {"FontBBox", arr({integer(-200), integer(-300), integer(1200), integer(1000)})},
                                                                  {"ItalicAngle", integer(0)},
                                                                  {"Ascent", integer(900)},
                                                                  {"Descent", integer(-200)},
                                                                  {"CapHeight", integer(700)},
                                                                  {"StemV", integer(80)},
                                                                  {"FontFile2", ref(sans_file)}})}}));

  // A composite font: Identity-H over glyph ids, a ToUnicode with a ligature.
  const std::u32string text = U"Composite text: \u00C5ngstr\u00F6m \u2014 \u20AC5 for the office";
  std::string shown;
  std::string bfchar;
  // Keyed by glyph, so a letter that occurs several times in the text gets one ToUnicode entry and
  // one width.
  std::map<std::uint16_t, std::u32string> used;
  PdfObject::Array w;
  auto add_glyph = [&](std::uint16_t g, std::u32string value) {
    // Identity-H reads two-byte codes with the high byte first, so glyph 0x0123 is appended as 01
    // 23.
    shown += static_cast<char>(g >> 8);
    shown += static_cast<char>(g & 0xFF);
    used[g] = std::move(value);
  };
  const std::uint16_t fi_glyph = serif->parsed.glyph_id(0xFB01);
  ASSERT_NE(fi_glyph, 0) << "Liberation Serif has an fi ligature";
  for (std::size_t i = 0; i < text.size(); ++i) {
    // In "office" the first f is followed by another f and stays a plain glyph; the second f and
    // the i become the ligature. The extra ++i skips the i, which the ligature already covers.
    if (text.compare(i, 2, U"fi") == 0) {
      add_glyph(fi_glyph, U"fi");
      ++i;
      continue;
    }
    add_glyph(serif->parsed.glyph_id(text[i]), std::u32string(1, text[i]));
  }
  for (const auto& [g, value] : used) {
    std::string dest;
    for (char32_t c : value) {
      char buf[8];
      // ToUnicode destinations are UTF-16BE in hex. Four digits per scalar is enough because the
      // text stays within the BMP; a higher scalar would need a surrogate pair. The ligature's
      // destination is <00660069>.
      std::snprintf(buf, sizeof buf, "%04X", static_cast<unsigned>(c));
      dest += buf;
    }
    char src[8];
    std::snprintf(src, sizeof src, "%04X", g);
    bfchar += "<" + std::string(src) + "> <" + dest + ">\n";
    // Uses the W form "c [w]": a first CID followed by an array of widths, here with a single
    // entry.
    w.push_back(integer(g));
    w.push_back(arr({integer(serif->parsed.advance_widths[g] * 1000 / serif->parsed.units_per_em)}));
  }
  // The codespace covers two-byte codes, matching the strings shown. The count before beginbfchar
  // must equal the lines that follow, and one block may hold at most 100; the 44-character text
  // stays below that.
  const std::string cmap = "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
                           "1 begincodespacerange <0000> <FFFF> endcodespacerange\n" +
                           std::to_string(used.size()) + " beginbfchar\n" + bfchar + "endbfchar\nendcmap end end\n";
  ObjectId to_unicode = doc.add_object(stream(cmap));
  // With Identity-H and an Identity CIDToGIDMap, code, CID and glyph id are the same number, so
  // shown, W and the ToUnicode map can all use the glyph ids directly.
  ObjectId composite = doc.add_object(dict(
      {{"Type", name("Font")},
       {"Subtype", name("Type0")},
       {"BaseFont", name("LiberationSerif")},
       {"Encoding", name("Identity-H")},
       {"ToUnicode", ref(to_unicode)},
       {"DescendantFonts",
        arr({dict({{"Type", name("Font")},
                   {"Subtype", name("CIDFontType2")},
                   {"BaseFont", name("LiberationSerif")},
                   {"CIDSystemInfo", dict({{"Registry", str("Adobe")}, {"Ordering", str("Identity")}, {"Supplement", integer(0)}})},
                   {"CIDToGIDMap", name("Identity")},
                   {"W", PdfObject::array(w)},
                   {"FontDescriptor", dict({{"Type", name("FontDescriptor")},
                                            {"FontName", name("LiberationSerif")},
                                            {"Flags", integer(34)},
                                            {"FontBBox", arr({integer(-200), integer(-300), integer(1200), integer(1000)})},
                                            {"ItalicAngle", integer(0)},
                                            {"Ascent", integer(900)},
                                            {"Descent", integer(-200)},
                                            {"CapHeight", integer(700)},
                                            {"StemV", integer(80)},
                                            {"FontFile2", ref(serif_file)}})}})})}}));
  PdfObject resources = dict({{"Font", dict({{"TT", ref(simple)}, {"C0", ref(composite)}})}});
  for (int page = 0; page < 2; ++page) {
    // The hex escapes put single WinAnsi bytes into the string: é, curly quotes and the euro sign.
    // A C++ hex escape takes in every hex digit that follows, so a letter from a to f right after
    // one would need a split literal.
    std::string content = "BT /TT 12 Tf 72 720 Td (Simple TrueType: caf\xE9, \x93quoted\x94, 100\x80) Tj ET\n";
    content += "BT /C0 12 Tf 72 690 Td " + pdf_hex(shown) + " Tj ET\n";
    // TJ numbers are thousandths of an em subtracted from the position: -250 at 12 pt opens a 3 pt
    // gap, and 120 pulls the next string back 1.44 pt. Any space a reader infers from the gap is
    // squeezed out.
    content += "BT /TT 12 Tf 72 660 Td [(Kerned) -250 (words) 120 (here)] TJ ET\n";
    add_page_with(doc, 612, 792, resources, content);
  }
  TempDir dir;
  save(doc, dir.file("ours.pdf"));
  expect_pages_match_pdftotext(dir.file("ours.pdf"));
  // Reads the in-memory document without a shared cache, unlike the comparison above.
  const std::string page0 = page_shown_text(doc, 0);
  EXPECT_NE(page0.find("office"), std::string::npos) << "the fi ligature keeps both letters: " << page0;
}

}  // namespace
}  // namespace quira::graphics
