// The browser tests' backend: the built interface and the real dispatcher with
// a real AppState behind HTTP on 127.0.0.1, for one test run. Built with the
// tests only, never into the application.
//
//   velora-test-host DIST_DIR
//
// It prints {"port":N,"token":"..."} on one line and serves until its
// standard input closes. The page is opened at /?hostToken=TOKEN; every
// /ipc/ and /host/ request must carry the token in X-Host-Token.
//   POST /ipc/invoke     {cmd, args}        -> {ok: value} | {error: text}
//   GET  /ipc/events?after=N&wait=0|1       -> {next, events: [{seq, name, payload}]}
//   POST /ipc/dialog     {kind, options}    -> the next scripted answer of that kind
//   POST /ipc/read_file  {path}             -> the bytes of a path a dialog answered
//   POST /host/dialogs   {open: [...], save: [...]}  appends scripted answers
//   POST /host/emit      {name, payload}    broadcasts an event as the shell would
//   POST /host/launch    {args: [...]}      hands files over as a launch with these arguments would
//   GET  /host/log                          -> {calls, dialogs, exit_status, restarts}
//   GET  /host/bound                        -> the names of the bound commands
//
// The shell's own names the interface calls are answered as the window's
// shell does: shell:app.version, shell:process.restart (counted in the log
// as restarts, nothing restarts), and shell:updater.check,
// .download_and_install (its events as shell:updater-progress) and .cancel
// by the application's update service. That updater is off unless the test
// names the manifest, the key and the file it may replace
// (QUIRA_UPDATE_ENDPOINT, QUIRA_UPDATE_PUBLIC_KEY, QUIRA_UPDATE_TARGET).
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "commands/registry.h"
#include "ipc/command_index.h"
#include "ipc/dispatcher.h"
#include "session/app_state.h"
#include "update/update_service.h"

// The launch hand-over arrives with the document session; until then /host/launch refuses.
#if __has_include("session/file_open.h")
#include "session/file_open.h"
#define QUIRA_TEST_HOST_LAUNCH 1
#endif

