#include "session/viewing.h"

#include <cmath>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "ipc/limits.h"
#include "platform/file_write.h"
#include "render/page_render.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/document_read.h"

namespace quira::app {
namespace {

constexpr double kThumbnailDpi = 72;
constexpr double kSavedPageDpi = 300;

RenderOptions view_options(double dpi) { return RenderOptions{dpi, Rgba{1, 1, 1, 1}, true}; }

// The engine's page-index check and the canvas budget, before any drawing.
void check_renderable(const Document& doc, std::uint64_t page_index, double dpi, bool supersample) {
  const page::PageInfo info = doc.page_info(page_index);
  if (auto error = ipc::render_budget_error(info.visual_width() * info.user_unit,
                                            info.visual_height() * info.user_unit, dpi, supersample)) {
    fail(*error);
  }
}

Bytes render_png(const Document& doc, std::uint64_t page_index, const RenderOptions& options) {
  check_renderable(doc, page_index, options.dpi, options.supersample);
  return renderer::render_page_to_png(doc, page_index, options);
}

// The cache's generation is noted under the document lock: an emptying
// after it (an edit, undo, a tab switch) makes the insertion a no-op, so
// the image can be encoded and stored after the document is released.
std::string cached_render(AppState& state, std::uint64_t page_index, double dpi) {
  const RenderKey key{page_index, resolution_key(dpi)};
  if (auto hit = lock_or_recover(*state.render_cache)->find(key)) return *std::move(hit);
  struct Rendered {
    Bytes png;
    std::uint64_t generation;
  };
  Rendered rendered = with_active_document(state, Permission::None, [&](const Document& doc) {
    const std::uint64_t generation = lock_or_recover(*state.render_cache)->generation();
    return Rendered{render_png(doc, page_index, view_options(dpi)), generation};
  });
  std::string text = base64_encode(rendered.png);
  lock_or_recover(*state.render_cache)->insert(key, text, rendered.generation);
  return text;
}

}  // namespace

std::uint32_t resolution_key(double dpi) {
  if (std::isnan(dpi)) return 0;
  const double key = std::round(dpi * 10);  // halves away from zero
  if (key <= 0) return 0;
  if (key >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(key);
}

std::string render_page(AppState& state, std::uint64_t page_index, double dpi) {
  return cached_render(state, page_index, dpi);
}

std::string render_thumbnail(AppState& state, std::uint64_t page_index) {
  return cached_render(state, page_index, kThumbnailDpi);
}

std::uint64_t save_page_as_png(AppState& state, std::uint64_t page_index, const std::string& save_path) {
  return with_active_document(state, Permission::None, [&](const Document& doc) {
    const Bytes png = render_png(doc, page_index, RenderOptions{kSavedPageDpi, Rgba{1, 1, 1, 1}, false});
    write_file_replacing(save_path, png);
    return static_cast<std::uint64_t>(png.size());
  });
}

PageInfoRecord page_info_record(const Document& doc, std::uint64_t page_index) {
  const page::PageInfo info = doc.page_info(page_index);
  const page::Box& crop = info.crop_box ? *info.crop_box : info.media_box;
  return PageInfoRecord{info.width,
                        info.height,
                        info.normalized_rotation(),
                        page_index,
                        info.visual_width(),
                        info.visual_height(),
                        crop[0],
                        crop[1],
                        crop[2] - crop[0],
                        crop[3] - crop[1]};
}

std::uint64_t get_page_count(AppState& state) {
  return with_active_document(state, Permission::None, [](const Document& doc) {
    return static_cast<std::uint64_t>(doc.page_count());
  });
}

PageInfoRecord get_page_info(AppState& state, std::uint64_t page_index) {
  return with_active_document(state, Permission::None,
                              [&](const Document& doc) { return page_info_record(doc, page_index); });
}

std::vector<PageInfoRecord> get_all_page_info(AppState& state) {
  return with_active_document(state, Permission::None, [](const Document& doc) {
    std::vector<PageInfoRecord> records;
    const std::uint64_t count = doc.page_count();
    records.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) records.push_back(page_info_record(doc, i));
    return records;
  });
}

}  // namespace quira::app
