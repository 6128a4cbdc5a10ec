/*
 * Turns command-line arguments and opened URLs into file paths, and passes a request to open them
 * on to the app. A dispatched request takes two ways: it is kept in the startup slot until someone
 * collects it, and it is sent as an event, at once and again after a delay. A listener can
 * therefore get the same request more than once.
 */
#include "session/file_open.h"

#include <cctype>
#include <nlohmann/json.hpp>
#include <string_view>
#include <system_error>
#include <thread>
#include <utility>

#include "pdf/text_string.h"
#include "session/log.h"
#include "strings/percent_decode.h"

namespace quira::app {

namespace {

constexpr const char* kFileOpenEvent = "file-open-request";

bool is_scheme(std::string_view text) {
  if (text.empty() || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (char c : text)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  return true;
}

bool is_localhost(std::string_view host) {
  constexpr std::string_view kLocalhost = "localhost";
  if (host.size() != kLocalhost.size()) return false;
  for (std::size_t i = 0; i < host.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(host[i])) != kLocalhost[i]) return false;
  return true;
}

// The hierarchical path of a URL with no host (or localhost), without its
// query and fragment; none for any other URL.
std::optional<std::string_view> local_url_path(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || !is_scheme(url.substr(0, colon))) return std::nullopt;
  std::string_view rest = url.substr(colon + 1);
  // Cut before any decoding, so an escaped %3F or %23 stays part of the file name.
  rest = rest.substr(0, rest.find_first_of("?#"));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const auto slash = rest.find('/');
    const std::string_view host = rest.substr(0, slash);
    if (!host.empty() && !is_localhost(host)) return std::nullopt;
    rest = slash == std::string_view::npos ? std::string_view("/") : rest.substr(slash);
  }
  // Turns away forms such as "mailto:x"; path_from_segments skips the first character and relies
  // on it being a slash.
  if (!rest.starts_with('/')) return std::nullopt;
  return rest;
}

// RFC 8089: each segment after a "/", its escapes decoded to bytes.
std::string path_from_segments(std::string_view path) {
  std::string bytes;
  std::size_t start = 1;
  while (true) {
    const auto end = path.find('/', start);
    bytes.push_back('/');
    // "/tmp/a%20b.pdf" gives "/tmp/a b.pdf". For the last segment, npos as the length takes all
    // that is left.
    bytes += percent_decode(path.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // One character can span several escapes, so the bytes are checked as UTF-8 only once they are
  // joined.
  return utf8_lossy(bytes);
}

}  // namespace

// Every argument without a leading dash counts as a path, so the program's own name must not be in
// the list. Unknown options are skipped, the last action flag wins, and a flag without paths gives
// no request.
std::optional<FileOpenPayload> parse_cli_args(const std::vector<std::string>& args) {
  FileOpenPayload request{"open", {}};
  for (const auto& arg : args) {
    if (arg.empty()) continue;
    if (arg == "--combine") {
      request.action = "combine";
    } else if (arg == "--convert") {
      request.action = "convert";
    } else if (arg[0] != '-') {
      request.paths.push_back(arg);
    }
  }
  if (request.paths.empty()) return std::nullopt;
  return request;
}

std::vector<std::string> paths_from_opened_urls(const std::vector<std::string>& urls) {
  std::vector<std::string> paths;
  // URLs without a local path are dropped, so positions in the result need not match those in the
  // input.
  for (const auto& url : urls)
    if (auto path = local_url_path(url)) paths.push_back(path_from_segments(*path));
  return paths;
}

void dispatch_file_open(const ipc::AppHandle& app, FileOpenPayload request,
                        std::chrono::milliseconds reannounce_delay) {
  if (const auto state = app.state()) {
    // The lock ends with this block, before the event goes out. A poisoned slot is left as it is,
    // and the event is still sent.
    auto slot = state->startup->lock();
    if (!state->startup->poisoned()) *slot = request;
  }
  std::string payload = file_open_payload_json(request);
  app.emit(kFileOpenEvent, payload);
  try {
    // The detached thread outlives this call, so it owns its copies of the handle and the text.
    std::thread([app, payload = std::move(payload), reannounce_delay] {
      std::this_thread::sleep_for(reannounce_delay);
      app.emit(kFileOpenEvent, payload);
    }).detach();
  } catch (const std::system_error& e) {
    // Only the repeat is lost when no thread can start; the first event has already been sent.
    log::warn(log::kCommandsTarget, std::string("file-open request announced once: ") + e.what());
  }
}

std::optional<StartupPayload> get_startup_file(AppState& state) {
  // Taking the request empties the slot under the same lock, so two callers cannot both get it.
  return std::exchange(*lock_strict(*state.startup), std::nullopt);
}

std::string file_open_payload_json(const FileOpenPayload& request) {
  nlohmann::ordered_json json;
  json["action"] = request.action;
  json["paths"] = request.paths;
  // A path that is not UTF-8 (a Linux file name can be any bytes) is sent
  // with U+FFFD in place of the bad sequences rather than failing.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace quira::app
