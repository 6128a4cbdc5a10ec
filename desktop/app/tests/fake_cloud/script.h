// One scripted answer of velora-fake-cloud's routes (POST /fake/script),
// and what a route set of the fake needs of the rest of it.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>

#include <httplib.h>

namespace fake_cloud {

struct Script {
  int status = 200;
  std::map<std::string, std::string> headers;
  std::optional<std::string> body;
  int delay_ms = 0;
  long drop_after_bytes = -1;
  std::string redirect_query;
  std::size_t chunk_bytes = 0;
  int chunk_pause_ms = 0;
};

struct Hooks {
  // The next script queued for a route, taken off the queue.
  std::function<std::optional<Script>(const std::string& route)> next_script;
  // Logs a request (status 0: the reply is not yet known).
  std::function<void(int port, const httplib::Request& q, int status)> record;
  // A bearer token the fake issued and did not revoke.
  std::function<bool(const std::string& authorization)> live_token;
  // Waits, or returns early when the fake stops.
  std::function<void(int delay_ms)> wait;
};

}  // namespace fake_cloud
