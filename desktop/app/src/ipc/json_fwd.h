// The JSON value types of the command surface, forward-declared only: headers
// that name them stay light, and the .cpp files that build or read values
// include <nlohmann/json.hpp> themselves.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace quira::app::ipc {

// A parsed argument payload.
using Value = nlohmann::json;
// A result: members keep the order in which they were set, so records are
// written in declaration order.
using Json = nlohmann::ordered_json;

}  // namespace quira::app::ipc
