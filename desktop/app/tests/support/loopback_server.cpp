/*
 * Serves GET and POST requests on a free local port from a thread of its own. Each request is
 * copied into seen_ under mutex_ before the handler runs. The destructor sets stopping_ and wakes
 * the handlers held in wait_for_release(), then stops the server and joins its thread. LoopbackPki
 * makes the certificates for TLS and must exist before a server is built from it.
 */
#include "support/loopback_server.h"

#include <chrono>

#include <gtest/gtest.h>

namespace quira::app::testing {

namespace {

void run_openssl(const std::string& command) {
  const auto result = quira::testing::run_command(command + " 2>&1");
  EXPECT_EQ(result.exit_code, 0) << command << "\n" << result.output;
}

}  // namespace

LoopbackPki::LoopbackPki()
    : ca(dir.file("ca.pem")), other_ca(dir.file("other-ca.pem")), cert(dir.file("server.pem")), key(dir.file("server.key")) {
  EXPECT_TRUE(quira::testing::require_program("openssl"));
  const std::string d = dir.path().string();
  const std::string new_key = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
  for (const std::string name : {"ca", "other-ca"})
    run_openssl("openssl req -x509 " + new_key + " -days 2 -subj '/CN=Test " + name + "' -keyout '" + d + "/" +
                name + ".key' -out '" + d + "/" + name + ".pem'");
  run_openssl("openssl req " + new_key + " -subj /CN=127.0.0.1 -keyout '" + key.string() + "' -out '" + d +
              "/server.csr'");
  // A client that connects by address looks for it among the certificate's subject alternative
  // names, not in the CN.
  quira::testing::write_file(dir.file("ext.cnf"), "subjectAltName=IP:127.0.0.1\n");
  run_openssl("openssl x509 -req -days 2 -in '" + d + "/server.csr' -CA '" + ca.string() + "' -CAkey '" + d +
              "/ca.key' -CAcreateserial -extfile '" + d + "/ext.cnf' -out '" + cert.string() + "'");
}

LoopbackServer::LoopbackServer(Handler handler, const LoopbackPki* pki)
    : server_(pki ? std::make_unique<httplib::SSLServer>(pki->cert.c_str(), pki->key.c_str())
                  : std::make_unique<httplib::Server>()),
      handler_(std::move(handler)),
      scheme_(pki ? "https" : "http") {
  EXPECT_TRUE(server_->is_valid());
  const auto serve = [this](const httplib::Request& req, httplib::Response& res) {
    {
      std::lock_guard lock(mutex_);
      seen_.push_back({req.method, req.path, req.target, req.body, req.headers});
    }
    // Called without the lock, since a handler may itself call seen() or wait_for_release(), which
    // take the same mutex.
    handler_(req, res);
  };
  server_->Get(".*", serve);
  server_->Post(".*", serve);
  // The system picks the port, and url() is of use only from here on.
  port_ = server_->bind_to_any_port("127.0.0.1");
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // A stop() before the loop runs would be lost, and the join would hang.
  while (!server_->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

LoopbackServer::~LoopbackServer() {
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex so that a handler about to wait cannot miss it; a handler still held
    // would delay the join.
    stopping_ = true;
  }
  released_.notify_all();
  server_->stop();
  thread_.join();
}

std::string LoopbackServer::url(const std::string& path) const {
  return scheme_ + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<SeenRequest> LoopbackServer::seen() const {
  std::lock_guard lock(mutex_);
  return seen_;
}

void LoopbackServer::wait_for_release() {
  std::unique_lock lock(mutex_);
  // The limit lets a held handler go after 20 seconds even if the server is not stopped.
  released_.wait_for(lock, std::chrono::seconds(20), [this] { return stopping_; });
}

}  // namespace quira::app::testing
