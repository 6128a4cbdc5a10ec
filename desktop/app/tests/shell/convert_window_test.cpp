// The web-page dialog in the real window: the palette's "Save Webpage as
// PDF…" over an open file, then a capture held by a stand-in browser on the
// search path, kept as a screenshot while it runs, and stopped by Cancel,
// which ends the browser. Built only with the interface.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

// Writes its process id, then waits while the hold file exists.
constexpr const char* kStandInBrowser = R"sh(#!/bin/sh
here="$(dirname "$0")"
[ "$1" = "--version" ] && { echo "Google Chrome 120 (stand-in)"; exit 0; }
for arg; do case "$arg" in --print-to-pdf=*) out="${arg#--print-to-pdf=}";; esac; done
echo $$ > "$here/pid"
while [ -e "$here/hold" ]; do sleep 0.05; done
cp "$here/page.pdf" "$out"
)sh";

std::string words_page_pdf(const std::string& words) {
  return test::helvetica_page_pdf("BT /F1 24 Tf 72 700 Td (" + words + ") Tj ET");
}

// The environment with `bin` first on the search path.
std::vector<std::string> with_path_first(std::vector<std::string> env, const fs::path& bin) {
  for (std::string& entry : env) {
    if (entry.rfind("PATH=", 0) == 0) entry = "PATH=" + bin.string() + ":" + entry.substr(5);
  }
  return env;
}

// Whether the program's commands bind webpage_to_pdf, asked through
// velora-ipc with an empty address: an unbound command is "not found".
bool capture_is_bound(const test::Desktop& desktop) {
  const fs::path log = desktop.root() / "ipc.log";
  test::Child ipc({"/bin/sh", "-c", "printf '%s\\n' \"$0\" | exec \"$1\"",
                   R"({"id":1,"cmd":"webpage_to_pdf","args":{"url":"","outputPath":null}})", VELORA_IPC_PATH},
                  desktop.environment(false), log);
  EXPECT_TRUE(ipc.wait(std::chrono::seconds(10)));
  return test::read_text(log).find("Command webpage_to_pdf not found") == std::string::npos;
}

// Screenshots until the widest white run is at least `width`: the dialog's
// box over the dimmed window.
std::optional<test::Screenshot> wait_for_box(const test::Desktop& desktop, int width) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 80; ++attempt) {
    shot = desktop.screenshot();
    if (shot && shot->widest_run(0xffffff) >= width) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return shot;
}

// The rows of the screen holding a white run at least `width` long: the
// height of the dialog's box.
int box_rows(const test::Screenshot& shot, int width) {
  int rows = 0;
  for (int y = 0; y < shot.height; ++y) {
    int run = 0, longest = 0;
    for (int x = 0; x < shot.width; ++x) {
      run = shot.pixel(x, y) == 0xffffff ? run + 1 : 0;
      longest = std::max(longest, run);
    }
    if (longest >= width) ++rows;
  }
  return rows;
}

bool process_alive(const fs::path& pid_file) {
  const std::string text = test::read_text(pid_file);
  const int pid = std::atoi(text.c_str());
  return pid > 0 && kill(pid, 0) == 0;
}

TEST(ConvertWindow, TheWebPageDialogShowsACaptureAndCancelEndsIt) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path bin = desktop.root() / "bin";
  fs::create_directories(bin);
  std::ofstream(bin / "google-chrome") << kStandInBrowser;
  fs::permissions(bin / "google-chrome", fs::perms::owner_all);
  std::ofstream(bin / "page.pdf", std::ios::binary) << words_page_pdf("Captured story");
  std::ofstream(bin / "hold").close();

  const fs::path file = desktop.root() / "open.pdf";
  std::ofstream(file, std::ios::binary) << words_page_pdf("The open file");
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, with_path_first(desktop.environment(), bin), log);
  ASSERT_TRUE(velora.started());
  const std::string window = "Velora";
  ASSERT_TRUE(desktop.shows(window, "Zoom: 100%")) << desktop.controls(window) << test::read_text(log);

  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.type_text("save webpage"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  ASSERT_TRUE(desktop.shows(window, "Choose local HTML…")) << desktop.controls(window);
  auto shot = wait_for_box(desktop, 500);
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "webpage-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 500) << "no dialog on the screen; see " << artifact;

  if (!capture_is_bound(desktop)) {
    ASSERT_NE(std::getenv("CI") ? std::string(std::getenv("CI")) : "", "true")
        << "the program does not bind webpage_to_pdf";
    GTEST_SKIP() << "the program does not bind webpage_to_pdf yet";
  }

  ASSERT_TRUE(desktop.click(window, "URL")) << desktop.controls(window);
  ASSERT_TRUE(desktop.press_keys("ctrl+a"));
  ASSERT_TRUE(desktop.type_text("example"));
  ASSERT_TRUE(desktop.press_keys("period"));
  ASSERT_TRUE(desktop.type_text("org"));
  ASSERT_TRUE(desktop.press_keys("slash"));
  ASSERT_TRUE(desktop.type_text("story"));
  // The box's height before the capture, on a screen that has long shown the dialog (the first
  // shot may still show the undimmed page, a taller white run).
  shot = desktop.screenshot();
  ASSERT_TRUE(shot);
  const int idle_rows = box_rows(*shot, 500);
  ASSERT_TRUE(desktop.click(window, "Save & Open")) << desktop.controls(window);
  ASSERT_TRUE(desktop.shows(window, "Capturing…")) << desktop.controls(window) << test::read_text(log);
  for (int attempt = 0; attempt < 80 && !fs::exists(bin / "pid"); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_TRUE(process_alive(bin / "pid")) << "the stand-in browser did not start\n" << test::read_text(log);
  // The screen follows a moment later: the status line makes the box taller.
  // A few seconds at most: the shot is only kept, and a screen that has not
  // caught up by then will not within the test.
  for (int attempt = 0; attempt < 20 && box_rows(*shot, 500) <= idle_rows; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path capturing = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "webpage-window-capturing.png";
  shot->save_png(capturing);
  // Not asserted: on a loaded machine the screen may lag the accessibility tree, which
  // already showed "Capturing…"; the shot is kept to be looked at.

  // Cancel ends the browser while it still holds; the dialog is ready again.
  ASSERT_TRUE(desktop.click(window, "Cancel")) << desktop.controls(window);
  for (int attempt = 0; attempt < 100 && process_alive(bin / "pid"); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(process_alive(bin / "pid")) << "Cancel left the browser running\n" << test::read_text(log);
  EXPECT_TRUE(desktop.shows(window, "Save & Open")) << desktop.controls(window);
  EXPECT_TRUE(fs::exists(bin / "hold"));
}

}  // namespace
}  // namespace quira::app::shell

#endif
