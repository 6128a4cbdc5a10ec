/*
 * Answers update calls from background threads and turns offers and download progress into JSON
 * text. check and download_and_install move their reply into a job for run, which keeps the thread
 * until the destructor joins it. installing_ admits one install at a time, and cancel_ is the flag
 * the download is handed.
 */
#include "update/update_service.h"

#include <nlohmann/json.hpp>

namespace quira::app::update {

namespace {

// Invalid UTF-8 in a string is written as a replacement character; the library's default handler
// would throw instead.
std::string dump(const nlohmann::json& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string check_record_json(const UpdateOffer& offer, const std::string& current_version) {
  return dump({{"available", true},
               {"currentVersion", current_version},
               {"version", offer.version},
               {"date", offer.date},
               {"body", offer.body},
               {"rawJson", offer.raw_json}});
}

std::string event_json(const DownloadEvent& event) {
  switch (event.kind) {
    case DownloadEvent::Kind::Started:
      if (event.content_length)
        return dump({{"event", "Started"}, {"data", {{"contentLength", *event.content_length}}}});
      return dump({{"event", "Started"}});
    case DownloadEvent::Kind::Progress:
      return dump({{"event", "Progress"}, {"data", {{"chunkLength", event.chunk_length}}}});
    case DownloadEvent::Kind::Finished:
      break;
  }
  return dump({{"event", "Finished"}, {"data", nlohmann::json::object()}});
}

UpdateService::UpdateService(UpdaterSettings settings, std::filesystem::path target)
    : settings_(std::move(settings)), target_(std::move(target)) {}

UpdateService::~UpdateService() {
  // Set before the joins, so that a running download is told to stop before the destructor waits
  // for it.
  cancel_ = true;
  std::lock_guard lock(threads_mutex_);
  for (std::thread& thread : threads_) thread.join();
}

void UpdateService::run(std::function<void()> job) {
  std::lock_guard lock(threads_mutex_);
  threads_.emplace_back(std::move(job));
}

void UpdateService::check(ipc::Reply reply) {
  // std::function needs a copyable callable, so the reply is held through a shared_ptr.
  run([this, reply = std::make_shared<ipc::Reply>(std::move(reply))] {
    // A build without the maker's server cannot know: that is no "up to date".
    if (!updater_enabled(settings_)) {
      reply->reject(std::string(kUpdatesOffText));
      return;
    }
    try {
      const auto offer = check_for_update(settings_);
      reply->resolve(offer ? check_record_json(*offer, settings_.current_version) : "null");
    } catch (const std::exception& e) {
      reply->reject(e.what());
    }
  });
}

void UpdateService::download_and_install(ipc::Reply reply, EventSink events) {
  // The exchange sets the flag and reads its old value in one step, so two calls at once cannot
  // both get through.
  if (installing_.exchange(true)) {
    reply.reject("An update is already being installed");
    return;
  }
  // Clears a cancel left from an earlier install. Doing it after the claim keeps a refused second
  // call from undoing the cancel of the running one.
  cancel_ = false;
  run([this, reply = std::make_shared<ipc::Reply>(std::move(reply)), events = std::move(events)] {
    install(*reply, events);
  });
}

// The flag drops before the answer: a page may start again as soon as its
// promise settles.
void UpdateService::install(ipc::Reply& reply, const EventSink& events) {
  try {
    const auto offer = check_for_update(settings_);
    if (offer) {
      update::download_and_install(
          settings_, *offer, target_, [&](const DownloadEvent& event) { events(event_json(event)); },
          &cancel_);
    }
    installing_ = false;
    reply.resolve("null");
  } catch (const std::exception& e) {
    installing_ = false;
    reply.reject(e.what());
  }
}

}  // namespace quira::app::update
