// Text pages rendered at 150 dpi against pdftoppm: embedded TrueType (simple
// and CID), CFF (as ghostscript writes it), Type 1, and the standard fonts
// without programs. The embedded fonts are our bundled Liberation faces or
// the URW faces the fixtures package installs, never whatever the machine
// would substitute.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "content/page_content.h"
#include "fonts/cid_embed.h"
#include "fonts/standard14.h"
#include "pdf/document.h"
#include "render/draw_font.h"
#include "render/page_render.h"
#include "render/render_fixtures.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using testing::one_page_file;
using testing::stream_body;

// All three lines stay within codes 32 to 126, the range the simple fonts declare as /FirstChar
// and /LastChar. The third carries parentheses, so it also exercises the escaping of string
// literals.
const char* const kLines[] = {
    "The quick brown fox jumps over the lazy dog.",
    "PACK MY BOX WITH FIVE DOZEN LIQUOR JUGS 0123456789",
    "Sphinx of black quartz, judge my vow! (a+b)*c = [x/y]",
};

// A parenthesis or backslash would otherwise end, nest or escape inside the literal, so each gets
// a backslash: (a+b) comes out as (\(a+b\)). PostScript strings use the same escapes, which lets
// the ghostscript test build its source with this too.
std::string pdf_literal(const std::string& s) {
  std::string out = "(";
  for (char c : s) {
    if (c == '(' || c == ')' || c == '\\') out += '\\';
    out += c;
  }
  return out + ")";
}

// Lines at 9, 12 and 20 points, with one rotated and one stroked line.
std::string text_content(const std::string& font) {
  std::string c = "BT\n";
  // Nine baselines step down by 1.6 times the size: 14.4, 19.2 and 32 points, three of each. The
  // last line sits at 575.2, which leaves the space below for the rotated and outlined lines.
  double y = 740;
  for (double size : {9.0, 12.0, 20.0})
    for (const char* line : kLines) {
      // Tm replaces the text matrix instead of moving it, so a wrong advance in one line cannot
      // shift the next.
      c += "/" + font + " " + std::to_string(size) + " Tf 1 0 0 1 36 " + std::to_string(y) + " Tm " +
           pdf_literal(line) + " Tj\n";
      y -= size * 1.6;
    }
  // 0.866 and 0.5 are the cosine and sine of 30 degrees, a pure rotation that keeps the 16 point
  // size.
  c += "0.2 0.3 0.8 rg /" + font + " 16 Tf 0.866 0.5 -0.5 0.866 100 300 Tm " + pdf_literal(kLines[0]) + " Tj\n";
  // Mode 1 strokes without filling, so the outline takes the black of RG and not the blue fill
  // still set from the line before. The mode outlasts a text object, hence the reset to 0.
  c += "1 Tr 0.5 w 0 0 0 RG /" + font + " 30 Tf 1 0 0 1 36 150 Tm (Outlined 123) Tj 0 Tr\n";
  c += "ET\n";
  return c;
}

// The entries are matched to codes by position alone, so the table must start at the space and run
// to code 126 to agree with /FirstChar and /LastChar.
std::string widths_array(const fonts::FontMetrics& m) {
  std::string w = "[";
  for (std::uint16_t v : m.widths) w += std::to_string(v) + " ";
  return w + "]";
}

// The explicit length keeps the zero bytes that binary font programs contain.
std::string bytes_string(std::string_view b) { return std::string(b.data(), b.size()); }

// A simple font over an embedded program: font 5, descriptor 6, program 7,
// and a ToUnicode stream 8 when `to_unicode` is given.
std::string simple_embedded_file(const std::string& subtype, const std::string& base_font,
                                 const std::string& file_key, const std::string& program_entries,
                                 const std::string& program, const fonts::FontMetrics& widths,
                                 const std::string& to_unicode = {}) {
  const std::string font = "<< /Type /Font /Subtype /" + subtype + " /BaseFont /" + base_font +
                           " /FirstChar 32 /LastChar 126 /Widths " + widths_array(widths) +
                           " /Encoding /WinAnsiEncoding /FontDescriptor 6 0 R" +
                           (to_unicode.empty() ? "" : " /ToUnicode 8 0 R") + " >>";
  // Flag 32 declares a nonsymbolic font, in keeping with the WinAnsi encoding. The key of the
  // program depends on its format: FontFile for Type 1, FontFile2 for TrueType.
  const std::string descriptor = "<< /Type /FontDescriptor /FontName /" + base_font +
                                 " /Flags 32 /FontBBox [-200 -300 1200 1000] /ItalicAngle 0 /Ascent 900"
                                 " /Descent -220 /CapHeight 700 /StemV 80 /" + file_key + " 7 0 R >>";
  // Position decides the object number, and the references to 6, 7 and 8 are written out by hand,
  // so this order must not change. The optional map goes last so that leaving it out renumbers
  // nothing.
  std::vector<std::string> objects{font, descriptor, stream_body(program_entries, program)};
  if (!to_unicode.empty()) objects.push_back(stream_body("", to_unicode));
  return one_page_file("/MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >>", text_content("F1"),
                       objects);
}

