// Text watermarks: one line of text in a standard font, colour and opacity,
// optionally rotated and outlined, at one of nine positions of the page's
// media box, drawn over the content of the chosen pages. Each page gets a
// graphics state and (once) a font in the resources its content uses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "content/fallback_text.h"
#include "pdf/document.h"

namespace quira::watermark {

struct TextWatermark {
  std::string text = "WATERMARK";  // UTF-8
  std::string font_name = "Helvetica";
  double font_size = 60;
  double rotation = 45;  // degrees, counter-clockwise
  double opacity = 0.3;
  std::array<double, 3> color{0.5, 0.5, 0.5};
  bool outline = false;
  std::uint8_t h_align = 1;  // 0 left, 1 centre, anything else right
  std::uint8_t v_align = 1;  // 1 middle, 2 bottom, anything else top
  // Where faces for characters the font cannot encode are looked for.
  content::FallbackSearch fallback;
};

struct AllPages {};
struct EvenPages {};  // the 2nd, 4th, ... page
struct OddPages {};   // the 1st, 3rd, ... page
struct CustomPages {
  std::vector<std::size_t> indices;
};
struct PageRange {
  std::size_t first = 0;
  std::size_t last = 0;
};
using WatermarkPages = std::variant<AllPages, CustomPages, EvenPages, OddPages, PageRange>;

// The font resource name the fragment selects.
inline constexpr std::string_view kWatermarkFont = "F_WM";

// The effective media box (inherited, 612 x 792 when absent): lower-left
// corner and size. ObjectNotFound for a missing page.
struct PageDimensions {
  double x = 0;
  double y = 0;
  double width = 612;
  double height = 792;
};
PageDimensions get_page_dimensions(const Document& doc, ObjectId page);

// A new /CA and /ca graphics state entered under `name` in the page's
// resources (replacing an entry of that name); inherited resources are
// pushed down to the page first.
void ensure_page_extgstate(Document& doc, ObjectId page, std::string_view name, double opacity);
// F_WM, registered with a new font of this base name unless the page's
// resources already hold an F_WM entry.
std::string ensure_page_font(Document& doc, ObjectId page, std::string_view base_font);

// The fragment appended to one page (exposed for its fixed lines).
std::string watermark_fragment(const TextWatermark& mark, std::string_view gs_name,
                               const PageDimensions& page,
                               const std::vector<content::FallbackFace>& faces = {});

// Draws on every selected page in order; the first failure ends the call,
// earlier pages keep their watermark. Text the font's encoding cannot show
// fails before any page is changed.
void add_text_watermark(Document& doc, const TextWatermark& mark, const WatermarkPages& pages);

// A literal-string body: backslash and parentheses escaped, line ends as
// escapes so that they read back unchanged.
std::string escape_pdf_string(std::string_view text);

}  // namespace quira::watermark
