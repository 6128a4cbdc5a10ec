// The interpreter's image emission: image XObjects and inline images become
// Image entries holding shared decoded samples, or, for images whose
// decoder can shrink them (JPEG, JPEG 2000), a shared record that decodes
// them when drawn at the size the device needs. Image XObjects get one of
// either per interpretation (forms and tiling cells included).
#include "content/interpreter.h"

#include <string_view>
#include <utility>

#include "images/image_cache.h"
#include "images/image_decode.h"
#include "images/image_deferred.h"
#include "pdf/document.h"

namespace quira {
namespace graphics {
namespace {

// A ColorSpace given by a name other than a device family is looked up in
// the resources in force, which differ between forms: such an image is not
// shared between them.
bool depends_on_resources(const Document& doc, const Dictionary& dict) {
  const PdfObject* cs = dict.get("ColorSpace");
  if (!cs) return false;
  const std::string* name = doc.resolve(*cs).name_if();
  if (!name) return false;
  static constexpr std::string_view kDevice[] = {"DeviceGray", "DeviceRGB", "DeviceCMYK", "G", "RGB", "CMYK"};
  for (std::string_view d : kDevice)
    if (*name == d) return false;
  return true;
}

bool has_own_soft_mask(const Document& doc, const Dictionary& dict) {
  const PdfObject* smask = dict.get("SMask");
  return smask && doc.resolve(*smask).stream_if();
}

}  // namespace
}  // namespace graphics

void ContentStreamInterpreter::emit_image(const PdfObject& image_in, const GraphicsState& graphics, DisplayList& out) {
  if (budget_->skip_images) return;
  const Document& doc = *doc_;
  const PdfObject& image = doc.resolve(image_in);
  const Stream* stream = image.stream_if();
  if (!stream) return;
  // Only image XObjects (inline images carry no Subtype) are worth keeping:
  // an inline image lives in one content stream and is small.
  const PdfObject* subtype = stream->dict.get("Subtype");
  const bool cacheable =
      subtype && subtype->is_name("Image") && !graphics::depends_on_resources(doc, stream->dict);

  graphics::CachedImage decoded;
  bool found = false;
  if (cacheable && budget_->images) decoded = budget_->images->find(*stream, found);
  if (!found) {
    const PdfObject* resources = resources_ ? &*resources_ : nullptr;
    decoded.deferred = DeferredImage::make(doc, image, resources);
    if (!decoded.deferred)
      if (auto d = image_decode::decode_image_inner(doc, image, resources, 0))
        decoded.image = std::make_shared<const DecodedImage>(std::move(*d));
    if (cacheable) {
      if (!budget_->images) budget_->images = std::make_shared<graphics::ImageCache>();
      budget_->images->add(*stream, decoded);
    }
  }
  if (!decoded.image && !decoded.deferred) return;

  bool interpolate = false;
  if (const PdfObject* flag = stream->dict.get("Interpolate")) {
    const PdfObject& v = doc.resolve(*flag);
    interpolate = v.is_bool() && v.as_bool();
  }
  const Rgba& fill = graphics.fill_color;
  const Rgba paint{fill.r, fill.g, fill.b, fill.a * graphics.fill_alpha};
  // An image's own soft mask takes the place of the graphics state's while
  // the image paints.
  // A stencil filled with a pattern clips, and the pattern paints the
  // image's square through it.
  if (graphics.fill_pattern && decoded.image && decoded.image->stencil) {
    append(out, DrawCommand::Save{});
    DrawCommand::Image clip{std::move(decoded.image), graphics.ctm, paint, interpolate, nullptr};
    clip.clips = true;
    append(out, std::move(clip));
    Path square;
    square.move_to(0, 0);
    square.line_to(1, 0);
    square.line_to(1, 1);
    square.line_to(0, 1);
    square.close();
    std::optional<PendingClip> no_clip;
    paint_fill(out, square, graphics, FillRule::NonZero, no_clip, false);
    append(out, DrawCommand::Restore{});
    return;
  }
  const bool own_mask = graphics.soft_mask && graphics::has_own_soft_mask(doc, stream->dict);
  if (own_mask) append(out, DrawCommand::SetSoftMask{nullptr, graphics.blend_mode});
  append(out, DrawCommand::Image{std::move(decoded.image), graphics.ctm, paint, interpolate, std::move(decoded.deferred)});
  if (own_mask) append(out, DrawCommand::SetSoftMask{graphics.soft_mask, graphics.blend_mode});
}

}  // namespace quira
