/*
 * Builds the inputs the stamp tests share: PNG and JPEG bytes written field by field, documents
 * with empty pages and files on disk, plus a rendering of a PDF's first page to pixels. PNGs are
 * assembled from raw rows, compressed and wrapped in chunks with real checksums, while the JPEG is
 * a bare header with no scan data. Header values are written as given, which lets tests ask for
 * broken images.
 */
#include "stamp_fixtures.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <array>
#include <sstream>

#include "pdf/filters/filters.h"
#include "support/test_support.h"

namespace quira::stamp_testing {

namespace {

// Types PNG does not define count as four channels, so a fixture of type 5 can still be built and
// left for the reader to refuse.
std::uint32_t channels_of(std::uint8_t color_type) {
  switch (color_type) {
    case 0: case 3: return 1;
    case 2: return 3;
    case 4: return 2;
    default: return 4;
  }
}

}  // namespace

std::string be32(std::uint32_t v) {
  return {static_cast<char>(v >> 24), static_cast<char>(v >> 16), static_cast<char>(v >> 8), static_cast<char>(v)};
}

std::string png_chunk(const std::string& type, const std::string& data) {
  std::string body = type + data;
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return be32(static_cast<std::uint32_t>(data.size())) + body + be32(static_cast<std::uint32_t>(crc));
}

std::string make_png(const PngFixture& fixture) {
  const std::uint32_t bits_per_pixel = channels_of(fixture.color_type) * fixture.bit_depth;
  // Rows are padded to whole bytes: 10 pixels of 1 bit give (10 + 7) / 8 = 2. The samples must
  // fill height x stride bytes, laid out in this way.
  const std::size_t stride = (static_cast<std::size_t>(fixture.width) * bits_per_pixel + 7) / 8;
  std::string raw;
  if (!fixture.interlaced) {
    for (std::uint32_t r = 0; r < fixture.height; ++r) {
      raw.push_back(0);
      raw.append(reinterpret_cast<const char*>(fixture.samples.data()) + r * stride, stride);
    }
  } else {
    // Pixels are copied as whole bytes, so an interlaced fixture needs at least 8 bits per pixel.
    const std::size_t pixel = bits_per_pixel / 8;
    // Adam7 passes as first column, first row, column step and row step.
    constexpr int passes[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                  {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& p : passes) {
      for (std::uint32_t y = p[1]; y < fixture.height; y += p[3]) {
        // A pass without columns writes no filter byte.
        if (static_cast<std::uint32_t>(p[0]) >= fixture.width) break;
        raw.push_back(0);
        for (std::uint32_t x = p[0]; x < fixture.width; x += p[2])
          raw.append(reinterpret_cast<const char*>(fixture.samples.data()) + y * stride + x * pixel, pixel);
      }
    }
  }
  // Rows are dropped before compression, so the zlib stream stays complete and just holds too
  // little. The row size fits non-interlaced data.
  if (fixture.keep_rows) raw.resize(std::min(raw.size(), *fixture.keep_rows * (stride + 1)));
  Bytes packed = filters::encode_flate(as_bytes(raw));

  std::string ihdr = be32(fixture.width) + be32(fixture.height);
  ihdr += static_cast<char>(fixture.bit_depth);
  ihdr += static_cast<char>(fixture.color_type);
  ihdr += '\0';
  ihdr += '\0';
  ihdr += static_cast<char>(fixture.interlaced ? 1 : 0);
  std::string png = "\x89PNG\r\n\x1a\n";
  png += png_chunk("IHDR", ihdr);
  if (fixture.palette) png += png_chunk("PLTE", std::string(fixture.palette->begin(), fixture.palette->end()));
  if (fixture.trns) png += png_chunk("tRNS", std::string(fixture.trns->begin(), fixture.trns->end()));
  // Two IDAT chunks, so that joining them is exercised.
  const std::string idat(packed.begin(), packed.end());
  png += png_chunk("IDAT", idat.substr(0, idat.size() / 2));
  png += png_chunk("IDAT", idat.substr(idat.size() / 2));
  png += png_chunk("IEND", "");
  return png;
}

std::string jpeg_header(std::uint8_t sof_marker, std::uint16_t width, std::uint16_t height, std::uint8_t components,
                        const std::string& segments_before) {
  std::string out = "\xFF\xD8";
  out += segments_before;
  out += '\xFF';
  out += static_cast<char>(sof_marker);
  // Three components give 8 + 9 = 17, which includes the length field itself.
  const std::uint16_t length = static_cast<std::uint16_t>(8 + 3 * components);
  out += static_cast<char>(length >> 8);
  out += static_cast<char>(length);
  out += '\x08';
  out += static_cast<char>(height >> 8);
  out += static_cast<char>(height);
  out += static_cast<char>(width >> 8);
  out += static_cast<char>(width);
  out += static_cast<char>(components);
  for (int c = 0; c < components; ++c) out += std::string{static_cast<char>(c + 1), '\x11', '\0'};
  out += "\xFF\xD9";
  return out;
}

Document document_with_pages(std::size_t count, double width, double height) {
  Document doc = Document::create();
  for (std::size_t i = 0; i < count; ++i) doc.add_page(width, height);
  return doc;
}

std::filesystem::path save_to(const Document& doc, const std::filesystem::path& folder, const std::string& name) {
  const auto path = folder / name;
  const Bytes bytes = doc.to_bytes();
  testing::write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

std::array<int, 3> Pixels::at(int x, int y) const {
  // Rows are packed without padding: at width 5, x = 1 and y = 2 start at (10 + 1) * 3 = 33. Both
  // coordinates must lie inside the image.
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return {rgb[i], rgb[i + 1], rgb[i + 2]};
}

Pixels render_with_pdftoppm(const std::filesystem::path& pdf, int dpi) {
  Pixels pixels;
  const auto stem = pdf.parent_path() / (pdf.stem().string() + "_render");
  // The -singlefile option leaves the page number out of the name, so the result is exactly the
  // stem plus .ppm.
  auto result = testing::run_command("pdftoppm -r " + std::to_string(dpi) + " -f 1 -l 1 -singlefile '" +
                                     pdf.string() + "' '" + stem.string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  const std::string ppm = testing::read_file(stem.string() + ".ppm");
  std::istringstream in(ppm);
  std::string magic;
  int maxval = 0;
  in >> magic >> pixels.width >> pixels.height >> maxval;
  // One whitespace byte separates maxval from the samples; skipping more could swallow a sample
  // that looks like a space.
  in.get();
  EXPECT_EQ(magic, "P6");
  const std::size_t size = static_cast<std::size_t>(pixels.width) * pixels.height * 3;
  const auto offset = static_cast<std::size_t>(in.tellg());
  EXPECT_GE(ppm.size(), offset + size);
  // A short file fails the check above without stopping, and rgb stays empty.
  if (ppm.size() >= offset + size) pixels.rgb.assign(ppm.begin() + offset, ppm.begin() + offset + size);
  return pixels;
}

}  // namespace quira::stamp_testing
