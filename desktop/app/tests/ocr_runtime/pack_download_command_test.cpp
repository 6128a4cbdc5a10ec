// download_paddle_ocr_pack end to end: the command reads the source bases
// from the settings, fetches through the HTTP client from sources faked on
// 127.0.0.1, and reports through the calling window's events.
#include <atomic>
#include <condition_variable>
#include <mutex>

#include <gtest/gtest.h>

#include "ocr_runtime/model_pack.h"
#include "ocr_runtime/pack_fixtures.h"
#include "settings/settings.h"
#include "support/ipc_harness.h"
#include "support/loopback_server.h"

namespace quira::app::ocr_runtime {
namespace {

namespace fs = std::filesystem;
using app::testing::LoopbackServer;
using testing::dictionary_body;
using testing::onnx_body;

// Runs the pack download against a loopback server that stands in for the model and dictionary
// hosts, first through the window's command and then directly through download_paddle_pack with
// hand-made file lists. The tests judge it by the answer or error text, the requests the server
// recorded and what lies in the models folder afterwards. Tests of the command must call
// use_sources first, since the command takes its bases from the saved settings; the direct ones
// pass full addresses instead.
const std::string kDetFirst = "/models/resolve/main/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx";
const std::string kDetSecond = "/models/resolve/main/PP-OCRv3/ch_PP-OCRv3_det_infer.onnx";
const std::string kRecFirst = "/models/resolve/main/PP-OCRv3/en_PP-OCRv3_rec_infer.onnx";
const std::string kDictFirst = "/dicts/release/2.7/ppocr/utils/en_dict.txt";

// The pack sources on a fake; det.onnx's first source answers as `det` says.
class PackSources {
 public:
  using Handler = LoopbackServer::Handler;
  explicit PackSources(Handler det = nullptr)
      : det_(std::move(det)), server([this](const httplib::Request& req, httplib::Response& res) {
          // Without a handler this path matches none of the lines below and gets the 404, which is
          // how the default fake sends det.onnx to its second source.
          if (req.path == kDetFirst && det_) return det_(req, res);
          if (req.path == kDetSecond) return res.set_content(onnx_body(2'000'000, 'd'), "application/octet-stream");
          if (req.path == kRecFirst) return res.set_content(onnx_body(3000, 'r'), "application/octet-stream");
          if (req.path == kDictFirst) return res.set_content(dictionary_body(), "text/plain");
          res.status = 404;
        }) {}

 private:
  // Declared ahead of the server because members are built in this order and destroyed in reverse:
  // the handler is in place before a request can come in and outlives the server that calls it.
  Handler det_;

 public:
  LoopbackServer server;
};

// The settings name the fake's bases; the data folder is emptied after.
class PackCommand : public ::testing::Test {
 protected:
  void use_sources(const LoopbackServer& server) {
    settings::AppSettings s;
    s.paddle_model_base_url = server.url("/models/");
    s.paddle_dict_base_url = server.url("/dicts/");
    settings::save_app_settings(s);
  }
  void TearDown() override {
    // Neither call throws when its path is missing, so tests that saved no settings pass through
    // here as well.
    fs::remove(settings::settings_path());
    fs::remove_all(settings::paddle_models_dir());
  }
  std::vector<std::string> event_payloads() const {
    std::vector<std::string> out;
    for (const auto& event : harness.events.named("paddle-ocr-download")) out.push_back(event.payload);
    return out;
  }
  // Asks about the folder itself, so the result does not lean on what the command answered.
  PaddleOcrPackStatus status() const {
    return paddle_pack_status(settings::paddle_models_dir(), paddle_pack_files(settings::load_plain_settings()));
  }
  app::testing::IpcHarness harness;
};

TEST_F(PackCommand, ASecondSourceServesAfterA404AndFourEventsArrive) {
  const PackSources sources;  // det.onnx: 404, then 2 MB from its second source
  use_sources(sources.server);
  const auto answer = harness.call("download_paddle_ocr_pack");
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text,
            R"("Paddle OCR pack installed, not pinned: det.onnx, rec.onnx, dict.txt checked for structure only.")");
  // One event per file, counted from 1, and a closing one with zeros and no name. The move to
  // det.onnx's second source adds no event.
  EXPECT_EQ(event_payloads(), (std::vector<std::string>{
                                  R"({"current":1,"total":3,"file":"det.onnx","status":"downloading"})",
                                  R"({"current":2,"total":3,"file":"rec.onnx","status":"downloading"})",
                                  R"({"current":3,"total":3,"file":"dict.txt","status":"downloading"})",
                                  R"({"current":0,"total":0,"file":"","status":"done"})",
                              }));
  EXPECT_TRUE(status().installed);
  EXPECT_EQ(fs::file_size(settings::paddle_models_dir() / "det.onnx"), 2'000'000u);
  const auto seen = sources.server.seen();
  // Four requests for three files: det.onnx twice, then rec.onnx and dict.txt once each.
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].header("User-Agent"), kPackUserAgent);
  // Position 1 is just behind the opening brace, so installed has to be the first key.
  EXPECT_EQ(harness.call("get_paddle_ocr_status").text.find(R"("installed":true)"), 1u);
}

