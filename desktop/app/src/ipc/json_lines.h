// Calls and answers as JSON lines, the form velora-ipc speaks on its standard
// streams. Each input line is one call, {"id":..,"cmd":"..","args":{..}} or,
// for a raw byte body, {"id":..,"cmd":"..","body":[bytes]}; each answer is
// one line, {"id":..,"ok":value} or {"id":..,"error":"text"}, and each event
// one line, {"event":"name","payload":value}. Answers of asynchronous
// commands come when they finish, so lines may be out of call order.
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>

#include "ipc/app_handle.h"
#include "ipc/command_table.h"

namespace quira::app::ipc {

// Serves `in` until it ends or a command asks the application to exit, then
// waits for every call still open. Installs its own sink and exit handler on
// `app` for the time it serves. Returns the exit status asked for, else 0.
// `input_ended` runs once the input ends, before the wait: a call that could
// take long can be cut short there.
int serve_json_lines(std::istream& in, std::ostream& out, AppHandle app, std::shared_ptr<AppState> state,
                     const CommandTable& table, const std::function<void()>& input_ended = {});

}  // namespace quira::app::ipc
