#include "session/edit.h"

#include <nlohmann/json.hpp>

#include "pdf/error.h"
#include "session/command_error.h"
#include "session/neighbours.h"

namespace quira::app {
namespace {

constexpr const char* kNoDocumentOpen = "No document open";
constexpr std::uint32_t kModifyBit = 0x08;
constexpr std::uint32_t kAnnotateBit = 0x20;
constexpr std::uint32_t kAssembleBit = 0x400;
constexpr std::uint32_t kExtractBits = 0x10 | 0x200;

// Appends as the newest entry; past the limit the oldest goes.
void append_bounded(SnapshotStack& stack, Bytes snapshot) {
  if (stack.size() >= kUndoLimit) stack.erase(stack.begin());
  stack.push_back(std::move(snapshot));
}

std::optional<Document> parse_snapshot(const Bytes& bytes) {
  try {
    return Document::from_bytes(bytes);
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// Snapshots hold plain bytes; the protection and permission word of the
// document they replace carry over, so neither undo nor a failed edit
// takes away or brings back a file's passwords.
struct Security {
  std::shared_ptr<const Protection> protection;
  std::optional<std::uint32_t> permissions;

  static Security of(const Document& doc) { return {doc.protection(), doc.permissions}; }
  void apply_to(Document& doc) const {
    doc.set_protection(protection);
    doc.permissions = permissions;
  }
};

// The steps that run under the document lock; the failure text, if any.
std::optional<std::string> edit_locked(AppState& state, Document& doc, Permission needed, CacheEmptying cache,
                                       const std::function<void(Document&)>& edit) {
  Bytes snapshot;
  const Security security = Security::of(doc);
  try {
    snapshot = doc.to_plain_bytes();
  } catch (const PdfError& e) {
    return e.message();
  }
  std::optional<std::string> failure = permission_refusal(doc.permissions, needed);
  if (!failure) {
    try {
      edit(doc);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  if (failure) {
    if (auto restored = parse_snapshot(snapshot)) {
      // The restored document holds the state before the edit: its state
      // number stays, so a save of that state still counts.
      security.apply_to(*restored);
      doc = *std::move(restored);
    } else {
      new_generation(state);
      if (cache == CacheEmptying::AfterEdit) lock_or_recover(*state.render_cache)->clear();
    }
    return failure;
  }
  new_generation(state);
  if (cache == CacheEmptying::AfterEdit) lock_or_recover(*state.render_cache)->clear();
  push_undo_snapshot(state, std::move(snapshot));
  return std::nullopt;
}

enum class Direction { Undo, Redo };

// Undo and redo: `from` gives the state to restore, `to` takes the current
// one. The snapshot is parsed before anything changes, so a broken one goes
// back where it was and leaves the session as it stood.
DocInfo step_history(AppState& state, Direction direction) {
  const bool undoing = direction == Direction::Undo;
  Guarded<SnapshotStack>& from = undoing ? *state.undo_stack : *state.redo_stack;
  Bytes snapshot;
  bool found = false;
  {
    auto stack = lock_or_recover(from);
    if (!stack->empty()) {
      found = true;
      snapshot = std::move(stack->back());
      stack->pop_back();
    }
  }
  if (!found) fail(undoing ? "Nothing to undo" : "Nothing to redo");
  std::optional<Document> restored;
  std::string error;
  try {
    restored.emplace(Document::from_bytes(snapshot));
  } catch (const PdfError& e) {
    error = e.message();
  }
  if (!restored) {
    lock_or_recover(from)->push_back(std::move(snapshot));
    fail((undoing ? "Undo failed: " : "Redo failed: ") + error);
  }
  DocInfo info;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      Security::of(**doc).apply_to(*restored);
      try {
        Bytes current = (*doc)->to_plain_bytes();
        auto to = lock_or_recover(undoing ? *state.redo_stack : *state.undo_stack);
        // The redo stack has no limit of its own; the undo stack keeps its.
        if (undoing) {
          to->push_back(std::move(current));
        } else {
          append_bounded(*to, std::move(current));
        }
      } catch (const PdfError&) {
        // The current state cannot be kept; the step goes on without it.
      }
    }
    {
      auto path = lock_or_recover(*state.file_path);
      auto active = lock_or_recover(state.active_tab);
      info = doc_info_of(*restored, *path, *active);
    }
    *doc = *std::move(restored);
    new_generation(state);
    lock_or_recover(*state.render_cache)->clear();
  }
  if (undoing) *lock_or_recover(*state.header_footer_added) = false;
  mark_document_modified(state);
  return info;
}

}  // namespace

std::optional<std::string> permission_refusal(std::optional<std::uint32_t> word, Permission needed) {
  if (!word) return std::nullopt;
  switch (needed) {
    case Permission::Modify:
      if ((*word & kModifyBit) == 0) return "This document does not allow content modification.";
      break;
    case Permission::Annotate:
      if ((*word & kAnnotateBit) == 0) return "This document does not allow adding annotations.";
      break;
    case Permission::Assemble:
      if ((*word & kAssembleBit) == 0)
        return "This document does not allow page assembly (insert/remove/reorder pages).";
      break;
    case Permission::Extract:
      if ((*word & kExtractBits) == 0) return "This document does not allow copying or extracting content.";
      break;
    case Permission::None:
      break;
  }
  return std::nullopt;
}

void check_permission(std::optional<std::uint32_t> word, Permission needed) {
  if (auto refusal = permission_refusal(word, needed)) fail(*refusal);
}

void run_edit_transaction(AppState& state, Permission needed, CacheEmptying cache,
                          const std::function<void(Document&)>& edit) {
  std::optional<std::string> failure;
  {
    auto doc = lock_or_recover(*state.doc);
    // Emptied under the document lock: a render holds that lock while it
    // notes the cache's generation, so none can store an image of the
    // document as it was before this edit.
    if (cache == CacheEmptying::BeforeEdit) lock_or_recover(*state.render_cache)->clear();
    failure = doc->has_value() ? edit_locked(state, **doc, needed, cache, edit) : kNoDocumentOpen;
  }
  if (failure) fail(*failure);
  mark_document_modified(state);
}

void push_undo_snapshot(AppState& state, Bytes snapshot) {
  {
    auto group = lock_or_recover(state.undo_group);
    if (group->depth > 0) {
      if (group->captured) return;
      group->captured = true;
    }
  }
  auto undo_stack = lock_or_recover(*state.undo_stack);
  append_bounded(*undo_stack, std::move(snapshot));
  lock_or_recover(*state.redo_stack)->clear();
}

void mark_document_modified(AppState& state) {
  state.dirty->store(true);
  auto handle = lock_or_recover(state.app_handle);
  if (handle->has_value()) (*handle)->emit("document-changed", "null");
}

void audit_action(AppState& state, std::string_view action, const ipc::Json& details) {
  const std::optional<std::string> path = *lock_or_recover(*state.file_path);
  neighbours::append_audit(action, path, details);
}

DocInfo undo(AppState& state) { return step_history(state, Direction::Undo); }
DocInfo redo(AppState& state) { return step_history(state, Direction::Redo); }

bool can_undo(AppState& state) { return !lock_or_recover(*state.undo_stack)->empty(); }
bool can_redo(AppState& state) { return !lock_or_recover(*state.redo_stack)->empty(); }

void begin_undo_group(AppState& state) { ++lock_or_recover(state.undo_group)->depth; }

void end_undo_group(AppState& state) {
  auto group = lock_or_recover(state.undo_group);
  if (group->depth <= 1) group->captured = false;
  if (group->depth > 0) --group->depth;
}

UndoGroupScope::UndoGroupScope(AppState& state) : state_(state) { begin_undo_group(state_); }
UndoGroupScope::~UndoGroupScope() { end_undo_group(state_); }

}  // namespace quira::app
