// The cloud OCR engine through the application's HTTP client against the
// service faked on 127.0.0.1: what the service receives, where the key goes
// and where it must not, and TLS under a test CA.
#include <gtest/gtest.h>

#include "ocr_runtime/azure_fake.h"
#include "ocr_runtime/cloud_ocr.h"
#include "pdf/error.h"

namespace quira::app::ocr_runtime {
namespace {

using app::testing::LoopbackPki;
using app::testing::LoopbackServer;
using testing::AzureFake;
using testing::kAnalyzeTarget;

// Passed to the engines as the wait between polls, so the sixty polls of the first test wait only
// about 60 ms in all.
constexpr std::chrono::milliseconds kQuick{1};
// Not a real image: the faked service never decodes it, and the test only checks that the bytes
// arrive unchanged.
const std::string kPng = "\x89PNG page bytes";

// Turns the outcome into text that a test can compare. A success gives "no error", so an
// unexpected one shows up as a readable mismatch; exceptions other than PdfError pass through and
// fail the test.
std::string recognition_error(const AzureOcrEngine& engine) {
  try {
    engine.recognize(as_bytes(kPng), 10, 10, 300);
  } catch (const PdfError& e) {
    return e.what();
  }
  return "no error";
}

TEST(CloudOcrService, SixtyPollsOfTheLowerCaseResultAddressCarryTheKey) {
  LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
    if (req.method == "POST") {
      res.status = 202;
      // The port is read from the request, so the handler can name its own server without using
      // the server variable.
      res.set_header("operation-location", "http://127.0.0.1:" + std::to_string(req.local_port) + "/results/1");
    } else {
      res.set_content(R"({"status":"running"})", "application/json");
    }
  });
  // The spaces around both values and the extra slashes are on purpose: the target and the key
  // checked below must arrive without them.
  const AzureOcrEngine engine(" " + server.url("///") + " ", " secret-key ", http_cloud_transport(), kQuick);
  EXPECT_EQ(recognition_error(engine), "Azure OCR timed out.");
  const auto seen = server.seen();
  // One submit and sixty polls; the engine then gives up, although the service would go on
  // answering "running".
  ASSERT_EQ(seen.size(), 61u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].target, kAnalyzeTarget);
  EXPECT_EQ(seen[0].header("Ocp-Apim-Subscription-Key"), "secret-key");
  EXPECT_EQ(seen[0].header("Content-Type"), "application/octet-stream");
  EXPECT_EQ(seen[0].body, kPng);
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].method + " " + seen[i].target, "GET /results/1") << i;
    EXPECT_EQ(seen[i].header("Ocp-Apim-Subscription-Key"), "secret-key") << i;
    EXPECT_EQ(seen[i].body, "");
  }
}

TEST(CloudOcrService, TheWordsOfTheResultComeBack) {
  // The polygon runs from (1, 2) to (1.5, 2.25) on a page 11 high. At 72 points to the unit, x is
  // 72, the width 36 and the height 18. y is measured from the bottom of the page to the lower
  // edge of the word: (11 - 2.25) * 72 = 630.
  const AzureFake fake(R"({"height":11,"words":[{"content":"Word","confidence":0.75,"polygon":[1,2,1.5,2,1.5,2.25,1,2.25]}]})");
  const auto regions = AzureOcrEngine(fake.endpoint(), "k", http_cloud_transport(), kQuick).recognize(as_bytes(kPng), 1, 1, 300);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].text, "Word");
  EXPECT_DOUBLE_EQ(regions[0].x, 72);
  EXPECT_DOUBLE_EQ(regions[0].y, 630);
  EXPECT_DOUBLE_EQ(regions[0].width, 36);
  EXPECT_DOUBLE_EQ(regions[0].height, 18);
  EXPECT_DOUBLE_EQ(regions[0].confidence, 0.75);
  EXPECT_EQ(fake.server.seen().size(), 2u);
}

