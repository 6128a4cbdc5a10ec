#include "content/image_file.h"

#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <png.h>

#include "pdf/diag.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira::images {

namespace {

constexpr std::uint8_t kPngSignature[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
constexpr char kTruncatedInput[] = "Read past the end of the file";

std::uint32_t be32(ByteView b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
         static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}
std::uint16_t be16(ByteView b, std::size_t at) { return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]); }

struct PngHeader {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint8_t color_type = 0;
};

// The IHDR fields, by a walk over the chunks that stops at the end of the
// input or at IEND; the last IHDR wins. Reports the format errors that
// must not depend on the decoder's wording.
PngHeader scan_png_header(ByteView bytes) {
  if (bytes.size() < 8 || std::memcmp(bytes.data(), kPngSignature, 8) != 0)
    throw PdfError::parse(0, "Not a valid PNG file");
  if (bytes.size() < 16) throw PdfError::parse(0, "Invalid PNG dimensions");
  PngHeader header;
  for (std::size_t at = 8; at + 8 <= bytes.size();) {
    const std::uint64_t length = be32(bytes, at);
    const std::string_view type(reinterpret_cast<const char*>(bytes.data() + at + 4), 4);
    if (at + 8 + length > bytes.size()) break;
    if (type == "IHDR" && length >= 13) {
      header.width = be32(bytes, at + 8);
      header.height = be32(bytes, at + 12);
      header.color_type = bytes[at + 17];
    }
    if (type == "IEND") break;
    at += 12 + length;  // a CRC cut off by the end simply ends the walk
  }
  if (header.width == 0 || header.height == 0) throw PdfError::parse(0, "Invalid PNG dimensions");
  switch (header.color_type) {
    case 0: case 2: case 3: case 4: case 6: break;
    default: throw PdfError::parse(0, fmt::format("Unsupported PNG color type: {}", header.color_type));
  }
  const std::uint64_t pixels = static_cast<std::uint64_t>(header.width) * header.height;
  if (pixels > kMaxPngPixels) {
    throw PdfError::parse(0, fmt::format("PNG image of {} x {} pixels is above the limit of {} pixels", header.width,
                                         header.height, kMaxPngPixels));
  }
  return header;
}

// libpng reports failures by longjmp; these structures and the two
// functions holding setjmp keep every C++ object outside the jumped-over
// frames.
struct PngSession {
  ByteView input;
  std::size_t position = 0;
  char message[256] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;

  PngSession(const PngSession&) = delete;
  PngSession& operator=(const PngSession&) = delete;
  explicit PngSession(ByteView bytes) : input(bytes) {}
  ~PngSession() { png_destroy_read_struct(&png, info ? &info : nullptr, nullptr); }
};

void on_png_error(png_structp png, png_const_charp text) {
  auto* session = static_cast<PngSession*>(png_get_error_ptr(png));
  std::snprintf(session->message, sizeof session->message, "%s", text ? text : "unknown error");
  png_longjmp(png, 1);
}

void on_png_warning(png_structp, png_const_charp text) {
  diag::warn("quira_core::image_file", text ? text : "PNG warning");
}

void on_png_read(png_structp png, png_bytep out, std::size_t length) {
  auto* session = static_cast<PngSession*>(png_get_io_ptr(png));
  if (length > session->input.size() - session->position) png_error(png, kTruncatedInput);
  std::memcpy(out, session->input.data() + session->position, length);
  session->position += length;
}

struct DecodedLayout {
  std::uint32_t channels = 0;
  std::uint32_t bit_depth = 0;
  std::size_t row_bytes = 0;
};

// Reads the header and sets the transforms: palettes to RGB, tRNS to an
// alpha channel, Adam7 passes combined. False with session.message set on
// failure.
bool read_png_layout(PngSession& session, const PngHeader& header, DecodedLayout& layout) {
  if (setjmp(png_jmpbuf(session.png))) return false;
  png_set_read_fn(session.png, &session, on_png_read);
  png_set_user_limits(session.png, 0x7FFFFFFF, 0x7FFFFFFF);  // our pixel limit governs
  png_set_crc_action(session.png, PNG_CRC_QUIET_USE, PNG_CRC_QUIET_USE);
  png_set_benign_errors(session.png, 1);
  png_read_info(session.png, session.info);
  // libpng decodes under the first IHDR; the limits and the buffers were
  // sized from the last one, so a file whose IHDRs disagree is refused
  // before libpng allocates rows of its own size.
  if (png_get_image_width(session.png, session.info) != header.width ||
      png_get_image_height(session.png, session.info) != header.height) {
    std::snprintf(session.message, sizeof session.message, "%s", "IHDR chunks disagree");
    return false;
  }
  if (png_get_color_type(session.png, session.info) == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(session.png);
  if (png_get_valid(session.png, session.info, PNG_INFO_tRNS)) png_set_tRNS_to_alpha(session.png);
  png_set_interlace_handling(session.png);
  png_read_update_info(session.png, session.info);
  layout.channels = png_get_channels(session.png, session.info);
  layout.bit_depth = png_get_bit_depth(session.png, session.info);
  layout.row_bytes = png_get_rowbytes(session.png, session.info);
  return true;
}

bool read_png_rows(PngSession& session, png_bytepp rows) {
  if (setjmp(png_jmpbuf(session.png))) return false;
  png_read_image(session.png, rows);
  return true;
}

// Moves the last sample of each pixel into its own plane.
Bytes split_alpha(Bytes& interleaved, std::size_t pixels, std::uint32_t channels, std::uint32_t sample_bytes) {
  Bytes alpha(pixels * sample_bytes);
  const std::size_t colour = (channels - 1) * sample_bytes;
  const std::size_t pixel = channels * sample_bytes;
  for (std::size_t p = 0; p < pixels; ++p) {
    const std::uint8_t* from = interleaved.data() + p * pixel;
    std::memmove(interleaved.data() + p * colour, from, colour);  // never overtakes its source
    std::memcpy(alpha.data() + p * sample_bytes, from + colour, sample_bytes);
  }
  interleaved.resize(pixels * colour);
  return alpha;
}

}  // namespace

