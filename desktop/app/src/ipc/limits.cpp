/*
 * Works out how many pixels a page render needs and words a refusal when that passes the
 * renderer's cap.
 */
#include "ipc/limits.h"

#include <fmt/format.h>

#include <cmath>

#include "render/page_render.h"

namespace quira::app::ipc {

double render_pixels(double width_pt, double height_pt, double dpi, bool supersample) {
  // A point is 1/72 inch: 612 x 792 points at 144 dpi, supersampled, scale by 4 to 2448 x 3168 =
  // 7,755,264 pixels.
  const double scale = dpi / 72 * (supersample ? 2 : 1);
  return std::ceil(std::fabs(width_pt) * scale) * std::ceil(std::fabs(height_pt) * scale);
}

std::optional<std::string> render_budget_error(double width_pt, double height_pt, double dpi,
                                               bool supersample) {
  const double pixels = render_pixels(width_pt, height_pt, dpi, supersample);
  const auto cap = static_cast<double>(renderer::kMaxRenderPixels);
  // An infinite or NaN count is refused too; a count equal to the cap passes.
  if (std::isfinite(pixels) && pixels <= cap) return std::nullopt;
  return fmt::format("A page of {} x {} points at {} dpi needs more than the {} pixels a render may use",
                     width_pt, height_pt, dpi, renderer::kMaxRenderPixels);
}

}  // namespace quira::app::ipc
