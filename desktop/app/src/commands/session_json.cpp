#include "commands/session_json.h"

#include <nlohmann/json.hpp>

namespace quira::app::commands {

namespace {

ipc::Json optional_text(const std::optional<std::string>& text) {
  return text ? ipc::Json(*text) : ipc::Json();
}

}  // namespace

ipc::Json to_json(const DocInfo& info) {
  ipc::Json out = ipc::Json::object();
  out["page_count"] = info.page_count;
  out["version"] = info.version;
  out["title"] = optional_text(info.title);
  out["author"] = optional_text(info.author);
  out["file_path"] = optional_text(info.file_path);
  out["is_encrypted"] = info.is_encrypted;
  out["tab_id"] = optional_text(info.tab_id);
  return out;
}

ipc::Json to_json(const std::optional<DocInfo>& info) { return info ? to_json(*info) : ipc::Json(); }

ipc::Json to_json(const std::vector<TabInfo>& tabs) {
  ipc::Json out = ipc::Json::array();
  for (const auto& tab : tabs) {
    ipc::Json entry = ipc::Json::object();
    entry["id"] = tab.id;
    entry["title"] = optional_text(tab.title);
    entry["file_path"] = optional_text(tab.file_path);
    entry["page_count"] = tab.page_count;
    entry["is_active"] = tab.is_active;
    entry["dirty"] = tab.dirty;
    out.push_back(std::move(entry));
  }
  return out;
}

ipc::Json to_json(const std::vector<UnsavedTab>& tabs) {
  ipc::Json out = ipc::Json::array();
  for (const auto& tab : tabs) {
    ipc::Json entry = ipc::Json::object();
    entry["id"] = tab.id;
    entry["title"] = optional_text(tab.title);
    entry["file_path"] = optional_text(tab.file_path);
    entry["is_active"] = tab.is_active;
    out.push_back(std::move(entry));
  }
  return out;
}

ipc::Json to_json(const std::optional<StartupPayload>& request) {
  if (!request) return ipc::Json();
  ipc::Json out = ipc::Json::object();
  out["action"] = request->action;
  out["paths"] = request->paths;
  return out;
}

}  // namespace quira::app::commands
