#include "ipc/result.h"

#include <array>
#include <cmath>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "ipc/errors.h"
#include "render/zeroed_buffer.h"

namespace quira::app::ipc {

namespace {

// "0".."255" with their lengths, four bytes each so one copy writes any.
struct ByteText {
  std::array<char, 4> text{};
  std::uint8_t size = 0;
};

constexpr std::array<ByteText, 256> make_byte_texts() {
  std::array<ByteText, 256> table{};
  for (unsigned v = 0; v < 256; ++v) {
    auto& e = table[v];
    if (v >= 100) e.text[e.size++] = static_cast<char>('0' + v / 100);
    if (v >= 10) e.text[e.size++] = static_cast<char>('0' + v / 10 % 10);
    e.text[e.size++] = static_cast<char>('0' + v % 10);
  }
  return table;
}

constexpr auto kByteTexts = make_byte_texts();

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct ByteArrayExtent {
  std::size_t count = 0;     // values in the array
  std::size_t consumed = 0;  // bytes of text up to its closing bracket
};

// Checks and measures a byte array without allocating.
std::optional<ByteArrayExtent> scan_byte_array(std::string_view text) {
  const char* p = text.data();
  const char* const end = p + text.size();
  const auto skip_space = [&] {
    while (p < end && json_space(*p)) ++p;
  };
  if (p == end || *p != '[') return std::nullopt;
  ++p;
  skip_space();
  ByteArrayExtent extent;
  if (p < end && *p == ']') {
    extent.consumed = static_cast<std::size_t>(p + 1 - text.data());
    return extent;
  }
  while (true) {
    skip_space();
    if (p == end || *p < '0' || *p > '9') return std::nullopt;
    unsigned v = static_cast<unsigned>(*p++ - '0');
    if (v != 0) {  // JSON allows no leading zero
      for (int digits = 1; p < end && *p >= '0' && *p <= '9'; ++digits) {
        if (digits == 3) return std::nullopt;
        v = v * 10 + static_cast<unsigned>(*p++ - '0');
      }
      if (v > 255) return std::nullopt;
    }
    ++extent.count;
    skip_space();
    if (p == end) return std::nullopt;
    if (*p == ']') break;
    if (*p != ',') return std::nullopt;  // also a fraction or an exponent
    ++p;
  }
  extent.consumed = static_cast<std::size_t>(p + 1 - text.data());
  return extent;
}

}  // namespace

Result ok() { return Result("null"); }
Result ok(bool value) { return Result(value ? "true" : "false"); }
Result ok(double value) { return std::isfinite(value) ? Result(Json(value).dump()) : ok(); }
Result ok_signed(std::int64_t value) { return Result(std::to_string(value)); }
Result ok_unsigned(std::uint64_t value) { return Result(std::to_string(value)); }
Result ok_text(std::string_view text) { return ok_json(Json(std::string(text))); }
Result ok_json(const Json& value) { return Result(to_text(value)); }
Result ok_bytes(std::span<const std::uint8_t> bytes) { return Result(encode_byte_array(bytes)); }

std::string to_text(const Json& value) {
  try {
    return value.dump();
  } catch (const Json::type_error& e) {
    throw Rejection(e.what());
  }
}

std::string encode_byte_array(std::span<const std::uint8_t> bytes) {
  std::size_t size = 2 + (bytes.empty() ? 0 : bytes.size() - 1);
  for (const std::uint8_t b : bytes) size += kByteTexts[b].size;
  // Three bytes of slack for the last four-byte copy. Page faults dominate
  // at export sizes, so the untouched buffer asks for huge pages first.
  std::string out;
  out.reserve(size + 3);
  raster::advise_huge_pages(out.data(), size + 3);
  out.resize(size + 3);
  char* p = out.data();
  *p++ = '[';
  for (const std::uint8_t b : bytes) {
    const ByteText& t = kByteTexts[b];
    std::memcpy(p, t.text.data(), 4);
    p += t.size;
    *p++ = ',';
  }
  if (!bytes.empty()) --p;  // the last comma
  *p = ']';
  out.resize(size);
  return out;
}

std::optional<DecodedBytes> decode_byte_array(std::string_view text) {
  const auto extent = scan_byte_array(text);
  if (!extent) return std::nullopt;
  // The scan vouched for the text: every run of digits is one byte value.
  DecodedBytes out;
  out.consumed = extent->consumed;
  out.bytes.reserve(extent->count);
  raster::advise_huge_pages(out.bytes.data(), extent->count);
  out.bytes.resize(extent->count);
  std::uint8_t* next = out.bytes.data();
  unsigned v = 0;
  bool in_number = false;
  for (const char c : text.substr(0, extent->consumed)) {
    if (c >= '0' && c <= '9') {
      v = v * 10 + static_cast<unsigned>(c - '0');
      in_number = true;
    } else if (in_number) {
      *next++ = static_cast<std::uint8_t>(v);
      v = 0;
      in_number = false;
    }
  }
  return out;
}

}  // namespace quira::app::ipc