Image Image::from_png(ByteView bytes) {
  const PngHeader header = scan_png_header(bytes);

  PngSession session(bytes);
  session.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &session, on_png_error, on_png_warning);
  if (!session.png) throw PdfError::other("PNG reader could not start");
  session.info = png_create_info_struct(session.png);
  if (!session.info) throw PdfError::other("PNG reader could not start");

  DecodedLayout layout;
  if (!read_png_layout(session, header, layout)) throw PdfError::parse(0, fmt::format("Invalid PNG file: {}", session.message));
  if (layout.channels < 1 || layout.channels > 4 || layout.bit_depth < 1 || layout.bit_depth > 16)
    throw PdfError::parse(0, "Invalid PNG file: unexpected sample layout");
  const std::uint64_t total = static_cast<std::uint64_t>(layout.row_bytes) * header.height;
  if (total > kMaxPngSampleBytes) {
    throw PdfError::parse(0, fmt::format("PNG image of {} sample bytes is above the limit of {} bytes", total,
                                         kMaxPngSampleBytes));
  }

  Bytes samples(static_cast<std::size_t>(total));  // zero: rows the file never delivers stay black
  std::vector<png_bytep> rows(header.height);
  for (std::uint32_t r = 0; r < header.height; ++r) rows[r] = samples.data() + r * layout.row_bytes;
  if (!read_png_rows(session, rows.data())) {
    // Data that simply ends is tolerated; damaged data is not.
    const std::string message = session.message;
    if (message != kTruncatedInput && message != "Not enough image data")
      throw PdfError::decompression(fmt::format("PNG image data: {}", message));
  }

  Image image;
  image.width = header.width;
  image.height = header.height;
  image.bits_per_component = static_cast<std::uint8_t>(layout.bit_depth);
  const bool has_alpha = layout.channels == 2 || layout.channels == 4;
  image.kind = layout.channels >= 3 ? ImageKind::Rgb : ImageKind::Gray;
  if (has_alpha) {
    // libpng gives alpha only at 8 or 16 bits.
    image.alpha = split_alpha(samples, static_cast<std::size_t>(header.width) * header.height, layout.channels,
                              layout.bit_depth / 8);
  }
  image.data = std::move(samples);
  return image;
}

Image Image::from_jpeg(Bytes bytes) {
  if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xD8) throw PdfError::parse(0, "Not a valid JPEG file");
  const ByteView b(bytes);
  bool adobe = false;
  std::optional<std::size_t> frame;
  for (std::size_t at = 2; at + 4 < b.size();) {
    if (b[at] != 0xFF) {
      ++at;
      continue;
    }
    const std::uint8_t marker = b[at + 1];
    if (marker == 0xFF) {  // fill byte before a marker
      ++at;
      continue;
    }
    const bool start_of_frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
    if (start_of_frame) {
      frame = at;
      break;
    }
    if (marker == 0x01 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7)) {  // no length follows
      at += 2;
      continue;
    }
    const std::size_t length = be16(b, at + 2);
    if (marker == 0xEE && length >= 7 && at + 9 <= b.size() && std::memcmp(b.data() + at + 4, "Adobe", 5) == 0)
      adobe = true;
    at += length + 2;
  }
  // The frame header: length, precision, height, width, component count.
  if (!frame || *frame + 10 > b.size()) throw PdfError::parse(0, "Could not find JPEG dimensions");
  // DCTDecode carries 8-bit samples only.
  if (b[*frame + 4] != 8) throw PdfError::parse(0, fmt::format("Unsupported JPEG sample precision: {}", b[*frame + 4]));
  const std::uint16_t height = be16(b, *frame + 5);
  const std::uint16_t width = be16(b, *frame + 7);
  const std::uint8_t components = b[*frame + 9];
  if (width == 0 || height == 0) throw PdfError::parse(0, "Invalid JPEG dimensions");
  if (components != 1 && components != 3 && components != 4)
    throw PdfError::parse(0, fmt::format("Unsupported JPEG component count: {}", components));

  Image image;
  image.width = width;
  image.height = height;
  image.kind = ImageKind::Jpeg;
  image.bits_per_component = 8;
  image.jpeg_components = components;
  image.jpeg_adobe_marker = adobe;
  image.data = std::move(bytes);
  return image;
}

Bytes Image::compressed_data() const {
  if (kind == ImageKind::Jpeg) return data;
  return filters::encode_flate(data);
}

}  // namespace quira::images
