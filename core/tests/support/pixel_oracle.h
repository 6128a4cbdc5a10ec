// Rendered pages compared with pdftoppm's rendering of the same file: the
// oracle run, PPM reading, and a tolerant pixel comparison that leaves
// ours, theirs and a diff as PNGs in the working folder when it fails.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "pdf/object.h"

namespace quira {
struct RenderResult;
}

namespace quira::testing {

struct RgbImage {
  std::uint32_t width = 0, height = 0;
  Bytes rgb;  // 3 bytes per pixel, rows top to bottom
};

// Binary PPM ("P6 w h 255" then RGB); empty on anything else.
RgbImage read_ppm(const std::string& bytes);
// pdftoppm's rendering of one page (1-based) of the cropped page, as the
// page view shows it. With `font_dir`, pdftoppm's fontconfig knows only the
// fonts of that folder. Fails the test when pdftoppm fails.
RgbImage pdftoppm_page(const std::filesystem::path& pdf, double dpi, int page = 1,
                       const std::filesystem::path& font_dir = {});
// mutool draw's rendering of one page (1-based), the second peer. Fails
// the test when mutool fails.
RgbImage mutool_page(const std::filesystem::path& pdf, double dpi, int page = 1);
// Ghostscript's rendering of the first page (anti-aliased, media box) at
// `dpi`: the oracle where pdftoppm departs from the PDF rules. Fails the
// test when gs fails.
RgbImage ghostscript_page(const std::filesystem::path& pdf, double dpi);
// Our render without its alpha (the page background is opaque).
RgbImage rgb_of(const RenderResult& render);

struct PixelScore {
  double mean = 0;          // mean absolute error per channel
  double off_fraction = 0;  // pixels more than 32 outside the other's 3 x 3 range
};

// Each pixel is measured against the range of the other image's 3 x 3
// neighbourhood in both directions, which absorbs one-pixel edge placement
// (pdftoppm snaps strokes to whole pixels) while a missing or misplaced
// shape is still off everywhere. Sizes must be equal.
PixelScore compare_pixels(const RgbImage& ours, const RgbImage& theirs, Bytes* diff_rgba = nullptr);

struct PixelTolerance {
  double max_mean = 3;
  double max_off_fraction = 0.005;
};

// Adds a test failure naming the label and writes <label>-ours.png,
// -pdftoppm.png and -diff.png into the working folder when the images
// differ in size or beyond the tolerance.
bool expect_pixels_close(const RgbImage& ours, const RgbImage& theirs, const std::string& label,
                         PixelTolerance tolerance = {});

// Against mutool the tolerance widens to twice the peers' own distance:
// their colour conversions and smoothing differ too.
PixelTolerance mutool_tolerance(const RgbImage& pdftoppm, const RgbImage& mutool);

}  // namespace quira::testing
