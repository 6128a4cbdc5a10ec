/*
 * Inflates and deflates whole buffers through zlib, handing input over in pieces. decode_flate()
 * reads the data as a zlib stream and then as raw deflate, and throws if neither reaches its end
 * or the cap is passed. inflate_prefix() tries the same two readings but returns bytes decoded
 * before a failure. encode_flate() writes one zlib stream, and is_whole_zlib_of() checks a
 * stream's header and trailing checksum against given plain bytes. Guard structs end the codec
 * state on return and on throw.
 */
#include "pdf/filters/filters.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/capped_output.h"

namespace quira::filters {
namespace {

constexpr std::size_t kInputChunk = 32 * 1024;
constexpr std::size_t kOutputChunk = 64 * 1024;

std::string codec_text(const z_stream& stream, int code) {
  // zlib leaves msg null for some codes, such as a cut stream; zError() then gives the general
  // text for the code.
  if (stream.msg != nullptr) return stream.msg;
  return zError(code);
}

void append_capped(Bytes& out, const std::uint8_t* chunk, std::size_t n, std::size_t max_bytes) {
  // The cap is checked before the insert, so out never grows past it.
  detail::make_room(out, n, max_bytes);
  out.insert(out.end(), chunk, chunk + n);
}

struct InflateGuard {
  z_stream* stream;
  ~InflateGuard() { inflateEnd(stream); }
};

// Hands zlib the next chunk of the data; false when all of it was handed.
bool feed_next_chunk(z_stream& stream, ByteView data, std::size_t& fed) {
  if (fed >= data.size()) return false;
  // 70000 bytes go in as 32768, 32768 and 4464.
  const std::size_t n = std::min(kInputChunk, data.size() - fed);
  // zlib never writes through next_in.
  stream.next_in = const_cast<Bytef*>(data.data() + fed);
  stream.avail_in = static_cast<uInt>(n);
  fed += n;
  return true;
}

// window_bits 15 reads a zlib stream, -15 raw deflate data.
Bytes inflate_attempt(ByteView data, int window_bits, std::size_t max_bytes) {
  // Zeroed allocator fields make zlib use its default allocator.
  z_stream stream{};
  int code = inflateInit2(&stream, window_bits);
  if (code != Z_OK) throw PdfError::decompression(codec_text(stream, code));
  InflateGuard guard{&stream};

  // Not zero-filled: inflate writes every byte that is read back.
  auto chunk = std::make_unique_for_overwrite<std::array<std::uint8_t, kOutputChunk>>();
  Bytes out;
  std::size_t fed = 0;
  for (;;) {
    // Feeding waits until the last chunk is used up, since it overwrites next_in. When no data is
    // left inflate still runs, because zlib may hold output that did not fit the previous chunk.
    if (stream.avail_in == 0) feed_next_chunk(stream, data, fed);
    stream.next_out = chunk->data();
    stream.avail_out = static_cast<uInt>(chunk->size());
    code = inflate(&stream, Z_NO_FLUSH);
    std::size_t produced = chunk->size() - stream.avail_out;
    if (produced > 0 && (code == Z_OK || code == Z_STREAM_END)) append_capped(out, chunk->data(), produced, max_bytes);
    if (code == Z_STREAM_END) return out;  // bytes after the stream are ignored
    if (code == Z_OK) continue;
    // Z_BUF_ERROR means no progress was possible, which is final only once all input has been
    // handed over. Empty data ends here too.
    if (code == Z_BUF_ERROR && stream.avail_in == 0) {
      // A cut stream is a failure, never a short success.
      if (fed == data.size()) throw PdfError::decompression("incomplete deflate stream");
      continue;
    }
    // Damaged data lands here, and so does a stream that asks for a preset dictionary.
    throw PdfError::decompression(codec_text(stream, code));
  }
}

// Keeps what inflate produced before an error or the end of the data.
Bytes inflate_stream_prefix(ByteView data, std::size_t cap, int window_bits) {
  Bytes out;
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return out;
  InflateGuard guard{&stream};
  auto chunk = std::make_unique_for_overwrite<std::array<std::uint8_t, kOutputChunk>>();
  std::size_t fed = 0;
  int code = Z_OK;
  while (code == Z_OK && out.size() < cap) {
    if (stream.avail_in == 0 && !feed_next_chunk(stream, data, fed)) break;
    stream.next_out = chunk->data();
    stream.avail_out = static_cast<uInt>(chunk->size());
    code = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = chunk->size() - stream.avail_out;
    // Output is clipped to the cap instead of throwing: with a cap of 100000, a full first chunk
    // adds 65536 bytes and the second at most 34464.
    out.insert(out.end(), chunk->data(), chunk->data() + std::min(produced, cap - out.size()));
    if (code == Z_BUF_ERROR && stream.avail_in == 0 && fed < data.size()) code = Z_OK;
  }
  return out;
}

// Cap failures share the Decompression kind with damaged data, so the wording tells them apart:
// "exceeds" must stay in the message of cap_exceeded().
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
    // Passing the cap says nothing about the format, so it is reported at once and not retried as
    // raw deflate.
    if (is_cap_failure(e)) throw;
    zlib_failure = e.message();
  }
  try {
    return inflate_attempt(data, -15, max_bytes);
  } catch (const PdfError& e) {
    if (is_cap_failure(e)) throw;
    // Both reasons are kept, since either reading may be the one the data was meant for.
    throw PdfError::decompression(
        fmt::format("FlateDecode failed. Zlib: {}, Raw: {}", zlib_failure, e.message()));
  }
}

