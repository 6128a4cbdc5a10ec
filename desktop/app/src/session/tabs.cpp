#include "session/tabs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "pdf/error.h"
#include "session/command_error.h"

namespace quira::app {

namespace {

constexpr const char* kTabNotFound = "Tab not found";
constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;

// A stored tab whose bytes parsed and passed the display check: what remains
// of activating it cannot fail on the document.
struct PreparedTab {
  std::string id;
  std::optional<Document> doc;
  DocInfo info;
};

// Strict sites check their locks before the first change, so an operation
// never stops half way with a live document that belongs to no tab.
// Each lock is taken and released on its own: none is held while the next
// is checked, so a refusal cannot mark the others.
template <class T>
void require_one_unpoisoned(Guarded<T>& guarded) {
  lock_strict(guarded);
}

template <class... T>
void require_unpoisoned(Guarded<T>&... guarded) {
  (require_one_unpoisoned(guarded), ...);
}

template <class T>
T copy_of(Guarded<T>& guarded) {
  return *lock_or_recover(guarded);
}

template <class T>
void set(Guarded<T>& guarded, T value) {
  *lock_or_recover(guarded) = std::move(value);
}

// The live document and its state number change together, under `doc`; a
// stored tab brings back the number it was stored with.
void set_live_document(AppState& state, std::optional<Document> doc,
                       std::optional<std::uint64_t> generation) {
  auto live = lock_or_recover(*state.doc);
  *live = std::move(doc);
  if (generation) {
    state.doc_generation.store(*generation);
  } else {
    new_generation(state);
  }
}

Document parse_restored(const Bytes& bytes) {
  std::optional<Document> doc;
  try {
    doc.emplace(Document::from_bytes(bytes));
  } catch (const PdfError& e) {
    fail("Failed to restore tab: " + e.message());
  }
  try {
    doc->validate_for_display();
  } catch (const PdfError& e) {
    if (e.kind() == PdfError::Kind::NoPages) fail("This restored document has no pages.");
    if (e.kind() == PdfError::Kind::NotDecrypted) fail("PASSWORD_REQUIRED");
    fail("Cannot restore this document: " + e.message());
  }
  return *std::move(doc);
}

PreparedTab prepare_tab(AppState& state, const std::string& id) {
  std::shared_ptr<const Bytes> bytes;
  std::optional<std::string> path;
  std::shared_ptr<const Protection> protection;
  std::optional<std::uint32_t> permissions;
  bool found = false;
  {
    auto tabs = lock_strict(state.tabs);
    if (auto it = tabs->find(id); it != tabs->end()) {
      found = true;
      bytes = it->second.bytes;
      path = it->second.file_path;
      protection = it->second.protection;
      permissions = it->second.permissions;
    }
  }
  if (!found) fail(kTabNotFound);
  PreparedTab prepared{id, std::nullopt, {}};
  if (bytes) {
    prepared.doc.emplace(parse_restored(*bytes));
    prepared.doc->set_protection(std::move(protection));
    prepared.doc->permissions = permissions;
  }
  prepared.info =
      prepared.doc ? doc_info_of(*prepared.doc, path, id) : DocInfo{0, "", {}, {}, path, false, id};
  require_unpoisoned(state.tabs, *state.render_cache);
  return prepared;
}

// The live fields take over the stored tab; its entry leaves `tabs`, where
// a copy would only double the memory of its undo history.
DocInfo activate_tab(AppState& state, PreparedTab prepared) {
  std::optional<TabSnapshot> snapshot;
  {
    auto tabs = lock_strict(state.tabs);
    if (auto node = tabs->extract(prepared.id)) snapshot = std::move(node.mapped());
  }
  if (!snapshot) fail(kTabNotFound);
  set_live_document(state, std::move(prepared.doc), snapshot->generation);
  set(*state.file_path, std::move(snapshot->file_path));
  set(*state.undo_stack, std::move(snapshot->undo_stack));
  set(*state.redo_stack, std::move(snapshot->redo_stack));
  set(*state.visual_signatures, std::move(snapshot->visual_signatures));
  state.dirty->store(snapshot->dirty);
  set(*state.cloud_source, std::move(snapshot->cloud_source));
  set(*state.header_footer_added, snapshot->header_footer_added);
  reset_undo_group(state);
  lock_strict(*state.render_cache)->clear();
  set(state.active_tab, std::optional<std::string>(prepared.id));
  return std::move(prepared.info);
}

void clear_live_state(AppState& state) {
  set_live_document(state, std::nullopt, std::nullopt);
  set(*state.file_path, std::optional<std::string>());
  lock_or_recover(*state.render_cache)->clear();
  lock_or_recover(*state.undo_stack)->clear();
  lock_or_recover(*state.redo_stack)->clear();
  lock_or_recover(*state.visual_signatures)->clear();
  state.dirty->store(false);
  set(*state.cloud_source, std::optional<CloudSource>());
  set(*state.header_footer_added, std::optional<std::uint64_t>{});
  reset_undo_group(state);
  set(state.active_tab, std::optional<std::string>());
}

std::vector<std::string> order_without(AppState& state, const std::string& id) {
  auto order = copy_of(state.tab_order);
  std::erase(order, id);
  return order;
}

void remove_tab(AppState& state, const std::string& id) {
  std::erase(*lock_or_recover(state.tab_order), id);
  lock_or_recover(state.tabs)->erase(id);
}

bool is_active_id(const std::optional<std::string>& active, const std::string& id) {
  return active && *active == id;
}

void store_active_tab(AppState& state) {
  const auto active = copy_of(state.active_tab);
  if (!active) return;
  TabSnapshot snapshot;
  std::optional<std::string> error;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        snapshot.bytes = std::make_shared<const Bytes>((*doc)->to_plain_bytes());
        snapshot.protection = (*doc)->protection();
        snapshot.permissions = (*doc)->permissions;
      } catch (const PdfError& e) {
        error = e.message();
      }
      snapshot.title = (*doc)->title();
      snapshot.page_count = (*doc)->page_count();
    }
    snapshot.generation = state.doc_generation.load();
  }
  if (error) fail(*error);
  snapshot.file_path = copy_of(*state.file_path);
  snapshot.undo_stack = std::exchange(*lock_or_recover(*state.undo_stack), {});
  snapshot.redo_stack = std::exchange(*lock_or_recover(*state.redo_stack), {});
  snapshot.visual_signatures = copy_of(*state.visual_signatures);
  snapshot.dirty = state.dirty->load();
  snapshot.cloud_source = copy_of(*state.cloud_source);
  snapshot.header_footer_added = copy_of(*state.header_footer_added);
  lock_or_recover(state.tabs)->insert_or_assign(*active, std::move(snapshot));
}

}  // namespace

