// Fixtures of the stamping tests: PNG files built here from raw samples
// (plain or Adam7-interlaced, with palettes and tRNS), JPEG headers, saved
// documents and pixels read back from pdftoppm.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "pdf/document.h"

namespace quira::stamp_testing {

struct PngFixture {
  PngFixture(std::uint32_t w, std::uint32_t h, std::uint8_t depth, std::uint8_t type, bool adam7, Bytes rows)
      : width(w), height(h), bit_depth(depth), color_type(type), interlaced(adam7), samples(std::move(rows)) {}
  PngFixture& with_palette(const Bytes& plte) {
    palette = plte;
    return *this;
  }
  PngFixture& with_trns(const Bytes& transparency) {
    trns = transparency;
    return *this;
  }

  std::uint32_t width = 1;
  std::uint32_t height = 1;
  std::uint8_t bit_depth = 8;
  std::uint8_t color_type = 2;
  bool interlaced = false;  // Adam7; bit depths of 8 and 16 only
  // Unfiltered rows, packed as PNG lays them out (each row whole bytes).
  Bytes samples;
  std::optional<Bytes> palette;  // PLTE data
  std::optional<Bytes> trns;     // tRNS data
  // The inflated data is cut to this many rows (with their filter bytes).
  std::optional<std::uint32_t> keep_rows;
};

std::string make_png(const PngFixture& fixture);
// One chunk with its CRC.
std::string png_chunk(const std::string& type, const std::string& data);
std::string be32(std::uint32_t v);

// Bytes of a minimal JPEG header: SOI, then the given segments, then a
// frame header with the marker, dimensions and component count.
std::string jpeg_header(std::uint8_t sof_marker, std::uint16_t width, std::uint16_t height, std::uint8_t components,
                        const std::string& segments_before = "");

// A document with `count` pages of the given size.
Document document_with_pages(std::size_t count, double width = 612, double height = 792);
// The saved bytes in a file of the folder; returns its path.
std::filesystem::path save_to(const Document& doc, const std::filesystem::path& folder, const std::string& name);

struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;
  std::array<int, 3> at(int x, int y) const;
};
// Page 1 rendered by pdftoppm at the resolution, read from its PPM output.
Pixels render_with_pdftoppm(const std::filesystem::path& pdf, int dpi);

}  // namespace quira::stamp_testing
