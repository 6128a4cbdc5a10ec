// The recent-files commands: decode, call, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "recent/places.h"
#include "recent/recent_files.h"

namespace quira::app::commands {
namespace {

// Keeps the recent-files list on behalf of the caller. Each command asks recent::current_places()
// afresh for where the list is kept, so no location is held between calls. Adding, reading,
// removing and syncing all answer with a list encoded here, which lets the caller redraw from the
// answer without a second request.
ipc::Result entries_json(const recent::Entries& entries) {
  ipc::Json list = ipc::Json::array();
  for (const recent::RecentEntry& e : entries) {
    // Each inner pair begins with a string, so nlohmann::json builds an object from them, not a
    // nested array.
    list.push_back(
        {{"path", e.path}, {"name", e.name}, {"timestamp", e.timestamp}, {"device_id", e.device_id}});
  }
  return ipc::ok_json(list);
}

}  // namespace

void bind_recent_commands(ipc::CommandTable& t) {
  t.bind("add_recent_file", [](ipc::Args& a) {
    const auto path = a.get<std::string>("path");
    const auto name = a.get<std::string>("name");
    // The time is taken here, when the command runs, and not from the caller.
    return entries_json(recent::add_recent_file(recent::current_places(), path, name, recent::now_seconds()));
  });
  t.bind("get_recent_files",
         [](ipc::Args&) { return entries_json(recent::get_recent_files(recent::current_places())); });
  t.bind("remove_recent_file", [](ipc::Args& a) {
    return entries_json(recent::remove_recent_file(recent::current_places(), a.get<std::string>("path")));
  });
  t.bind("clear_recent_files", [](ipc::Args&) {
    recent::clear_recent_files(recent::current_places());
    return ipc::ok();
  });
  t.bind("sync_recent_now",
         [](ipc::Args&) { return entries_json(recent::sync_recent_now(recent::current_places())); });
}

}  // namespace quira::app::commands