void save_active_tab_snapshot(AppState& state) {
  std::lock_guard transition(state.tab_transitions);
  store_active_tab(state);
}

DocInfo load_tab_snapshot(AppState& state, const std::string& tab_id) {
  std::lock_guard transition(state.tab_transitions);
  state.save_snapshot.wait_open();
  return activate_tab(state, prepare_tab(state, tab_id));
}

DocInfo install_doc_as_new_tab(AppState& state, Document doc, std::optional<std::string> file_path,
                               std::optional<CloudSource> cloud_origin) {
  std::lock_guard transition(state.tab_transitions);
  state.save_snapshot.wait_open();
  require_unpoisoned(*state.render_cache, *state.undo_stack, *state.redo_stack, *state.visual_signatures,
                     state.tab_order);
  store_active_tab(state);
  std::string id;
  {
    auto counter = lock_or_recover(state.tab_counter);
    id = fmt::format("tab-{}", *counter);
    ++*counter;
  }
  DocInfo info = doc_info_of(doc, file_path, id);
  set_live_document(state, std::move(doc), std::nullopt);
  set(*state.file_path, std::move(file_path));
  lock_strict(*state.render_cache)->clear();
  lock_strict(*state.undo_stack)->clear();
  lock_strict(*state.redo_stack)->clear();
  lock_strict(*state.visual_signatures)->clear();
  state.dirty->store(false);
  reset_undo_group(state);
  set(*state.cloud_source, std::move(cloud_origin));
  set(*state.header_footer_added, std::optional<std::uint64_t>{});
  lock_strict(state.tab_order)->push_back(id);
  set(state.active_tab, std::optional<std::string>(id));
  return info;
}

