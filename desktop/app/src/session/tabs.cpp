#include "session/tabs.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "pdf/error.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app {

namespace {

constexpr const char* kTabNotFound = "Tab not found";
constexpr double kLetterWidth = 612;
constexpr double kLetterHeight = 792;

// A stored tab whose document passed the display check: what remains of
// activating it cannot fail on the document.
struct PreparedTab {
  std::string id;
  DocInfo info;
};

// A document for the live slot and the state number it brings back; none
// gives it a new one.
struct LiveDocument {
  std::optional<Document> doc;
  std::optional<std::uint64_t> generation;
};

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

// The live document and its state number change together, under `doc`.
// The slot is emptied before it takes the incoming document: assigning over
// a recording document would keep the outgoing one in its record.
std::optional<Document> exchange_locked(AppState& state, std::optional<Document>& slot,
                                        LiveDocument incoming) {
  std::optional<Document> outgoing = std::move(slot);
  slot.reset();
  slot = std::move(incoming.doc);
  if (incoming.generation) {
    state.doc_generation.store(*incoming.generation);
  } else {
    new_generation(state);
  }
  return outgoing;
}

void set_live_document(AppState& state, LiveDocument incoming) {
  auto live = lock_or_recover(*state.doc);
  exchange_locked(state, *live, std::move(incoming));
}

// What the tab list shows of a document leaving the live slot. A document
// whose file another program changed may fail to read: its tab is stored
// all the same, the listing then bare.
void note_listing(const Document& doc, TabSnapshot& snapshot) {
  try {
    snapshot.title = doc.title();
    snapshot.page_count = doc.page_count();
  } catch (const PdfError&) {
    snapshot.title.reset();
    snapshot.page_count = 0;
  }
}

// Under one hold of `doc`, so that a render never finds the slot empty
// between two tabs: the outgoing document leaves with its listing and its
// state number, what it changed since its last undo step folded into the
// history it takes along, and `incoming` takes its place.
TabSnapshot hand_over_live_document(AppState& state, LiveDocument incoming) {
  TabSnapshot snapshot;
  auto live = lock_or_recover(*state.doc);
  if (live->has_value()) {
    note_listing(**live, snapshot);
    fold_unrecorded_changes(state, **live);
  }
  snapshot.generation = state.doc_generation.load();
  snapshot.doc = exchange_locked(state, *live, std::move(incoming));
  return snapshot;
}

// What the interface is told of a stored tab; fails when its document
// cannot be shown.
PreparedTab prepared_from(const TabSnapshot& tab, const std::string& id) {
  if (!tab.doc) return PreparedTab{id, DocInfo{0, "", {}, {}, tab.file_path, false, id, {}}};
  try {
    tab.doc->validate_for_display();
    return PreparedTab{id, doc_info_of(*tab.doc, tab.file_path, id)};
  } catch (const PdfError& e) {
    if (e.kind() == PdfError::Kind::NoPages) fail("This restored document has no pages.");
    if (e.kind() == PdfError::Kind::NotDecrypted) fail("PASSWORD_REQUIRED");
    fail("Cannot restore this document: " + e.message());
  }
}

// Checked where the tab lies, nothing moved until the switch cannot fail;
// the refusal leaves the tabs lock first, so that it does not poison it.
PreparedTab prepare_tab(AppState& state, const std::string& id) {
  std::optional<PreparedTab> prepared;
  std::optional<std::string> refusal;
  {
    auto tabs = lock_strict(state.tabs);
    if (auto it = tabs->find(id); it != tabs->end()) {
      try {
        prepared.emplace(prepared_from(it->second, id));
      } catch (const std::exception& e) {
        refusal = e.what();
      }
    }
  }
  if (refusal) fail(*refusal);
  if (!prepared) fail(kTabNotFound);
  require_unpoisoned(state.tabs, *state.render_cache);
  return *std::move(prepared);
}

// The stored tab leaves `tabs`, where a copy would only double the memory
// of its undo history.
TabSnapshot take_stored_tab(AppState& state, const std::string& id) {
  std::optional<TabSnapshot> snapshot;
  {
    auto tabs = lock_strict(state.tabs);
    if (auto node = tabs->extract(id)) snapshot = std::move(node.mapped());
  }
  if (!snapshot) fail(kTabNotFound);
  return *std::move(snapshot);
}

// The live fields besides the document take over the stored tab's.
DocInfo install_tab_fields(AppState& state, PreparedTab prepared, TabSnapshot snapshot) {
  set(*state.file_path, std::move(snapshot.file_path));
  set(*state.undo_stack, std::move(snapshot.undo_stack));
  set(*state.redo_stack, std::move(snapshot.redo_stack));
  set(*state.visual_signatures, std::move(snapshot.visual_signatures));
  state.dirty->store(snapshot.dirty);
  set(*state.cloud_source, std::move(snapshot.cloud_source));
  set(*state.header_footer_added, snapshot.header_footer_added);
  reset_undo_group(state);
  lock_strict(*state.render_cache)->clear();
  set(state.active_tab, std::optional<std::string>(prepared.id));
  return std::move(prepared.info);
}

// Makes a stored tab active over a live document that belongs to no tab
// any more (or to none at all).
DocInfo activate_tab(AppState& state, PreparedTab prepared) {
  TabSnapshot snapshot = take_stored_tab(state, prepared.id);
  set_live_document(state, {std::move(snapshot.doc), snapshot.generation});
  return install_tab_fields(state, std::move(prepared), std::move(snapshot));
}

void clear_live_state(AppState& state) {
  set_live_document(state, {});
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

// The active tab, its document with it, goes to `tabs` and `incoming`
// takes the live slot; without an active tab the live document is only
// replaced. Moving a document cannot fail: nothing here reads its file.
void store_active_tab(AppState& state, LiveDocument incoming) {
  const auto active = copy_of(state.active_tab);
  if (!active) return set_live_document(state, std::move(incoming));
  TabSnapshot snapshot = hand_over_live_document(state, std::move(incoming));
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
  std::string id;
  {
    auto counter = lock_or_recover(state.tab_counter);
    id = fmt::format("tab-{}", *counter);
    ++*counter;
  }
  DocInfo info = doc_info_of(doc, file_path, id);
  store_active_tab(state, {std::move(doc), std::nullopt});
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
  TabSnapshot snapshot = take_stored_tab(state, tab_id);
  store_active_tab(state, {std::move(snapshot.doc), snapshot.generation});
  return install_tab_fields(state, std::move(target), std::move(snapshot));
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
