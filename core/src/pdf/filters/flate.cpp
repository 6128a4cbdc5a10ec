#include "pdf/filters/filters.h"

#include <zlib.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/capped_output.h"

namespace quira::filters {
namespace {

constexpr std::size_t kInputChunk = 32 * 1024;
constexpr std::size_t kMinFirstOutput = 4 * 1024;
constexpr std::size_t kMaxFirstOutput = 1024 * 1024;
constexpr int kCompressionLevel = 6;

std::string codec_text(const z_stream& stream, int code) {
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};

// Content and images usually inflate to a few times their size; the buffer
// starts there (within bounds, so a large stream that inflates little does
// not hold four times its size) and doubles, never past the cap (reserve
// first: resize alone may allocate more than asked).
void grow_output(Bytes& out, std::size_t compressed, std::size_t max_bytes) {
  const std::size_t first = std::clamp(compressed, kMinFirstOutput / 4, kMaxFirstOutput / 4) * 4;
  const std::size_t wanted = out.empty() ? first : out.size() * 2;
  const std::size_t size = std::min(wanted, max_bytes);
  out.reserve(size);
  out.resize(size);
}

// window_bits 15 reads a zlib stream, -15 raw deflate data. zlib writes
// straight into the result; once it holds the cap, one spare byte tells a
// stream that ends there from one that goes on.
Bytes inflate_attempt(ByteView data, int window_bits, std::size_t max_bytes) {
  z_stream stream{};
  int code = inflateInit2(&stream, window_bits);
  if (code != Z_OK) throw PdfError::decompression(codec_text(stream, code));
  InflateGuard guard{&stream};

  Bytes out;
  std::size_t written = 0;
  std::uint8_t past_cap = 0;
  std::size_t fed = 0;
  for (;;) {
    if (stream.avail_in == 0 && fed < data.size()) {
      std::size_t n = std::min(kInputChunk, data.size() - fed);
      // zlib never writes through next_in.
      stream.next_in = const_cast<Bytef*>(data.data() + fed);
      stream.avail_in = static_cast<uInt>(n);
      fed += n;
    }
    if (written == out.size() && out.size() < max_bytes) grow_output(out, data.size(), max_bytes);
    const bool at_cap = written == out.size();
    stream.next_out = at_cap ? &past_cap : out.data() + written;
    stream.avail_out = at_cap ? 1 : static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT32_MAX));
    code = inflate(&stream, Z_NO_FLUSH);
    if (at_cap && stream.avail_out == 0) throw detail::cap_exceeded(max_bytes);
    if (!at_cap) written = static_cast<std::size_t>(stream.next_out - out.data());
    if (code == Z_STREAM_END) {  // bytes after the stream are ignored
      out.resize(written);
      return out;
    }
    if (code == Z_OK) continue;
    if (code == Z_BUF_ERROR && stream.avail_in == 0) {
      // A cut stream is a failure, never a short success.
      if (fed == data.size()) throw PdfError::decompression("incomplete deflate stream");
      continue;
    }
    throw PdfError::decompression(codec_text(stream, code));
  }
}

bool is_cap_failure(const PdfError& e) { return e.message().find("exceeds") != std::string::npos; }

struct DeflateGuard {
  z_stream* stream;
  ~DeflateGuard() { deflateEnd(stream); }
};

}  // namespace

Bytes decode_flate(ByteView data, std::size_t max_bytes) {
  std::string zlib_failure;
  try {
    return inflate_attempt(data, 15, max_bytes);
  } catch (const PdfError& e) {
    if (is_cap_failure(e)) throw;
    zlib_failure = e.message();
  }
  try {
    return inflate_attempt(data, -15, max_bytes);
  } catch (const PdfError& e) {
    if (is_cap_failure(e)) throw;
    throw PdfError::decompression(
        fmt::format("FlateDecode failed. Zlib: {}, Raw: {}", zlib_failure, e.message()));
  }
}

Bytes encode_flate(ByteView data) {
  z_stream stream{};
  int code = deflateInit(&stream, kCompressionLevel);
  if (code != Z_OK) throw PdfError::decompression("FlateDecode encode: " + codec_text(stream, code));
  DeflateGuard guard{&stream};

  // One buffer of the codec's worst case, so deflate never runs out of room.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
  std::size_t fed = 0;
  auto offer_output = [&] {
    std::size_t written = static_cast<std::size_t>(stream.next_out - out.data());
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT32_MAX));
  };
  while (fed < data.size()) {
    std::size_t n = std::min<std::size_t>(data.size() - fed, UINT32_MAX);
    stream.next_in = const_cast<Bytef*>(data.data() + fed);
    stream.avail_in = static_cast<uInt>(n);
    fed += n;
    while (stream.avail_in > 0) {
      offer_output();
      code = deflate(&stream, Z_NO_FLUSH);
      if (code != Z_OK) throw PdfError::decompression("FlateDecode encode: " + codec_text(stream, code));
    }
  }
  for (;;) {
    offer_output();
    code = deflate(&stream, Z_FINISH);
    if (code == Z_STREAM_END) break;
    if (code != Z_OK) throw PdfError::decompression("FlateDecode encode finish: " + codec_text(stream, code));
  }
  out.resize(static_cast<std::size_t>(stream.next_out - out.data()));
  return out;
}

}  // namespace quira::filters
