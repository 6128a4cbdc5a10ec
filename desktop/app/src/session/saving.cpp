/*
 * Writes the active document to disk and produces its bytes for export. A save has two halves:
 * prepare_save_job claims the busy flag and closes the snapshot gate, and run_save_job serialises,
 * writes, reports and releases both. save_pdf runs the second half through a thread starter and
 * answers at once, while save_pdf_and_wait runs it on the caller's thread and retries while
 * another save is busy. The generation noted with the bytes ties the written state to the tab
 * whose dirty flag may be cleared.
 */
#include "session/saving.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>
#include <thread>
#include <utility>

#include "ipc/result.h"
#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/neighbours.h"

namespace quira::app {
namespace {

constexpr const char* kSaveInProgress = "Save already in progress";

// A type of its own, so that callers can tell a taken flag from a real failure: save_pdf answers
// it with a status, and save_pdf_and_wait tries again.
class SaveBusy : public CommandError {
 public:
  SaveBusy() : CommandError(kSaveInProgress) {}
};

std::string choose_target(AppState& state, const std::optional<std::string>& path) {
  if (path) return *path;
  std::optional<std::string> current = *lock_or_recover(*state.file_path);
  if (!current) fail("No save path \u2014 use Save As");
  return *std::move(current);
}

std::string error_json(const std::string& message) {
  ipc::Json payload = ipc::Json::object();
  payload["message"] = message;
  return ipc::to_text(payload);
}

// Releases what a prepared job holds on every path out of it.
class JobClaims {
 public:
  explicit JobClaims(AppState& state) : state_(state) {}
  ~JobClaims() {
    // The gate opens before the flag is released. In the other order a new save could take the
    // flag and close the gate, only for this job to open it again.
    open_snapshot_gate();
    state_.busy->store(false);
  }
  JobClaims(const JobClaims&) = delete;
  JobClaims& operator=(const JobClaims&) = delete;
  void open_snapshot_gate() {
    // Opens at most once per job, so the destructor does nothing more to the gate after an early
    // opening.
    if (gate_closed_) state_.save_snapshot.open();
    gate_closed_ = false;
  }