TEST(CloudOcrService, RefusalsAndUnreadableReplies) {
  // An empty error marks a row that goes over a size cap, where only parts of the text are
  // checked. requests is 1 when the submit is refused and 2 when the single poll fails.
  struct Case {
    const char* name;
    LoopbackServer::Handler poll;  // the GET of the result address
    int submit_status;
    std::string submit_body, error;
    std::size_t requests;
  };
  const auto running = [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"running"})", "application/json");
  };
  const Case cases[] = {
      {"a refused submit shows 300 of its 500 characters", running, 401, std::string(500, 'e'),
       "Azure OCR HTTP 401 Unauthorized: " + std::string(300, 'e'), 1},
      {"a status of our table's unknown kind", running, 599, "busy", "Azure OCR HTTP 599 <unknown status code>: busy", 1},
      {"a refused submit's body past 64 KiB", running, 500, std::string(kAzureMaxErrorBodyBytes + 1, 'e'), "", 1},
      {"a poll answered 404 fails at once",
       [](const httplib::Request&, httplib::Response& res) { res.status = 404; }, 202, "",
       "Azure OCR poll failed: HTTP 404 Not Found", 2},
      {"a poll answered 401 fails at once",
       [](const httplib::Request&, httplib::Response& res) { res.status = 401; }, 202, "",
       "Azure OCR poll failed: HTTP 401 Unauthorized", 2},
      {"\"status\": 5",
       [](const httplib::Request&, httplib::Response& res) { res.set_content(R"({"status":5})", "application/json"); },
       202, "", "Azure OCR poll JSON: invalid type: reply.status is not a string", 2},
      {"a poll body past 32 MiB",
       [](const httplib::Request&, httplib::Response& res) {
         // One byte over the cap, and only spaces, so the size and not the content is what has to
         // be refused.
         res.set_content(std::string(kAzureMaxPollBodyBytes + 1, ' '), "application/json");
       },
       202, "", "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server([&](const httplib::Request& req, httplib::Response& res) {
      if (req.method == "GET") return c.poll(req, res);
      res.status = c.submit_status;
      res.set_content(c.submit_body, "text/plain");
      // Sent with refused submits as well, so a request count of 1 shows that the engine does not
      // poll the address after an error status.
      res.set_header("Operation-Location", "http://127.0.0.1:" + std::to_string(req.local_port) + "/results/1");
    });
    const std::string error =
        recognition_error(AzureOcrEngine(server.url(""), "k", http_cloud_transport(), kQuick));
    if (c.error.empty()) {  // a cap: the client's text after ours
      // A row with submit status 202 got past the submit, so its cap was hit by the poll; the
      // other one was hit by the error body of the submit.
      EXPECT_NE(error.find(c.submit_status == 202 ? "Azure OCR poll failed: " : "Azure OCR request failed: "),
                std::string::npos)
          << error;
      EXPECT_NE(error.find("larger than"), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
    EXPECT_EQ(server.seen().size(), c.requests);
  }
}

TEST(CloudOcrService, TheKeyNeverReachesAnotherOrigin) {
  // Answers with a success, so an engine that did come here would report "no error" and leave a
  // request in the list checked at the end.
  LoopbackServer collector([](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"status":"succeeded","analyzeResult":{"pages":[{}]}})", "application/json");
  });
  struct Case {
    const char* name;
    std::function<void(httplib::Response&)> submit_reply;
    std::string error;
  };
  const Case cases[] = {
      {"a result address on another port",
       [&](httplib::Response& res) {
         res.status = 202;
         res.set_header("Operation-Location", collector.url("/results/1"));
       },
       "Azure OCR returned a result address on another host."},
      {"a redirect of the submit is not followed",
       [&](httplib::Response& res) { res.set_redirect(collector.url("/analyze"), 307); },
       "Azure OCR HTTP 307 Temporary Redirect: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer endpoint([&](const httplib::Request&, httplib::Response& res) { c.submit_reply(res); });
    EXPECT_EQ(recognition_error(AzureOcrEngine(endpoint.url(""), "k", http_cloud_transport(), kQuick)),
              c.error);
    // Just the submit: neither reply leads to a second request at the endpoint.
    EXPECT_EQ(endpoint.seen().size(), 1u);
  }
  EXPECT_TRUE(collector.seen().empty());
}

TEST(CloudOcrService, HttpsUnderTheTestCaAndNotUnderAnother) {
  // Declared before the fake, which is handed a pointer to it.
  const LoopbackPki pki;
  const AzureFake fake(R"({"words":[{"content":"secure","polygon":[0,0,1,0,1,1,0,1]}]})", &pki);
  // rfind with position 0 can only match at the start, so this is a "begins with" test; without
  // it, a fake running on plain HTTP would prove nothing about TLS.
  ASSERT_EQ(fake.endpoint().rfind("https://", 0), 0u);
  const auto regions =
      AzureOcrEngine(fake.endpoint(), "k", http_cloud_transport(pki.ca), kQuick).recognize(as_bytes(kPng), 1, 1, 300);
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions[0].text, "secure");
  // The same server, but a client that trusts only the other CA. The connection already fails at
  // the submit, hence the "request failed" prefix and not the one for polls.
  const std::string error =
      recognition_error(AzureOcrEngine(fake.endpoint(), "k", http_cloud_transport(pki.other_ca), kQuick));
  EXPECT_EQ(error.rfind("Azure OCR request failed: ", 0), 0u) << error;
  EXPECT_EQ(fake.server.seen().size(), 2u);  // the refused handshake sent no request
}

}  // namespace
}  // namespace quira::app::ocr_runtime
