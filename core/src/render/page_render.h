// The page render driver: one page of a Document into RGBA pixels (and PNG)
// at a chosen resolution. It sizes the canvas from the page geometry, has the
// content interpreted and executed on a transparent canvas, draws the
// annotations, then composites over the background, averages, crops and
// turns the finished pixels. Drawing itself is the executor's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "content/draw_command.h"
#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira {

class Document;
struct DrawnSpan;  // render/canvas.h

struct RenderOptions {
  double dpi = 150;                // 72 gives one pixel per point
  Rgba background{1, 1, 1, 1};     // the paper the finished page is composited over
  bool supersample = true;         // draw at twice the size, average 2 x 2 blocks
  // Bands the page is drawn in, each on its own thread while the cores and
  // the process-wide limit (render/parallel.h) allow: 0 for as many as
  // those allow, on canvases large enough to gain; 1 for one band on the
  // calling thread. Any count gives the same pixels.
  unsigned threads = 0;
  // Rows a band holds at most, give or take a pair (0: as many as make
  // about 8 MB of canvas, the band buffer being reused). The page
  // is then cut into more bands than `threads` draw at once (1: all of them
  // on the calling thread), each thread drawing its bands one after
  // another: the canvases alive at once hold about threads x this many
  // rows, whatever the page's size. The same pixels again.
  std::uint32_t max_band_rows = 0;
  // Where characters that no font of the page has find a CJK face: empty
  // for the machine's faces, else only the font files of these folders (a
  // render that must not depend on what is installed).
  std::vector<std::string> cjk_font_dirs{};
};

// Straight-alpha RGBA, rows top to bottom.
struct RenderResult {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  Bytes pixels;

  Bytes to_png() const;
};

namespace renderer {

// Largest canvas of one render, the supersampled size included: 600 MB of
// RGBA bounds the memory of one page.
inline constexpr std::uint64_t kMaxRenderPixels = 150'000'000;
// Parent links followed when looking for inherited page resources, as the
// page-geometry lookup does; a longer or looping chain gives no resources.
inline constexpr int kMaxResourceParentHops = 64;

// Guarded render ("render" as the operation word of catch_pdf).
RenderResult render_page(const Document& doc, std::size_t page_index, const RenderOptions& options);
// The unguarded work.
RenderResult render_page_inner(const Document& doc, std::size_t page_index, const RenderOptions& options);
Bytes render_page_to_png(const Document& doc, std::size_t page_index, const RenderOptions& options);
// Opens the file itself (only the first page's objects when linearized)
// and renders page 0; an encrypted file opens when its user password is
// empty, else PasswordRequired.
RenderResult render_first_page_fast(ByteView file_bytes, const RenderOptions& options);

// The two halves of render_page_inner, apart for callers that time them:
// the page's content interpreted, then drawn with the annotations and
// post-processed. draw_page checks the index and the size itself.
struct PageContent {
  DisplayList commands;
};
PageContent interpret_page(const Document& doc, std::size_t page_index);
RenderResult draw_page(const Document& doc, std::size_t page_index, const RenderOptions& options,
                       const PageContent& content);
// The PNG of draw_page's result, made without writing the paper: rows
// that no drawing reached go to the encoder as the paper colour and are
// never written, so a blank page touches no page-sized memory. Turned
// pages take the whole image first.
Bytes draw_page_png(const Document& doc, std::size_t page_index, const RenderOptions& options,
                    const PageContent& content);

// The page's own /Resources as stored, else the nearest ancestor's.
std::optional<PdfObject> page_resources(const Document& doc, const PdfObject& page);

// Each pixel composited over the background colour (straight-alpha source
// over); a transparent black background leaves the pixels as they are.
Bytes composite_over(ByteView pixels, const Rgba& background);
// Each output pixel averages the source pixels of its 2 x 2 block that exist.
Bytes downsample_2x(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                    std::uint32_t new_height);
// composite_over, then downsample_2x, in one pass over pairs of rows: the
// same bytes without the full-size intermediate. With `drawn` (one span per
// source row), columns outside a row's span are known to be transparent
// and are not read.
Bytes downsample_2x_over(ByteView pixels, std::uint32_t width, std::uint32_t height, std::uint32_t new_width,
                         std::uint32_t new_height, const Rgba& background, std::span<const DrawnSpan> drawn = {});
// The part of the rectangle inside the image; none when it is empty.
std::optional<RenderResult> crop_pixel_buffer(ByteView pixels, std::uint32_t width, std::uint32_t height,
                                              std::uint32_t x, std::uint32_t y, std::uint32_t crop_width,
                                              std::uint32_t crop_height);
RenderResult rotate_pixels_90(ByteView pixels, std::uint32_t width, std::uint32_t height);
RenderResult rotate_pixels_180(ByteView pixels, std::uint32_t width, std::uint32_t height);
RenderResult rotate_pixels_270(ByteView pixels, std::uint32_t width, std::uint32_t height);

}  // namespace renderer
}  // namespace quira