// A ToUnicode map that gives every code 32..126 the same character.
std::string to_unicode_all(char32_t c) {
  std::string pairs;
  // These 95 codes must agree with the count written before beginbfchar below; a CMap block may
  // hold at most 100.
  for (unsigned code = 32; code <= 126; ++code) {
    char pair[24];
    // Four hex digits are one UTF-16 unit, so `c` must lie below U+10000. Code 32 mapped to U+00A0
    // gives <20> <00A0>.
    std::snprintf(pair, sizeof pair, "<%02X> <%04X>\n", code, static_cast<unsigned>(c));
    pairs += pair;
  }
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "/CMapName /Adobe-Identity-UCS def /CMapType 2 def\n"
         "1 begincodespacerange <00> <FF> endcodespacerange\n95 beginbfchar\n" +
         pairs + "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
}

void expect_text_like_pdftoppm(const std::string& pdf, const std::string& label,
                               testing::PixelTolerance tolerance = {}) {
  // A failed assertion returns from this helper only; a caller's loop goes on to its next case.
  ASSERT_TRUE(testing::require_program("pdftoppm"));
  testing::TempDir dir;
  const auto file = dir.file(label + ".pdf");
  testing::write_file(file, pdf);
  const Document doc = Document::from_bytes(as_bytes(pdf));
  RenderOptions options;
  // Must equal the resolution given to pdftoppm below, or the two images differ in size.
  options.dpi = 150;
  const RenderResult ours = renderer::render_page(doc, 0, options);
  const testing::RgbImage theirs = testing::pdftoppm_page(file, 150);
  // The scores are recorded for passing pages too, but only when the widths agree; the expectation
  // below runs either way. A test that calls this repeatedly keeps the scores of its last call.
  if (testing::rgb_of(ours).width == theirs.width) {
    const testing::PixelScore score = testing::compare_pixels(testing::rgb_of(ours), theirs);
    ::testing::Test::RecordProperty("mean", std::to_string(score.mean));
    ::testing::Test::RecordProperty("off_fraction", std::to_string(score.off_fraction));
  }
  testing::expect_pixels_close(testing::rgb_of(ours), theirs, label, tolerance);
}

TEST(TextVsPdftoppm, EmbeddedSimpleTrueType) {
  const auto program = renderer::get_bundled_font("times.ttf");
  ASSERT_TRUE(program);
  // /Length1 is the size of the uncompressed program, taken from these same bytes.
  const std::string bytes = bytes_string(*program);
  expect_text_like_pdftoppm(
      simple_embedded_file("TrueType", "ABCDEF+LiberationSerif", "FontFile2",
                           "/Length1 " + std::to_string(bytes.size()), bytes, fonts::TIMES_ROMAN),
      "text-truetype");
}

// Producers map whole fonts to controls or spaces; ToUnicode is for
// extraction, so the glyphs are drawn all the same.
TEST(TextVsPdftoppm, GlyphsDrawnWhateverToUnicodeCallsThem) {
  const auto program = renderer::get_bundled_font("times.ttf");
  ASSERT_TRUE(program);
  const std::string bytes = bytes_string(*program);
  for (const char32_t c : {U'\u0000', U'\u0003', U'\u0020', U'\u0085', U'\u00A0', U'\u2003', U'\u3000'}) {
    // Traced as a number, since these characters would be invisible in a message.
    SCOPED_TRACE(static_cast<unsigned>(c));
    expect_text_like_pdftoppm(simple_embedded_file("TrueType", "ABCDEF+LiberationSerif", "FontFile2",
                                                   "/Length1 " + std::to_string(bytes.size()), bytes,
                                                   fonts::TIMES_ROMAN, to_unicode_all(c)),
                              "text-to-unicode-" + std::to_string(static_cast<unsigned>(c)));
  }
}

