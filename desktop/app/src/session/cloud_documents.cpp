/*
 * Opens PDF files from a cloud drive as new tabs and uploads the active document back. Opening
 * downloads to a local path, checks that copy and installs it together with its cloud origin.
 * Saving takes a job from that origin, claims the busy flag and returns at once, while a detached
 * thread uploads and reports through application events. After a successful upload the new remote
 * time goes back to the tab the job came from, which may no longer be the active one.
 */
#include "session/cloud_documents.h"

#include <thread>
#include <utility>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "ipc/result.h"
#include "pdf/error.h"
#include "platform/file_read.h"
#include "session/command_error.h"
#include "session/edit.h"
#include "session/neighbours.h"
#include "session/tabs.h"

namespace quira::app {

namespace {

// Leaving the choice out means true, not false.
bool force_of(std::optional<bool> force) { return force.value_or(true); }

void audit_opened(AppState& state, const cloud_drive::CloudDownloadResult& result) {
  ipc::Json details = ipc::Json::object();
  details["provider"] = result.provider;
  details["file_id"] = result.file_id;
  details["file_name"] = result.file_name;
  audit_action(state, "cloud_opened", details);
}

cloud_drive::CloudDownloadResult download(AppState& state, const cloud_oauth::CloudEnv& env,
                                          const std::string& provider, const std::string& file_id,
                                          const std::string& file_name, std::optional<bool> force) {
  cloud_drive::CloudDownloadResult result;
  try {
    result = cloud_drive::download_pdf(env, provider, file_id, file_name, force_of(force));
  } catch (const std::runtime_error& e) {
    fail(e.what());
  }
  // Recorded once the download has succeeded, before the copy is parsed, so a file that then fails
  // to open is in the audit trail as well.
  audit_opened(state, result);
  return result;
}

Document open_copy(const std::string& path) {
  Bytes bytes;
  try {
    bytes = read_document_file(path);
  } catch (const FileReadError& e) {
    fail(std::string("Failed to read cloud file: ") + e.what());
  }
  // Held as an optional so that the document can be built inside the try block and still be used
  // after it.
  std::optional<Document> doc;
  std::string error;
  try {
    doc.emplace(Document::from_bytes(bytes));
  } catch (const PdfError& e) {
    error = "Failed to parse PDF: " + e.message();
  }
  if (!doc) fail(error);
  // Tested ahead of the display check, so an encrypted file gets this answer and not a complaint
  // about its pages.
  if (doc->is_encrypted()) fail("PASSWORD_REQUIRED");
  try {
    doc->validate_for_display();
  } catch (const PdfError& e) {
    if (e.kind() == PdfError::Kind::NoPages) fail("This PDF has no pages or its page tree is corrupted.");
    fail("Cannot display this PDF: " + e.message());
  }
  return *std::move(doc);
}

std::string error_payload(const std::string& message, std::optional<std::int64_t> conflict_remote) {
  ipc::Json payload = ipc::Json::object();
  payload["message"] = message;
  // The two conflict keys are present only for a conflict; other errors carry the message alone.
  if (conflict_remote) {
    payload["conflict"] = true;
    payload["remote_modified"] = *conflict_remote;
  }
  return ipc::to_text(payload);
}

// The new time goes to the tab the origin came from: live, stored, or
// closed meanwhile (then nowhere). A tab whose origin is another file's by
// now keeps it.
void deliver_origin(AppState& state, const std::optional<std::string>& tab_id, const CloudSource& updated) {
  // Both provider and file id must match, so a time is never written onto another file's origin.
  const auto same_file = [&](const std::optional<CloudSource>& held) {
    return held && held->provider == updated.provider && held->file_id == updated.file_id;
  };
  // Held to the end, so the tab cannot move between the live fields and the stored tabs while this
  // looks first in one and then in the other.
  std::lock_guard transition(state.tab_transitions);
  if (*lock_or_recover(state.active_tab) == tab_id) {
    auto live = lock_or_recover(*state.cloud_source);
    if (same_file(*live)) *live = updated;
    return;
  }
  // A job without a tab id matches only while there is still no active tab; there is no stored tab
  // to look for.
  if (!tab_id) return;
  auto tabs = lock_or_recover(state.tabs);
  const auto stored = tabs->find(*tab_id);
  if (stored != tabs->end() && same_file(stored->second.cloud_source)) stored->second.cloud_source = updated;
}

void audit_uploaded(const cloud_drive::CloudUploadResult& result, const std::string& path) {
  ipc::Json details = ipc::Json::object();
  details["file_id"] = result.file_id;
  details["file_name"] = result.file_name;
  details["provider"] = result.provider;
  neighbours::append_audit("cloud_uploaded", path, details);
}

cloud_drive::CloudUploadResult announced(const CloudSource& origin, std::string message) {
  return {origin.provider, origin.file_id, origin.file_name, origin.remote_modified, std::move(message)};
}

}  // namespace

CloudOpened cloud_open_pdf(AppState& state, const cloud_oauth::CloudEnv& env, const std::string& provider,
                           const std::string& file_id, const std::string& file_name, std::optional<bool> force) {
  const cloud_drive::CloudDownloadResult result = download(state, env, provider, file_id, file_name, force);
  Document doc = open_copy(result.path);
  DocInfo info = install_doc_as_new_tab(state, std::move(doc), result.path, result.into_source());
  return {std::move(info), result.kept_local_copy};
}

cloud_drive::CloudDownloadResult cloud_download_pdf(AppState& state, const cloud_oauth::CloudEnv& env,
                                                    const std::string& provider, const std::string& file_id,
                                                    const std::string& file_name, std::optional<bool> force) {
  return download(state, env, provider, file_id, file_name, force);
}

std::optional<CloudSource> get_cloud_source(AppState& state) { return *lock_or_recover(*state.cloud_source); }

std::optional<CloudUploadJob> active_upload_job(AppState& state) {
  std::optional<CloudSource> origin = *lock_or_recover(*state.cloud_source);
  if (!origin) return std::nullopt;
  // The path and the overwrite choice are placeholders that cloud_save_pdf fills in.
  return CloudUploadJob{*std::move(origin), *lock_or_recover(state.active_tab), {}, false};
}

void upload_and_report(const ipc::AppHandle& app, AppState& state, const cloud_oauth::CloudEnv& env,
                       const CloudUploadJob& job) {
  cloud_drive::CloudUploadResult result;
  try {
    // Handlers are tried in order, so the conflict stands ahead of the general one and its remote
    // time reaches the interface. Either failure returns before the origin is touched or an upload
    // is audited.
    result = cloud_drive::upload_pdf(env, job.origin, job.path, job.overwrite);
  } catch (const cloud_drive::UploadConflict& e) {
    app.emit("cloud-upload-error", error_payload(e.what(), e.remote_modified));
    return;
  } catch (const std::exception& e) {
    app.emit("cloud-upload-error",
             error_payload(fmt::format("{} Your changes are saved at {}.", e.what(), job.path), std::nullopt));
    return;
  }
  CloudSource updated = job.origin;
  updated.remote_modified = result.remote_modified;
  // Done before the event is sent, so a listener that asks for the cloud source on
  // "cloud-upload-done" already finds the new time.
  deliver_origin(state, job.tab_id, updated);
  audit_uploaded(result, job.path);
  app.emit("cloud-upload-done", ipc::to_text(cloud_drive::to_json(result)));
}

cloud_drive::CloudUploadResult cloud_save_pdf(const ipc::AppHandle& app, const std::shared_ptr<AppState>& state,
                                              bool overwrite) {
  std::optional<CloudUploadJob> job;
  {
    // Keeps the origin and the tab id a matching pair: without the lock, a tab switch between the
    // two reads could join one tab's origin to another's id.
    std::lock_guard transition(state->tab_transitions);
    job = active_upload_job(*state);
  }
  if (!job) fail("This document was not opened from the cloud.");
  std::optional<std::string> path = *lock_or_recover(*state->file_path);
  if (!path) fail("Save the document locally before uploading.");
  job->path = *std::move(path);
  job->overwrite = overwrite;
  // The exchange tests and claims the flag in one step, so two calls cannot both start an upload.
  // When it was already set, the caller gets an ordinary reply and the flag is left to its holder.
  if (state->busy->exchange(true)) return announced(job->origin, "Upload already in progress\u2026");
  const cloud_drive::CloudUploadResult reply = announced(job->origin, "Uploading to " + cloud_label(job->origin) + "\u2026");
  try {
    // Everything is captured by value because the thread outlives this call; the shared pointer
    // keeps the session state alive until it finishes.
    std::thread([app, state, job = *job] {
      try {
        upload_and_report(app, *state, state->cloud_env(), job);
      } catch (const std::exception& e) {
        // Catches what upload_and_report does not handle itself, and a failure to build the cloud
        // environment. An exception leaving the thread would end the process, and the flag below
        // would never be cleared.
        app.emit("cloud-upload-error", error_payload(e.what(), std::nullopt));
      }
      state->busy->store(false);
    }).detach();
  } catch (const std::system_error& e) {
    // With no thread running, nothing else would release the flag, and each later save would be
    // told that an upload is in progress.
    state->busy->store(false);
    fail(std::string("Failed to start the upload: ") + e.what());
  }
  return reply;
}

}  // namespace quira::app