DocInfo switch_tab(AppState& state, const std::string& tab_id) {
  std::lock_guard transition(state.tab_transitions);
  state.save_snapshot.wait_open();
  if (is_active_id(copy_of(state.active_tab), tab_id)) return get_doc_info(state);
  // Read and checked before the active tab is stored: an unknown id or a
  // broken snapshot leaves the live document and its undo history in place.
  PreparedTab target = prepare_tab(state, tab_id);
  store_active_tab(state);
  return activate_tab(state, std::move(target));
}

std::optional<DocInfo> close_tab(AppState& state, const std::string& tab_id) {
  std::lock_guard transition(state.tab_transitions);
  state.save_snapshot.wait_open();
  const bool was_active = is_active_id(copy_of(state.active_tab), tab_id);
  const auto remaining = order_without(state, tab_id);
  // The tab that takes over is checked before the closed one goes, so a
  // failure leaves both open rather than a live document without a tab.
  std::optional<PreparedTab> next;
  if (was_active && !remaining.empty()) next.emplace(prepare_tab(state, remaining.back()));
  remove_tab(state, tab_id);
  if (!was_active) return get_doc_info(state);
  if (!next) {
    clear_live_state(state);
    return std::nullopt;
  }
  set(state.active_tab, std::optional<std::string>());
  return activate_tab(state, *std::move(next));
}

std::optional<DocInfo> close_document(AppState& state) {
  std::lock_guard transition(state.tab_transitions);
  state.save_snapshot.wait_open();
  if (const auto active = copy_of(state.active_tab)) {
    const auto remaining = order_without(state, *active);
    if (!remaining.empty()) {
      PreparedTab next = prepare_tab(state, remaining.back());
      remove_tab(state, *active);
      return activate_tab(state, std::move(next));
    }
    remove_tab(state, *active);
  }
  clear_live_state(state);
  return std::nullopt;
}

DocInfo create_new(AppState& state) {
  Document doc = Document::create();
  try {
    doc.add_page(kLetterWidth, kLetterHeight);
  } catch (const PdfError& e) {
    fail(e.message());
  }
  return install_doc_as_new_tab(state, std::move(doc), std::nullopt, std::nullopt);
}

std::vector<TabInfo> get_tabs(AppState& state) {
  std::lock_guard transition(state.tab_transitions);
  const auto active = copy_of(state.active_tab);
  const auto order = copy_of(state.tab_order);
  std::optional<std::string> live_title;
  std::uint64_t live_pages = 0;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      live_title = (*doc)->title();
      live_pages = (*doc)->page_count();
    }
  }
  const auto live_path = copy_of(*state.file_path);
  const bool live_dirty = state.dirty->load();

  std::vector<TabInfo> out;
  auto tabs = lock_or_recover(state.tabs);
  for (const auto& id : order) {
    if (is_active_id(active, id)) {
      out.push_back({id, live_title, live_path, live_pages, true, live_dirty});
    } else if (auto it = tabs->find(id); it != tabs->end()) {
      const TabSnapshot& tab = it->second;
      out.push_back({id, tab.title, tab.file_path, tab.page_count, false, tab.dirty});
    }
  }
  return out;
}

std::vector<UnsavedTab> get_unsaved_tabs(AppState& state) {
  std::lock_guard transition(state.tab_transitions);
  const auto active = copy_of(state.active_tab);
  const auto order = copy_of(state.tab_order);
  std::vector<UnsavedTab> out;
  auto tabs = lock_or_recover(state.tabs);
  for (const auto& id : order) {
    if (is_active_id(active, id)) {
      if (!state.dirty->load()) continue;
      std::optional<std::string> title;
      {
        auto doc = lock_or_recover(*state.doc);
        if (doc->has_value()) title = (*doc)->title();
      }
      out.push_back({id, std::move(title), copy_of(*state.file_path), true});
    } else if (auto it = tabs->find(id); it != tabs->end() && it->second.dirty) {
      out.push_back({id, it->second.title, it->second.file_path, false});
    }
  }
  return out;
}

bool is_document_dirty(AppState& state) {
  auto doc = lock_or_recover(*state.doc);
  return doc->has_value() && state.dirty->load();
}

}  // namespace quira::app
