#include "render/png.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "pdf/error.h"
#include "render/parallel.h"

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
// Image data compressed as one piece of the stream: large enough that the
// sync-flush marks between pieces cost nothing in size, small enough that a
// page splits into pieces for every core.
constexpr std::size_t kPieceBytes = 512 * 1024;
// Threads compressing pieces of one image at once.
constexpr unsigned kMaxDeflateThreads = 8;
// deflate's window: each piece starts with the data before it as dictionary,
// so pieces compress as well as one stream would.
constexpr std::size_t kWindow = 32 * 1024;

// Continues zlib's crc32 or adler32 over data of any length.
uLong checksum(uLong (*update)(uLong, const Bytef*, uInt), uLong running, ByteView data) {
  for (std::size_t at = 0; at < data.size(); at += kMaxDeflateChunk)
    running = update(running, data.data() + at, static_cast<uInt>(std::min(kMaxDeflateChunk, data.size() - at)));
  return running;
}

[[noreturn]] void fail(const z_stream& zs, int code) {
  std::string text = zs.msg ? zs.msg : zError(code);
  throw PdfError::other("PNG compression failed: " + text);
}

// Page images are mostly paper: level 3 compresses them more than twice as
// fast as level 6, for files about a fifth larger.
constexpr int kLevel = 3;
// The zlib header of a 32 KiB window at that level ("fast" in its flags).
constexpr std::uint8_t kZlibHeader[2] = {0x78, 0x5E};

// Raw deflate (no zlib header or trailer) of one piece at kLevel. The
// output grows by doubling and is cut to its length by finish().
struct Deflater {
  z_stream zs{};
  bool open = false;
  Bytes& out;
  std::size_t used = 0;

  explicit Deflater(Bytes& o) : out(o) {
    int rc = deflateInit2(&zs, kLevel, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    if (rc != Z_OK) fail(zs, rc);
    open = true;
  }
  ~Deflater() {
    if (open) deflateEnd(&zs);
  }
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;

  void dictionary(ByteView d) {
    if (d.empty()) return;
    int rc = deflateSetDictionary(&zs, d.data(), static_cast<uInt>(d.size()));
    if (rc != Z_OK) fail(zs, rc);
  }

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
        if (out.size() - used < 16384) out.resize(out.size() * 2 + 65536);
        const std::size_t room = std::min<std::size_t>(out.size() - used, UINT_MAX);
        zs.next_out = out.data() + used;
        zs.avail_out = static_cast<uInt>(room);
        rc = deflate(&zs, mode);
        used += room - zs.avail_out;
        if (rc == Z_STREAM_ERROR) fail(zs, rc);
      } while (zs.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
    } while (size > 0);
  }

  void finish() { out.resize(used); }
};

// The image data before compression: per row a filter byte 0, then the
// row's pixels, or zeros past the buffer's end.
struct ImageData {
  ByteView pixels;
  std::size_t row_bytes;  // pixels per row x 4

  // Row r's pixel bytes held by the buffer (the rest of the row is zeros).
  ByteView held(std::uint32_t r) const {
    const std::size_t start = static_cast<std::size_t>(r) * row_bytes;
    if (start >= pixels.size()) return {};
    return pixels.subspan(start, std::min(row_bytes, pixels.size() - start));
  }
  // The last `n` bytes of the image data before row `first`, copied.
  Bytes before(std::uint32_t first, std::size_t n) const {
    Bytes out;
    const std::size_t per_row = row_bytes + 1;
    const std::uint32_t back = static_cast<std::uint32_t>(std::min<std::size_t>(first, (n + per_row - 1) / per_row));
    for (std::uint32_t r = first - back; r < first; ++r) {
      out.push_back(0);
      const ByteView h = held(r);
      out.insert(out.end(), h.begin(), h.end());
      out.insert(out.end(), row_bytes - h.size(), 0);
    }
    if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
    return out;
  }
};

struct Piece {
  std::uint32_t first_row = 0, end_row = 0;
  Bytes deflated;
  std::uint32_t adler = 1;
  std::size_t length = 0;
};

