/*
 * Builds small PDF documents in memory and reads them back, partly through outside command line
 * tools, so tests can compare an edit with what other readers see. The font builders add their
 * streams and descendants to the document and hand back a font object, which goes into a page
 * through add_page_with or into a decoding table through table_of. Readers that run a tool on a
 * document first save it under a fixed name in a temporary directory, so the same reader called
 * again with that directory writes the same file. A last pair of functions lays an 8 x 8 scan
 * beneath a page's content and later samples one pixel of it.
 */
#include "text_edit/text_edit_fixtures.h"

#include <gtest/gtest.h>

#include <cmath>

#include <fmt/format.h>

#include "content/page_content.h"
#include "fonts/cid_embed.h"
#include "fonts/encodings.h"
#include "fonts/truetype.h"
#include "fonts/truetype_subset.h"
#include "images/image_decode.h"

namespace quira::text_edit::testing {

namespace {

using O = PdfObject;

// Works in one pass from left to right and does not scan its own output again, so "&amp;lt;"
// becomes "&lt;" and not "<".
std::string unescape_html(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '&') {
      out += s[i];
      continue;
    }
    static const std::pair<std::string_view, char> kEntities[] = {
        {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
    bool matched = false;
    for (const auto& [entity, c] : kEntities) {
      if (s.substr(i, entity.size()) == entity) {
        out += c;
        // Stops on the entity's last character, because the loop's own ++i then steps past it.
        i += entity.size() - 1;
        matched = true;
        break;
      }
    }
    // An ampersand that begins none of the five entities is kept, so numeric references such as
    // "&#160;" pass through unchanged.
    if (!matched) out += '&';
  }
  return out;
}

// Finds key=" in the tag and reads the number behind it; stod stops by itself at the closing
// quote. A missing attribute gives NaN, which fails every equality or ordering check a test makes
// on it, while a value that is not a number makes stod throw.
double attribute(std::string_view tag, std::string_view key) {
  const std::string marker = std::string(key) + "=\"";
  const std::size_t at = tag.find(marker);
  if (at == std::string_view::npos) return NAN;
  return std::stod(std::string(tag.substr(at + marker.size())));
}

}  // namespace

// The entry count is written in front of beginbfchar, so it has to come from the same list the
// loop below walks. The hex values are copied as given; the caller supplies whole UTF-16BE units,
// such as "00E9".
std::string to_unicode_cmap(const std::vector<std::pair<std::uint32_t, std::string>>& entries, int code_bytes) {
  std::string text =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n1 begincodespacerange\n";
  // Any width other than 1 gets the two-byte range, so code_bytes has to be 1 or 2 for the range
  // and the entries below to agree.
  text += code_bytes == 1 ? "<00> <FF>\n" : "<0000> <FFFF>\n";
  text += fmt::format("endcodespacerange\n{} beginbfchar\n", entries.size());
  // The inner braces take the digit count, two per byte: code 0x41 is written <41> with one byte
  // and <0041> with two. The digits must fill the width declared in the codespace range, or a
  // reader would not match the code.
  for (const auto& [code, hex] : entries)
    text += fmt::format("<{:0{}X}> <{}>\n", code, code_bytes * 2, hex);
  text += "endbfchar\nendcmap CMapName currentdict /CMap defineresource pop end end\n";
  return text;
}

// Builds a fresh record on every call, so a change made to the font afterwards does not show in a
// record taken before it.
graphics::FontRecord record_of(const Document& doc, const PdfObject& font) {
  return std::make_shared<const graphics::PdfFontWidths>(graphics::build_interpreter_record(doc, font));
}

// The dictionary itself is returned as a direct object and is not added to the document; only the
// ToUnicode stream is, since a PDF stream must be an indirect object. Without an encoding the
// entry is left out altogether, which leaves the font to its built-in encoding.
PdfObject simple_font(Document& doc, std::string_view base_font, std::optional<std::string> encoding,
                      std::string_view cmap_text) {
  Dictionary dict{{"Type", O::name("Font")}, {"Subtype", O::name("Type1")}, {"BaseFont", O::name(std::string(base_font))}};
  if (encoding) dict.set("Encoding", O::name(*encoding));
  if (!cmap_text.empty())
    dict.set("ToUnicode", O::reference(doc.add_object(O::stream({}, Bytes(cmap_text.begin(), cmap_text.end())))));
  return O::dict(std::move(dict));
}

// Builds from the inside out, because each outer dictionary refers to the inner one by the id that
// add_object returns: program, descriptor, CIDFont, then the Type0 dictionary, which is returned
// as a direct object.
PdfObject type0_font(Document& doc, std::string_view encoding, const Bytes& program, std::string_view cmap_text,
                     std::optional<PdfObject> widths) {
  Dictionary descriptor{{"Type", O::name("FontDescriptor")}, {"FontName", O::name("TestCid")}, {"Flags", O::integer(4)},
                        {"FontBBox", O::array({O::integer(0), O::integer(-200), O::integer(1000), O::integer(900)})},
                        {"ItalicAngle", O::integer(0)}, {"Ascent", O::integer(900)}, {"Descent", O::integer(-200)},
                        {"CapHeight", O::integer(700)}, {"StemV", O::integer(80)}};
  // With an empty program the descriptor names no font file; that is enough for tests that only
  // decode codes and need no outlines.
  if (!program.empty()) descriptor.set("FontFile2", O::reference(doc.add_object(O::stream({}, program))));
  Dictionary cid{{"Type", O::name("Font")},
                 {"Subtype", O::name("CIDFontType2")},
                 {"BaseFont", O::name("TestCid")},
                 {"CIDSystemInfo", O::dict({{"Registry", O::string("Adobe")}, {"Ordering", O::string("Identity")},
                                            {"Supplement", O::integer(0)}})},
                 {"FontDescriptor", O::reference(doc.add_object(O::dict(std::move(descriptor))))},
                 {"CIDToGIDMap", O::name("Identity")},
                 {"DW", O::integer(1000)}};
  // Without /W each glyph takes the /DW above, 1000 units or one em, so a code shown at 24 pt
  // advances 24 pt whatever the real face says.
  if (widths) cid.set("W", *widths);
  Dictionary font{{"Type", O::name("Font")},
                  {"Subtype", O::name("Type0")},
                  {"BaseFont", O::name("TestCid")},
                  {"Encoding", O::name(std::string(encoding))},
                  {"DescendantFonts", O::array({O::reference(doc.add_object(O::dict(std::move(cid))))})}};
  if (!cmap_text.empty())
    font.set("ToUnicode", O::reference(doc.add_object(O::stream({}, Bytes(cmap_text.begin(), cmap_text.end())))));
  return O::dict(std::move(font));
}

// The single cidrange starts at CID 0, so code <41> gives CID 65. The result is a reference to the
// stream, whereas type0_font writes its encoding as a name, so a caller has to set this one over
// that entry.
PdfObject one_byte_cmap(Document& doc) {
  const std::string_view cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "/CMapName /OneByte def /CMapType 1 def\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "1 begincidrange <00> <FF> 0 endcidrange\n"
      "endcmap CMapName currentdict /CMap defineresource pop end end\n";
  return O::reference(doc.add_object(O::stream({}, Bytes(cmap.begin(), cmap.end()))));
}

// Assigning by name means that a name listed twice keeps the record of its last font.
FontTable table_of(const Document& doc, const std::vector<std::pair<std::string, PdfObject>>& fonts) {
  FontTable table;
  for (const auto& [name, font] : fonts) table[name] = record_of(doc, font);
  return table;
}

// ADD_FAILURE marks the test as failed but does not stop it, so a caller goes on with empty bytes
// when the font is not installed.
Bytes liberation_sans() {
  const char* path = "/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf";
  std::string bytes = quira::testing::read_file(path);
  if (bytes.empty()) ADD_FAILURE() << path << " missing; scripts/install-deps.sh installs fonts-liberation2";
  return Bytes(bytes.begin(), bytes.end());
}

// Gives one width for each code from 32 to 255, 224 in all, which must stay in step with
// /FirstChar and /LastChar below, since a reader finds a width by code minus /FirstChar.
PdfObject embedded_truetype_font(Document& doc, const Bytes& program) {
  const fonts::TrueTypeFont font = fonts::TrueTypeFont::parse(program);
  O::Array widths;
  for (std::uint32_t code = 32; code < 256; ++code) {
    auto u = encodings::code_to_unicode(encodings::WIN_ANSI_ENCODING, code);
    // A code that WinAnsi leaves undefined falls back to glyph 0 and takes that glyph's advance,
    // so the array has no gaps and later codes keep their places.
    const std::uint16_t gid = u ? font.glyph_id(*u) : 0;
    const double advance = gid < font.advance_widths.size() ? font.advance_widths[gid] : 0;
    // /Widths counts in thousandths of an em, so the face's own units are scaled: an advance of
    // 1139 in a face of 2048 units per em gives 556.15, stored as 556.
    widths.push_back(O::integer(std::lround(advance * 1000.0 / font.units_per_em)));
  }
  // /Length1 is the length of the font program before any stream filter, here simply the size of
  // the bytes.
  ObjectId file = doc.add_object(O::stream({{"Length1", O::integer(static_cast<std::int64_t>(program.size()))}}, program));
  ObjectId descriptor = doc.add_object(O::dict({{"Type", O::name("FontDescriptor")},
                                                {"FontName", O::name("LiberationSans")},
                                                {"Flags", O::integer(32)},
                                                {"FontBBox", O::array({O::integer(-544), O::integer(-303),
                                                                       O::integer(1302), O::integer(980)})},
                                                {"ItalicAngle", O::integer(0)},
                                                {"Ascent", O::integer(905)},
                                                {"Descent", O::integer(-212)},
                                                {"CapHeight", O::integer(729)},
                                                {"StemV", O::integer(80)},
                                                {"FontFile2", O::reference(file)}}));
  return O::dict({{"Type", O::name("Font")},
                  {"Subtype", O::name("TrueType")},
                  {"BaseFont", O::name("LiberationSans")},
                  {"Encoding", O::name("WinAnsiEncoding")},
                  {"FirstChar", O::integer(32)},
                  {"LastChar", O::integer(255)},
                  {"Widths", O::array(std::move(widths))},
                  {"FontDescriptor", O::reference(descriptor)}});
}

// Font values go into /Font as they are, so both a direct dictionary and a reference will do.
// /Resources and /Contents are set whole, replacing whatever the new page had there.
ObjectId add_page_with(Document& doc, const std::vector<std::pair<std::string, PdfObject>>& fonts,
                       std::string_view content) {
  ObjectId page = doc.add_page(400, 200);
  Dictionary font_dict;
  for (const auto& [name, font] : fonts) font_dict.set(name, font);
  ObjectId contents = doc.add_object(O::stream({}, Bytes(content.begin(), content.end())));
  // Taken only after the content stream has been added, so no object is inserted into the document
  // while this pointer is held.
  PdfObject* object = doc.get_object_mut(page);
  object->dict_if()->set("Resources", O::dict({{"Font", O::dict(std::move(font_dict))}}));
  object->dict_if()->set("Contents", O::reference(contents));
  return page;
}

Document helvetica_page(std::string_view content) {
  Document doc = Document::create();
  add_page_with(doc, {{"F1", simple_font(doc, "Helvetica", "WinAnsiEncoding")}}, content);
  return doc;
}

// Reads the first page only and needs it to have /Contents, as the pages from add_page_with do.
std::string page_content(const Document& doc) {
  return std::string(as_chars(doc.collect_stream_data(*doc.get_object(doc.page_id(0))->get("Contents"))));
}

// Moves on by one character after each hit, so "aa" is found twice in "aaa". An empty part is
// found at every position and at the end, which gives the size of the text plus one.
std::size_t count_of(std::string_view text, std::string_view part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string_view::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The saved file stays in dir as text.pdf after the call, so a test can run another program on the
// very file that was read here.
std::string pdftotext(const Document& doc, const quira::testing::TempDir& dir) {
  quira::testing::require_program("pdftotext");
  const auto file = dir.file("text.pdf");
  doc.save(file);
  std::string text = quira::testing::run_command("pdftotext -q -enc UTF-8 '" + file.string() + "' -").output;
  while (!text.empty() && (text.back() == '\f' || text.back() == '\n')) text.pop_back();
  return text;
}

// Ghostscript runs for both producers, since cairo gets its page from Ghostscript's PDF and not
// from the PostScript. The intermediate files stay in dir under fixed names.
std::filesystem::path page_made_by(Producer producer, const std::string& postscript,
                                   const quira::testing::TempDir& dir) {
  for (const char* program : {"gs", "pdftocairo"}) quira::testing::require_program(program);
  quira::testing::write_file(dir.file("page.ps"), postscript);
  const auto gs_pdf = dir.file("gs.pdf");
  const auto gs = quira::testing::run_command(fmt::format(
      "gs -q -dNOPAUSE -dBATCH -sDEVICE=pdfwrite -sFONTPATH=/usr/share/fonts/truetype/liberation2 -o '{}' '{}'",
      gs_pdf.string(), dir.file("page.ps").string()));
  // EXPECT and not ASSERT, because an ASSERT returns without a value and so cannot stand in a
  // function that returns a path.
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  if (producer == Producer::Ghostscript) return gs_pdf;
  const auto cairo_pdf = dir.file("cairo.pdf");
  const auto cairo =
      quira::testing::run_command(fmt::format("pdftocairo -pdf '{}' '{}'", gs_pdf.string(), cairo_pdf.string()));
  EXPECT_EQ(cairo.exit_code, 0) << cairo.output;
  return cairo_pdf;
}

std::vector<WordBox> pdftotext_words(const Document& doc, const quira::testing::TempDir& dir) {
  const auto file = dir.file("words.pdf");
  doc.save(file);
  return pdftotext_words_of(file);
}

// Keyed by text, so a word that occurs several times keeps the top of its last occurrence, and the
// map is in alphabetical and not reading order. The heights run downwards from the top of the
// page, so a word that moved down has a larger value.
std::map<std::string, double> word_tops(const Document& doc) {
  quira::testing::TempDir dir;
  std::map<std::string, double> out;
  for (const WordBox& w : pdftotext_words(doc, dir)) out[w.text] = w.y_min;
  return out;
}

std::vector<WordBox> pdftotext_words_of(const std::filesystem::path& file) {
  quira::testing::require_program("pdftotext");
  const std::string html =
      quira::testing::run_command("pdftotext -q -bbox -enc UTF-8 '" + file.string() + "' -").output;
  std::vector<WordBox> words;
  // The space in the search text makes it match opening tags only, with their attributes behind
  // it.
  for (std::size_t at = html.find("<word "); at != std::string::npos; at = html.find("<word ", at + 1)) {
    const std::size_t close = html.find('>', at);
    const std::size_t end = html.find("</word>", close);
    // Output cut off in the middle of a word ends the list there; the words read before it are
    // kept. A missing '>' leads to a missing end tag as well, since a search from npos finds
    // nothing.
    if (close == std::string::npos || end == std::string::npos) break;
    // A view into html, which outlives it; the bounds end at the '>', so a missing attribute
    // cannot be taken from the next word.
    const std::string_view tag(html.data() + at, close - at);
    words.push_back({unescape_html(std::string_view(html).substr(close + 1, end - close - 1)),
                     attribute(tag, "xMin"), attribute(tag, "yMin"), attribute(tag, "xMax"), attribute(tag, "yMax")});
  }
  return words;
}

void expect_sound_file(const Document& doc, const quira::testing::TempDir& dir) {
  for (const char* program : {"qpdf", "gs"}) quira::testing::require_program(program);
  const auto file = dir.file("sound.pdf");
  doc.save(file);
  const auto check = quira::testing::run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  // Standard error is joined to the output, so that messages Ghostscript writes there reach the
  // text search below.
  const auto gs = quira::testing::run_command("gs -q -dNOPAUSE -dBATCH -dPDFSTOPONERROR -sDEVICE=nullpage '" +
                                              file.string() + "' 2>&1");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  // Matches both "Error" and "error", and catches a message that is printed while the exit code is
  // still 0.
  EXPECT_EQ(gs.output.find("rror"), std::string::npos) << gs.output;
}

// Crops the page to the word's box and reads only that. Position and size are turned into pixels
// separately: a box from x = 50 to 80 starts at (50 - 2) * 300 / 72 = 200 and is (30 + 4) * 300 /
// 72 = 142 pixels wide, the padding counting once for the start and twice for the size.
std::string tesseract_line(const std::filesystem::path& pdf, const WordBox& box,
                           const quira::testing::TempDir& dir) {
  for (const char* program : {"pdftoppm", "tesseract"}) quira::testing::require_program(program);
  constexpr double kDpi = 300, kPad = 2;
  const auto px = [&](double pt) { return static_cast<long>(std::lround(pt * kDpi / 72)); };
  const auto image = dir.file("line");
  // With -singlefile pdftoppm adds no page number to the name, so the result is line.png, the name
  // the tesseract call below relies on.
  const auto render = quira::testing::run_command(fmt::format(
      "pdftoppm -q -png -singlefile -r {} -f 1 -l 1 -x {} -y {} -W {} -H {} '{}' '{}'", kDpi, px(box.x_min - kPad),
      px(box.y_min - kPad), px(box.x_max - box.x_min + 2 * kPad), px(box.y_max - box.y_min + 2 * kPad), pdf.string(),
      image.string()));
  EXPECT_EQ(render.exit_code, 0) << render.output;
  // --psm 7 makes tesseract treat the image as a single line of text; its messages are dropped so
  // that only the text comes back.
  const auto read = quira::testing::run_command(
      fmt::format("tesseract '{}.png' - --psm 7 -l eng 2>/dev/null", image.string()));
  EXPECT_EQ(read.exit_code, 0) << read.output;
  std::string out;
  for (char c : read.output) {
    const bool space = c == ' ' || c == '\n' || c == '\t' || c == '\f' || c == '\r';
    // Skips white space at the start and after a space already written, so "  ab \n c\n" becomes
    // "ab c " and the one space left at the end is cut after the loop.
    if (space && (out.empty() || out.back() == ' ')) continue;
    out += space ? ' ' : c;
  }
  if (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string pdffonts(const Document& doc, const quira::testing::TempDir& dir) {
  quira::testing::require_program("pdffonts");
  const auto file = dir.file("fonts.pdf");
  doc.save(file);
  return quira::testing::run_command("pdffonts '" + file.string() + "'").output;
}

Bytes dejavu_sans() {
  const char* path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  std::string bytes = quira::testing::read_file(path);
  if (bytes.empty()) ADD_FAILURE() << path << " missing; scripts/install-deps.sh installs fonts-dejavu-core";
  return Bytes(bytes.begin(), bytes.end());
}

// One number serves as code, CID and glyph id, because both Identity-H and the identity
// CIDToGIDMap pass it on unchanged. Unlike type0_font, this adds the font itself to the document
// and returns a reference to it.
PdfObject identity_dejavu_font(Document& doc, std::string_view text, std::string& hex) {
  const Bytes system_bytes = dejavu_sans();
  const fonts::TrueTypeFont system = fonts::TrueTypeFont::parse(system_bytes);
  fonts::CidCharMap codes;
  std::vector<std::uint16_t> glyphs;
  hex.clear();
  for (char32_t c : fonts::utf8_code_points(text)) {
    const std::uint16_t gid = system.glyph_id(static_cast<std::uint32_t>(c));
    codes[static_cast<std::uint32_t>(c)] = gid;
    glyphs.push_back(gid);
    // Four digits make the two bytes that Identity-H reads for each code; a repeated character is
    // written again, so hex follows the text one to one.
    hex += fmt::format("{:04X}", gid);
  }
  // The cut has to keep the glyph ids, since hex and the ToUnicode map already hold those of the
  // full face.
  Bytes program = fonts::superset_preserving_gids(system, glyphs);
  // Read before the program is moved into the stream; afterwards its size could no longer be
  // relied on.
  const auto length = static_cast<std::int64_t>(program.size());
  const ObjectId file = doc.add_object(O::stream({{"Length1", O::integer(length)}}, std::move(program)));
  const ObjectId descriptor = doc.add_object(O::dict({{"Type", O::name("FontDescriptor")},
                                                      {"FontName", O::name("QRSTUV+DejaVuSans")},
                                                      {"Flags", O::integer(4)},
                                                      {"FontBBox", O::array({O::integer(-1021), O::integer(-463),
                                                                             O::integer(1793), O::integer(1232)})},
                                                      {"ItalicAngle", O::integer(0)},
                                                      {"Ascent", O::integer(928)},
                                                      {"Descent", O::integer(-236)},
                                                      {"CapHeight", O::integer(729)},
                                                      {"StemV", O::integer(80)},
                                                      {"FontFile2", O::reference(file)}}));
  // No /W or /DW is given, so by the PDF default each glyph advances 1000 units, whatever the
  // face's own advances are.
  const ObjectId descendant = doc.add_object(
      O::dict({{"Type", O::name("Font")},
               {"Subtype", O::name("CIDFontType2")},
               {"BaseFont", O::name("QRSTUV+DejaVuSans")},
               {"CIDSystemInfo", O::dict({{"Registry", O::string("Adobe")}, {"Ordering", O::string("Identity")},
                                          {"Supplement", O::integer(0)}})},
               {"FontDescriptor", O::reference(descriptor)},
               {"CIDToGIDMap", O::name("Identity")}}));
  const std::string cmap = fonts::generate_tounicode_cmap(codes);
  const ObjectId to_unicode = doc.add_object(O::stream({}, Bytes(cmap.begin(), cmap.end())));
  return O::reference(doc.add_object(O::dict({{"Type", O::name("Font")},
                                              {"Subtype", O::name("Type0")},
                                              {"BaseFont", O::name("QRSTUV+DejaVuSans")},
                                              {"Encoding", O::name("Identity-H")},
                                              {"DescendantFonts", O::array({O::reference(descendant)})},
                                              {"ToUnicode", O::reference(to_unicode)}})));
}

namespace {
// White with a black 2 x 2 word at rows 3-4, columns 2-3: the erasing
// samples white around it.
Bytes scan_pixels() {
  // One grey byte per pixel, row by row: the word covers indices 26, 27, 34 and 35, and the first
  // of them is the pixel that scan_erased samples.
  Bytes pixels(64, 255);
  for (int row = 3; row < 5; ++row)
    for (int col = 2; col < 4; ++col) pixels[row * 8 + col] = 0;
  return pixels;
}
}  // namespace

// An image that cannot be decoded, or whose size is not a multiple of 64 bytes, counts as not
// erased, so a broken image does not pass for a successful edit.
bool scan_erased(const Document& doc, ObjectId image) {
  const auto decoded = image_decode::decode_image_inner(doc, doc.resolve_id(image), nullptr, 0);
  if (!decoded || decoded->pixels.empty() || decoded->pixels.size() % 64 != 0) return false;
  // Dividing by the 64 pixels gives the channel count, so pixel 26 starts at byte 26 in grey, 78
  // in RGB and 104 in RGBA. Only its first channel is compared, with a limit about halfway between
  // black and white.
  return decoded->pixels[(3 * 8 + 2) * (decoded->pixels.size() / 64)] > 128;  // any channel count
}

// Meant for one call per page: it sets /XObject whole, under the fixed name Im1, and expects
// /Resources to be a direct dictionary, as add_page_with leaves it.
ObjectId add_scan_image(Document& doc, ObjectId page, double x, double y, double w, double h) {
  const ObjectId image = doc.add_object(O::stream({{"Type", O::name("XObject")},
                                                   {"Subtype", O::name("Image")},
                                                   {"Width", O::integer(8)},
                                                   {"Height", O::integer(8)},
                                                   {"ColorSpace", O::name("DeviceGray")},
                                                   {"BitsPerComponent", O::integer(8)}},
                                                  scan_pixels()));
  Dictionary* dict = doc.get_object_mut(page)->dict_if();
  PdfObject resources = *dict->get("Resources");
  resources.dict_if()->set("XObject", O::dict({{"Im1", O::reference(image)}}));
  dict->set("Resources", std::move(resources));
  // An image fills the unit square, so the matrix scales it to w by h and moves it to (x, y): the
  // box (50, 90, 40, 20) gives "40 0 0 20 50 90 cm". The q and Q keep that matrix from acting on
  // the page content that follows.
  const std::string draw = fmt::format("q {} 0 0 {} {} {} cm /Im1 Do Q\n", w, h, x, y);
  const ObjectId scan = doc.add_object(O::stream({}, Bytes(draw.begin(), draw.end())));
  // Fetched again because a stream has been added to the document since the first pointer was
  // taken.
  dict = doc.get_object_mut(page)->dict_if();
  // The streams of the array are painted in order, so the scan comes first and lies beneath the
  // text. The old /Contents must be a single reference, since an array would end up nested inside
  // this one.
  dict->set("Contents", O::array({O::reference(scan), *dict->get("Contents")}));
  return image;
}

}  // namespace quira::text_edit::testing
