/*
 * Decodes CCITT fax data into a packed image of one bit per pixel. ccitt_decode_rows finds the row
 * boundaries, lets RowDecoder turn the bits of each row into a list of columns where the colour
 * changes, and passes that list to a callback. decode_ccitt supplies the callback, paints the runs
 * into a plane of one byte per pixel, then inverts, rescales and packs it as needed. Each decoded
 * row becomes the reference for the next, so rows must be decoded in order, and the first damaged
 * row ends decoding.
 */
#include "images/codec_ccitt.h"

#include <algorithm>
#include <array>
#include <vector>

#include "images/image_decoded.h"
#include "images/image_resample.h"

namespace quira::image_decode {
namespace {

struct Code {
  const char* bits;
  std::int32_t run;
};

// Codes below 64 end a run; multiples of 64 are make-up codes that another code must follow.
// read_run relies on that split.
constexpr Code kWhiteCodes[] = {
    {"00110101", 0},    {"000111", 1},      {"0111", 2},        {"1000", 3},        {"1011", 4},
    {"1100", 5},        {"1110", 6},        {"1111", 7},        {"10011", 8},       {"10100", 9},
    {"00111", 10},      {"01000", 11},      {"001000", 12},     {"000011", 13},     {"110100", 14},
    {"110101", 15},     {"101010", 16},     {"101011", 17},     {"0100111", 18},    {"0001100", 19},
    {"0001000", 20},    {"0010111", 21},    {"0000011", 22},    {"0000100", 23},    {"0101000", 24},
    {"0101011", 25},    {"0010011", 26},    {"0100100", 27},    {"0011000", 28},    {"00000010", 29},
    {"00000011", 30},   {"00011010", 31},   {"00011011", 32},   {"00010010", 33},   {"00010011", 34},
    {"00010100", 35},   {"00010101", 36},   {"00010110", 37},   {"00010111", 38},   {"00101000", 39},
    {"00101001", 40},   {"00101010", 41},   {"00101011", 42},   {"00101100", 43},   {"00101101", 44},
    {"00000100", 45},   {"00000101", 46},   {"00001010", 47},   {"00001011", 48},   {"01010010", 49},
    {"01010011", 50},   {"01010100", 51},   {"01010101", 52},   {"00100100", 53},   {"00100101", 54},
    {"01011000", 55},   {"01011001", 56},   {"01011010", 57},   {"01011011", 58},   {"01001010", 59},
    {"01001011", 60},   {"00110010", 61},   {"00110011", 62},   {"00110100", 63},   {"11011", 64},
    {"10010", 128},     {"010111", 192},    {"0110111", 256},   {"00110110", 320},  {"00110111", 384},
    {"01100100", 448},  {"01100101", 512},  {"01101000", 576},  {"01100111", 640},  {"011001100", 704},
    {"011001101", 768}, {"011010010", 832}, {"011010011", 896}, {"011010100", 960}, {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280}, {"011011010", 1344},
    {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536}, {"010011010", 1600}, {"011000", 1664},
    {"010011011", 1728},
};

constexpr Code kBlackCodes[] = {
    {"0000110111", 0},     {"010", 1},            {"11", 2},             {"10", 3},
    {"011", 4},            {"0011", 5},           {"0010", 6},           {"00011", 7},
    {"000101", 8},         {"000100", 9},         {"0000100", 10},       {"0000101", 11},
    {"0000111", 12},       {"00000100", 13},      {"00000111", 14},      {"000011000", 15},
    {"0000010111", 16},    {"0000011000", 17},    {"0000001000", 18},    {"00001100111", 19},
    {"00001101000", 20},   {"00001101100", 21},   {"00000110111", 22},   {"00000101000", 23},
    {"00000010111", 24},   {"00000011000", 25},   {"000011001010", 26},  {"000011001011", 27},
    {"000011001100", 28},  {"000011001101", 29},  {"000001101000", 30},  {"000001101001", 31},
    {"000001101010", 32},  {"000001101011", 33},  {"000011010010", 34},  {"000011010011", 35},
    {"000011010100", 36},  {"000011010101", 37},  {"000011010110", 38},  {"000011010111", 39},
    {"000001101100", 40},  {"000001101101", 41},  {"000011011010", 42},  {"000011011011", 43},
    {"000001010100", 44},  {"000001010101", 45},  {"000001010110", 46},  {"000001010111", 47},
    {"000001100100", 48},  {"000001100101", 49},  {"000001010010", 50},  {"000001010011", 51},
    {"000000100100", 52},  {"000000110111", 53},  {"000000111000", 54},  {"000000100111", 55},
    {"000000101000", 56},  {"000001011000", 57},  {"000001011001", 58},  {"000000101011", 59},
    {"000000101100", 60},  {"000001011010", 61},  {"000001100110", 62},  {"000001100111", 63},
    {"0000001111", 64},    {"000011001000", 128}, {"000011001001", 192}, {"000001011011", 256},
    {"000000110011", 320}, {"000000110100", 384}, {"000000110101", 448}, {"0000001101100", 512},
    {"0000001101101", 576}, {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960}, {"0000001110100", 1024},
    {"0000001110101", 1088}, {"0000001110110", 1152}, {"0000001110111", 1216}, {"0000001010010", 1280},
    {"0000001010011", 1344}, {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Make-up codes of both colours.
constexpr Code kExtendedCodes[] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},  {"000000010010", 1984},
    {"000000010011", 2048}, {"000000010100", 2112}, {"000000010101", 2176}, {"000000010110", 2240},
    {"000000010111", 2304}, {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

// The order matters: decode_2d indexes kOffset with these values, and they are stored as
// Entry::run, where -1 is kept for no code.
enum Mode : std::int8_t { kPass, kHorizontal, kV0, kVR1, kVR2, kVR3, kVL1, kVL2, kVL3, kExtension };
constexpr struct {
  const char* bits;
  Mode mode;
} kModeCodes[] = {
    {"1", kV0},        {"011", kVR1},    {"000011", kVR2},  {"0000011", kVR3},     {"010", kVL1},
    {"000010", kVL2},  {"0000010", kVL3}, {"001", kHorizontal}, {"0001", kPass}, {"0000001", kExtension},
};

constexpr int kRunBits = 13;  // longest run code
constexpr int kModeBits = 7;  // longest mode code

// A lookup slot: run holds a run length or a Mode, and length the number of bits to consume. Slots
// that fill never reaches keep -1, which the readers treat as damage.
struct Entry {
  std::int16_t run = -1;  // -1: no code
  std::uint8_t length = 0;
};

// Writes value to each slot whose leading bits equal the code, so one lookup of N bits also finds
// shorter codes. Black run 2 is "11": with N = 13 the shift is 11 and slots 6144 to 8191 are
// filled. No code may be longer than N, or the shift would wrap.
template <std::size_t N>
void fill(std::array<Entry, std::size_t{1} << N>& table, const char* bits, std::int16_t value) {
  std::uint32_t code = 0, length = 0;
  for (const char* p = bits; *p; ++p, ++length) code = (code << 1) | (*p == '1');
  const std::uint32_t shift = N - length;
  for (std::uint32_t i = 0; i < (1u << shift); ++i) table[(code << shift) | i] = {value, static_cast<std::uint8_t>(length)};
}

struct Tables {
  std::array<Entry, 1 << kRunBits> white{}, black{};
  std::array<Entry, 1 << kModeBits> mode{};
  Tables() {
    for (const Code& c : kWhiteCodes) fill<kRunBits>(white, c.bits, static_cast<std::int16_t>(c.run));
    for (const Code& c : kBlackCodes) fill<kRunBits>(black, c.bits, static_cast<std::int16_t>(c.run));
    for (const Code& c : kExtendedCodes) {
      fill<kRunBits>(white, c.bits, static_cast<std::int16_t>(c.run));
      fill<kRunBits>(black, c.bits, static_cast<std::int16_t>(c.run));
    }
    for (const auto& m : kModeCodes) fill<kModeBits>(mode, m.bits, m.mode);
  }
};

const Tables& tables() {
  static const Tables t;
  return t;
}

// Most significant bit first; reads past the end as 0 bits and says so.
class BitReader {
 public:
  explicit BitReader(ByteView data) : data_(data) {}
  // Does not advance. The zero padding lets the last code be looked up with a full 13-bit window
  // when fewer bits remain; callers use at_end to tell whether data is left.
  std::uint32_t peek(int n) const {
    std::uint32_t v = 0;
    std::uint64_t pos = pos_;
    for (int i = 0; i < n; ++i, ++pos) {
      std::uint64_t byte = pos / 8;
      std::uint32_t bit = byte < data_.size() ? (data_[byte] >> (7 - pos % 8)) & 1 : 0;
      v = (v << 1) | bit;
    }
    return v;
  }
  void skip(int n) { pos_ += static_cast<std::uint64_t>(n); }
  bool at_end() const { return pos_ >= std::uint64_t{data_.size()} * 8; }
  void align() { pos_ = (pos_ + 7) / 8 * 8; }
  // An end-of-line code, possibly after fill zeros: consumes it.
  bool take_eol() {
    // Eleven or more zeros and a 1 form the code. Fewer zeros belong to the row's own data, so the
    // position is restored; if the data runs out, it stays at the end and the row loop stops.
    std::uint64_t start = pos_, zeros = 0;
    while (!at_end() && peek(1) == 0) {
      ++pos_;
      ++zeros;
    }
    if (at_end()) return false;  // only zeros left: nothing more to decode
    if (zeros >= 11) {
      ++pos_;
      return true;
    }
    pos_ = start;
    return false;
  }

 private:
  ByteView data_;
  std::uint64_t pos_ = 0;
};

// One run of the colour: make-up codes then a terminating code; -1 on error.
std::int64_t read_run(BitReader& in, bool black) {
  const auto& table = black ? tables().black : tables().white;
  std::int64_t total = 0;
  for (;;) {
    if (in.at_end()) return -1;
    const Entry& e = table[in.peek(kRunBits)];
    if (e.run < 0) return -1;
    in.skip(e.length);
    total += e.run;
    // A white run of 200 arrives as make-up 192 and then 8; only a code below 64 ends the loop.
    if (e.run < 64) return total;
  }
}

// Rows are lists of change positions, starting from white: entries with an even index turn black,
// odd ones turn white. {3, 5, 8} in 8 columns is white 0-2, black 3-4, white 5-7.
class RowDecoder {
 public:
  RowDecoder(std::uint32_t columns) : columns_(columns) {
    reference_ = {columns, columns};  // the imaginary white row above the first
  }

  // Changes of a one-dimensionally coded row.
  bool decode_1d(BitReader& in) {
    current_.clear();
    std::uint32_t a0 = 0;
    bool black = false;
    while (a0 < columns_) {
      std::int64_t run = read_run(in, black);
      if (run < 0) return false;
      // Runs past the right edge are cut there. A row that begins black has a white run of 0
      // first, so its first change is 0.
      a0 = static_cast<std::uint32_t>(std::min<std::int64_t>(columns_, a0 + run));
      current_.push_back(a0);
      black = !black;
    }
    return true;
  }

  // Changes of a two-dimensionally coded row against the reference row.
  bool decode_2d(BitReader& in) {
    current_.clear();
    // -1 lies before the row, so a reference change at column 0 still counts as right of a0.
    std::int64_t a0 = -1;
    bool black = false;
    std::size_t bi = 0;
    const auto& modes = tables().mode;
    while (a0 < static_cast<std::int64_t>(columns_)) {
      // b1: first change of the reference row right of a0 towards the
      // colour opposite a0's; b2 the change after it.
      while (bi > 0 && reference_[bi - 1] > a0) --bi;
      while (bi + 2 < reference_.size() && reference_[bi] <= a0) ++bi;
      // Parity picks the colour: while white, b1 must be an even entry, while black an odd one.
      if ((bi & 1) != (black ? 1u : 0u)) ++bi;
      const std::int64_t b1 = reference_[std::min(bi, reference_.size() - 1)];
      const std::int64_t b2 = reference_[std::min(bi + 1, reference_.size() - 1)];
      if (in.at_end()) return false;
      const Entry& e = modes[in.peek(kModeBits)];
      if (e.run < 0) return false;
      in.skip(e.length);
      const std::int64_t start = std::max<std::int64_t>(a0, 0);
      switch (static_cast<Mode>(e.run)) {
        // A pass skips over a reference run without recording a change, so the colour goes on.
        case kPass: a0 = b2; break;
        // One run in the current colour and one in the opposite leave the colour as it was.
        case kHorizontal: {
          std::int64_t r1 = read_run(in, black);
          if (r1 < 0) return false;
          std::int64_t r2 = read_run(in, !black);
          if (r2 < 0) return false;
          std::int64_t a1 = std::min<std::int64_t>(columns_, start + r1);
          std::int64_t a2 = std::min<std::int64_t>(columns_, a1 + r2);
          current_.push_back(static_cast<std::uint32_t>(a1));
          current_.push_back(static_cast<std::uint32_t>(a2));
          a0 = a2;
          break;
        }
        case kExtension: return false;
        default: {
          static constexpr int kOffset[] = {0, 0, 0, 1, 2, 3, -1, -2, -3};
          // b1 = 10 with kVL2 gives 8. The clamp keeps the change between the current position and
          // the row's end.
          std::int64_t a1 = std::clamp<std::int64_t>(b1 + kOffset[e.run], start, columns_);
          // A change left of the previous one is damage; keep the row sane.
          if (!current_.empty() && a1 < current_.back()) a1 = current_.back();
          current_.push_back(static_cast<std::uint32_t>(a1));
          a0 = a1;
          black = !black;
          break;
        }
      }
      // Positions never pass the row; a pass beyond it ends the row.
      if (a0 > static_cast<std::int64_t>(columns_)) a0 = columns_;
    }
    return true;
  }

  // The decoded row becomes the reference of the next one.
  void commit() {
    // The reference is a copy, so the next decode can clear current_ and still read it. The two
    // entries added at the end make b1 and b2 fall on the row's end when no real change is left.
    reference_ = current_;
    reference_.push_back(columns_);
    reference_.push_back(columns_);
  }
  std::span<const std::uint32_t> changes() const { return current_; }

 private:
  std::uint32_t columns_;
  std::vector<std::uint32_t> reference_;
  std::vector<std::uint32_t> current_;
};

}  // namespace

// k selects the coding: below 0 all rows are two-dimensional, at 0 all are one-dimensional, and
// above 0 a tag bit before each row decides, 1 for one-dimensional. A damaged row is not reported,
// but the rows before it have already gone to the callback.
void ccitt_decode_rows(ByteView bytes, std::int64_t k, bool byte_align, std::uint32_t columns,
                       std::uint32_t rows, const std::function<void(std::span<const std::uint32_t>)>& row) {
  if (columns == 0 || columns > kMaxCcittColumns) return;
  BitReader in(bytes);
  RowDecoder decoder(columns);
  for (std::uint32_t r = 0; r < rows; ++r) {
    bool two_d = k < 0;
    if (k < 0) {
      if (byte_align) in.align();
      // End of block: two end-of-line codes.
      if (in.peek(12) == 1) return;
    } else {
      const bool eol = in.take_eol();
      if (!eol && byte_align) in.align();
      // Further end-of-line codes straight after one: the return to control.
      if (eol && in.peek(12) == 1) return;
      if (k > 0) {
        two_d = in.peek(1) == 0;
        in.skip(1);
      }
    }
    if (in.at_end()) return;
    bool ok = two_d ? decoder.decode_2d(in) : decoder.decode_1d(in);
    if (!ok) return;
    row(decoder.changes());
    decoder.commit();
  }
}

// The coded size comes from params and falls back to the image size; where they differ the plane
// is rescaled. In the result a 1 bit is white unless black_is_1 inverts it.
Bytes decode_ccitt(ByteView bytes, const CcittParams& params, std::uint32_t width, std::uint32_t height) {
  const std::uint32_t columns = params.columns.value_or(width);
  std::uint32_t rows = params.rows.value_or(height);
  // The plane is bounded like any image; rows past the limit stay uncoded.
  if (columns > 0) rows = static_cast<std::uint32_t>(std::min<std::uint64_t>(rows, kMaxImagePixels / columns));
  // Starts white, so rows that are never decoded stay white.
  Bytes plane(std::uint64_t{columns} * rows, 0xFF);
  std::uint32_t r = 0;
  // Paints up to each change, then flips the colour. What follows the last change is filled in the
  // current colour, which is needed when a pass mode ended the row.
  auto writer = [&](std::span<const std::uint32_t> changes) {
    if (r >= rows) return;
    std::uint8_t* line = plane.data() + std::uint64_t{r} * columns;
    bool black = false;
    std::uint32_t p = 0;
    for (std::uint32_t t : changes) {
      std::uint32_t e = std::min(t, columns);
      if (p < e) std::fill(line + p, line + e, black ? 0x00 : 0xFF);
      black = !black;
      p = std::max(p, e);
    }
    if (p < columns) std::fill(line + p, line + columns, black ? 0x00 : 0xFF);
    ++r;
  };
  ccitt_decode_rows(bytes, params.k, params.encoded_byte_align, columns, rows, writer);
  // Packing sets a bit for bright pixels, so inverting the plane here is what makes black come out
  // as 1.
  if (params.black_is_1)
    for (auto& v : plane) v = static_cast<std::uint8_t>(~v);
  if (columns != width || rows != height) plane = resample_nearest(plane, columns, rows, width, height);

  // Rounds up to whole bytes: a width of 10 gives 2 bytes, and the 6 spare bits stay 0.
  const std::uint64_t stride = (std::uint64_t{width} + 7) / 8;
  Bytes out(stride * height, 0);
  for (std::uint64_t y = 0; y < height; ++y) {
    const std::uint8_t* src = plane.data() + y * width;
    std::uint8_t* dst = out.data() + y * stride;
    // A row wholly inside the plane needs no bounds test per pixel; otherwise the index is checked
    // before src[x] is read.
    const bool complete = (y + 1) * width <= plane.size();
    for (std::uint64_t x = 0; x < width; ++x) {
      bool white = complete ? src[x] >= 128 : (y * width + x >= plane.size() || src[x] >= 128);
      // The leftmost pixel is the highest bit: x = 10 sets 0x20 in byte 1.
      if (white) dst[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
    }
  }
  return out;
}

}  // namespace quira::image_decode
