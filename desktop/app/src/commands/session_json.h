// The JSON forms of the session's records, their fields in declaration
// order, an absent value as null: DocInfo, TabInfo, UnsavedTab and
// StartupPayload, and a page's PageInfoRecord.
#pragma once

#include <optional>
#include <vector>

#include "ipc/json_fwd.h"
#include "session/app_state.h"
#include "session/doc_info.h"
#include "session/tabs.h"
#include "session/viewing.h"

namespace quira::app::commands {

ipc::Json to_json(const DocInfo& info);
ipc::Json to_json(const std::optional<DocInfo>& info);
ipc::Json to_json(const std::vector<TabInfo>& tabs);
ipc::Json to_json(const std::vector<UnsavedTab>& tabs);
ipc::Json to_json(const std::optional<StartupPayload>& request);
ipc::Json to_json(const PageInfoRecord& page);

}  // namespace quira::app::commands
