// One display-list entry. Every entry is self-contained: geometry in the
// user space of the content that made it, the CTM then in force, and colours
// and line parameters already resolved, so consumers (renderer, text
// extraction, editing) never need the graphics state. Heavy payloads
// (images, shadings, soft masks) are shared, never copied.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "content/path.h"
#include "content/shared_records.h"
#include "pdf/matrix.h"
#include "pdf/paint.h"

namespace quira {

namespace graphics {
struct PdfFontWidths;  // fonts/font_widths.h
}  // namespace graphics
struct Type3Run;  // content/type3.h
class DeferredImage;  // images/image_deferred.h

// The line parameters a stroked entry carries, in graphics-state order.
struct StrokeStyle {
  std::vector<double> dash_array;
  double line_width = 1.0;
  double miter_limit = 10.0;
  double dash_phase = 0.0;
  std::uint8_t line_cap = 0;
  std::uint8_t line_join = 0;
  friend bool operator==(const StrokeStyle&, const StrokeStyle&) = default;
};

// Code or glyph id of the further characters of one code, or of a glyph the
// font cannot give.
inline constexpr std::uint32_t kNoGlyph = 0xFFFFFFFF;

class DrawCommand {
 public:
  struct Fill {
    Path path;  // every open subpath closed
    Rgba color;
    Matrix ctm;
    FillRule fill_rule = FillRule::NonZero;
  };
  struct Stroke {
    Path path;
    StrokeStyle style;
    Rgba color;
    Matrix ctm;
  };
  // The consumer fills (every subpath treated as closed), then strokes.
  struct FillStroke {
    Path path;
    StrokeStyle style;
    Rgba fill_color;
    Rgba stroke_color;
    Matrix ctm;
    FillRule fill_rule = FillRule::NonZero;
  };
  // One shown string. text, advances, codes and glyph_ids are aligned by
  // character; advances are in text space before the text matrix.
  struct Text {
    std::string text;
    std::string font;       // resource name (Tf operand)
    std::string base_font;  // PostScript name
    std::vector<double> advances;
    std::vector<std::uint32_t> codes;
    std::vector<std::uint32_t> glyph_ids;
    StrokeStyle style;  // for stroked render modes
    double font_size = 0;
    Rgba color;  // stroke colour for render modes 1 and 5, fill colour otherwise
    Matrix ctm;
    Matrix text_matrix;  // Tm at the start of the string, rise applied
    Rgba stroke_color;
    std::int32_t render_mode = 0;
    bool composite = false;
    bool cid = false;
    bool type3 = false;
    bool vertical = false;
    // The record the string was decoded with (null when unknown): drawing
    // needs its style, vertical metrics and Unicode map, and a form's "F1"
    // may be another font than the page's "F1".
    std::shared_ptr<const graphics::PdfFontWidths> font_record;
    // Tz as percent: widens the glyph shapes (the advances already hold it).
    double horizontal_scaling = 100;
    // Tc in text space before Tz (the advances already hold it): text
    // extraction tells letter-spaced words apart by it.
    double char_spacing = 0;
    // Type 3 fonts: the display lists of the shown glyphs.
    std::shared_ptr<const Type3Run> type3_run;
  };
  struct Image {
    SharedImage image;  // null while `deferred` holds the image
    Matrix ctm;  // maps the unit square onto the image's place
    Rgba color;  // fill colour as held in the state (stencil paint), alpha × ca
    bool interpolate = false;
    // Images the decoder can shrink are decoded when drawn, at the size
    // the device needs (renderer::full_image gives them whole).
    std::shared_ptr<const DeferredImage> deferred = nullptr;
    // A stencil filled with a pattern: it narrows the clip to what it would
    // paint and paints nothing; the pattern's fill follows it.
    bool clips = false;
  };
  struct Clip {
    Path path;
    Matrix ctm;
    FillRule fill_rule = FillRule::NonZero;
  };
  struct StrokeClip {
    Path path;
    StrokeStyle style;
    Matrix ctm;
  };
  // Narrows the clip to the glyphs collected since the previous one.
  struct EndTextClip {};
  struct SetSoftMask {
    SharedSoftMask soft_mask;
    BlendMode blend_mode = BlendMode::Normal;
  };
  struct BeginGroup {
    double opacity = 1.0;
    SharedSoftMask soft_mask;
    BlendMode blend_mode = BlendMode::Normal;
    bool isolated = false;
    bool knockout = false;
  };
  struct EndGroup {};
  struct Shading {
    std::optional<Path> path;  // none: everywhere inside the clip
    SharedShading shading;
    Matrix ctm;             // maps the path
    Matrix pattern_matrix;  // maps shading space onto the page
    double alpha = 1.0;
    FillRule fill_rule = FillRule::NonZero;
  };
  struct Save {};
  struct Restore {};

  enum class Kind {
    Fill,
    Stroke,
    FillStroke,
    Text,
    Image,
    Clip,
    StrokeClip,
    EndTextClip,
    SetSoftMask,
    BeginGroup,
    EndGroup,
    Shading,
    Save,
    Restore,
  };
  // Text is the largest entry by far; it sits behind a shared pointer so
  // that path entries stay small.
  using Value = std::variant<Fill, Stroke, FillStroke, std::shared_ptr<const Text>, Image, Clip,
                             StrokeClip, EndTextClip, SetSoftMask, BeginGroup, EndGroup, Shading, Save,
                             Restore>;

  DrawCommand(Fill v) : value_(std::move(v)) {}
  DrawCommand(Stroke v) : value_(std::move(v)) {}
  DrawCommand(FillStroke v) : value_(std::move(v)) {}
  DrawCommand(Text v) : value_(std::make_shared<const Text>(std::move(v))) {}
  DrawCommand(Image v) : value_(std::move(v)) {}
  DrawCommand(Clip v) : value_(std::move(v)) {}
  DrawCommand(StrokeClip v) : value_(std::move(v)) {}
  DrawCommand(EndTextClip v) : value_(v) {}
  DrawCommand(SetSoftMask v) : value_(std::move(v)) {}
  DrawCommand(BeginGroup v) : value_(std::move(v)) {}
  DrawCommand(EndGroup v) : value_(v) {}
  DrawCommand(Shading v) : value_(std::move(v)) {}
  DrawCommand(Save v) : value_(v) {}
  DrawCommand(Restore v) : value_(v) {}

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }

  const Fill* fill_if() const { return std::get_if<Fill>(&value_); }
  const Stroke* stroke_if() const { return std::get_if<Stroke>(&value_); }
  const FillStroke* fill_stroke_if() const { return std::get_if<FillStroke>(&value_); }
  const Text* text_if() const;
  const Image* image_if() const { return std::get_if<Image>(&value_); }
  const Clip* clip_if() const { return std::get_if<Clip>(&value_); }
  const StrokeClip* stroke_clip_if() const { return std::get_if<StrokeClip>(&value_); }
  const SetSoftMask* set_soft_mask_if() const { return std::get_if<SetSoftMask>(&value_); }
  const BeginGroup* begin_group_if() const { return std::get_if<BeginGroup>(&value_); }
  const Shading* shading_if() const { return std::get_if<Shading>(&value_); }

 private:
  Value value_;
};

using DisplayList = std::vector<DrawCommand>;

namespace graphics {

// A copy that draws as if placed under the further outer matrix m: every
// stored matrix M becomes M × m (the text matrix of Text excepted). A soft
// mask is copied into a new record with its matrix replaced.
DrawCommand apply_transform_to_command(const DrawCommand& command, const Matrix& m);

}  // namespace graphics
}  // namespace quira
