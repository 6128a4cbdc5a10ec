// Page viewing: page images for the page view and the thumbnails, served
// from the session's render cache as ready-to-send base64 PNG, a page saved
// as a PNG file, and the page geometry records. Rendering is the engine's;
// these functions take the session's locks in the documented order (the
// cache inside the document, never the other way round).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "session/app_state.h"

namespace quira::app {

// Cache key of a resolution: dpi x 10, rounded half away from zero, limited
// to the unsigned 32-bit range; a resolution that is not a number gives 0.
std::uint32_t resolution_key(double dpi);

// Base64 PNG of a page of `doc`, one of the session's documents, at `dpi`
// through `cache`, rendered as render_page does; `no_document` is the
// failure while `doc` is empty.
std::string render_through_cache(Guarded<std::optional<Document>>& doc, Guarded<RenderCache>& cache,
                                 std::uint64_t page_index, double dpi, const std::string& no_document);
// Base64 PNG of a page at `dpi`, supersampled over white, from the cache when
// it holds (page, resolution key). Renders on the calling thread; callers on
// the main thread move it to the blocking pool first.
std::string render_page(AppState& state, std::uint64_t page_index, double dpi);
// The same at 72 dpi; thumbnails and 72 dpi page images share entries.
std::string render_thumbnail(AppState& state, std::uint64_t page_index);
// A 300 dpi render without supersampling written to `save_path`, bypassing
// the cache; the number of bytes written.
std::uint64_t save_page_as_png(AppState& state, std::uint64_t page_index, const std::string& save_path);

// The geometry of one page as the interface receives it.
struct PageInfoRecord {
  double width = 0;
  double height = 0;
  std::int64_t rotation = 0;
  std::uint64_t index = 0;
  double visual_width = 0;
  double visual_height = 0;
  double crop_x = 0;
  double crop_y = 0;
  double crop_width = 0;
  double crop_height = 0;
  friend bool operator==(const PageInfoRecord&, const PageInfoRecord&) = default;
};

PageInfoRecord page_info_record(const Document& doc, std::uint64_t page_index);
std::uint64_t get_page_count(AppState& state);
PageInfoRecord get_page_info(AppState& state, std::uint64_t page_index);
std::vector<PageInfoRecord> get_all_page_info(AppState& state);

}  // namespace quira::app