TEST(TextVsPdftoppm, EmbeddedCidTrueType) {
  const auto program = renderer::get_bundled_font("arial.ttf");
  ASSERT_TRUE(program);
  Document doc = Document::create();
  doc.add_page(612, 792);
  std::string all;
  // The font is embedded for the text it is given, so every line goes in before any is drawn.
  for (const char* line : kLines) all += line;
  const fonts::CidEmbedResult r = fonts::embed_cid_type0_for_text_on_owner(doc, as_bytes(*program), all, 0, {});
  std::string ops = "BT\n";
  double y = 720;
  for (double size : {10.0, 18.0})
    for (const char* line : kLines) {
      std::string hex;
      for (char c : std::string(line)) {
        char buf[8];
        // The cast keeps the key from going negative where char is signed; for this ASCII text the
        // byte is the code point.
        auto it = r.char_map.find(static_cast<unsigned char>(c));
        // Each character becomes one two-byte code, so 36 is written as 0024. A character absent
        // from the map is written as 0000 and not dropped.
        std::snprintf(buf, sizeof buf, "%04X", it == r.char_map.end() ? 0u : unsigned{it->second});
        hex += buf;
      }
      ops += "/" + r.resource_name + " " + std::to_string(size) + " Tf 1 0 0 1 36 " + std::to_string(y) + " Tm <" +
             hex + "> Tj\n";
      y -= size * 1.6;
    }
  ops += "ET\n";
  // The operators could only be written after embedding, which supplies both the resource name and
  // the codes.
  content::append_to_page_contents(doc, doc.page_id(0), as_bytes(ops));
  // Both renderers get the saved bytes, so the page is also tested through writing and reading
  // back.
  const Bytes saved = doc.to_bytes();
  expect_text_like_pdftoppm(std::string(saved.begin(), saved.end()), "text-cid-truetype");
}

TEST(TextVsPdftoppm, EmbeddedType1) {
  const std::string program = testing::installed_file("fonts-urw-base35", "NimbusSans-Regular.t1");
  ASSERT_FALSE(program.empty()) << "fonts-urw-base35 is not installed";
  // A Type 1 stream must state the lengths of its clear-text, encrypted and trailing portions, so
  // they are derived from the program itself.
  const std::string entries = testing::type1_length_entries(program);
  ASSERT_FALSE(entries.empty());
  expect_text_like_pdftoppm(
      simple_embedded_file("Type1", "NimbusSans-Regular", "FontFile", entries, program, fonts::HELVETICA),
      "text-type1");
}

TEST(TextVsPdftoppm, EmbeddedCffFromGhostscript) {
  ASSERT_TRUE(testing::require_program("ps2pdf"));
  testing::TempDir dir;
  std::string ps = "%!PS\n<< /PageSize [612 792] >> setpagedevice\n";
  double y = 740;
  for (const char* font : {"NimbusRoman-Regular", "NimbusSans-Bold", "URWBookman-Light"})
    for (double size : {9.0, 14.0, 24.0}) {
      ps += "/" + std::string(font) + " findfont " + std::to_string(size) + " scalefont setfont 36 " +
            std::to_string(y) + " moveto " + pdf_literal(kLines[0]) + " show\n";
      y -= size * 1.8;
    }
  ps += "showpage\n";
  testing::write_file(dir.file("cff.ps"), ps);
  // The quotes keep a temporary path with spaces in one argument.
  const auto r = testing::run_command("ps2pdf -dPDFSETTINGS=/prepress -dEmbedAllFonts=true '" +
                                      dir.file("cff.ps").string() + "' '" + dir.file("cff.pdf").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  const std::string pdf = testing::read_file(dir.file("cff.pdf"));
  // FontFile3 is the key for CFF programs; without it the comparison would pass or fail on some
  // other font format.
  ASSERT_NE(pdf.find("FontFile3"), std::string::npos);
  expect_text_like_pdftoppm(pdf, "text-cff");
}

TEST(TextVsPdftoppm, StandardFontsWithoutPrograms) {
  std::string fonts_dict, content = "BT\n";
  const char* names[] = {"Helvetica", "Times-Roman", "Courier", "Helvetica-Bold", "Times-Italic"};
  double y = 740;
  for (int i = 0; i < 5; ++i) {
    // With neither /Widths nor a descriptor, the advances have to come from the renderer's own
    // knowledge of the standard fonts.
    fonts_dict += "/F" + std::to_string(i) + " << /Type /Font /Subtype /Type1 /BaseFont /" + names[i] +
                  " /Encoding /WinAnsiEncoding >> ";
    for (double size : {10.0, 16.0}) {
      content += "/F" + std::to_string(i) + " " + std::to_string(size) + " Tf 1 0 0 1 36 " + std::to_string(y) +
                 " Tm " + pdf_literal(kLines[i % 3]) + " Tj\n";
      y -= size * 1.7;
    }
  }
  content += "ET\n";
  // pdftoppm substitutes the machine's faces (URW's); ours are the bundled
  // Liberation ones: the same metrics, slightly different shapes.
  expect_text_like_pdftoppm(
      one_page_file("/MediaBox [0 0 612 792] /Resources << /Font << " + fonts_dict + ">> >>", content),
      "text-standard14", {6, 0.02});
}

}  // namespace
}  // namespace quira
