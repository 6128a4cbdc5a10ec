/*
 * Turns a mask record into a SoftMaskSource that the canvas can draw on demand. soft_mask_source
 * copies the plain fields, takes a shared identity from the cache, which hashes the record and
 * then compares it field by field, and wraps the transfer function and the group drawing in
 * closures. The paint closure does the heavy work when called: it spends one unit of the render's
 * allowance, turns the group form into commands and executes them with a context one mask level
 * deeper.
 */
#include "render/soft_mask_render.h"

#include <bit>
#include <functional>
#include <optional>

#include "content/function.h"
#include "content/soft_mask.h"
#include "content/xobject_form.h"
#include "render/executor.h"
#include "render/text_draw.h"

namespace quira::renderer {

namespace {

void mix(std::size_t& h, std::size_t v) { h ^= v + 0x9e3779b97f4a7c15ull + (h << 6) + (h >> 2); }
void mix(std::size_t& h, double v) { mix(h, std::hash<double>()(v)); }

// Takes cheap fields: of a stream just its two sizes, of the transfer just its kind. Different
// masks may collide, since same_mask decides, but equal masks must hash alike, so a field added
// here must also be compared there.
std::size_t hash_of(const SoftMaskSpec& m) {
  std::size_t h = m.luminosity ? 1 : 0;
  for (double v : {m.matrix.a, m.matrix.b, m.matrix.c, m.matrix.d, m.matrix.e, m.matrix.f, m.backdrop.r,
                   m.backdrop.g, m.backdrop.b, m.backdrop.a})
    mix(h, v);
  if (const auto* s = m.group.stream_if()) {
    mix(h, s->data.size());
    mix(h, s->dict.size());
  }
  mix(h, static_cast<std::size_t>(m.transfer_source.kind()));
  return h;
}

// Equal streams, without comparing bytes that are shared.
bool same_group(const PdfObject& a, const PdfObject& b) {
  const auto* sa = a.stream_if();
  const auto* sb = b.stream_if();
  if (!sa || !sb) return a == b;
  if (!(sa->dict == sb->dict)) return false;
  return &sa->data.bytes() == &sb->data.bytes() || sa->data.bytes() == sb->data.bytes();
}

bool same_mask(const SoftMaskSpec& a, const SoftMaskSpec& b) {
  return a.luminosity == b.luminosity && a.matrix == b.matrix && a.backdrop == b.backdrop &&
         a.transfer_source == b.transfer_source && same_group(a.group, b.group);
}

}  // namespace

std::shared_ptr<const void> SoftMaskCache::identity_for(const SharedSoftMask& mask) {
  const std::size_t h = hash_of(*mask);
  auto [first, last] = by_hash_.equal_range(h);
  for (auto it = first; it != last; ++it) {
    if (it->second == mask || same_mask(*it->second, *mask)) return it->second;
  }
  if (by_hash_.size() < kMaxSoftMaskKeys) by_hash_.emplace(h, mask);
  return mask;
}

bool SoftMaskCache::start_render() {
  if (renders_ >= kMaxSoftMaskRenders) return false;
  ++renders_;
  return true;
}

std::optional<SoftMaskSource> soft_mask_source(const SharedSoftMask& mask, const RenderContext& context) {
  if (!mask) return std::nullopt;
  SoftMaskSource source;
  source.identity = context.soft_masks ? context.soft_masks->identity_for(mask) : mask;
  source.luminosity = mask->luminosity;
  source.backdrop = {mask->backdrop.r, mask->backdrop.g, mask->backdrop.b};
  if (mask->transfer) {
    source.transfer = [f = mask->transfer](double v) -> std::optional<double> {
      std::vector<double> out = f->eval(std::span<const double>(&v, 1));
      if (out.empty()) return std::nullopt;
      return out[0];
    };
  }
  // Captured by value because the closure can run after this call returns; whatever the context
  // points to must still exist then.
  source.paint = [mask, context](Rasterizer& canvas) {
    if (context.soft_masks && !context.soft_masks->start_render()) return;
    const FormCommands form = graphics::form_xobject_commands(context.document, mask->group, mask->matrix, std::nullopt);
    const EmbeddedFontMap fonts = build_embedded_font_cache(font_records_of(form.commands));
    RenderContext inner = context;
    inner.soft_mask_depth = context.soft_mask_depth + 1;
    // The font map lives in this closure's frame, so inner must not be kept once execute_commands
    // returns.
    inner.fonts = &fonts;
    execute_commands(canvas, form.commands, inner);
  };
  return source;
}

}  // namespace quira::renderer
