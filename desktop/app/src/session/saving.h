// Saving the active document off the main thread, and handing its bytes to
// the interface. A save claims the busy flag, applies pending redactions so
// marked content never reaches the file, serialises, writes through a
// temporary file renamed over the target (encrypted again when the tab
// keeps a protection), clears the dirty flag of the tab
// whose state it wrote (only if no edit came after), and reports through
// "document-save-done" or "document-save-error"; a document from cloud
// storage is uploaded after the local write.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "ipc/app_handle.h"
#include "ipc/json_fwd.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/cloud_documents.h"

namespace quira::app {

struct DocumentSaveDone {
  std::string path;
  bool cloud_pending = false;
  std::uint64_t redactions_applied = 0;
  friend bool operator==(const DocumentSaveDone&, const DocumentSaveDone&) = default;
};

ipc::Json to_json(const DocumentSaveDone& done);

// Everything a save needs after its command has returned.
struct SaveJob {
  std::string target;
  std::optional<CloudUploadJob> upload;  // for a tab from the cloud
  std::shared_ptr<AppState> state;
};

// Claims the busy flag ("Save already in progress" when taken), makes the
// target the document's path and holds tab changes until the job has
// serialised the document.
SaveJob prepare_save_job(std::shared_ptr<AppState> state, const std::string& target);
// Performs the save and sends its events; throws CommandError with the text
// that "document-save-error" carried. Always releases the busy flag.
DocumentSaveDone run_save_job(const ipc::AppHandle& app, SaveJob job);

// Starts the body on a thread of its own, or throws std::system_error.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

// The path and a status on two lines. A save already running is answered
// with "{path}\nSave already in progress…" and nothing is saved. When no
// thread can be started the busy flag is released, "document-save-error" is
// sent and the command fails with the same text.
std::string save_pdf(const ipc::AppHandle& app, const std::shared_ptr<AppState>& state,
                     const std::optional<std::string>& path,
                     const ThreadStarter& start = start_detached_thread);

// How long save_pdf_and_wait waits for a running save: 301 tries, 100 ms apart.
struct SaveWait {
  unsigned attempts = 301;
  std::chrono::milliseconds interval{100};
};
// Runs a save to its end on the calling thread (the blocking pool).
DocumentSaveDone save_pdf_and_wait(const ipc::AppHandle& app, const std::optional<std::string>& path,
                                   SaveWait wait = {});

// The number of pending redactions applied, or "Failed to apply pending
// redactions: {}".
std::uint64_t apply_pending_redactions_before_export(Document& doc);
// The active document's bytes; with redactions pending, an edit transaction
// applies them first (one undo step).
Bytes export_bytes(AppState& state);

}  // namespace quira::app
