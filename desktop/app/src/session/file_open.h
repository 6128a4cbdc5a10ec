// Files handed over by the operating system: the arguments of a launch and
// the desktop's open requests become one request, which is kept as the
// pending start-up file until the interface takes it and announced to the
// interface twice ("file-open-request", at once and again a little later).
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "ipc/app_handle.h"
#include "session/app_state.h"

namespace quira::app {

// The request has the same two fields as the pending slot's record.
using FileOpenPayload = StartupPayload;

inline constexpr std::chrono::milliseconds kFileOpenReannounceDelay{500};

// The arguments of a launch without the program's path: the paths, and
// "--combine" or "--convert" anywhere (the later one wins); other dash
// arguments and empty ones are skipped. None without a path.
std::optional<FileOpenPayload> parse_cli_args(const std::vector<std::string>& args);

// Local paths of the file URLs of a desktop open request, in order; URLs
// with a host other than localhost, or without a hierarchical path, give
// nothing.
std::vector<std::string> paths_from_opened_urls(const std::vector<std::string>& urls);

// Stores the request as the registered state's pending one (unless that
// lock is poisoned) and announces it now and once more after the delay,
// from a thread of its own.
void dispatch_file_open(const ipc::AppHandle& app, FileOpenPayload request,
                        std::chrono::milliseconds reannounce_delay = kFileOpenReannounceDelay);

// Takes the pending request, leaving the slot empty; fails on a poisoned slot.
std::optional<StartupPayload> get_startup_file(AppState& state);

// The compact JSON of a request: {"action":...,"paths":[...]}.
std::string file_open_payload_json(const FileOpenPayload& request);

}  // namespace quira::app
