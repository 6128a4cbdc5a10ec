// Bounds on what an argument can make the backend do, checked before any
// work. The render budget is the engine's own canvas cap, so a request the
// renderer would refuse after allocating is refused up front with a clear
// text; the dpi and page-length bounds keep each number sane on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace quira::app::ipc {

// Nesting of arrays and objects in a payload; deeper payloads are refused
// by the parser (no command takes more than a few levels).
inline constexpr std::size_t kMaxPayloadDepth = 64;
// Resolution of a render request. 4800 dpi is beyond any screen or printer.
inline constexpr double kMinDpi = 1;
inline constexpr double kMaxDpi = 4800;
// A page side in points: the PDF format's own largest page (200 inches).
inline constexpr double kMaxPageLength = 14400;

// A render resolution argument, refused outside [kMinDpi, kMaxDpi].
struct Dpi {
  double value = 0;
  bool operator==(const Dpi&) const = default;
};
// A page width or height in points, refused outside (0, kMaxPageLength].
struct PageLength {
  double points = 0;
  bool operator==(const PageLength&) const = default;
};

// The pixels of a render of a page this large at this resolution, counted as
// the renderer allocates them (twice each side when supersampled).
double render_pixels(double width_pt, double height_pt, double dpi, bool supersample);
// The refusal text when that render passes the engine's canvas cap, else none.
std::optional<std::string> render_budget_error(double width_pt, double height_pt, double dpi,
                                               bool supersample = true);

}  // namespace quira::app::ipc
