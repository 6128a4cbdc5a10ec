// render_page [--pixels] FILE PAGE DPI OUT.png [THREADS]: renders one page
// (1-based) as the page view does (white background, supersampled; an
// encrypted file when its user password is empty) and writes the PNG;
// prints the milliseconds spent opening, interpreting, and drawing and
// encoding (one step: the PNG is made as the bands finish). With --pixels
// it also prints a hash of the pixels that libpng reads back from the file
// (PNG bytes may differ where the pixels do not); timings leave it out, as
// the reading costs what a page costs. THREADS (default 0: as the cores
// allow) is the render's thread count. Exit 1 with the error on standard
// error.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <fstream>
#include <string>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"
#include "render/parallel.h"
#include "whole_file.h"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// 64-bit FNV-1a over 8-byte words (the tail zero-padded), then the length.
std::uint64_t pixel_hash(quira::ByteView pixels) {
  std::uint64_t h = 14695981039346656037ull;
  for (std::size_t at = 0; at < pixels.size(); at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, pixels.data() + at, std::min<std::size_t>(8, pixels.size() - at));
    h = (h ^ word) * 1099511628211ull;
  }
  return (h ^ pixels.size()) * 1099511628211ull;
}

// The straight RGBA pixels of a PNG file, as libpng reads them.
quira::Bytes decoded_pixels(const quira::Bytes& file) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size()))
    throw std::runtime_error(std::string("libpng cannot read our PNG: ") + image.message);
  image.format = PNG_FORMAT_RGBA;
  quira::Bytes rgba(PNG_IMAGE_SIZE(image));
  const bool done = png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr);
  const std::string message = image.message;
  png_image_free(&image);
  if (!done) throw std::runtime_error("libpng cannot read our PNG: " + message);
  return rgba;
}

// The big-endian 32-bit number at `at` (the IHDR's width and height).
std::uint32_t read_u32(const quira::Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         b[at + 3];
}

int run(int argc, char** argv) {
  const bool hash_pixels = argc > 1 && std::strcmp(argv[1], "--pixels") == 0;
  if (hash_pixels) {
    --argc;
    ++argv;
  }
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: render_page [--pixels] FILE PAGE DPI OUT.png [THREADS]\n");
    return 1;
  }
  quira::Bytes bytes;
  if (!quira::bench::read_whole(argv[1], bytes)) throw std::runtime_error(std::string("cannot read ") + argv[1]);
  const long page = std::strtol(argv[2], nullptr, 10);
  const double dpi = std::strtod(argv[3], nullptr);
  if (page < 1) throw std::runtime_error("PAGE counts from 1");

  auto start = Clock::now();
  quira::Document doc = quira::Document::from_bytes(bytes);
  if (!doc.try_empty_password()) throw quira::PdfError::password_required();
  const double open_ms = ms_since(start);
  const unsigned threads = argc == 6 ? static_cast<unsigned>(std::strtoul(argv[5], nullptr, 10)) : 0;
  quira::renderer::set_thread_limit(threads);
  const quira::RenderOptions options{dpi, {1, 1, 1, 1}, true, threads};
  const std::size_t index = static_cast<std::size_t>(page - 1);

  start = Clock::now();
  const auto content = quira::error::catch_pdf("render", [&] { return quira::renderer::interpret_page(doc, index); });
  const double interpret_ms = ms_since(start);
  start = Clock::now();
  const quira::Bytes png = quira::error::catch_pdf(
      "render", [&] { return quira::renderer::draw_page_png(doc, index, options, content); });
  const double draw_ms = ms_since(start);

  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
  const std::uint32_t width = read_u32(png, 16), height = read_u32(png, 20);
  std::printf("%ux%u px\nopen: %.2f ms\ninterpret: %.2f ms\ndraw and encode: %.2f ms\n", width, height,
              open_ms, interpret_ms, draw_ms);
  if (hash_pixels)
    std::printf("pixels: %016llx\n", static_cast<unsigned long long>(pixel_hash(decoded_pixels(png))));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
