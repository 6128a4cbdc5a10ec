#include "render/png.h"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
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
// output grows by doubling from kFirstOutput and is cut to its length by
// finish().
constexpr std::size_t kFirstOutput = 4096;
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
        // Grown only when full: each fresh page of memory costs a fault,
        // and a piece of flat rows deflates to a few hundred bytes.
        if (out.size() == used) out.resize(std::max<std::size_t>(kFirstOutput, out.size() * 2));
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

// The fewest bytes per pixel that hold `n` RGBA bytes exactly: 1 when
// every pixel is opaque grey, 3 when opaque, else 4.
std::uint8_t channels_of(const std::uint8_t* p, std::size_t n) {
  unsigned translucent = 0, coloured = 0;
  for (std::size_t i = 0; i + 3 < n; i += 4) {
    translucent |= p[i + 3] ^ 255u;
    coloured |= (p[i] ^ p[i + 1]) | (p[i + 1] ^ p[i + 2]);
  }
  return translucent ? 4 : coloured ? 3 : 1;
}

// The PNG colour type of that many bytes per pixel: grey, RGB or RGBA.
std::uint8_t colour_type(unsigned channels) { return channels == 1 ? 0 : channels == 3 ? 2 : 6; }

// The image data before compression, `channels` bytes per pixel (for a
// page image the fewest every row allows). A flat row (one colour across, two
// pixels or more) is written with the Sub filter: its first pixel, then
// zeros, which compress in a fraction of the time the repeated pixels
// would. Every other row keeps filter 0 (none); bytes a row does not hold
// are zeros.
struct ImageData {
  std::span<const PngRow> rows;
  unsigned channels;      // 1, 3 or 4
  std::size_t row_bytes;  // pixels per row x channels

  // Row r's bytes held (the rest of the row is zeros), or a flat row's one
  // pixel, in the image's channels: the RGBA bytes themselves for four,
  // else narrowed into `scratch`.
  ByteView held(std::uint32_t r, Bytes& scratch) const {
    const PngRow& row = rows[r];
    const std::uint8_t* rgba = row.flat ? row.colour.data() : row.bytes;
    const std::size_t n = row.flat ? 4 : row.held;
    if (channels == 4) return ByteView(rgba, n);
    // Room for the byte past the last RGB pixel that its four-byte copy writes.
    scratch.resize(n / 4 * channels + 1);
    std::uint8_t* out = scratch.data();
    if (channels == 1)
      for (std::size_t i = 0; i < n; i += 4) *out++ = rgba[i];
    else
      for (std::size_t i = 0; i < n; i += 4, out += 3) std::memcpy(out, rgba + i, 4);
    return ByteView(scratch.data(), n / 4 * channels);
  }
  bool flat(std::uint32_t r) const { return rows[r].flat; }
  // Row r as the compressor sees it: the filter byte, then the row's bytes.
  void append_row(std::uint32_t r, Bytes& out, Bytes& scratch) const {
    const ByteView h = held(r, scratch);
    out.push_back(flat(r) ? kFilterSub : kFilterNone);
    out.insert(out.end(), h.begin(), h.end());
    out.insert(out.end(), flat(r) ? row_bytes - channels : row_bytes - h.size(), 0);
  }
  // The last `n` bytes of the image data before row `first`, copied.
  Bytes before(std::uint32_t first, std::size_t n) const {
    Bytes out, scratch;
    const std::size_t per_row = row_bytes + 1;
    const std::uint32_t back = static_cast<std::uint32_t>(std::min<std::size_t>(first, (n + per_row - 1) / per_row));
    for (std::uint32_t r = first - back; r < first; ++r) append_row(r, out, scratch);
    if (out.size() > n) out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(n));
    return out;
  }

  static constexpr std::uint8_t kFilterNone = 0;
  static constexpr std::uint8_t kFilterSub = 1;
};

