// Inputs for the importers' tests, made at test time (ZIP packages and PNG
// files by python3's zipfile and zlib, JPEG files by pdftoppm), and the
// outside readers that check the PDFs they give.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "convert/page_builder.h"
#include "convert/to_pdf.h"
#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::testing {

struct ZipMember {
  std::string name;
  std::string data;
  bool deflate = true;
};
// A ZIP archive written by python's zipfile, members in order.
std::string python_zip(const std::vector<ZipMember>& members);
// An 8-bit RGB (or RGBA) PNG of w x h pixels written by python's zlib.
std::string python_png(int width, int height, bool alpha = false);
// A JPEG of w x h pixels: pdftoppm's rendering of a blank page of that size.
std::string pdftoppm_jpeg(int width, int height);

// The converted document saved in the folder, checked clean by qpdf.
std::filesystem::path save_checked(const Document& doc, const TempDir& dir, const std::string& name);
// pdftotext -layout of the file, one entry per line, trailing blanks cut,
// empty lines and form feeds dropped.
std::vector<std::string> pdftotext_lines(const std::filesystem::path& pdf);
// "W x H" of every page as pdfinfo reports it, in order.
std::vector<std::string> pdfinfo_page_sizes(const std::filesystem::path& pdf);

// The text objects of a page's content as the importers write them: font
// resource, size, position of the first baseline and the shown bytes.
struct Drawn {
  std::string font;
  double size = 0, x = 0, y = 0;
  std::string text;
};
std::vector<Drawn> drawn(const Document& doc, std::size_t page);
// The page's decoded content.
std::string content_of(const Document& doc, std::size_t page);

// The text options the command line converts with.
inline constexpr convert::TextToPdfOptions kCommand{12, 612, 792, 72, 1.2};
// What the PdfError thrown by `f` says, or "(no error)".
std::string message_of(const std::function<void()>& f);

// The fallback faces of the tests: the Liberation folder only, no system lookup.
convert::ImportControl liberation_fallback();

}  // namespace quira::testing