Bytes inflate_prefix(ByteView data, std::size_t max_bytes) {
  Bytes out = inflate_stream_prefix(data, max_bytes, 15);
  // Raw deflate is tried only if the zlib reading gave nothing, so a partial zlib result is never
  // replaced.
  if (out.empty()) out = inflate_stream_prefix(data, max_bytes, -15);
  return out;
}

Bytes encode_flate(ByteView data, int level) {
  z_stream stream{};
  int code = deflateInit(&stream, level);
  if (code != Z_OK) throw PdfError::decompression("FlateDecode encode: " + codec_text(stream, code));
  DeflateGuard guard{&stream};

  // One buffer of the codec's worst case, so deflate never runs out of room.
  Bytes out(deflateBound(&stream, static_cast<uLong>(data.size())));
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size(), UINT32_MAX));
  std::size_t fed = 0;
  auto offer_output = [&] {
    std::size_t written = static_cast<std::size_t>(stream.next_out - out.data());
    // avail_out is a 32-bit count, so a larger buffer is offered in slices, measured afresh from
    // next_out before each deflate call.
    stream.avail_out = static_cast<uInt>(std::min<std::size_t>(out.size() - written, UINT32_MAX));
  };
  while (fed < data.size()) {
    // Input is sliced for the same reason: 5000000000 bytes go in as 4294967295 and then
    // 705032705.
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
    // Z_OK means output is still pending, so the loop offers more room and finishes again. Empty
    // input reaches this loop directly and still yields a complete stream.
    if (code != Z_OK) throw PdfError::decompression("FlateDecode encode finish: " + codec_text(stream, code));
  }
  out.resize(static_cast<std::size_t>(stream.next_out - out.data()));
  return out;
}

bool is_whole_zlib_of(ByteView encoded, ByteView decoded) {
  // Two header bytes, at least one of deflate data, four of checksum.
  if (encoded.size() < 7) return false;
  const unsigned cmf = encoded[0], flg = encoded[1];
  // The header needs method 8, a window code of at most 7, a 16-bit value divisible by 31 and no
  // preset dictionary. 0x78 0x9C passes: 30876 is 31 times 996.
  if ((cmf & 0x0F) != Z_DEFLATED || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0 || (flg & 0x20) != 0) return false;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < decoded.size();) {
    // adler32() takes a 32-bit length, so the checksum is carried across pieces of at most 1 GiB.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(decoded.size() - at, 1u << 30));
    adler = adler32(adler, decoded.data() + at, piece);
    at += piece;
  }
  const std::size_t end = encoded.size();
  // The checksum is stored high byte first; for empty decoded data it is 1, stored as 00 00 00 01.
  const uLong stored = (uLong{encoded[end - 4]} << 24) | (uLong{encoded[end - 3]} << 16) |
                       (uLong{encoded[end - 2]} << 8) | uLong{encoded[end - 1]};
  return stored == adler;
}

}  // namespace quira::filters
