// The edit transaction that every editing command runs, and the undo history
// it feeds: snapshots on the undo and redo stacks (at most 30 undo steps),
// each the way back to a whole earlier state that holds only what its step
// changed, undo groups that fold several edits into one step, the dirty
// flag with its "document-changed" event, and the permission check of
// documents opened with a password. The engine operation is the caller's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "ipc/json_fwd.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/doc_info.h"

namespace quira::app {

inline constexpr std::size_t kUndoLimit = 30;

// Extract passes with either bit of copying (0x10) or of extraction for
// accessibility (0x200).
enum class Permission { None, Modify, Annotate, Assemble, Extract, FillForms };

// The refusal text when the permission word forbids the action, none when it
// allows it; a document that was never encrypted has no word and passes.
std::optional<std::string> permission_refusal(std::optional<std::uint32_t> word, Permission needed);
// The same as a failure: throws CommandError with the refusal text.
void check_permission(std::optional<std::uint32_t> word, Permission needed);
// Whether the word withholds any permission a file can withhold; a
// document that was never encrypted has no word and restricts nothing.
bool restricts_anything(std::optional<std::uint32_t> word);

// Most edits empty the render cache before they change the document; those
// that only change the page order empty it after.
enum class CacheEmptying { BeforeEdit, AfterEdit };

// The transaction around one engine operation on the active document:
// snapshot, permission check, the operation, then either the undo step and
// the dirty flag with "document-changed", or the document put back from the
// snapshot and the failure's text thrown. "No document open" when there is
// none. The snapshot is what the document records of the edit's changes, so
// it costs what the edit changed. Answers the state number the edit gave
// the document.
std::uint64_t run_edit_transaction(AppState& state, Permission needed, CacheEmptying cache,
                                   const std::function<void(Document&)>& edit);

// The same for an operation that answers a value.
template <class Edit>
auto edit_transaction(AppState& state, Permission needed, Edit&& edit,
                      CacheEmptying cache = CacheEmptying::BeforeEdit) {
  using Value = std::invoke_result_t<Edit&, Document&>;
  if constexpr (std::is_void_v<Value>) {
    run_edit_transaction(state, needed, cache, std::forward<Edit>(edit));
  } else {
    std::optional<Value> value;
    run_edit_transaction(state, needed, cache, [&](Document& doc) { value.emplace(edit(doc)); });
    return *std::move(value);
  }
}

// Records the snapshot of a successful edit and empties the redo stack; in
// an undo group that has its step, the snapshot joins that step instead.
// The caller holds `doc`.
void push_undo_snapshot(AppState& state, ChangeRecord snapshot);
// Before the document leaves the live slot for a stored tab, whose moved
// document no longer records: what it changed since its last undo step (see
// fold_into_newest) joins the newest entries, which go with it. The caller
// holds `doc`.
void fold_unrecorded_changes(AppState& state, Document& doc);
// A protection set outside any edit (a file encrypted where it lies) holds
// for every state of the undo and redo history too. The caller holds `doc`.
void protect_history(AppState& state, const std::shared_ptr<const Protection>& protection);
// Sets the dirty flag and sends "document-changed" through the attached
// handle. Never fails.
void mark_document_modified(AppState& state);
// One audit entry for an editing command, with the document's path; a
// failure to write it is ignored.
void audit_action(AppState& state, std::string_view action, const ipc::Json& details);

// Undo and redo restore the newest snapshot of their stack and move the
// way back to the current state to the other one. "Nothing to undo" /
// "Nothing to redo". Restoring parses nothing, so it cannot fail on the
// snapshot.
DocInfo undo(AppState& state);
DocInfo redo(AppState& state);
bool can_undo(AppState& state);
bool can_redo(AppState& state);
void begin_undo_group(AppState& state);
void end_undo_group(AppState& state);

// An undo group for the lifetime of the scope: every edit made while it is
// alive becomes one undo step.
class UndoGroupScope {
 public:
  explicit UndoGroupScope(AppState& state);
  ~UndoGroupScope();
  UndoGroupScope(const UndoGroupScope&) = delete;
  UndoGroupScope& operator=(const UndoGroupScope&) = delete;

 private:
  AppState& state_;
};

}  // namespace quira::app
