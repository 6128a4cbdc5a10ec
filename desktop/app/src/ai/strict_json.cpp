/*
 * Reads small configuration files and parses their JSON, reporting failure by an empty optional
 * instead of an exception for bad syntax, a repeated key or an unreadable file.
 */
#include "ai/strict_json.h"

#include <fmt/format.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <system_error>
#include <vector>

namespace quira::app::ai {

namespace fs = std::filesystem;

std::optional<ipc::Value> parse_strict(const std::string& text, std::string* duplicate) {
  // One set of names for each object still open, the innermost last. In {"a":{"a":1},"a":2} the
  // inner "a" goes into its own set, and the second outer one is the repeat.
  std::vector<std::set<std::string>> keys;
  std::optional<std::string> repeated;
  const auto note = [&](int, ipc::Value::parse_event_t event, ipc::Value& parsed) {
    using E = ipc::Value::parse_event_t;
    if (event == E::object_start) keys.emplace_back();
    if (event == E::object_end && !keys.empty()) keys.pop_back();
    if (event == E::key && !keys.empty() && !keys.back().insert(parsed.get<std::string>()).second &&
        !repeated)
      repeated = parsed.get<std::string>();
    return true;
  };
  // With false, invalid JSON gives a discarded value instead of an exception.
  ipc::Value parsed = ipc::Value::parse(text, note, false);
  if (repeated && duplicate) *duplicate = *repeated;
  if (parsed.is_discarded() || repeated) return std::nullopt;
  return parsed;
}

fs::path config_home() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg && fs::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  if (home && *home) return fs::path(home) / ".config";
  return ".";
}

std::optional<std::string> read_small_file(const fs::path& path, std::size_t limit, std::string* reason) {
  std::error_code error;
  const auto size = fs::file_size(path, error);
  if (error) {
    if (reason) *reason = fmt::format("cannot be read: {}", error.message());
    return std::nullopt;
  }
  if (size > limit) {
    if (reason) *reason = fmt::format("larger than {} bytes", limit);
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A stream that failed to open has its fail bit set without end-of-file and ends here; an empty
  // file passes as empty text.
  if (!in.good() && !in.eof()) {
    if (reason) *reason = "cannot be read";
    return std::nullopt;
  }
  return text;
}

}  // namespace quira::app::ai
