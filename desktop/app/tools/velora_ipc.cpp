// velora-ipc: the command surface on standard input and output, for tests and
// debugging. Each input line is one call, {"id":..,"cmd":"..","args":{..}}
// (or "body":[bytes] for a raw byte body); each answer is one line,
// {"id":..,"ok":value} or {"id":..,"error":"text"}, and each event one line,
// {"event":"name","payload":value}. Asynchronous answers come as they finish;
// at the end of input the program waits for every call still open.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/registry.h"
#include "ipc/dispatcher.h"
#include "session/app_state.h"

namespace {

using quira::app::ipc::Json;

// Lines from several threads, one at a time.
class Output {
 public:
  void line(const std::string& text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }

 private:
  std::mutex mutex_;
};

// Calls not answered yet.
class OpenCalls {
 public:
  void add() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void done() {
    std::lock_guard lock(mutex_);
    --open_;
    idle_.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return open_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable idle_;
  int open_ = 0;
};

// A JSON string of any text; bytes that are not UTF-8 are replaced.
std::string quote(const std::string& text) {
  return Json(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

quira::app::ipc::Call make_call(const Json& request, Output& out, OpenCalls& open) {
  quira::app::ipc::Call call;
  call.command = request.value("cmd", std::string());
  if (request.contains("body")) {
    call.payload = quira::app::ipc::Payload::bytes(request["body"].get<std::vector<std::uint8_t>>());
  } else {
    call.payload = quira::app::ipc::Payload::json(request.value("args", Json::object()).dump());
  }
  const std::string id = request.value("id", Json()).dump();
  open.add();
  call.reply = quira::app::ipc::Reply(
      [&out, &open, id](std::string json) {
        out.line("{\"id\":" + id + ",\"ok\":" + json + "}");
        open.done();
      },
      [&out, &open, id](std::string error) {
        out.line("{\"id\":" + id + ",\"error\":" + quote(error) + "}");
        open.done();
      });
  return call;
}

}  // namespace

int main() {
  Output out;
  OpenCalls open;
  quira::app::ipc::AppHandle app;
  app.set_sink([&out](std::string_view name, std::string_view payload) {
    out.line("{\"event\":" + quote(std::string(name)) + ",\"payload\":" + std::string(payload) + "}");
  });
  std::atomic<bool> exit_requested = false;
  app.set_exit_handler([&exit_requested](int) { exit_requested = true; });
  auto state = std::make_shared<quira::app::AppState>();
  quira::app::ipc::Dispatcher dispatcher(app, state, quira::app::commands::table());

  std::string line;
  while (!exit_requested && std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    Json request;
    try {
      request = Json::parse(line);
      if (!request.is_object()) throw std::runtime_error("a request is a JSON object");
      dispatcher.handle(make_call(request, out, open));
    } catch (const std::exception& e) {
      out.line("{\"id\":null,\"error\":" + quote(std::string("invalid request line: ") + e.what()) + "}");
    }
  }
  open.wait_all();
  return 0;
}
