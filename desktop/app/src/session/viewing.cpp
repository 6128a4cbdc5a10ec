/*
 * Page images are rendered under a document lock and handed back as base64 PNG, with the render
 * cache asked first and filled afterwards. Page view and thumbnail requests share that path and
 * differ just in resolution, while saving a page skips the cache and writes the PNG bytes to disk.
 * Both ways check the page's size against the canvas budget before drawing. The geometry queries
 * read the active document and turn the engine's page info into plain records.
 */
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

// One pixel per PDF point: a page 612 points wide gives a thumbnail about 612 pixels wide.
constexpr double kThumbnailDpi = 72;
constexpr double kSavedPageDpi = 300;

RenderOptions view_options(double dpi) { return RenderOptions{dpi, Rgba{1, 1, 1, 1}, true}; }

// The engine's page-index check and the canvas budget, before any drawing.
void check_renderable(const Document& doc, std::uint64_t page_index, double dpi, bool supersample) {
  // Looking up the page info also refuses a bad index, so this must stay ahead of the budget
  // check. Sizes are scaled by the user unit: a width of 612 with a unit of 2 is budgeted as 1224
  // points.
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

}  // namespace

// The cache's generation is noted under the document lock: an emptying
// after it (an edit, undo, a tab switch, another comparison document) makes
// the insertion a no-op, so the image can be encoded and stored after the
// document is released. A failure leaves the lock as text, unpoisoned.
std::string render_through_cache(Guarded<std::optional<Document>>& doc, Guarded<RenderCache>& cache,
                                 std::uint64_t page_index, double dpi, const std::string& no_document) {
  const RenderKey key{page_index, resolution_key(dpi)};
  // The cache lock lasts just for this lookup. Still holding it when the document lock is taken
  // below would reverse the lock order and could deadlock.
  if (auto hit = lock_or_recover(cache)->find(key)) return *std::move(hit);
  Bytes png;
  std::uint64_t generation = 0;
  // Starts as the failure for an empty document and is cleared only once a render has succeeded,
  // so each way out of the block leaves the right message.
  std::optional<std::string> failure = no_document;
  {
    auto held = lock_or_recover(doc);
    if (held->has_value()) {
      generation = lock_or_recover(cache)->generation();
      try {
        png = render_png(**held, page_index, view_options(dpi));
        failure.reset();
      } catch (const std::exception& e) {
        failure = e.what();
      }
    }
  }
  if (failure) fail(*failure);
  std::string text = base64_encode(png);
  lock_or_recover(cache)->insert(key, text, generation);
  return text;
}

std::uint32_t resolution_key(double dpi) {
  // NaN would pass both range checks below, and converting it to an integer is undefined.
  if (std::isnan(dpi)) return 0;
  // 72.04 gives 720.4 and so key 720, the same entry as 72; 72.05 and up move towards 721.
  const double key = std::round(dpi * 10);  // halves away from zero
  if (key <= 0) return 0;
  // Also catches infinity; the cast below is defined only for values that fit 32 bits.
  if (key >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(key);
}

std::string render_page(AppState& state, std::uint64_t page_index, double dpi) {
  return render_through_cache(*state.doc, *state.render_cache, page_index, dpi, kNoDocumentOpen);
}

std::string render_thumbnail(AppState& state, std::uint64_t page_index) {
  return render_page(state, page_index, kThumbnailDpi);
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
  // Without a crop box the media box stands in. Boxes hold two corners, so [10, 20, 605, 800]
  // becomes origin 10, 20 and size 595 by 780.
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
  // Count and records are read in one callback, so they describe the same state of the document.
  return with_active_document(state, Permission::None, [](const Document& doc) {
    std::vector<PageInfoRecord> records;
    const std::uint64_t count = doc.page_count();
    records.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) records.push_back(page_info_record(doc, i));
    return records;
  });
}

}  // namespace quira::app