TEST_F(PackCommand, ABodyCutMidwayLeavesNoFileAndNoOtherSourceIsAsked) {
  const PackSources sources([](const httplib::Request&, httplib::Response& res) {
    // The reply announces 4000 bytes. The first call, at offset 0, writes 2000; the next one, at
    // offset 2000, returns false and ends the reply short.
    res.set_content_provider(
        4000, "application/octet-stream", [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
          if (offset > 0) return false;  // half of it, then the connection drops
          const std::string half = onnx_body(4000, 'c').substr(0, 2000);
          sink.write(half.data(), half.size());
          return true;
        });
  });
  use_sources(sources.server);
  const auto answer = harness.call("download_paddle_ocr_pack");
  EXPECT_FALSE(answer.ok);
  // rfind from position 0 can match only at the start, so this tests a prefix and leaves the rest
  // of the text open.
  EXPECT_EQ(answer.text.rfind("Failed to download det.onnx: ", 0), 0u) << answer.text;
  EXPECT_EQ(answer.text.find("Request failed"), std::string::npos) << answer.text;
  // The second source would have served a whole model, so a single request shows that a cut body
  // ends the download instead of moving it on.
  EXPECT_EQ(sources.server.seen().size(), 1u);
  EXPECT_EQ(status().missing, (std::vector<std::string>{"det.onnx", "rec.onnx", "dict.txt"}));
  // is_empty throws on a missing path, so the folder has to exist and hold no partial file.
  EXPECT_TRUE(fs::is_empty(settings::paddle_models_dir()));
  // Only det.onnx was announced; no done event follows a failure.
  EXPECT_EQ(event_payloads().size(), 1u);
}

TEST_F(PackCommand, ARedirectToPlainHttpElsewhereIsRefused) {
  const PackSources sources([](const httplib::Request&, httplib::Response& res) {
    res.set_redirect("http://models.example/det.onnx");
  });
  const std::string source = sources.server.url(kDetFirst);
  const std::vector<PackFile> files = {{"det.onnx", PackContent::OnnxModel, {{source, {}}}}};
  try {
    download_paddle_pack(settings::paddle_models_dir(), files, http_pack_fetch(),
                         [](unsigned, unsigned, const std::string&) {});
    ADD_FAILURE() << "no error";
  } catch (const PackDownloadError& e) {
    const std::string text = e.what();
    // The message names the source that was asked first, not the address it redirected to.
    EXPECT_EQ(text.rfind("Failed to download det.onnx: Request failed for " + source + ": ", 0), 0u) << text;
    EXPECT_NE(text.find("Redirect refused"), std::string::npos) << text;
  }
  EXPECT_EQ(sources.server.seen().size(), 1u);
  EXPECT_FALSE(fs::exists(settings::paddle_models_dir() / "det.onnx"));
}

