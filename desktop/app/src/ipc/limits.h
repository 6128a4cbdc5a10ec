// Bounds on what an argument can make the backend do, checked before any
// work. The render budget is the engine's own canvas cap, so a request the
// renderer would refuse after allocating is refused up front with a clear
// text; the dpi and page-length bounds keep each number sane on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quira::app::ipc {

// Nesting of arrays and objects in a payload; deeper payloads are refused
// by the parser (no command takes more than a few levels).
inline constexpr std::size_t kMaxPayloadDepth = 64;
// Resolution of a render request. 4800 dpi is beyond any screen or printer.
inline constexpr double kMinDpi = 1;
inline constexpr double kMaxDpi = 4800;
// A page side in points: the PDF format's own largest page (200 inches).
inline constexpr double kMaxPageLength = 14400;
// A position or size on a page, either way: far past any page, yet small
// enough that every number written from it stays short and finite.
inline constexpr double kMaxCoordinate = 1000000;
// A font size in points for text that commands draw.
inline constexpr double kMaxFontSize = 1000;
// A comment, note, free text or label written into an annotation.
inline constexpr std::size_t kMaxAnnotationText = std::size_t{1} << 20;
// The choices of one new list or combo box.
inline constexpr std::size_t kMaxChoiceOptions = 10000;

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

// A position or size in points, refused unless finite and within
// [-kMaxCoordinate, kMaxCoordinate].
struct Coordinate {
  double points = 0;
  bool operator==(const Coordinate&) const = default;
};
// A font size in points, refused outside (0, kMaxFontSize].
struct FontSize {
  double points = 0;
  bool operator==(const FontSize&) const = default;
};
// A text for an annotation, refused past kMaxAnnotationText bytes.
struct AnnotationText {
  std::string text;
  bool operator==(const AnnotationText&) const = default;
};
// The choices of a new field, refused past kMaxChoiceOptions entries.
struct ChoiceOptions {
  std::vector<std::string> items;
  bool operator==(const ChoiceOptions&) const = default;
};

// The pixels of a render of a page this large at this resolution, counted as
// the renderer allocates them (twice each side when supersampled).
double render_pixels(double width_pt, double height_pt, double dpi, bool supersample);
// The refusal text when that render passes the engine's canvas cap, else none.
std::optional<std::string> render_budget_error(double width_pt, double height_pt, double dpi,
                                               bool supersample = true);

}  // namespace quira::app::ipc
