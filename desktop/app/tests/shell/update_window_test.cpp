// Software Update in the real window: velora's test variant pointed at a
// manifest served on 127.0.0.1 offering 0.3.18; after the start-up check,
// "Check for Updates…" from the palette opens the dialog straight in
// "available" without asking the server again (the 480 px white box over
// the dimmed window), kept as a screenshot. Built only with the interface.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"
#include "update/manifest.h"

#ifdef VELORA_TEST_UI_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

// A static file server on 127.0.0.1 that writes the port it took to a file.
constexpr const char* kServer =
    "import functools, http.server, sys\n"
    "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
    "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
    "open(sys.argv[2] + '.part', 'w').write(str(server.server_port))\n"
    "__import__('os').rename(sys.argv[2] + '.part', sys.argv[2])\n"
    "server.serve_forever()\n";

TEST(UpdateWindow, AnUpdateFoundAtStartUpOpensTheDialogOnTheOffer) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;

  const fs::path site = desktop.root() / "site";
  fs::create_directories(site / "downloads" / "releases");
  const fs::path port_file = desktop.root() / "port";
  test::Child server({"/usr/bin/python3", "-c", kServer, site.string(), port_file.string()},
                     desktop.environment(false), desktop.root() / "server.log");
  ASSERT_TRUE(server.started());
  for (int attempt = 0; attempt < 80 && !fs::exists(port_file); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(fs::exists(port_file)) << test::read_text(desktop.root() / "server.log");
  const std::string origin = "http://127.0.0.1:" + test::read_text(port_file);
  // The check reads the manifest only; the package and its signature are
  // looked at by an install, which this test does not start.
  std::ofstream(site / "downloads" / "releases" / "latest.json")
      << R"({"version":"0.3.18","notes":"Faster pages\nFewer crashes","pub_date":"2026-12-01T10:00:00Z",)"
      << R"("platforms":{")" << update::current_platform() << R"(":{"url":")" << origin
      << R"(/velora","signature":"c2lnbmF0dXJl"}}})";

  std::vector<std::string> env = desktop.environment();
  env.push_back("QUIRA_UPDATE_ENDPOINT=" + origin + "/downloads/releases/latest.json");
  env.push_back("QUIRA_UPDATE_PUBLIC_KEY=a2V5");
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_TEST_UI_PATH}, env, log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Open Computer")) << desktop.controls("Velora") << test::read_text(log);
  // The start-up check asks for the manifest once; the dialog then shows its offer without asking again.
  const fs::path server_log = desktop.root() / "server.log";
  const auto manifest_requests = [&] {
    const std::string text = test::read_text(server_log);
    std::size_t count = 0;
    for (auto at = text.find("GET /downloads/releases/latest.json"); at != std::string::npos;
         at = text.find("GET /downloads/releases/latest.json", at + 1))
      ++count;
    return count;
  };
  for (int attempt = 0; attempt < 150 && manifest_requests() == 0; ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(manifest_requests(), 1u) << test::read_text(server_log) << test::read_text(log);

  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.type_text("check for updates"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  ASSERT_TRUE(desktop.shows("Velora", "Download & Install")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.shows("Velora", "Later"));
  EXPECT_EQ(manifest_requests(), 1u) << "the dialog checked again";

  // The dialog's white box, 480 px wide, is the widest white run over the dimmed window. Until
  // the screen catches up with the accessibility tree, the undimmed welcome card is wider.
  const auto dialog_drawn = [](const test::Screenshot& s) {
    const auto run = s.widest_run(0xffffff);
    return run >= 460 && run <= 500;
  };
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 120;
       ++attempt, std::this_thread::sleep_for(std::chrono::milliseconds(250))) {
    shot = desktop.screenshot();
    if (shot && dialog_drawn(*shot)) break;
  }
  ASSERT_TRUE(shot);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shot = desktop.screenshot();
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "update-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 460) << "no dialog box; see " << artifact;
  EXPECT_LE(shot->widest_run(0xffffff), 500) << "the box is 480 px wide; see " << artifact;
}

}  // namespace
}  // namespace quira::app::shell

#endif  // VELORA_TEST_UI_PATH
