/*
 * Reads one request per line, hands it to a Dispatcher and writes answers and events as single
 * lines. The reply callbacks and the event sink share one Lines object, which serialises output
 * under a mutex and counts the calls still open. serve_json_lines returns only once that count is
 * zero, because the callbacks refer to its locals.
 */
#include "ipc/json_lines.h"

#include <atomic>
#include <condition_variable>
#include <istream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>

#include "ipc/dispatcher.h"
#include "ipc/json_fwd.h"

namespace quira::app::ipc {

namespace {

// Lines from several threads, one whole line at a time; and the count of
// calls not answered yet.
class Lines {
 public:
  explicit Lines(std::ostream& out) : out_(out) {}

  void write(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
  }
  void opened() {
    std::lock_guard lock(mutex_);
    ++open_;
  }
  void answered(const std::string& line) {
    std::lock_guard lock(mutex_);
    out_ << line << '\n' << std::flush;
    // Counted down under the same lock as the write, so a waiter that sees zero knows the last
    // answer is already flushed. Notifying with the lock held keeps the waiter from returning and
    // destroying this object during notify_all.
    --open_;
    idle_.notify_all();
  }
  void wait_all_answered() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return open_ == 0; });
  }

 private:
  std::ostream& out_;
  std::mutex mutex_;
  std::condition_variable idle_;
  int open_ = 0;
};

// A JSON string of any text; bytes that are not UTF-8 are replaced.
std::string quote(std::string_view text) {
  return Json(std::string(text)).dump(-1, ' ', false, Json::error_handler_t::replace);
}

Call make_call(const Json& request, Lines& lines) {
  Call call;
  call.command = request.value("cmd", std::string());
  if (request.contains("body")) {
    call.payload = Payload::bytes(request["body"].get<std::vector<std::uint8_t>>());
  } else {
    call.payload = Payload::json(request.value("args", Json::object()).dump());
  }
  // Kept as JSON text, so a string id is echoed with its quotes and a number without; a missing id
  // becomes null.
  const std::string id = request.value("id", Json()).dump();
  // Counted only after the request's fields are read, since a field of the wrong type throws
  // above. A call counted but never dispatched would keep the final wait from ending.
  lines.opened();
  call.reply =
      Reply([&lines, id](std::string json) { lines.answered("{\"id\":" + id + ",\"ok\":" + json + "}"); },
            [&lines, id](std::string error) {
              lines.answered("{\"id\":" + id + ",\"error\":" + quote(error) + "}");
            });
  return call;
}

}  // namespace

int serve_json_lines(std::istream& in, std::ostream& out, AppHandle app, std::shared_ptr<AppState> state,
                     const CommandTable& table, const std::function<void()>& input_ended) {
  Lines lines(out);
  std::atomic<int> exit_status = -1;
  app.set_sink([&lines](std::string_view name, std::string_view payload) {
    // The payload goes in unquoted, so it must already be JSON text on one line.
    lines.write("{\"event\":" + quote(name) + ",\"payload\":" + std::string(payload) + "}");
  });
  app.set_exit_handler([&exit_status](int status) { exit_status = status; });
  Dispatcher dispatcher(app, std::move(state), table);

  std::string line;
  while (exit_status < 0 && std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    try {
      const Json request = Json::parse(line);
      if (!request.is_object()) throw std::runtime_error("a request is a JSON object");
      dispatcher.handle(make_call(request, lines));
    } catch (const std::exception& e) {
      // The id is null because the line may have failed before any id could be read.
      lines.write("{\"id\":null,\"error\":" + quote(std::string("invalid request line: ") + e.what()) + "}");
    }
  }
  if (exit_status < 0 && input_ended) input_ended();
  lines.wait_all_answered();
  // Detached only after the wait, since open calls may still emit events; both handlers hold
  // references to locals of this function.
  app.set_sink(nullptr);
  app.set_exit_handler(nullptr);
  return exit_status < 0 ? 0 : exit_status.load();
}

}  // namespace quira::app::ipc