struct Piece {
  std::uint32_t first_row = 0, end_row = 0;
  bool flat = false;  // every row flat: written by deflate_flat_piece
  Bytes deflated;
  std::uint32_t adler = 1;
  std::size_t length = 0;
};

// Adler-32 of flat rows, which repeat: one sum per colour, joined per row.
class FlatRowSums {
 public:
  explicit FlatRowSums(const ImageData& data) : row_bytes_(data.row_bytes), channels_(data.channels) {}
  uLong sum(const std::uint8_t* pixel, const Bytes& zeros) {
    std::uint32_t colour = 0;
    std::memcpy(&colour, pixel, channels_);
    if (!known_ || colour != colour_) {
      uLong a = adler32(1, &ImageData::kFilterSub, 1);
      a = adler32(a, pixel, channels_);
      for (std::size_t left = row_bytes_ - channels_; left > 0;) {
        const std::size_t n = std::min(left, zeros.size());
        a = adler32(a, zeros.data(), static_cast<uInt>(n));
        left -= n;
      }
      colour_ = colour, sum_ = a, known_ = true;
    }
    return sum_;
  }

 private:
  std::size_t row_bytes_;
  unsigned channels_;
  bool known_ = false;
  std::uint32_t colour_ = 0;
  uLong sum_ = 1;
};

// The rows go to the compressor straight from the pixels, in pieces of a
// row, so no copy of the image data is made.
void compress_piece(const ImageData& data, Piece& piece, bool last) {
  static const Bytes zeros(kWindow, 0);
  const std::uint8_t none = ImageData::kFilterNone, sub = ImageData::kFilterSub;
  const std::size_t per_row = data.row_bytes + 1;
  piece.length = static_cast<std::size_t>(piece.end_row - piece.first_row) * per_row;
  Deflater z(piece.deflated);
  if (piece.first_row > 0) z.dictionary(data.before(piece.first_row, kWindow));
  FlatRowSums flat_sums(data);
  Bytes scratch;
  uLong adler = 1;
  auto feed = [&](const std::uint8_t* bytes, std::size_t n, bool end, bool sum) {
    if (sum) adler = checksum(adler32, adler, ByteView(bytes, n));
    // A sync flush ends each piece on a byte boundary with an open stream,
    // so the pieces join into one deflate stream.
    z.feed(bytes, n, end ? (last ? Z_FINISH : Z_SYNC_FLUSH) : Z_NO_FLUSH);
  };
  auto feed_zeros = [&](std::size_t missing, bool end_of_piece, bool sum) {
    while (missing > 0) {
      const std::size_t n = std::min(missing, zeros.size());
      missing -= n;
      feed(zeros.data(), n, end_of_piece && missing == 0, sum);
    }
  };
  if (piece.length == 0) feed(&none, 0, true, true);
  for (std::uint32_t r = piece.first_row; r < piece.end_row; ++r) {
    const bool end_of_piece = r + 1 == piece.end_row;
    const ByteView held = data.held(r, scratch);
    if (data.flat(r)) {
      adler = adler32_combine(adler, flat_sums.sum(held.data(), zeros), static_cast<z_off_t>(per_row));
      feed(&sub, 1, false, false);
      feed(held.data(), held.size(), false, false);
      feed_zeros(data.row_bytes - held.size(), end_of_piece, false);
      continue;
    }
    feed(&none, 1, end_of_piece && data.row_bytes == 0, true);
    if (!held.empty()) feed(held.data(), held.size(), end_of_piece && held.size() == data.row_bytes, true);
    feed_zeros(data.row_bytes - held.size(), end_of_piece, true);
  }
  z.finish();
  piece.adler = static_cast<std::uint32_t>(adler);
}

// Deflate bits, least significant first, into a byte buffer; the codes
// are the fixed ones of a deflate block of type 1.
class FixedCodeWriter {
 public:
  explicit FixedCodeWriter(Bytes& out) : out_(out) {}

