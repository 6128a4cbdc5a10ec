#include "session/ocr_run.h"

#include <algorithm>
#include <deque>
#include <exception>
#include <future>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>

#include "ocr/page_ocr.h"
#include "ocr/recognition_pool.h"
#include "pages/scanned_page.h"
#include "pdf/document.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/edit.h"
#include "settings/settings.h"

namespace quira::app {
namespace {

using Words = std::vector<ocr::OcrTextRegion>;

void emit_page_progress(const ipc::Window& window, std::size_t current, std::size_t total,
                        std::size_t page_index, const char* status,
                        const std::optional<std::string>& message = std::nullopt) {
  ipc::Json json;
  json["current"] = current;
  json["total"] = total;
  json["page_index"] = page_index;
  json["status"] = status;
  json["message"] = message ? ipc::Json(*message) : ipc::Json(nullptr);
  window.emit("ocr-progress", json.dump(-1, ' ', false, ipc::Json::error_handler_t::replace));
}

// Which document states a page image rendered ahead still shows: the state
// it was rendered from and those that only this run's own layers (on other
// pages) followed. Any other change, an edit between pages or an undo,
// leaves only the state it made.
class ImageFreshness {
 public:
  // The document's state number, read under its lock.
  void observe(std::uint64_t now) {
    if (!fresh(now)) states_.assign(1, now);
  }
  void add_own(std::uint64_t after) { states_.push_back(after); }
  bool fresh(std::uint64_t rendered) const {
    return std::find(states_.begin(), states_.end(), rendered) != states_.end();
  }

 private:
  std::vector<std::uint64_t> states_;
};

// One page on its way: its image rendered at a known document state and
// handed to the pool, or the error of rendering it. Without a state the
// page was not rendered at all (its tab was not active).
struct PageAhead {
  std::size_t page = 0;
  std::optional<std::uint64_t> rendered_at;
  std::future<Words> words;
  std::exception_ptr render_error;
};

// The pages of one run in order: each rendered ahead, recognised by the
// pool, and its layer written in an edit transaction of its own while the
// run's tab is the active one.
class RunPages {
 public:
  RunPages(AppState& state, const ocr_runtime::ResolvedOcrEngine& engine, std::optional<std::string> tab,
           std::size_t total, const ocr::ScanEnhanceOptions& options)
      : state_(state),
        engine_(engine),
        tab_(std::move(tab)),
        total_(total),
        options_(options),
        workers_(engine.worker_count(*state.ocr_system)),
        pool_(workers_, engine.worker_factory(), workers_ + 1) {}

  // Page `page` (the next one) applied; the words it got.
  std::size_t apply(std::size_t page) {
    render_ahead();
    PageAhead slot = std::move(ahead_.front());
    ahead_.pop_front();
    // Waited for outside every lock: other commands run meanwhile.
    if (slot.words.valid()) slot.words.wait();
    std::lock_guard transition(state_.tab_transitions);
    // A closed document is the transaction's "No document open".
    if (!tab_active() && document_open()) fail(kOcrOtherDocument);
    std::size_t words = 0;
    const std::uint64_t after =
        run_edit_transaction(state_, Permission::None, CacheEmptying::BeforeEdit, [&](Document& doc) {
          freshness_.observe(state_.doc_generation.load());
          words = ocr::apply_ocr_result(doc, page, words_of(slot, doc)).regions.size();
        });
    freshness_.add_own(after);
    return words;
  }

 private:
  bool tab_active() { return *lock_or_recover(state_.active_tab) == tab_; }
  bool document_open() { return lock_or_recover(*state_.doc)->has_value(); }

  // At most one image per worker and one more wait at any time.
  void render_ahead() {
    while (ahead_.size() < workers_ + 1 && next_ < total_) {
      if (!ahead_.empty() && ahead_.back().render_error) return;  // the run stops there anyway
      ahead_.push_back(render(next_++));
    }
  }

  PageAhead render(std::size_t page) {
    PageAhead slot;
    slot.page = page;
    std::optional<ocr::OcrImage> image;
    {
      std::lock_guard transition(state_.tab_transitions);
      if (!tab_active()) return slot;
      auto doc = lock_or_recover(*state_.doc);
      if (!doc->has_value()) return slot;
      freshness_.observe(state_.doc_generation.load());
      slot.rendered_at = state_.doc_generation.load();
      try {
        image = ocr::prepare_ocr_image(**doc, page, kOcrDpi, options_);
      } catch (...) {
        slot.render_error = std::current_exception();
      }
    }
    if (image) slot.words = pool_.submit(*std::move(image));
    return slot;
  }