namespace {

using nlohmann::json;
namespace ipc = quira::app::ipc;

constexpr std::size_t kMaxEvents = 2000;
constexpr std::size_t kMaxEventBytes = 64u << 20;
constexpr std::size_t kMaxLoggedCalls = 10000;
constexpr std::size_t kMaxReadBytes = 256u << 20;
constexpr std::size_t kMaxBodyBytes = 1u << 30;
constexpr auto kEventWait = std::chrono::seconds(2);
constexpr auto kCallTimeout = std::chrono::seconds(120);
// The running version the window's application context carries.
constexpr const char* kAppVersion = "0.3.17";
constexpr const char* kUpdaterProgressEvent = "shell:updater-progress";

std::string quote(const std::string& text) {
  return json(text).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::string make_token() {
  std::random_device random;
  std::string token;
  for (int i = 0; i < 4; ++i) {
    char part[9];
    std::snprintf(part, sizeof part, "%08x", static_cast<unsigned>(random()));
    token += part;
  }
  return token;
}

// Events in emission order, each with a sequence number; the oldest are
// dropped past a count or a size, so a long run cannot grow without bound.
class EventLog {
 public:
  void push(std::string_view name, std::string_view payload) {
    std::lock_guard lock(mutex_);
    events_.push_back({++last_, std::string(name), payload.empty() ? "null" : std::string(payload)});
    bytes_ += events_.back().payload.size();
    while (events_.size() > kMaxEvents || bytes_ > kMaxEventBytes) {
      bytes_ -= events_.front().payload.size();
      events_.pop_front();
    }
    arrived_.notify_all();
  }

  // Events after `after` (-1: none, only where the log stands), waiting a little for one.
  std::string since(long long after, bool wait) {
    std::unique_lock lock(mutex_);
    if (after < 0) return batch(last_, last_);
    if (wait) arrived_.wait_for(lock, kEventWait, [&] { return last_ > after || stopping_; });
    return batch(after, last_);
  }

  void stop() {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    arrived_.notify_all();
  }

 private:
  struct Event {
    long long seq;
    std::string name;
    std::string payload;
  };

  std::string batch(long long after, long long next) const {
    std::string out = "{\"next\":" + std::to_string(next) + ",\"events\":[";
    bool first = true;
    for (const Event& event : events_) {
      if (event.seq <= after) continue;
      if (!first) out += ',';
      first = false;
      out += "{\"seq\":" + std::to_string(event.seq) + ",\"name\":" + quote(event.name) +
             ",\"payload\":" + event.payload + "}";
    }
    return out + "]}";
  }

  std::mutex mutex_;
  std::condition_variable arrived_;
  std::deque<Event> events_;
  std::size_t bytes_ = 0;
  long long last_ = 0;
  bool stopping_ = false;
};

// What the native dialogs answer, as the test scripts it, and what was asked.
class Dialogs {
 public:
  void add(const json& script) {
    std::lock_guard lock(mutex_);
    for (const char* kind : {"open", "save"}) {
      if (!script.contains(kind)) continue;
      for (const json& answer : script.at(kind)) queue(kind).push_back(answer);
    }
  }

  // The next answer of this kind; every path it names becomes readable.
  std::optional<json> answer(const std::string& kind, const json& options) {
    std::lock_guard lock(mutex_);
    asked_.push_back({{"kind", kind}, {"options", options}});
    std::deque<json>& answers = queue(kind);
    if (answers.empty()) return std::nullopt;
    json next = answers.front();
    answers.pop_front();
    remember(next);
    return next;
  }

  bool readable(const std::string& path) {
    std::lock_guard lock(mutex_);
    return picked_.count(path) > 0;
  }

  json asked() {
    std::lock_guard lock(mutex_);
    return asked_;
  }

 private:
  std::deque<json>& queue(const std::string& kind) { return kind == "save" ? save_ : open_; }

  void remember(const json& answer) {
    if (answer.is_string()) picked_.insert(answer.get<std::string>());
    if (answer.is_object() && answer.contains("path")) remember(answer.at("path"));
    if (answer.is_array()) {
      for (const json& item : answer) remember(item);
    }
  }

  std::mutex mutex_;
  std::deque<json> open_, save_;
  std::set<std::string> picked_;
  json asked_ = json::array();
};

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

// The updater's settings from the test's environment; off (no endpoint, no
// key) unless all three are given.
quira::app::update::UpdaterSettings updater_settings(const std::filesystem::path& target) {
  quira::app::update::UpdaterSettings settings;
  settings.current_version = kAppVersion;
  const std::string endpoint = environment("QUIRA_UPDATE_ENDPOINT");
  if (endpoint.empty() || target.empty()) return settings;
  settings.endpoints = {endpoint};
  settings.public_key = environment("QUIRA_UPDATE_PUBLIC_KEY");
  return settings;
}

// The answer of one call, waited for by the HTTP thread that made it.
struct Answer {
  std::mutex mutex;
  std::condition_variable done;
  std::optional<std::string> body;

  void set(std::string text) {
    std::lock_guard lock(mutex);
    body = std::move(text);
    done.notify_all();
  }
};

class Host {
 public:
  explicit Host(std::string token)
      : token_(std::move(token)),
        state_(std::make_shared<quira::app::AppState>()),
        dispatcher_(app_, state_, quira::app::commands::table()),
        updater_(updater_settings(environment("QUIRA_UPDATE_TARGET")), environment("QUIRA_UPDATE_TARGET")) {
    app_.set_sink([this](std::string_view name, std::string_view payload) { events_.push(name, payload); });
    app_.set_exit_handler([this](int status) {
      std::lock_guard lock(log_mutex_);
      exit_status_ = status;
    });
    // As the window's set-up does: the session's own events reach the page,
    // and it learns which paths the dialogs answered.
    quira::app::attach_app_handle(*state_, app_);
    *quira::app::lock_or_recover(state_->picked_in_dialog) = [this](const std::string& path) {
      return dialogs_.readable(path);
    };
  }

  const ipc::AppHandle& app() const { return app_; }
  EventLog& events() { return events_; }
  Dialogs& dialogs() { return dialogs_; }

  bool authorised(const httplib::Request& request) const {
    return request.get_header_value("X-Host-Token") == token_;
  }

  // Ordinary commands run one at a time, as on the window's main thread; the
  // asynchronous ones leave handle() at once and answer from the runtime.
  std::string invoke(const std::string& command, const json& args, std::optional<long long> events_after) {
    log_call(command, args);
    auto answer = std::make_shared<Answer>();
    ipc::Call call;
    call.command = command;
    call.payload = ipc::Payload::json(args.dump());
    call.reply = ipc::Reply([answer](std::string value) { answer->set("{\"ok\":" + value + "}"); },
                            [answer](std::string error) { answer->set("{\"error\":" + quote(error) + "}"); });
    if (command.starts_with("shell:")) {
      run_shell_name(command, call.reply);
    } else {
      std::lock_guard lock(dispatch_mutex_);
      dispatcher_.handle(std::move(call));
    }
    std::unique_lock lock(answer->mutex);
    if (!answer->done.wait_for(lock, kCallTimeout, [&] { return answer->body.has_value(); })) {
      return "{\"error\":" + quote("test host: no answer from " + command) + "}";
    }
    // The events after `events_after` that were emitted by the time of the
    // answer travel with it: the page needs no poll to see them first.
    std::string body = std::move(*answer->body);
    if (!events_after) return body;
    body.pop_back();
    return body + ",\"events\":" + events_.since(*events_after, false) + "}";
  }

  std::string log() {
    std::lock_guard lock(log_mutex_);
    json out = {
        {"calls", calls_}, {"dialogs", dialogs_.asked()}, {"exit_status", nullptr}, {"restarts", restarts_}};
    if (exit_status_) out["exit_status"] = *exit_status_;
    return out.dump(-1, ' ', false, json::error_handler_t::replace);
  }

 private:
  void run_shell_name(const std::string& name, ipc::Reply& reply) {
    if (name == "shell:app.version") {
      reply.resolve(quote(kAppVersion));
    } else if (name == "shell:process.restart") {
      std::lock_guard lock(log_mutex_);
      ++restarts_;
      reply.resolve("null");
    } else if (name == "shell:updater.check") {
      updater_.check(std::move(reply));
    } else if (name == "shell:updater.download_and_install") {
      updater_.download_and_install(
          std::move(reply), [this](const std::string& event) { events_.push(kUpdaterProgressEvent, event); });
    } else if (name == "shell:updater.cancel") {
      updater_.cancel();
      reply.resolve("null");
    } else {
      reply.reject("Command " + name + " not found");
    }
  }

  void log_call(const std::string& command, const json& args) {
    std::lock_guard lock(log_mutex_);
    if (calls_.size() < kMaxLoggedCalls) calls_.push_back({{"cmd", command}, {"args", args}});
  }

  std::string token_;
  ipc::AppHandle app_;
  std::shared_ptr<quira::app::AppState> state_;
  ipc::Dispatcher dispatcher_;
  std::mutex dispatch_mutex_;
  EventLog events_;
  Dialogs dialogs_;
  std::mutex log_mutex_;
  json calls_ = json::array();
  std::optional<int> exit_status_;
  int restarts_ = 0;
  // Last: its threads, which send events, end before the log they write to.
  quira::app::update::UpdateService updater_;
};

void reply_json(httplib::Response& response, const std::string& body) {
  response.set_content(body, "application/json");
}

// A rejection the page hands on as the call's error text.
void reply_rejection(httplib::Response& response, const std::string& text) {
  reply_json(response, "{\"error\":" + quote(text) + "}");
}

void reply_error(httplib::Response& response, int status, const std::string& text) {
  response.status = status;
  reply_rejection(response, text);
}

std::optional<std::vector<std::uint8_t>> read_bounded(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error || size > kMaxReadBytes) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return std::nullopt;
  return bytes;
}

// A handler of the token-guarded routes, given the request body as JSON.
using JsonRoute = std::function<void(const json& body, httplib::Response& response)>;

httplib::Server::Handler guarded(Host& host, JsonRoute route) {
  return [&host, route](const httplib::Request& request, httplib::Response& response) {
    if (!host.authorised(request)) return reply_error(response, 403, "bad token");
    json body = json::parse(request.body.empty() ? "{}" : request.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
      return reply_error(response, 400, "the body is no JSON object");
    try {
      route(body, response);
    } catch (const std::exception& e) {
      reply_error(response, 400, e.what());
    }
  };
}

void add_routes(httplib::Server& server, Host& host) {
  server.Post("/ipc/invoke", guarded(host, [&host](const json& body, httplib::Response& response) {
                const auto after = body.find("eventsAfter");
                reply_json(response, host.invoke(body.at("cmd").get<std::string>(), body.value("args", json::object()),
                                                 after != body.end() && after->is_number_integer()
                                                     ? std::optional<long long>(after->get<long long>())
                                                     : std::nullopt));
              }));
  server.Get("/ipc/events", [&host](const httplib::Request& request, httplib::Response& response) {
    if (!host.authorised(request)) return reply_error(response, 403, "bad token");
    const long long after = request.has_param("after") ? std::stoll(request.get_param_value("after")) : -1;
    reply_json(response, host.events().since(after, request.get_param_value("wait") == "1"));
  });
  server.Post("/ipc/dialog", guarded(host, [&host](const json& body, httplib::Response& response) {
                const std::string kind = body.at("kind").get<std::string>();
                const auto answer = host.dialogs().answer(kind, body.value("options", json::object()));
                if (!answer)
                  return reply_rejection(response, "no scripted answer for the " + kind + " dialog");
                reply_json(response, json{{"ok", *answer}}.dump());
              }));
  server.Post("/ipc/read_file", guarded(host, [&host](const json& body, httplib::Response& response) {
                const std::string path = body.at("path").get<std::string>();
                if (!host.dialogs().readable(path))
                  return reply_rejection(response, "Not a picked file: " + path);
                std::error_code error;
                const auto size = std::filesystem::file_size(path, error);
                const auto limit = body.find("maxBytes");
                if (!error && limit != body.end() && limit->is_number_unsigned() &&
                    size > limit->get<std::uintmax_t>())
                  return reply_rejection(response, "file too large: " + path);
                const auto bytes = read_bounded(path);
                if (!bytes) return reply_rejection(response, "Cannot read " + path);
                reply_json(response, json{{"ok", *bytes}}.dump());
              }));
  server.Post("/host/dialogs", guarded(host, [&host](const json& body, httplib::Response& response) {
                host.dialogs().add(body);
                reply_json(response, "{\"ok\":null}");
              }));
  server.Post("/host/emit", guarded(host, [&host](const json& body, httplib::Response& response) {
                host.app().emit(body.at("name").get<std::string>(), body.value("payload", json()).dump());
                reply_json(response, "{\"ok\":null}");
              }));
  server.Post("/host/launch", guarded(host, [&host](const json& body, httplib::Response& response) {
#ifdef QUIRA_TEST_HOST_LAUNCH
                const auto request =
                    quira::app::parse_cli_args(body.at("args").get<std::vector<std::string>>());
                if (request) quira::app::dispatch_file_open(host.app(), *request);
                reply_json(response, "{\"ok\":null}");
#else
                (void)host;
                (void)body;
                reply_rejection(response, "the launch hand-over is not built in yet");
#endif
              }));
  server.Get("/host/log", [&host](const httplib::Request& request, httplib::Response& response) {
    if (!host.authorised(request)) return reply_error(response, 403, "bad token");
    reply_json(response, host.log());
  });
  server.Get("/host/bound", [&host](const httplib::Request& request, httplib::Response& response) {
    if (!host.authorised(request)) return reply_error(response, 403, "bad token");
    json names = json::array();
    for (const auto& info : ipc::command_index()) {
      if (quira::app::commands::table().bound(info.name)) names.push_back(std::string(info.name));
    }
    reply_json(response, names.dump());
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 || !std::filesystem::is_regular_file(std::filesystem::path(argv[1]) / "index.html")) {
    std::fprintf(stderr, "usage: velora-test-host DIST_DIR\n");
    return 2;
  }

  const std::string token = make_token();
  Host host(token);
  httplib::Server server;
  server.set_payload_max_length(kMaxBodyBytes);
  // A kept-alive connection otherwise waits out the peer's delayed
  // acknowledgement (some 40 ms) on every small answer.
  server.set_tcp_nodelay(true);
  server.set_mount_point("/", argv[1]);
  add_routes(server, host);

  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "velora-test-host: cannot bind 127.0.0.1\n");
    return 1;
  }

  std::thread serving([&server] { server.listen_after_bind(); });
  std::printf("{\"port\":%d,\"token\":\"%s\"}\n", port, token.c_str());
  std::fflush(stdout);

  // The test ends the host by closing its standard input (or by exiting).
  for (std::string line; std::getline(std::cin, line);) {
  }
  host.events().stop();
  server.stop();
  serving.join();
  return 0;
}
