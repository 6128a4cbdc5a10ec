// An httplib server on 127.0.0.1:0 in a thread of its own for the fakes of
// outside services: every request is recorded before the handler answers,
// and a handler may hold its answer until the server stops. With a
// LoopbackPki it speaks TLS under a CA that openssl made for the test.
#pragma once

#include <httplib.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"

namespace quira::app::testing {

struct SeenRequest {
  std::string method, path, target, body;  // target: path and query as sent
  httplib::Headers headers;  // names without regard to case
  bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
  std::string header(const std::string& name) const {
    const auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// A CA, a second CA that signed nothing, and a server certificate for
// 127.0.0.1 under the first, made by `openssl req` and `openssl x509`.
struct LoopbackPki {
  LoopbackPki();
  quira::testing::TempDir dir;
  std::filesystem::path ca, other_ca, cert, key;
};

class LoopbackServer {
 public:
  using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

  explicit LoopbackServer(Handler handler, const LoopbackPki* pki = nullptr);
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  // http (or https with a PKI) ://127.0.0.1:PORT followed by `path`.
  std::string url(const std::string& path) const;
  std::vector<SeenRequest> seen() const;
  // For handlers that hang: returns once the server is stopping.
  void wait_for_release();

 private:
  std::unique_ptr<httplib::Server> server_;
  Handler handler_;
  std::string scheme_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  std::condition_variable released_;
  bool stopping_ = false;
  std::vector<SeenRequest> seen_;
};

}  // namespace quira::app::testing
