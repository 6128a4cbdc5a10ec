// The cloud browser in the real window: signed in beforehand through
// velora-ipc against velora-fake-cloud, the tokens in the gnome-keyring of
// the test desktop's bus; velora on its welcome screen, the palette's
// "Open from Google Drive…" reached by keys, and the 720 px dialog listing
// the fake Drive's PDF kept as a screenshot. Built only with the interface.
#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "cloud/http_client.h"
#include "session/base64.h"
#include "support/fake_cloud_child.h"
#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kDriveFile = "Window drive file.pdf";

std::string blank_page_pdf() {
  return test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>",
  });
}

// One command through velora-ipc on the desktop's bus and folders; its
// answer line, or what the log holds when there is none.
std::string ipc_answer(const test::Desktop& desktop, const std::vector<std::string>& env,
                       const std::string& line) {
  const fs::path log = desktop.root() / "ipc.log";
  std::ofstream(log, std::ios::trunc).close();
  test::Child ipc({"/bin/sh", "-c", "printf '%s\\n' \"$0\" | exec \"$1\"", line, VELORA_IPC_PATH}, env, log);
  if (!ipc.wait(std::chrono::seconds(60))) return "velora-ipc did not end";
  return test::read_text(log);
}

// Screenshots until the widest white run is at least `width` and below
// `below`: a frame painted white all over while the page changes is passed by.
std::optional<test::Screenshot> wait_for_white_run(const test::Desktop& desktop, int width,
                                                   int below = std::numeric_limits<int>::max()) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 120; ++attempt) {
    shot = desktop.screenshot();
    if (shot && shot->widest_run(0xffffff) >= width && shot->widest_run(0xffffff) < below) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return shot;
}

TEST(CloudWindow, TheCloudBrowserListsTheSignedInDrive) {
  ASSERT_EQ(std::system("command -v gnome-keyring-daemon >/dev/null"), 0)
      << "gnome-keyring-daemon is missing";
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  test::Child keyring(
      {"/bin/sh", "-c",
       "printf velora-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
      desktop.environment(false), desktop.root() / "keyring.log");
  ASSERT_TRUE(keyring.started());

  testing::FakeCloudChild fake;
  const std::string pdf = blank_page_pdf();
  http::Request put;
  put.method = "POST";
  put.url = fake.base() + "/fake/files";
  put.headers = {{"Content-Type", "application/json"}};
  put.body =
      nlohmann::json{{"provider", "google"},
                     {"id", "w1"},
                     {"name", kDriveFile},
                     {"content_base64",
                      base64_encode(ByteView(reinterpret_cast<const std::uint8_t*>(pdf.data()), pdf.size()))},
                     {"modified", 1'700'000'000}}
          .dump();
  ASSERT_EQ(http::send(put).status, 200);
  fake.script({{"route", "about"}, {"body", R"({"user":{"emailAddress":"window@example.com"}})"}});

  fs::create_directories(desktop.root() / "config" / "quira");
  std::ofstream(desktop.root() / "config" / "quira" / "cloud_endpoints.json") << nlohmann::json{
      {"google_auth_base", fake.base()},
      {"google_token_base", fake.base()},
      {"google_drive_base", fake.base()},
      {"default_google_client_id", "window-test-client"}}.dump();
  const fs::path opener = desktop.root() / "browser.sh";
  std::ofstream(opener) << "#!/bin/sh\nexec '" << VELORA_FAKE_CLOUD_PATH << "' open \"$1\" >/dev/null 2>&1\n";
  fs::permissions(opener, fs::perms::owner_all);
  std::vector<std::string> env = desktop.environment(false);
  env.push_back("QUIRA_URL_OPENER=" + opener.string());

  // The sign-in, as the dialog's own would make it; the keyring may still be starting.
  const std::string login = R"({"id":1,"cmd":"cloud_auth_login","args":{"provider":"google"}})";
  std::string answer;
  for (int attempt = 0; attempt < 40; ++attempt) {
    answer = ipc_answer(desktop, env, login);
    if (answer.find(R"("google_connected":true)") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  ASSERT_NE(answer.find(R"("google_connected":true)"), std::string::npos)
      << answer << test::read_text(desktop.root() / "keyring.log");

  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Open Computer")) << desktop.controls("Velora") << test::read_text(log);

  // Keys reach the page once it has painted its card; a busy machine may
  // still lose the first ones, so the palette is asked again from a clean
  // state (Escape) until the dialog shows.
  const auto welcome = wait_for_white_run(desktop, 400);
  ASSERT_TRUE(welcome && welcome->widest_run(0xffffff) >= 400) << "the welcome screen never painted";
  bool opened = false;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    ASSERT_TRUE(desktop.press_keys("Escape ctrl+shift+p")) << "no X test extension";
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    ASSERT_TRUE(desktop.type_text("open from google drive"));
    ASSERT_TRUE(desktop.press_keys("Return"));
    opened = desktop.shows("Velora", "Sign out");
  }
  ASSERT_TRUE(opened) << desktop.controls("Velora") << test::read_text(log);
  ASSERT_TRUE(desktop.shows("Velora", "Search")) << desktop.controls("Velora");

  // The list has come in once the fake saw the window's listing request.
  std::size_t listed = 0;
  for (int attempt = 0; attempt < 80 && listed == 0;
       ++attempt, std::this_thread::sleep_for(std::chrono::milliseconds(250)))
    listed = fake.count("/drive/v3/files?");
  ASSERT_EQ(listed, 1u) << fake.requests().dump();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const auto shot = wait_for_white_run(desktop, 700, 760);
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "cloud-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 700) << "no 720 px dialog; see " << artifact;
  EXPECT_LT(shot->widest_run(0xffffff), 760) << "the box is wider than 720 px; see " << artifact;
}

}  // namespace
}  // namespace quira::app::shell

#endif
