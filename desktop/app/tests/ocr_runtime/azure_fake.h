// The Document Intelligence read service faked on 127.0.0.1: the analyze
// request is accepted with a lower-case "operation-location" on the same
// server, and the result address answers with one succeeded page.
#pragma once

#include <string>

#include "ocr_runtime/cloud_ocr.h"
#include "support/loopback_server.h"

namespace quira::app::ocr_runtime::testing {

inline const std::string kAnalyzeTarget = kAzureAnalyzePath;

class AzureFake {
 public:
  explicit AzureFake(std::string page_json, const app::testing::LoopbackPki* pki = nullptr)
      : page_json_(std::move(page_json)),
        server([this](const httplib::Request& req, httplib::Response& res) { answer(req, res); }, pki) {}

  std::string endpoint() const { return server.url(""); }

 private:
  void answer(const httplib::Request& req, httplib::Response& res) const {
    if (req.method == "POST" && req.target == kAnalyzeTarget) {
      res.status = 202;
      res.set_header("operation-location", server.url("/results/1"));
    } else if (req.method == "GET" && req.path == "/results/1") {
      res.set_content(R"({"status":"succeeded","analyzeResult":{"pages":[)" + page_json_ + "]}}", "application/json");
    } else {
      res.status = 404;
    }
  }

  std::string page_json_;

 public:
  app::testing::LoopbackServer server;
};

}  // namespace quira::app::ocr_runtime::testing
