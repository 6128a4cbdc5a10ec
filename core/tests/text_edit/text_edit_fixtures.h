// Shared by the text-editing tests: font records built from small font
// dictionaries, a simple TrueType font embedding a real face, one-page
// documents showing content, and the poppler oracles read on a saved file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fonts/font_cache.h"
#include "pdf/document.h"
#include "support/test_support.h"
#include "text_edit/font_encoding.h"

namespace quira::text_edit::testing {

// A ToUnicode CMap with one bfchar entry per (code, UTF-16BE hex value);
// codes are written with `code_bytes` bytes.
std::string to_unicode_cmap(const std::vector<std::pair<std::uint32_t, std::string>>& entries, int code_bytes = 1);

// The interpreter's record of a font dictionary.
graphics::FontRecord record_of(const Document& doc, const PdfObject& font);
// A font dictionary, its ToUnicode stream (when cmap_text is not empty)
// added to the document.
PdfObject simple_font(Document& doc, std::string_view base_font, std::optional<std::string> encoding,
                      std::string_view cmap_text = {});

// A Type0 font over one CIDFontType2 descendant with the given /Encoding
// name; the program (when not empty) as FontFile2 with an identity
// CIDToGIDMap, the ToUnicode and /W (when given) added too.
PdfObject type0_font(Document& doc, std::string_view encoding, const Bytes& program, std::string_view cmap_text = {},
                     std::optional<PdfObject> widths = std::nullopt);

// A CMap stream (added to the document) that gives every code one byte,
// CID = code, for a Type0 font's /Encoding.
PdfObject one_byte_cmap(Document& doc);

// A font table of (resource name, record) pairs.
FontTable table_of(const Document& doc, const std::vector<std::pair<std::string, PdfObject>>& fonts);

// Liberation Sans Regular, from the package the build embeds it from.
Bytes liberation_sans();
// A TrueType font dictionary embedding the program, WinAnsiEncoding, with
// /Widths from the program's own advances (objects added to the document).
PdfObject embedded_truetype_font(Document& doc, const Bytes& program);

// How often `part` occurs in `text`, overlapping occurrences counted.
std::size_t count_of(std::string_view text, std::string_view part);

// A 400 x 200 page whose /Resources /Font holds the given entries and whose
// content is `content`.
ObjectId add_page_with(Document& doc, const std::vector<std::pair<std::string, PdfObject>>& fonts,
                       std::string_view content);
// Such a page with Helvetica (WinAnsiEncoding) as /F1.
Document helvetica_page(std::string_view content);

// pdftotext -enc UTF-8 of the saved document, trailing form feeds and line ends cut.
// The decoded content of the document's first page.
std::string page_content(const Document& doc);
std::string pdftotext(const Document& doc, const quira::testing::TempDir& dir);

// Who writes a page from PostScript: Ghostscript, or cairo writing
// Ghostscript's file again (both subset the fonts they embed).
enum class Producer { Ghostscript, Cairo };
// The PDF of the program, fonts found in the Liberation folder.
std::filesystem::path page_made_by(Producer producer, const std::string& postscript,
                                   const quira::testing::TempDir& dir);

struct WordBox {
  std::string text;
  double x_min = 0, y_min = 0, x_max = 0, y_max = 0;
};
// The words of pdftotext -bbox on the saved document, or on a file.
std::vector<WordBox> pdftotext_words(const Document& doc, const quira::testing::TempDir& dir);
std::vector<WordBox> pdftotext_words_of(const std::filesystem::path& file);
// The saved document's words by text: pdftotext -bbox's top edge.
std::map<std::string, double> word_tops(const Document& doc);

// What tesseract reads, as one line, in the box (top-down page space, as
// pdftotext -bbox gives it, padded by 2 pt) of page 1 rendered by pdftoppm
// at 300 dpi; white space runs as single spaces, none at either end.
std::string tesseract_line(const std::filesystem::path& pdf, const WordBox& box,
                           const quira::testing::TempDir& dir);

// qpdf --check and Ghostscript with -dPDFSTOPONERROR on the saved
// document, each a test failure when it complains.
void expect_sound_file(const Document& doc, const quira::testing::TempDir& dir);
// pdffonts of the saved document.
std::string pdffonts(const Document& doc, const quira::testing::TempDir& dir);

// DejaVu Sans as installed, and a Type0 font over a cut of it that keeps
// the glyph ids (codes = CIDs = glyph ids), with its ToUnicode, holding the
// glyphs of `text`; `hex` receives the text's codes.
Bytes dejavu_sans();
PdfObject identity_dejavu_font(Document& doc, std::string_view text, std::string& hex);

// A scanned word: an 8 x 8 grey image XObject /Im1, white with a black
// 2 x 2 word from row 3, column 2 (from the top left), drawn over the box (x, y, w, h) before the page's content, as a
// scan lies under an OCR layer.
ObjectId add_scan_image(Document& doc, ObjectId page, double x, double y, double w, double h);
// Whether the pixel of row 3, column 2 (counted from the top left) is no longer black.
bool scan_erased(const Document& doc, ObjectId image);

}  // namespace quira::text_edit::testing