 private:
  AppState& state_;
  bool gate_closed_ = true;
};

struct Serialised {
  Bytes bytes;
  std::uint64_t generation = 0;
  std::uint64_t redactions_applied = 0;
};

// Steps 1 to 3 under the document lock; a failure comes back as its text so
// the lock is never left marked.
Serialised serialise_for_save(AppState& state) {
  Serialised out;
  std::optional<std::string> error;
  {
    auto doc = lock_or_recover(*state.doc);
    if (!doc->has_value()) {
      error = kNoDocumentOpen;
    } else {
      try {
        out.redactions_applied = apply_pending_redactions_before_export(**doc);
        // Applying marks changes the live document, so it gets a new generation and the page
        // images drawn from the old state are dropped.
        if (out.redactions_applied > 0) {
          new_generation(state);
          lock_or_recover(*state.render_cache)->clear();
        }
        try {
          out.bytes = (*doc)->to_bytes();
        } catch (const PdfError& e) {
          error = "Failed to serialize PDF: " + e.message();
        }
        // Read after the possible new generation and still under the lock, so that the number
        // belongs to exactly the bytes just made.
        out.generation = state.doc_generation.load();
      } catch (const CommandError& e) {
        error = e.what();
      }
    }
  }
  if (error) fail(*error);
  return out;
}

// The state written is either still the live one or now a stored tab's
// (a tab switch after the serialisation); only that state loses its dirty
// flag, and not at all when an edit came after it.
void clear_dirty_of_saved_state(AppState& state, std::uint64_t generation) {
  // Held across both lookups, so that a tab switch taking the same lock cannot move the state from
  // one place to the other in between.
  std::lock_guard transition(state.tab_transitions);
  {
    auto doc = lock_or_recover(*state.doc);
    // If generation 7 was written and an edit has since made the live document 8, neither lookup
    // matches and the document stays dirty.
    if (state.doc_generation.load() == generation) {
      state.dirty->store(false);
      return;
    }
  }
  for (auto& entry : *lock_or_recover(state.tabs)) {
    if (entry.second.generation == generation) entry.second.dirty = false;
  }
}

void audit_save(const DocumentSaveDone& done) {
  ipc::Json details = ipc::Json::object();
  details["async"] = true;
  details["cloud_sync"] = done.cloud_pending;
  details["path"] = done.path;
  details["redactions_applied"] = done.redactions_applied;
  neighbours::append_audit("document_saved", done.path, details);
}

// The local file is already written by now, so a failed upload gets its own event and does not
// fail the save.
void upload_after_save(const ipc::AppHandle& app, AppState& state, const CloudUploadJob& job) {
  try {
    upload_and_report(app, state, state.cloud_env(), job);
  } catch (const std::exception& e) {
    app.emit("cloud-upload-error", error_json(e.what()));
  }
}

DocumentSaveDone write_saved(AppState& state, JobClaims& claims, const SaveJob& job) {
  Serialised serialised = serialise_for_save(state);
  // The bytes are a separate copy from here on, so tab changes need not wait for the disk.
  claims.open_snapshot_gate();
  try {
    write_file_replacing(job.target, serialised.bytes);
  } catch (const FileWriteError& e) {
    fail(std::string("Failed to write to file: ") + e.what());
  }
  // Comes after the write, so a failed write leaves the document dirty.
  clear_dirty_of_saved_state(state, serialised.generation);
  return DocumentSaveDone{job.target, job.upload.has_value(), serialised.redactions_applied};
}

}  // namespace

ipc::Json to_json(const DocumentSaveDone& done) {
  ipc::Json out = ipc::Json::object();
  out["path"] = done.path;
  out["cloud_pending"] = done.cloud_pending;
  out["redactions_applied"] = done.redactions_applied;
  return out;
}

// The claims taken here outlive the call. The job must go to run_save_job, which releases them, or
// be released by hand as save_pdf does when no thread starts.
SaveJob prepare_save_job(std::shared_ptr<AppState> state, const std::string& target) {
  // exchange returns the former value, so of two callers at once only one sees false. The gate is
  // closed after this, so a refused save does not touch the running job's gate.
  if (state->busy->exchange(true)) throw SaveBusy();
  state->save_snapshot.close();
  *lock_or_recover(*state->file_path) = target;
  std::optional<CloudUploadJob> upload = active_upload_job(*state);
  // The upload must read the file that this save writes, which Save As may have moved.
  if (upload) upload->path = target;
  return SaveJob{target, std::move(upload), std::move(state)};
}

DocumentSaveDone run_save_job(const ipc::AppHandle& app, SaveJob job) {
  AppState& state = *job.state;
  // Takes over the claims before anything that can throw. The job holds the state alive for longer
  // than this object, whose destructor still uses it.
  JobClaims claims(state);
  DocumentSaveDone done;
  try {
    done = write_saved(state, claims, job);
  } catch (const std::exception& e) {
    app.emit("document-save-error", error_json(e.what()));
    // Thrown as a plain CommandError, so save_pdf_and_wait does not take a failed save for a busy
    // one and repeat it.
    throw CommandError(e.what());
  }
  audit_save(done);
  app.emit("document-save-done", ipc::to_text(to_json(done)));
  app.emit("document-changed", "null");
  // The busy flag is still held during this call, so another save is refused until it returns.
  if (job.upload) upload_after_save(app, state, *job.upload);
  return done;
}

void start_detached_thread(std::function<void()> body) { std::thread(std::move(body)).detach(); }

std::string save_pdf(const ipc::AppHandle& app, const std::shared_ptr<AppState>& state,
                     const std::optional<std::string>& path, const ThreadStarter& start) {
  const std::string target = choose_target(*state, path);
  std::optional<SaveJob> job;
  try {
    job.emplace(prepare_save_job(state, target));
  } catch (const SaveBusy&) {
    return target + "\nSave already in progress\u2026";
  }
  // Built now, because the job is moved away below.
  const std::string status = job->upload
                                 ? fmt::format("{}\nSaving\u2026 changes will upload to {} when ready.",
                                               target, cloud_label(job->upload->origin))
                                 : target + "\nSaving\u2026";
  // The lambda's own captures are const, so the job sits behind a pointer from which it can still
  // be moved.
  auto shared_job = std::make_shared<SaveJob>(*std::move(job));
  try {
    start([app, shared_job] {
      try {
        run_save_job(app, std::move(*shared_job));
      } catch (const CommandError&) {
        // The events carry the outcome.
      }
    });
  } catch (const std::exception& e) {
    const std::string message = std::string("Failed to start the save: ") + e.what();
    // run_save_job never started, so nothing else would release the claims; the order is that of
    // JobClaims.
    state->save_snapshot.open();
    state->busy->store(false);
    app.emit("document-save-error", error_json(message));
    fail(message);
  }
  return status;
}

DocumentSaveDone save_pdf_and_wait(const ipc::AppHandle& app, const std::optional<std::string>& path,
                                   SaveWait wait) {
  const std::shared_ptr<AppState> state = app.state();
  if (!state) fail("internal error: no session state");
  const std::string target = choose_target(*state, path);
  for (unsigned attempt = 1;; ++attempt) {
    try {
      return run_save_job(app, prepare_save_job(state, target));
    } catch (const SaveBusy&) {
      // The last attempt throws without another sleep: 301 attempts have 300 pauses of 100 ms,
      // about 30 seconds.
      if (attempt >= wait.attempts) throw;
    }
    std::this_thread::sleep_for(wait.interval);
  }
}

std::uint64_t apply_pending_redactions_before_export(Document& doc) {
  // With nothing pending the document is left unchanged, and the 0 tells serialise_for_save to
  // keep the generation and the cached images.
  if (redaction::pending_redaction_total(doc) == 0) return 0;
  try {
    return redaction::apply_all_redactions(doc).redactions_applied;
  } catch (const PdfError& e) {
    fail("Failed to apply pending redactions: " + e.message());
  }
}

Bytes export_bytes(AppState& state) {
  // Empty means no document, which is an error; zero means a document that can be read as it is.
  std::optional<std::uint64_t> pending;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) pending = redaction::pending_redaction_total(**doc);
  }
  if (!pending) fail(kNoDocumentOpen);
  if (*pending > 0) {
    // The bytes are made inside the transaction, so they show the document right after its marks
    // were applied.
    return edit_transaction(state, Permission::None, [](Document& doc) {
      apply_pending_redactions_before_export(doc);
      return doc.to_bytes();
    });
  }
  std::optional<Bytes> bytes;
  std::string error = kNoDocumentOpen;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        bytes = (*doc)->to_bytes();
      } catch (const PdfError& e) {
        error = e.message();
      }
    }
  }
  if (!bytes) fail(error);
  return *std::move(bytes);
}

}  // namespace quira::app
