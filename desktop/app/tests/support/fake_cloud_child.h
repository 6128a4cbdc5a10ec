// velora-fake-cloud as a child process for one test: its two ports, its
// script, log and reset controls. It stops when the object dies.
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <string>

#include <nlohmann/json.hpp>

namespace quira::app::testing {

class FakeCloudChild {
 public:
  FakeCloudChild();
  ~FakeCloudChild();
  FakeCloudChild(const FakeCloudChild&) = delete;
  FakeCloudChild& operator=(const FakeCloudChild&) = delete;

  int port() const { return port_; }
  int other_port() const { return other_port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // POST /fake/script with the fields given (route, times, status, ...).
  void script(const nlohmann::json& answer) const;
  // The requests of /fake/log, control requests left out.
  nlohmann::json requests() const;
  // Requests whose target starts with `path`.
  std::size_t count(const std::string& path) const;
  void reset() const;

 private:
  pid_t pid_ = -1;
  FILE* to_child_ = nullptr;
  int port_ = 0, other_port_ = 0;
};

}  // namespace quira::app::testing