  void bits(std::uint32_t value, int count) {
    pending_ |= std::uint64_t{value} << filled_;
    for (filled_ += count; filled_ >= 8; filled_ -= 8, pending_ >>= 8)
      out_.push_back(static_cast<std::uint8_t>(pending_));
  }
  void block_start(bool final) {
    bits(final ? 1 : 0, 1);
    bits(1, 2);
  }
  void literal(std::uint8_t b) { b < 144 ? code(0x30u + b, 8) : code(0x190u + b - 144, 9); }
  // A copy of the byte before, `length` (3 to 258) times.
  void repeat_previous(std::size_t length) {
    static constexpr std::uint16_t kBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::uint8_t kExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    int i = 28;
    while (kBase[i] > length) --i;
    symbol(257 + static_cast<unsigned>(i));
    bits(static_cast<std::uint32_t>(length - kBase[i]), kExtra[i]);
    code(0, 5);  // distance 1
  }
  void block_end() { symbol(256); }
  // An empty stored block, as a sync flush writes: the stream stays open
  // and the next piece starts on a byte boundary.
  void sync() {
    bits(0, 3);
    byte_align();
    out_.insert(out_.end(), {0x00, 0x00, 0xFF, 0xFF});
  }
  void byte_align() {
    if (filled_ > 0) bits(0, 8 - filled_);
  }

 private:
  // Huffman codes go most significant bit first.
  void code(std::uint32_t value, int length) {
    std::uint32_t reversed = 0;
    for (int k = 0; k < length; ++k) reversed |= ((value >> k) & 1u) << (length - 1 - k);
    bits(reversed, length);
  }
  void symbol(unsigned s) { s < 280 ? code(s - 256, 7) : code(0xC0 + s - 280, 8); }

  Bytes& out_;
  std::uint64_t pending_ = 0;
  int filled_ = 0;
};

// A piece of flat rows, deflated without zlib: per row its filter byte
// and pixel as literals, then a zero and copies of it. A page of blank
// paper is thus a few hundred bytes made in one pass over the row starts.
void deflate_flat_piece(const ImageData& data, Piece& piece, bool last) {
  static const Bytes zeros(kWindow, 0);
  const std::size_t per_row = data.row_bytes + 1;
  piece.length = static_cast<std::size_t>(piece.end_row - piece.first_row) * per_row;
  FixedCodeWriter out(piece.deflated);
  FlatRowSums flat_sums(data);
  Bytes scratch;
  uLong adler = 1;
  out.block_start(last);
  for (std::uint32_t r = piece.first_row; r < piece.end_row; ++r) {
    const std::uint8_t* pixel = data.held(r, scratch).data();
    adler = adler32_combine(adler, flat_sums.sum(pixel, zeros), static_cast<z_off_t>(per_row));
    out.literal(ImageData::kFilterSub);
    for (unsigned k = 0; k < data.channels; ++k) out.literal(pixel[k]);
    out.literal(0);
    std::size_t left = data.row_bytes - data.channels - 1;
    for (; left >= 3; left -= std::min<std::size_t>(left, 258)) out.repeat_previous(std::min<std::size_t>(left, 258));
    for (; left > 0; --left) out.literal(0);
  }
  out.block_end();
  if (last)
    out.byte_align();
  else
    out.sync();
  piece.adler = static_cast<std::uint32_t>(adler);
}

// Flat rows from this many on in a row make a piece of their own,
// written by deflate_flat_piece; fewer stay with the rows around them.
constexpr std::uint32_t kMinFlatRun = 32;

