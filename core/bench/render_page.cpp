// render_page FILE PAGE DPI OUT.png [THREADS]: renders one page (1-based) as
// the page view does (white background, supersampled; an encrypted file when
// its user password is empty) and writes the PNG; prints the milliseconds
// spent opening, interpreting, drawing and encoding, and a hash of the
// pixels (PNG bytes may differ where the pixels do not). THREADS (default 0:
// as the cores allow) is the render's thread count. Exit 1 with the error on
// standard error.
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

int run(int argc, char** argv) {
  if (argc != 5 && argc != 6) {
    std::fprintf(stderr, "usage: render_page FILE PAGE DPI OUT.png [THREADS]\n");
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
  const auto result =
      quira::error::catch_pdf("render", [&] { return quira::renderer::draw_page(doc, index, options, content); });
  const double draw_ms = ms_since(start);
  start = Clock::now();
  const quira::Bytes png = result.to_png();
  const double encode_ms = ms_since(start);

  std::ofstream out(argv[4], std::ios::binary);
  out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  if (!out) throw std::runtime_error(std::string("cannot write ") + argv[4]);
  std::printf("%ux%u px\nopen: %.2f ms\ninterpret: %.2f ms\ndraw: %.2f ms\nencode: %.2f ms\npixels: %016llx\n",
              result.width, result.height, open_ms, interpret_ms, draw_ms, encode_ms,
              static_cast<unsigned long long>(pixel_hash(result.pixels)));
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
