// Single values read and written alike by every command file: a position
// argument in points, an absent value as JSON null.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "ipc/args.h"
#include "ipc/json_fwd.h"
#include "ipc/limits.h"

namespace quira::app::commands {

inline double coordinate(ipc::Args& a, std::string_view key) { return a.get<ipc::Coordinate>(key).points; }

template <class T>
ipc::Json nullable(const std::optional<T>& value) {
  return value ? ipc::Json(*value) : ipc::Json();
}

}  // namespace quira::app::commands