TEST_F(PackCommand, FiveRedirectsAreFollowedAndASixthIsNot) {
  // /hops/N/K redirects to /hops/N+1/K until N reaches K.
  LoopbackServer server([](const httplib::Request& req, httplib::Response& res) {
    // "/hops/" is six characters long and stoi stops at the next slash: /hops/3/5 gives hop 3 here
    // and hops 5 from the part behind the last slash.
    const int hop = std::stoi(req.path.substr(6));
    const int hops = std::stoi(req.path.substr(req.path.rfind('/') + 1));
    if (hop < hops) return res.set_redirect("/hops/" + std::to_string(hop + 1) + "/" + std::to_string(hops));
    res.set_content(onnx_body(2000, 'h'), "application/octet-stream");
  });
  // The second round starts with the first round's det.onnx still in the folder; the request total
  // below shows that it is fetched again all the same.
  for (const int hops : {5, 6}) {
    const std::vector<PackFile> files = {
        {"det.onnx", PackContent::OnnxModel, {{server.url("/hops/0/" + std::to_string(hops)), {}}}}};
    std::string error = "none";
    try {
      download_paddle_pack(settings::paddle_models_dir(), files, http_pack_fetch(),
                           [](unsigned, unsigned, const std::string&) {});
    } catch (const PackDownloadError& e) {
      error = e.what();
    }
    EXPECT_EQ(error, hops == 5 ? "none"
                               : "Failed to download det.onnx: Request failed for " + server.url("/hops/0/6") +
                                     ": More than 5 redirects");
  }
  // With K = 5 the hops 0 to 5 are asked for and the last one serves the body. With K = 6 the hops
  // 0 to 5 are asked for too, but the sixth redirect is not followed, so /hops/6/6 is never
  // requested.
  EXPECT_EQ(server.seen().size(), 6u + 6u);
}

TEST_F(PackCommand, ABodyPastTheCapFailsTheFileAtOnce) {
  const PackSources sources;
  // The second source is listed so that the request count can show it is left alone.
  const std::vector<PackFile> files = {{"rec.onnx",
                                        PackContent::OnnxModel,
                                        {{sources.server.url(kRecFirst), {}}, {sources.server.url(kDetSecond), {}}}}};
  try {
    // The body is 3000 bytes, one more than this cap.
    download_paddle_pack(settings::paddle_models_dir(), files, http_pack_fetch(2999),
                         [](unsigned, unsigned, const std::string&) {});
    ADD_FAILURE() << "no error";
  } catch (const PackDownloadError& e) {
    EXPECT_EQ(std::string(e.what()), "Failed to download rec.onnx: Reply body larger than 2999 bytes");
  }
  EXPECT_EQ(sources.server.seen().size(), 1u);
  EXPECT_FALSE(fs::exists(settings::paddle_models_dir() / "rec.onnx"));
  // One byte more and it passes.
  EXPECT_NO_THROW(download_paddle_pack(settings::paddle_models_dir(), files, http_pack_fetch(3000),
                                       [](unsigned, unsigned, const std::string&) {}));
}

TEST_F(PackCommand, ASecondDownloadWhileOneRunsIsRefused) {
  std::mutex mutex;
  std::condition_variable changed;
  // Both flags are read and written under the mutex; the server's thread sets the first and the
  // test sets the second.
  bool arrived = false, released = false;
  const PackSources sources([&](const httplib::Request&, httplib::Response& res) {
    std::unique_lock lock(mutex);
    arrived = true;
    changed.notify_all();
    // Waiting gives up the lock, so the test can take it to set released while this reply is held
    // back.
    changed.wait(lock, [&] { return released; });
    res.set_content(onnx_body(2000, 'h'), "application/octet-stream");
  });
  use_sources(sources.server);
  auto first = harness.start("download_paddle_ocr_pack");
  {
    std::unique_lock lock(mutex);
    // The second call must not go out until the first download is surely under way, and a request
    // at the server proves that.
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(20), [&] { return arrived; }));
  }
  const auto second = harness.call("download_paddle_ocr_pack");
  EXPECT_FALSE(second.ok);
  EXPECT_EQ(second.text, kPackDownloadRunning);
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  const auto answer = first.wait();
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->ok) << answer->text;
  // The three requests all belong to the first download; the refused one asked for nothing.
  EXPECT_EQ(sources.server.seen().size(), 3u);
}

}  // namespace
}  // namespace quira::app::ocr_runtime
