// The self-updater as the window's page reaches it: the check record, one
// download and install at a time with its progress as JSON events, and the
// cancel of that download. Network work runs on threads of the service's
// own; every call answers through its reply. The page gives no address: the
// package is always the one the configured manifest offers.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ipc/call.h"
#include "update/updater.h"

namespace quira::app::update {

// {"available":true,"currentVersion","version","date","body","rawJson"}.
std::string check_record_json(const UpdateOffer& offer, const std::string& current_version);
// {"event":"Started","data":{"contentLength":n}} (no "data" without a length),
// {"event":"Progress","data":{"chunkLength":n}}, {"event":"Finished","data":{}}.
std::string event_json(const DownloadEvent& event);

class UpdateService {
 public:
  using EventSink = std::function<void(const std::string& event_json)>;

  UpdateService(UpdaterSettings settings, std::filesystem::path target);
  // Cancels a running download and waits for the service's threads.
  ~UpdateService();
  UpdateService(const UpdateService&) = delete;
  UpdateService& operator=(const UpdateService&) = delete;

  // Resolves with the check record, or null when nothing newer is offered
  // (or the updater is off); rejects with the check's error text.
  void check(ipc::Reply reply);
  // Checks again, then downloads, verifies and installs that offer,
  // sending its progress to `events`. Resolves with null, also when the
  // second check finds nothing; rejects with the failure's text ("Update
  // cancelled" after cancel), and while another install runs.
  void download_and_install(ipc::Reply reply, EventSink events);
  // Stops the running download, if any; the target stays as it was.
  void cancel() { cancel_ = true; }

 private:
  void run(std::function<void()> job);
  void install(ipc::Reply& reply, const EventSink& events);

  const UpdaterSettings settings_;
  const std::filesystem::path target_;
  std::atomic<bool> cancel_{false};
  std::atomic<bool> installing_{false};
  std::mutex threads_mutex_;
  std::vector<std::thread> threads_;
};

}  // namespace quira::app::update
