#include "session/edit.h"

#include <nlohmann/json.hpp>

#include "pdf/error.h"
#include "session/command_error.h"
#include "session/neighbours.h"

namespace quira::app {
namespace {

constexpr std::uint32_t kModifyBit = 0x08;
constexpr std::uint32_t kAnnotateBit = 0x20;
constexpr std::uint32_t kFillFormsBit = 0x100;
constexpr std::uint32_t kAssembleBit = 0x400;
constexpr std::uint32_t kExtractBits = 0x10 | 0x200;
// Printing (both qualities), modifying, copying, annotating, filling
// forms, extracting for accessibility and assembling.
constexpr std::uint32_t kEveryPermissionBit = 0x04 | 0x08 | 0x10 | 0x20 | 0x100 | 0x200 | 0x400 | 0x800;

// Appends as the newest entry; past the limit the oldest goes. The entries
// left stay valid: each leads back from the state of the next newer one.
void push_bounded(SnapshotStack& stack, ChangeRecord snapshot) {
  if (stack.size() >= kUndoLimit) stack.erase(stack.begin());
  stack.push_back(std::move(snapshot));
}

// Changes that made no undo step of their own (an edit inside a group that
// already has its step, a save applying pending redactions) are part of the
// way back of both newest entries, which then still give back whole states.
// The caller holds `doc`.
void fold_into_newest(AppState& state, ChangeRecord changes) {
  auto undo_stack = lock_or_recover(*state.undo_stack);
  auto redo_stack = lock_or_recover(*state.redo_stack);
  if (!redo_stack->empty()) {
    ChangeRecord mine = undo_stack->empty() ? std::move(changes) : changes.copy();
    redo_stack->back() = ChangeRecord::merged(std::move(mine), std::move(redo_stack->back()));
  }
  if (!undo_stack->empty())
    undo_stack->back() = ChangeRecord::merged(std::move(changes), std::move(undo_stack->back()));
}

// Before an edit, undo or redo: the document records from here on, and what
// changed since the last step joins the newest entries.
void begin_step(AppState& state, Document& doc) {
  if (!doc.is_recording()) {
    doc.start_recording();
    return;
  }
  fold_into_newest(state, doc.take_changes());
}

// The steps that run under the document lock; the failure text, if any.
std::optional<std::string> edit_locked(AppState& state, Document& doc, Permission needed, CacheEmptying cache,
                                       const std::function<void(Document&)>& edit) {
  begin_step(state, doc);
  std::optional<std::string> failure = permission_refusal(doc.permissions, needed);
  if (!failure) {
    try {
      edit(doc);
    } catch (const std::exception& e) {
      failure = e.what();
    }
  }
  ChangeRecord snapshot = doc.take_changes();
  if (failure) {
    // The document is back in the state before the edit: its state number
    // stays, so a save of that state still counts.
    doc.restore(std::move(snapshot));
    (void)doc.take_changes();  // the way forward to a failed edit is kept nowhere
    return failure;
  }
  new_generation(state);
  if (cache == CacheEmptying::AfterEdit) lock_or_recover(*state.render_cache)->clear();
  push_undo_snapshot(state, std::move(snapshot));
  return std::nullopt;
}

enum class Direction { Undo, Redo };

// Under the document lock: `from` gives the way back to the state to
// restore, `to` takes the way forward again. Nothing when `from` is empty.
std::optional<DocInfo> step_locked(AppState& state, Document& doc, Direction direction) {
  const bool undoing = direction == Direction::Undo;
  begin_step(state, doc);
  std::optional<ChangeRecord> snapshot;
  {
    auto from = lock_or_recover(undoing ? *state.undo_stack : *state.redo_stack);
    if (from->empty()) return std::nullopt;
    snapshot = std::move(from->back());
    from->pop_back();
  }
  doc.restore(*std::move(snapshot));
  {
    auto to = lock_or_recover(undoing ? *state.redo_stack : *state.undo_stack);
    // The redo stack has no limit of its own; the undo stack keeps its.
    if (undoing) {
      to->push_back(doc.take_changes());
    } else {
      push_bounded(*to, doc.take_changes());
    }
  }
  new_generation(state);
  lock_or_recover(*state.render_cache)->clear();
  auto path = lock_or_recover(*state.file_path);
  auto active = lock_or_recover(state.active_tab);
  return doc_info_of(doc, *path, *active);
}

DocInfo step_history(AppState& state, Direction direction) {
  const bool undoing = direction == Direction::Undo;
  std::optional<DocInfo> info;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) info = step_locked(state, **doc, direction);
  }
  if (!info) fail(undoing ? "Nothing to undo" : "Nothing to redo");
  if (undoing) lock_or_recover(*state.header_footer_added)->reset();
  mark_document_modified(state);
  return *std::move(info);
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
    case Permission::FillForms:
      if ((*word & kFillFormsBit) == 0) return "This document does not allow filling form fields.";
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

bool restricts_anything(std::optional<std::uint32_t> word) {
  return word && (*word & kEveryPermissionBit) != kEveryPermissionBit;
}

std::uint64_t run_edit_transaction(AppState& state, Permission needed, CacheEmptying cache,
                                   const std::function<void(Document&)>& edit) {
  std::optional<std::string> failure;
  std::uint64_t generation = 0;
  {
    auto doc = lock_or_recover(*state.doc);
    // Emptied under the document lock: a render holds that lock while it
    // notes the cache's generation, so none can store an image of the
    // document as it was before this edit.
    if (cache == CacheEmptying::BeforeEdit) lock_or_recover(*state.render_cache)->clear();
    failure = doc->has_value() ? edit_locked(state, **doc, needed, cache, edit) : kNoDocumentOpen;
    generation = state.doc_generation.load();
  }
  if (failure) fail(*failure);
  mark_document_modified(state);
  return generation;
}

void push_undo_snapshot(AppState& state, ChangeRecord snapshot) {
  bool folded = false;
  {
    auto group = lock_or_recover(state.undo_group);
    if (group->depth > 0) {
      folded = group->captured;
      group->captured = true;
    }
  }
  // The group's one step leads back to the state before the whole group.
  if (folded) return fold_into_newest(state, std::move(snapshot));
  auto undo_stack = lock_or_recover(*state.undo_stack);
  push_bounded(*undo_stack, std::move(snapshot));
  lock_or_recover(*state.redo_stack)->clear();
}

void fold_unrecorded_changes(AppState& state, Document& doc) {
  if (doc.is_recording()) fold_into_newest(state, doc.take_changes());
}

void protect_history(AppState& state, const std::shared_ptr<const Protection>& protection) {
  for (Guarded<SnapshotStack>* stack : {state.undo_stack.get(), state.redo_stack.get()})
    for (ChangeRecord& record : *lock_or_recover(*stack)) record.set_protection(protection);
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