// Pieces of about kPieceBytes each, cut where a long run of flat rows
// (blank paper, most often) begins and ends.
std::vector<Piece> cut_pieces(const ImageData& data, std::uint32_t height) {
  const std::size_t per_row = data.row_bytes + 1;
  const auto rows_per_piece =
      static_cast<std::uint32_t>(std::clamp<std::size_t>(kPieceBytes / per_row, 1, std::max<std::uint32_t>(height, 1)));
  std::vector<Piece> pieces;
  auto add = [&](std::uint32_t first, std::uint32_t end, bool flat) {
    for (std::uint32_t r = first; r < end; r += std::min(rows_per_piece, end - r))
      pieces.push_back({r, std::min(end, r + rows_per_piece), flat, {}, 1, 0});
  };
  std::uint32_t mixed_from = 0;
  for (std::uint32_t r = 0; r < height;) {
    std::uint32_t end = r;
    while (end < height && data.flat(end)) ++end;
    if (end - r >= kMinFlatRun) {
      add(mixed_from, r, false);
      add(r, end, true);
      mixed_from = end;
    }
    r = std::max(end, r + 1);
  }
  add(mixed_from, height, false);
  if (pieces.empty()) pieces.push_back({});
  return pieces;
}

// One zlib stream of the whole image data, its pieces compressed at once
// on several threads; the bytes do not depend on the number of threads.
Bytes compress_image_data(const ImageData& data, std::uint32_t height) {
  std::vector<Piece> pieces = cut_pieces(data, height);
  for_each_index(pieces.size(), std::min(render_threads(), kMaxDeflateThreads),
                 [&](std::size_t i) {
                   const bool last = i + 1 == pieces.size();
                   pieces[i].flat ? deflate_flat_piece(data, pieces[i], last) : compress_piece(data, pieces[i], last);
                 });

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

PngRow png_row(const std::uint8_t* bytes, std::size_t held, std::size_t row_bytes) {
  if (row_bytes >= 8 && held == row_bytes && std::memcmp(bytes, bytes + 4, row_bytes - 4) == 0)
    return png_flat_row({bytes[0], bytes[1], bytes[2], bytes[3]});
  PngRow row;
  row.bytes = bytes;
  row.held = held;
  // The zeros past a short row are transparent.
  row.channels = held == row_bytes ? channels_of(bytes, held) : 4;
  return row;
}

PngRow png_flat_row(const std::array<std::uint8_t, 4>& colour) {
  PngRow row;
  row.flat = true;
  row.colour = colour;
  row.channels = channels_of(colour.data(), 4);
  return row;
}

namespace {

std::vector<PngRow> rows_of(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
  std::vector<PngRow> rows(height);
  for (std::uint32_t r = 0; r < height; ++r) {
    const std::size_t start = static_cast<std::size_t>(r) * row_bytes;
    if (start < pixels.size())
      rows[r] = png_row(pixels.data() + start, std::min(row_bytes, pixels.size() - start), row_bytes);
  }
  return rows;
}

Bytes encode(std::uint32_t width, std::span<const PngRow> rows, unsigned channels) {
  Bytes out(kSignature, kSignature + 8);
  const auto height = static_cast<std::uint32_t>(rows.size());
  Bytes ihdr;
  put_u32(ihdr, width);
  put_u32(ihdr, height);
  ihdr.insert(ihdr.end(), {8, colour_type(channels), 0, 0, 0});
  write_png_chunk(out, "IHDR", ihdr);

  const Bytes idat =
      compress_image_data(ImageData{rows, channels, static_cast<std::size_t>(width) * channels}, height);
  out.reserve(out.size() + idat.size() + 24);
  write_png_chunk(out, "IDAT", idat);
  write_png_chunk(out, "IEND", {});
  return out;
}

}  // namespace

Bytes encode_png(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  return encode(width, rows_of(width, height, pixels), 4);
}

Bytes encode_page_png(std::uint32_t width, std::uint32_t height, ByteView pixels) {
  return encode_png_rows(width, rows_of(width, height, pixels));
}

Bytes encode_png_rows(std::uint32_t width, std::span<const PngRow> rows) {
  unsigned channels = rows.empty() ? 4 : 1;
  for (const PngRow& row : rows) channels = std::max<unsigned>(channels, row.channels);
  return encode(width, rows, channels);
}

}  // namespace quira::renderer
