/*
 * Turns the session's records into the JSON objects that command replies carry. Overload
 * resolution on to_json picks the converter, so a command can pass on whatever its session call
 * returned. Both tab listings go through json_array and open with tab_entry, so a field added
 * there reaches both. An absent record becomes JSON null instead of an empty object.
 */
#include "commands/session_json.h"

#include <nlohmann/json.hpp>

#include "commands/values.h"

namespace quira::app::commands {

namespace {

// The fields every tab listing opens with, in the order the interface reads.
template <typename Tab>
ipc::Json tab_entry(const Tab& tab) {
  ipc::Json entry = ipc::Json::object();
  entry["id"] = tab.id;
  entry["title"] = nullable(tab.title);
  entry["file_path"] = nullable(tab.file_path);
  return entry;
}

// Keeps the order of the items; an empty vector gives [] and not null, so the reader can loop over
// the result without a check.
template <typename Item, typename ToEntry>
ipc::Json json_array(const std::vector<Item>& items, ToEntry to_entry) {
  ipc::Json out = ipc::Json::array();
  for (const Item& item : items) out.push_back(to_entry(item));
  return out;
}

}  // namespace

ipc::Json to_json(const DocInfo& info) {
  ipc::Json out = ipc::Json::object();
  out["page_count"] = info.page_count;
  out["version"] = info.version;
  out["title"] = nullable(info.title);
  out["author"] = nullable(info.author);
  out["file_path"] = nullable(info.file_path);
  out["is_encrypted"] = info.is_encrypted;
  out["tab_id"] = nullable(info.tab_id);
  // Only a file whose permissions refuse something carries the record.
  if (!info.refusals.empty()) {
    // With no refusals the key is left out altogether, neither null nor {}, so a reader has to
    // test for its presence.
    ipc::Json refusals = ipc::Json::object();
    for (const auto& [key, why] : info.refusals) refusals[key] = why;
    out["refusals"] = std::move(refusals);
  }
  return out;
}

ipc::Json to_json(const std::optional<DocInfo>& info) { return info ? to_json(*info) : ipc::Json(); }

ipc::Json to_json(const std::vector<TabInfo>& tabs) {
  return json_array(tabs, [](const TabInfo& tab) {
    ipc::Json entry = tab_entry(tab);
    entry["page_count"] = tab.page_count;
    entry["is_active"] = tab.is_active;
    entry["dirty"] = tab.dirty;
    return entry;
  });
}

// A shorter entry than the one for TabInfo: page_count and dirty are not part of it.
ipc::Json to_json(const std::vector<UnsavedTab>& tabs) {
  return json_array(tabs, [](const UnsavedTab& tab) {
    ipc::Json entry = tab_entry(tab);
    entry["is_active"] = tab.is_active;
    return entry;
  });
}

// A default-constructed Json is null, which is how the reply says that there is no startup
// request.
ipc::Json to_json(const std::optional<StartupPayload>& request) {
  if (!request) return ipc::Json();
  ipc::Json out = ipc::Json::object();
  out["action"] = request->action;
  out["paths"] = request->paths;
  return out;
}

ipc::Json to_json(const PageInfoRecord& page) {
  ipc::Json out = ipc::Json::object();
  out["width"] = page.width;
  out["height"] = page.height;
  out["rotation"] = page.rotation;
  out["index"] = page.index;
  out["visual_width"] = page.visual_width;
  out["visual_height"] = page.visual_height;
  out["crop_x"] = page.crop_x;
  out["crop_y"] = page.crop_y;
  out["crop_width"] = page.crop_width;
  out["crop_height"] = page.crop_height;
  return out;
}

}  // namespace quira::app::commands
