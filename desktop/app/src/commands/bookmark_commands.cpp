// The outline: listed as BookmarkInfoDto trees, an item added, the items of
// a title and page deleted, all cleared. Decode, call the session, encode.
#include <nlohmann/json.hpp>

#include "commands/registry.h"
#include "session/bookmarks.h"

namespace quira::app::commands {
namespace {

// The object identity the engine keeps is not sent.
ipc::Json bookmark_json(const bookmarks::BookmarkInfo& item) {
  ipc::Json out = ipc::Json::object();
  out["title"] = item.title;
  out["page_index"] = item.page_index ? ipc::Json(*item.page_index) : ipc::Json();
  ipc::Json children = ipc::Json::array();
  for (const bookmarks::BookmarkInfo& child : item.children) children.push_back(bookmark_json(child));
  out["children"] = std::move(children);
  return out;
}

}  // namespace

void bind_bookmark_commands(ipc::CommandTable& t) {
  t.bind("get_bookmarks", [](ipc::Args& a) {
    ipc::Json out = ipc::Json::array();
    for (const bookmarks::BookmarkInfo& item : get_bookmarks(*a.state())) out.push_back(bookmark_json(item));
    return ipc::ok_json(out);
  });
  t.bind("add_bookmark", [](ipc::Args& a) {
    auto state = a.state();
    const auto title = a.get<std::string>("title");
    const auto page = a.get<std::uint64_t>("pageIndex");
    add_bookmark(*state, title, page);
    return ipc::ok();
  });
  t.bind("delete_bookmark", [](ipc::Args& a) {
    auto state = a.state();
    const auto title = a.get<std::string>("title");
    const auto page = a.get<std::optional<std::uint64_t>>("pageIndex");
    delete_bookmark(*state, title, page);
    return ipc::ok();
  });
  t.bind("clear_bookmarks", [](ipc::Args& a) {
    clear_bookmarks(*a.state());
    return ipc::ok();
  });
}

}  // namespace quira::app::commands
