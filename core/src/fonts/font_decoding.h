// A light view of a page's fonts for plain-text extraction: per font
// resource its ToUnicode map (or, for a composite font without one, its
// character collection's table), base encoding, /Differences, two-byte flag and
// advance widths, and the decoding of shown strings and of PDF text strings. Independent of
// the content interpreter's font records; built per extraction, never cached.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/cmap.h"
#include "fonts/encodings.h"
#include "pdf/object.h"
#include "pdf/text_string.h"

namespace quira {
class Document;
}

namespace quira::text {

// Longest destination of one ToUnicode entry, in bytes: the CMap format's
// own limit for a destination string; longer ones are cut there.
inline constexpr std::size_t kMaxDestinationBytes = 512;

class ToUnicodeCMap {
 public:
  struct Range {
    std::uint16_t low;
    std::uint16_t high;
    std::uint32_t first;
    friend bool operator==(const Range&, const Range&) = default;
  };

  std::map<std::uint16_t, std::string> chars;  // bfchar entries, UTF-8 text
  std::vector<Range> ranges;                   // bfrange entries in file order

  // Reads bfchar and bfrange sections; everything else is ignored. Never fails.
  static ToUnicodeCMap parse(ByteView data);
  std::optional<std::string> decode(std::uint16_t code) const;
  // Resolves the ranges into a per-code table so that decoding stays
  // constant-time with many ranges; parse calls it, call it again after
  // changing ranges by hand.
  void index_ranges();

 private:
  std::optional<char32_t> decode_range(std::uint16_t code) const;
  std::shared_ptr<const std::vector<char32_t>> range_index_;
  std::size_t indexed_count_ = 0;
};

// Advance widths of a font's codes in thousandths of the text size, as the
// dictionary gives them (/Widths, a composite font's /W, a standard font's
// metrics): enough to tell where a string ends on the line.
struct CodeWidths {
  struct Range {
    std::uint16_t first;
    std::uint16_t last;
    double width;
  };
  std::vector<Range> ranges;  // sorted by first; where ranges overlap, the last starting before a code
  double missing = 500;

  double width(std::uint16_t code) const;
};

struct FontInfo {
  std::shared_ptr<const ToUnicodeCMap> to_unicode;         // null: none
  // A composite font without ToUnicode whose codes are CIDs of an Adobe
  // collection; null: none.
  std::shared_ptr<const CidToUnicode> cid_to_unicode;
  const encodings::BaseEncoding* base_encoding = nullptr;  // null: none
  std::map<std::uint8_t, std::string> differences;
  bool is_type0 = false;
  CodeWidths widths;

  // Text of one code of a simple font (possibly empty).
  std::string decode_byte(std::uint8_t code) const;
};

// Font resource name (without slash) to its view; fonts shared by several
// names share one view.
using FontMap = std::map<std::string, std::shared_ptr<const FontInfo>>;

// The fonts of the page's own /Resources (not inherited). Never fails.
FontMap build_font_map(const Document& doc, const PdfObject& page);

void parse_differences(const PdfObject::Array& items, std::map<std::uint8_t, std::string>& out);

// A string shown with a font (null: no font). Stops adding text once the
// result reaches max_bytes.
std::string decode_with_font(std::string_view bytes, const FontInfo* font,
                             std::size_t max_bytes = static_cast<std::size_t>(-1));

// Hexadecimal destination text of a ToUnicode entry to UTF-8 text.
std::string parse_unicode_value(std::string_view hex);

namespace detail {
// Trims characters with the Unicode White_Space property from both ends of
// valid UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);
}  // namespace detail

}  // namespace quira::text
