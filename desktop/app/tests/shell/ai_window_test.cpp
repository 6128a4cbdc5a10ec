// The AI assistant in the real window: a key saved beforehand through
// velora-ipc into the gnome-keyring of the test desktop's bus, velora with a
// file, the palette's "AI Assistant…", then "✨ Generate Summary" against
// velora-fake-cloud; the dark 720 px panel with the fake's answer, and the
// settings dialog, are kept as screenshots. Built only with the interface.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_cloud_child.h"
#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

constexpr const char* kKey = "sk-window-test-key";
// The size of the fake image service's 16 x 16 PNG.
constexpr std::uintmax_t kFakePngBytes = 79;

// Screenshots until the run of that colour is at least `width` wide.
std::optional<test::Screenshot> wait_for_run(const test::Desktop& desktop, std::uint32_t colour, int width) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 120; ++attempt) {
    shot = desktop.screenshot();
    if (shot && shot->widest_run(colour) >= width) return shot;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return shot;
}

TEST(AiWindow, TheAssistantSummarisesWithTheStoredKey) {
  ASSERT_EQ(std::system("command -v gnome-keyring-daemon >/dev/null"), 0)
      << "gnome-keyring-daemon is missing";
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path log = desktop.root() / "velora.log";
  test::Child keyring(
      {"/bin/sh", "-c",
       "printf velora-test | exec gnome-keyring-daemon --foreground --unlock --components=secrets"},
      desktop.environment(false), desktop.root() / "keyring.log");
  ASSERT_TRUE(keyring.started());

  testing::FakeCloudChild fake;
  fs::create_directories(desktop.root() / "config" / "quira");
  std::ofstream(desktop.root() / "config" / "quira" / "ai_endpoints.json")
      << "{\"openai_base\":\"" << fake.base() << "\"}";

  // The key goes in through the commands, as the panel's own save would.
  const std::string save =
      std::string(R"({"id":1,"cmd":"save_ai_settings","args":{"settings":{"provider":"openai",)") +
      R"("openai_key":")" + kKey + R"(","gemini_key":"","claude_key":"","tts_voice":"alloy",)" +
      R"("image_size":"1024x1024","summary_model":"gpt-4o-mini"}}})";
  const fs::path ipc_log = desktop.root() / "ipc.log";
  bool saved = false;
  for (int attempt = 0; attempt < 40 && !saved; ++attempt) {
    std::ofstream(ipc_log, std::ios::trunc).close();
    test::Child ipc({"/bin/sh", "-c", "printf '%s\\n' \"$0\" | exec \"$1\"", save, VELORA_IPC_PATH},
                    desktop.environment(false), ipc_log);
    ASSERT_TRUE(ipc.wait(std::chrono::seconds(10)));
    saved = test::read_text(ipc_log).find(R"({"id":1,"ok":null})") != std::string::npos;
    if (!saved)
      std::this_thread::sleep_for(std::chrono::milliseconds(250));  // the keyring may still be starting
  }
  ASSERT_TRUE(saved) << test::read_text(ipc_log) << test::read_text(desktop.root() / "keyring.log");

  const fs::path file = desktop.root() / "assistant.pdf";
  std::ofstream(file, std::ios::binary)
      << test::helvetica_page_pdf("BT /F1 24 Tf 72 700 Td (Window words for the assistant) Tj ET");
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora") << test::read_text(log);

  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.type_text("ai assistant"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  ASSERT_TRUE(desktop.click("Velora", "✨ Generate Summary")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.shows("Velora", "📋 Copy")) << desktop.controls("Velora");

  // The panel's dark box, 720 px wide; the answer inside it.
  auto shot = wait_for_run(desktop, 0x1e2028, 600);
  ASSERT_TRUE(shot);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  shot = desktop.screenshot();
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "ai-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0x1e2028), 600) << "no dark panel; see " << artifact;
  const auto requests = fake.requests();
  ASSERT_EQ(requests.size(), 1u) << requests.dump();
  EXPECT_EQ(requests[0]["headers"]["Authorization"], std::string("Bearer ") + kKey);
  EXPECT_NE(requests[0]["body"].get<std::string>().find("Window words for the assistant"), std::string::npos);

  // Copy through the window's engine: the answer pasted as the next prompt
  // is what the service receives.
  ASSERT_TRUE(desktop.click("Velora", "📋 Copy"));
  ASSERT_TRUE(desktop.click("Velora", "Prompt / Instructions"));
  ASSERT_TRUE(desktop.press_keys("ctrl+a ctrl+v"));
  ASSERT_TRUE(desktop.click("Velora", "✨ Generate Summary"));
  std::size_t sent = 0;
  for (int attempt = 0; attempt < 80 && sent < 2;
       ++attempt, std::this_thread::sleep_for(std::chrono::milliseconds(250)))
    sent = fake.requests().size();
  ASSERT_EQ(sent, 2u);
  const std::string pasted = fake.requests()[1]["body"];
  EXPECT_NE(pasted.find(R"("content":"Fake OpenAI answer.\n\nDocument content:)"), std::string::npos)
      << pasted;
  EXPECT_EQ(test::read_text(log).find(kKey), std::string::npos) << "the key reached the program's log";

  // A generated picture's download: the native save dialog on the link's
  // name in the home folder; Return saves the PNG's bytes there.
  ASSERT_TRUE(desktop.click("Velora", "🎨 Image Gen"));
  ASSERT_TRUE(desktop.click("Velora", "Image Description"));
  ASSERT_TRUE(desktop.type_text("a violet square"));
  ASSERT_TRUE(desktop.click("Velora", "🎨 Generate Image"));
  ASSERT_TRUE(desktop.click("Velora", "💾 Download Image")) << desktop.controls("Velora");
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  ASSERT_TRUE(desktop.press_keys("Return"));
  const fs::path png = desktop.root() / "home" / "ai-generated.png";
  for (int attempt = 0; attempt < 40 && !fs::exists(png); ++attempt)
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  ASSERT_TRUE(fs::exists(png)) << test::read_text(log);
  EXPECT_EQ(test::read_text(png).substr(0, 8), "\x89PNG\r\n\x1a\n");
  EXPECT_EQ(fs::file_size(png), kFakePngBytes);
  // The closing save dialog may still take a press on a busy machine: press
  // Close again until the assistant is gone.
  bool closed = false;
  for (int attempt = 0; attempt < 3 && !closed; ++attempt)
    closed = desktop.click("Velora", "Close") && desktop.hides("Velora", "AI Assistant");
  ASSERT_TRUE(closed) << desktop.controls("Velora");

  // The settings dialog: a white box 680 px wide over the dimmed window.
  bool palette = false;
  for (int attempt = 0; attempt < 3 && !palette; ++attempt)
    palette = desktop.press_keys("ctrl+shift+p") && desktop.shows("Velora", "Settings…");
  ASSERT_TRUE(palette) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.click("Velora", "Settings…")) << desktop.controls("Velora");
  shot = wait_for_run(desktop, 0xffffff, 660);
  ASSERT_TRUE(shot);
  const fs::path settings_artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "settings-window.png";
  shot->save_png(settings_artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 660) << "no settings dialog; see " << settings_artifact;
  EXPECT_TRUE(desktop.shows("Velora", "Cloud recent-files sync")) << desktop.controls("Velora");
}

}  // namespace
}  // namespace quira::app::shell

#endif