  // The words for the document as it is now: the pool's when the image
  // still shows it, else the page rendered and recognised again here.
  Words words_of(PageAhead& slot, const Document& doc) {
    if (!slot.rendered_at || !freshness_.fresh(*slot.rendered_at)) {
      return ocr::recognize_image(engine_, ocr::prepare_ocr_image(doc, slot.page, kOcrDpi, options_));
    }
    if (slot.render_error) std::rethrow_exception(slot.render_error);
    return slot.words.get();
  }

  AppState& state_;
  const ocr_runtime::ResolvedOcrEngine& engine_;
  const std::optional<std::string> tab_;
  const std::size_t total_;
  const ocr::ScanEnhanceOptions options_;
  const unsigned workers_;
  ocr::RecognitionPool pool_;
  ImageFreshness freshness_;
  std::deque<PageAhead> ahead_;
  std::size_t next_ = 0;
};

struct RunStart {
  std::optional<std::string> tab;
  std::size_t pages = 0;
};

RunStart start_of_run(AppState& state) {
  RunStart start;
  bool open = false;
  {
    std::lock_guard transition(state.tab_transitions);
    start.tab = *lock_or_recover(state.active_tab);
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      open = true;
      start.pages = (*doc)->page_count();
    }
  }
  if (!open) fail("No document open");
  return start;
}

// The pages in order; the words over all of them.
std::uint64_t run_pages(AppState& state, const ipc::Window& window,
                        const ocr_runtime::ResolvedOcrEngine& engine, const RunStart& start,
                        const ocr::ScanEnhanceOptions& options) {
  const std::size_t total = start.pages;
  if (total == 0) return 0;
  RunPages pages(state, engine, start.tab, total, options);
  std::uint64_t words = 0;
  for (std::size_t i = 0; i < total; ++i) {
    if (state.ocr_cancel->load()) {
      emit_page_progress(window, i, total, i, "cancelled", kOcrCancelled);
      fail(kOcrCancelled);
    }
    emit_page_progress(window, i + 1, total, i, "processing");
    try {
      words += pages.apply(i);
    } catch (const std::exception& e) {
      emit_page_progress(window, i + 1, total, i, "error", e.what());
      throw;
    }
  }
  return words;
}

}  // namespace

ocr_runtime::ResolvedOcrEngine chosen_ocr_engine(const AppState& state) {
  auto engine = ocr_runtime::resolve_ocr_engine(settings::load_app_settings(), *state.ocr_system);
  if (const auto* error = std::get_if<std::string>(&engine)) fail(*error);
  return std::get<ocr_runtime::ResolvedOcrEngine>(std::move(engine));
}

ocr::ScanEnhanceOptions enhance_options(bool enhance) { return ocr::ScanEnhanceOptions::all(enhance); }

OcrDocumentResult ocr_document(AppState& state, const ipc::Window& window, bool editable, bool enhance) {
  state.ocr_cancel->store(false);
  const ocr_runtime::ResolvedOcrEngine engine = chosen_ocr_engine(state);
  const ocr::ScanEnhanceOptions options = enhance_options(enhance);
  const RunStart start = start_of_run(state);
  OcrDocumentResult result;
  result.page_count = start.pages;
  {
    const UndoGroupScope group(state);
    result.total_regions = run_pages(state, window, engine, start, options);
  }
  const std::size_t last = start.pages > 0 ? start.pages - 1 : 0;
  emit_page_progress(window, start.pages, start.pages, last, "done");
  if (result.total_regions == 0) fail(kOcrNoText);
  ipc::Json details;
  details["editable"] = editable;
  details["page_count"] = result.page_count;
  details["total_regions"] = result.total_regions;
  audit_action(state, "ocr_completed", details);
  return result;
}

std::uint64_t ocr_page_for_editing(AppState& state, std::uint64_t page_index) {
  const ocr_runtime::ResolvedOcrEngine engine = chosen_ocr_engine(state);
  return edit_transaction(state, Permission::None, [&](Document& doc) -> std::uint64_t {
    return ocr::ocr_page(doc, page_index, engine, kOcrDpi, true, enhance_options(true)).regions.size();
  });
}

bool is_scanned_page(AppState& state, std::uint64_t page_index) {
  return with_active_document(state, Permission::None,
                              [&](const Document& doc) { return ocr::is_scanned_page(doc, page_index); });
}

std::vector<std::uint64_t> detect_scanned_pages(AppState& state) {
  return with_active_document(state, Permission::None, [](const Document& doc) {
    const std::vector<std::size_t> pages = ocr::detect_scanned_pages(doc);
    return std::vector<std::uint64_t>(pages.begin(), pages.end());
  });
}

std::string to_json_text(const OcrDocumentResult& result) {
  ipc::Json json;
  json["total_regions"] = result.total_regions;
  json["page_count"] = result.page_count;
  return json.dump();
}

}  // namespace quira::app