// The rows go to the compressor straight from the pixels, in pieces of a
// row, so no copy of the image data is made.
void compress_piece(const ImageData& data, Piece& piece, bool last) {
  static const Bytes zeros(kWindow, 0);
  const std::uint8_t filter = 0;
  const std::size_t per_row = data.row_bytes + 1;
  piece.length = static_cast<std::size_t>(piece.end_row - piece.first_row) * per_row;
  Deflater z(piece.deflated);
  if (piece.first_row > 0) z.dictionary(data.before(piece.first_row, kWindow));
  uLong adler = 1;
  auto feed = [&](const std::uint8_t* bytes, std::size_t n, bool end) {
    adler = checksum(adler32, adler, ByteView(bytes, n));
    // A sync flush ends each piece on a byte boundary with an open stream,
    // so the pieces join into one deflate stream.
    z.feed(bytes, n, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
  };
  if (piece.length == 0) feed(&filter, 0, true);
  for (std::uint32_t r = piece.first_row; r < piece.end_row; ++r) {
    const bool end_of_piece = r + 1 == piece.end_row;
    const ByteView held = data.held(r);
    std::size_t missing = data.row_bytes - held.size();
    feed(&filter, 1, end_of_piece && data.row_bytes == 0);
    if (!held.empty()) feed(held.data(), held.size(), end_of_piece && missing == 0);
    while (missing > 0) {
      const std::size_t n = std::min(missing, zeros.size());
      missing -= n;
      feed(zeros.data(), n, end_of_piece && missing == 0);
    }
  }
  z.finish();
  piece.adler = static_cast<std::uint32_t>(adler);
}

// One zlib stream of the whole image data, its pieces compressed at once
// on several threads; the bytes do not depend on the number of threads.
Bytes compress_image_data(const ImageData& data, std::uint32_t height) {
  const std::size_t per_row = data.row_bytes + 1;
  const std::uint32_t rows_per_piece =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kPieceBytes / per_row, 1, std::max<std::uint32_t>(height, 1)));
  std::vector<Piece> pieces;
  for (std::uint32_t r = 0; r < height; r += rows_per_piece)
    pieces.push_back({r, static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r} + rows_per_piece, height)), {}, 1, 0});
  if (pieces.empty()) pieces.push_back({});

  for_each_index(pieces.size(), std::min(render_threads(), kMaxDeflateThreads),
                 [&](std::size_t i) { compress_piece(data, pieces[i], i + 1 == pieces.size()); });

  Bytes out(kZlibHeader, kZlibHeader + 2);
  std::size_t total = 2 + 4;
  for (const Piece& p : pieces) total += p.deflated.size();
  out.reserve(total);
  std::uint32_t adler = 1;
  for (const Piece& p : pieces) {
    out.insert(out.end(), p.deflated.begin(), p.deflated.end());
    adler = static_cast<std::uint32_t>(adler32_combine(adler, p.adler, static_cast<z_off_t>(p.length)));
  }
  put_u32(out, adler);
  return out;
}

}  // namespace

void write_png_chunk(Bytes& out, const char (&type)[5], ByteView data) {
  put_u32(out, static_cast<std::uint32_t>(data.size()));
  ByteView type_bytes = as_bytes(std::string_view(type, 4));
  out.insert(out.end(), type_bytes.begin(), type_bytes.end());
  out.insert(out.end(), data.begin(), data.end());
  put_u32(out, static_cast<std::uint32_t>(checksum(crc32, checksum(crc32, 0, type_bytes), data)));
}

Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  Bytes out(kSignature, kSignature + 8);

  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, 6, 0, 0, 0});
  write_png_chunk(out, "IHDR", ihdr);

  const Bytes idat = compress_image_data(ImageData{pixels, static_cast<std::size_t>(width) * 4}, height);
  out.reserve(out.size() + idat.size() + 24);
  write_png_chunk(out, "IDAT", idat);
  write_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace quira::renderer
