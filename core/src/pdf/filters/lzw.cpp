/*
 * Expands LZW data by rebuilding the encoder's string table while reading. The bit reader hands
 * out codes of the current width, each data code names a string that is copied to the output, and
 * the string before it plus one byte fills the next free entry. A clear code resets the width, the
 * next free code and the predecessor together, since all three must stay in step with the encoder.
 */
#include "pdf/filters/filters.h"

#include <array>
#include <cstdint>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/capped_output.h"

namespace quira::filters {
namespace {

constexpr std::uint32_t kClearCode = 256;
constexpr std::uint32_t kEndCode = 257;
constexpr std::uint32_t kFirstFreeCode = 258;
constexpr std::uint32_t kTableSize = 4096;  // 12-bit codes
constexpr int kMinWidth = 9;
constexpr int kMaxWidth = 12;

// A table string is its prefix's string plus one byte; strings are written
// back to front by following the prefixes.
struct Entry {
  std::uint32_t prefix = 0;
  std::uint32_t length = 0;
  std::uint8_t last = 0;
  std::uint8_t first = 0;
};

// Codes are read most significant bit first.
class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}
  bool has(int width) const {
    return (data_.size() - pos_) * 8 + held_ >= static_cast<std::size_t>(width);
  }
  // Call only after has(width) returned true, as the end of the data is not tested here. Fewer
  // than 8 bits stay held between reads, so the 32-bit buffer has room, and the mask drops older
  // bits.
  std::uint32_t read(int width) {
    while (held_ < width) {
      buffer_ = (buffer_ << 8) | data_[pos_++];
      held_ += 8;
    }
    held_ -= width;
    return (buffer_ >> held_) & ((1u << width) - 1);
  }

 private:
  ByteView data_;
  std::size_t pos_ = 0;
  std::uint32_t buffer_ = 0;
  int held_ = 0;
};

}  // namespace

Bytes lzw_decode_with_early_change(ByteView data, int early_change, std::size_t max_bytes) {
  Bytes out;
  if (data.size() < 2) return out;

  std::array<Entry, kTableSize> table;
  for (std::uint32_t b = 0; b < 256; ++b) table[b] = Entry{0, 1, static_cast<std::uint8_t>(b), static_cast<std::uint8_t>(b)};

  BitReader bits(data);
  int width = kMinWidth;
  std::uint32_t next = kFirstFreeCode;
  bool have_previous = false;
  std::uint32_t previous = 0;

  while (bits.has(width)) {
    std::uint32_t code = bits.read(width);
    if (code == kClearCode) {
      width = kMinWidth;
      next = kFirstFreeCode;
      have_previous = false;
      continue;
    }
    if (code == kEndCode) break;

    // The current string: a table code, or the previous string plus its own
    // first byte for the code about to be assigned.
    std::uint32_t length;
    std::uint8_t first;
    bool deferred = false;
    if (code < 256 || (code >= kFirstFreeCode && code < next)) {
      length = table[code].length;
      first = table[code].first;
    } else if (code == next && next < kTableSize) {
      // Codes 97 and then 258 right after a clear give "a" and then "aa": 258 is the previous
      // string plus its own first byte.
      if (!have_previous) throw PdfError::decompression("LZW: deferred code with no predecessor");
      length = table[previous].length + 1;
      first = table[previous].first;
      deferred = true;
    } else {
      throw PdfError::decompression(fmt::format("LZW: invalid code {}", code));
    }

    detail::make_room(out, length, max_bytes);
    std::size_t start = out.size();
    out.resize(start + length);
    std::size_t pos = start + length;
    if (deferred) out[--pos] = first;
    // Stops on position, not on prefix, because single-byte entries carry prefix 0, which is
    // itself a valid code.
    for (std::uint32_t c = deferred ? previous : code; pos > start; c = table[c].prefix) out[--pos] = table[c].last;

    if (have_previous && next < kTableSize) {
      table[next] = Entry{previous, table[previous].length + 1, first, table[previous].first};
      ++next;
    }
    // With early_change 1 the width becomes 10 once next reaches 511, with 0 once it reaches 512.
    if (width < kMaxWidth &&
        static_cast<std::int64_t>(next) + early_change >= (std::int64_t{1} << width)) {
      ++width;
    }
    previous = code;
    have_previous = true;
  }
  return out;
}

}  // namespace quira::filters
