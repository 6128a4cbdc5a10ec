#include "render/png.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>

#include "pdf/error.h"

namespace quira::renderer {

namespace {

void put_u32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 24));
  out.push_back(static_cast<std::uint8_t>(v >> 16));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}

constexpr std::uint8_t kSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};

// zlib counts input in uInt; feed it no more than this per call.
constexpr std::size_t kMaxDeflateChunk = 1u << 30;

[[noreturn]] void fail(const z_stream& zs, int code) {
  std::string text = zs.msg ? zs.msg : zError(code);
  throw PdfError::other("PNG compression failed: " + text);
}

struct Deflater {
  z_stream zs{};
  bool open = false;
  Bytes& out;

  explicit Deflater(Bytes& o) : out(o) {
    int rc = deflateInit(&zs, 6);
    if (rc != Z_OK) fail(zs, rc);
    open = true;
  }
  ~Deflater() {
    if (open) deflateEnd(&zs);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void feed(const std::uint8_t* data, std::size_t size, int flush) {
    do {
      std::size_t part = std::min(size, kMaxDeflateChunk);
      zs.next_in = const_cast<Bytef*>(data);
      zs.avail_in = static_cast<uInt>(part);
      data += part;
      size -= part;
      int mode = size == 0 ? flush : Z_NO_FLUSH;
      int rc;
      do {
        if (out.capacity() - out.size() < 16384) out.reserve(out.size() * 2 + 65536);
        std::size_t room = std::min<std::size_t>(out.capacity() - out.size(), UINT_MAX);
        std::size_t before = out.size();
        out.resize(before + room);
        zs.next_out = out.data() + before;
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, mode);
        out.resize(before + (room - zs.avail_out));
        if (rc == Z_STREAM_ERROR) fail(zs, rc);
      } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    } while (size > 0);
  }
};

}  // namespace

std::uint32_t crc32::update(std::uint32_t crc, ByteView data) {
  std::uint32_t c = ~crc;
  for (std::uint8_t b : data) c = TABLE[(c ^ b) & 0xFF] ^ (c >> 8);
  return ~c;
}

void write_png_chunk(Bytes& out, const char (&type)[5], ByteView data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  ByteView type_bytes = as_bytes(std::string_view(type, 4));
  out.insert(out.end(), type_bytes.begin(), type_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, crc32::update(crc32::update(0, type_bytes), data));
}

Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  Bytes out(kSignature, kSignature + 8);

  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  write_png_chunk(out, "IHDR", ihdr);

  // The filtered image data is streamed into deflate row by row, so a page
  // image never exists twice in memory.
  Bytes idat;
  {
    Deflater z(idat);
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    Bytes zero_row;
    const std::uint8_t filter = 0;
    for (std::uint32_t r = 0; r < height; ++r) {
      z.feed(&filter, 1, Z_NO_FLUSH);
      std::size_t start = static_cast<std::size_t>(r) * row_bytes;
      std::size_t have = start < pixels.size() ? std::min(row_bytes, pixels.size() - start) : 0;
      if (have > 0) z.feed(pixels.data() + start, have, Z_NO_FLUSH);
      if (have < row_bytes) {
        if (zero_row.empty()) zero_row.assign(row_bytes, 0);
        z.feed(zero_row.data(), row_bytes - have, Z_NO_FLUSH);
      }
    }
    z.feed(nullptr, 0, Z_FINISH);
  }
  write_png_chunk(out, "IDAT", idat);
  write_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace quira::renderer
