// Plain text and image files as new documents: the text typesetter of the
// text-like importers (one font, one size, greedy word wrap on a byte
// estimate of half the font size per byte, a fixed number of lines a page)
// and one page per PNG or JPEG image. Reading the files and saving the
// result are the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/page_builder.h"
#include "pdf/document.h"

namespace quira::convert {

// A derived image page side: PDF viewers refuse pages past 200 inches.
inline constexpr double kMaxImagePageSide = 14'400;

struct TextToPdfOptions {
  double font_size = 12;
  double page_width = 612;
  double page_height = 792;
  double margin = 72;
  double line_spacing = 1.2;
};

struct ImageToPdfOptions {
  std::optional<double> page_width;
  std::optional<double> page_height;
  double dpi = 72;
  double margin = 0;
};

// Characters a line holds: floor((page_width − 2 × margin) / (font_size / 2)).
std::uint64_t line_capacity(const TextToPdfOptions& options);
// Greedy fill of the line's words into lines of at most `capacity` bytes;
// a word longer than that is cut at character boundaries into pieces that
// fit (a single character wider than the line stands alone). A line
// without words gives one empty line.
void wrap_words(std::string_view line, std::uint64_t capacity, std::vector<std::string>& out);
// The same fill keeping the line's white space as it stands (tabs widened
// to stops of 8, carriage returns dropped): indentation and runs of spaces
// stay, and only the white space where a line breaks goes.
void wrap_keeping_spaces(std::string_view line, std::uint64_t capacity, std::vector<std::string>& out);

// "Page too small for text" when not one line fits; too_many_pages().
Document text_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control = {});

// By the signature (FF D8 JPEG, 89 50 4E 47 PNG), whatever the name says:
// "Unsupported image format. Only JPEG and PNG are supported.", "Invalid
// image resolution" for a dpi of 0 or less or not finite, or the readers'
// errors.
Document image_to_pdf(ByteView bytes, const ImageToPdfOptions& options);
// One page per image, in order; "No images provided" for none. The first
// error ends the call.
Document images_to_pdf(const std::vector<Bytes>& images, const ImageToPdfOptions& options,
                       const ImportControl& control = {});

// images_to_pdf one image at a time: each page is the image's own copy, so
// a caller can drop every image once it is added and never hold a long
// list of them at once.
class ImagePagesBuilder {
 public:
  explicit ImagePagesBuilder(const ImageToPdfOptions& options, ImportControl control = {});

  // The next page. "Conversion cancelled", too_many_pages() or the errors
  // of image_to_pdf; nothing is added then and later images still can be.
  void add_image(ByteView image);
  // "No images provided" when none was added.
  Document finish() &&;

 private:
  ImageToPdfOptions options_;
  ImportControl control_;
  std::optional<Document> doc_;
  std::size_t pages_ = 0;
};

}  // namespace quira::convert
