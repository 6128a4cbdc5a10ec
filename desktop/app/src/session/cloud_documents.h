// Documents from the cloud drives in the session: opening a downloaded copy
// as a tab that owns its origin, the origin of the active tab, and uploads
// (after a save or on request) whose outcome goes to the tab they came
// from, never to whichever tab is active when they end. The drive work is
// cloud/drive's.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cloud/drive.h"
#include "ipc/app_handle.h"
#include "session/app_state.h"
#include "session/doc_info.h"

namespace quira::app {

struct CloudOpened {
  DocInfo info;
  std::optional<std::string> kept_local_copy;
};

// Downloads (afresh unless `force` is false), opens the copy as a new tab
// with the download's origin and writes "cloud_opened". A failure attaches
// nothing to any tab.
CloudOpened cloud_open_pdf(AppState& state, const cloud_oauth::CloudEnv& env, const std::string& provider,
                           const std::string& file_id, const std::string& file_name, std::optional<bool> force);
// The download alone; no tab gets its origin.
cloud_drive::CloudDownloadResult cloud_download_pdf(AppState& state, const cloud_oauth::CloudEnv& env,
                                                    const std::string& provider, const std::string& file_id,
                                                    const std::string& file_name, std::optional<bool> force);
std::optional<CloudSource> get_cloud_source(AppState& state);

// One upload of a local file over the cloud file of a tab's origin.
struct CloudUploadJob {
  CloudSource origin;
  std::optional<std::string> tab_id;  // the tab the origin belongs to
  std::string path;
  bool overwrite = false;
};

// The active tab's origin and id, no path yet; none without an origin.
// Both are one tab's while no tab operation runs: a save's closed gate, or
// `tab_transitions`, keeps them still.
std::optional<CloudUploadJob> active_upload_job(AppState& state);

// Uploads and reports: on success the tab's origin takes the new time,
// "cloud_uploaded" is written and "cloud-upload-done" sent; on failure
// "cloud-upload-error" carries the text (with `conflict` and the remote
// time when someone else changed the file) and nothing changes.
void upload_and_report(const ipc::AppHandle& app, AppState& state, const cloud_oauth::CloudEnv& env,
                       const CloudUploadJob& job);

// Starts the upload of the active document's file on a thread of its own
// and answers at once ("Uploading to {}…"), or "Upload already in
// progress…" while a save or an upload holds the busy flag.
// The environment comes from the state's `cloud_env`.
cloud_drive::CloudUploadResult cloud_save_pdf(const ipc::AppHandle& app, const std::shared_ptr<AppState>& state,
                                              bool overwrite);

}  // namespace quira::app
