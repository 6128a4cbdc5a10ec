// The real program with the built interface, kept from losing the user's
// work: Quit with Save All saves every changed tab exactly once (qpdf,
// pdftotext and pdfinfo read each file afterwards), a right click on the page
// opens no menu of the web view's own, the page's confirmations are GTK
// dialogs titled with the program's name, a wrong password is asked again,
// refused tools are off, and a toast's icon is drawn in colour. Built only when the interface is.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "support/test_support.h"
#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

const std::string kWindow = "Velora";

std::string run(const std::string& command) { return quira::testing::run_command(command).output; }

// Tooltips may come and go under the pointer; a menu is what must not.
int menus(const std::vector<test::TopLevel>& windows) {
  int count = 0;
  for (const auto& window : windows) count += window.type.find("MENU") != std::string::npos;
  return count;
}

int titled(const std::vector<test::TopLevel>& windows, const std::string& title) {
  int count = 0;
  for (const auto& window : windows) count += window.name == title;
  return count;
}

// The program with its first file, once the page has drawn and the ribbon shows.
class Program {
 public:
  Program(test::Desktop& desktop, const fs::path& file)
      : log_(desktop.root() / "velora.log"),
        child_({VELORA_PATH, file.string()}, desktop.environment(), log_) {}

  bool started() const { return child_.started(); }
  const fs::path& log() const { return log_; }
  test::Child& child() { return child_; }

 private:
  fs::path log_;
  test::Child child_;
};

// A second launch hands its file to the open window and ends.
void hand_over(test::Desktop& desktop, const fs::path& file) {
  test::Child launch({VELORA_PATH, file.string()}, desktop.environment(), desktop.root() / "handover.log");
  ASSERT_TRUE(launch.started());
  ASSERT_TRUE(launch.wait(std::chrono::seconds(60))) << test::read_text(desktop.root() / "handover.log");
}

// The first page's rotation as pdfinfo reads it; -1 when it says none.
int page_rotation(const fs::path& file) {
  const std::string info = run("pdfinfo '" + file.string() + "'");
  const auto at = info.find("Page rot:");
  return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + 9);
}

int saves_of(const fs::path& audit, const fs::path& file) {
  const std::string text = test::read_text(audit);
  const std::string needle = "\"document\":\"" + file.string() + "\"";
  int count = 0;
  for (std::size_t at = 0; (at = text.find(needle, at)) != std::string::npos; at += needle.size()) {
    const std::size_t line = text.rfind('\n', at);
    const std::string entry = text.substr(line == std::string::npos ? 0 : line + 1, at - (line == std::string::npos ? 0 : line + 1));
    count += entry.find("\"action\":\"document_saved\"") != std::string::npos;
  }
  return count;
}

// Each tab's page is turned; the active tab is the last one opened, so the
// old fault (the first tab saved twice, the active one never) shows with two.
TEST(KeepWorkWindow, QuitWithSaveAllSavesEveryChangedTabOnceAndThenEnds) {
  for (const char* tool : {"qpdf", "pdftotext", "pdfinfo"}) ASSERT_TRUE(quira::testing::require_program(tool));
  const std::vector<std::string> words = {"alpha", "bravo", "charlie"};
  for (std::size_t tabs : {2u, 3u}) {
    SCOPED_TRACE(std::to_string(tabs) + " changed tabs");
    test::Desktop desktop;
    std::string missing = desktop.start();
    ASSERT_TRUE(missing.empty()) << missing;
    missing = desktop.start_accessibility();
    ASSERT_TRUE(missing.empty()) << missing;
    std::vector<fs::path> files;
    for (std::size_t i = 0; i < tabs; ++i) {
      files.push_back(desktop.root() / (words[i] + ".pdf"));
      std::ofstream(files.back(), std::ios::binary)
          << test::helvetica_page_pdf("BT /F1 24 Tf 72 650 Td (" + words[i] + " page) Tj ET");
    }
    Program velora(desktop, files[0]);
    ASSERT_TRUE(velora.started());
    ASSERT_TRUE(desktop.shows(kWindow, "Rotate")) << desktop.controls(kWindow) << test::read_text(velora.log());
    for (std::size_t i = 1; i < tabs; ++i) {
      hand_over(desktop, files[i]);
      // Its tab in the strip, named by the file.
      ASSERT_TRUE(desktop.shows(kWindow, files[i].filename().string())) << desktop.controls(kWindow);
    }
    // Rotate the active tab, then each other one in turn (Ctrl+Tab), ending on the last opened.
    for (std::size_t i = 0; i < tabs; ++i) {
      ASSERT_TRUE(desktop.click(kWindow, "Rotate")) << desktop.controls(kWindow);
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
      ASSERT_TRUE(desktop.press_keys("ctrl+Tab"));
      std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    ASSERT_TRUE(desktop.press_ctrl_key(kWindow, 'q'));
    ASSERT_TRUE(desktop.click(kWindow, "Save All")) << desktop.controls(kWindow);
    const auto status = velora.child().wait(std::chrono::seconds(90));
    ASSERT_TRUE(status) << "the program did not end after Save All\n" << test::read_text(velora.log());
    EXPECT_EQ(*status, 0) << test::read_text(velora.log());

    const fs::path audit = desktop.root() / "data" / "quira" / "audit.jsonl";
    for (std::size_t i = 0; i < tabs; ++i) {
      SCOPED_TRACE(files[i].string());
      const auto check = quira::testing::run_command("qpdf --check '" + files[i].string() + "' 2>&1");
      EXPECT_EQ(check.exit_code, 0) << check.output;
      const std::string text = run("pdftotext '" + files[i].string() + "' -");
      EXPECT_NE(text.find(words[i] + " page"), std::string::npos) << "another tab's document was saved here:\n" << text;
      EXPECT_EQ(page_rotation(files[i]), 90) << "the tab's change was not saved";
      EXPECT_EQ(saves_of(audit, files[i]), 1) << test::read_text(audit) << test::read_text(velora.log());
    }
  }
}

TEST(KeepWorkWindow, ARightClickOpensNoWebViewMenuAndAConfirmationIsTheProgramsDialog) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "outline.pdf";
  // One bookmark, so that the bookmarks dialog offers to clear them all.
  const std::string content = "BT /F1 24 Tf 72 650 Td (bookmarked page) Tj ET";
  std::ofstream(file, std::ios::binary) << test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R /Outlines 6 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Outlines /First 7 0 R /Last 7 0 R /Count 1 >>",
      "<< /Title (Start) /Parent 6 0 R /Dest [3 0 R /Fit] >>",
  });
  Program velora(desktop, file);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows(kWindow, "Rotate")) << desktop.controls(kWindow) << test::read_text(velora.log());
  std::this_thread::sleep_for(std::chrono::seconds(2));
  const auto before = desktop.top_levels();
  ASSERT_EQ(titled(before, kWindow), 1);

  // On the page, on the grey beside it and on the status bar of the 1280 x
  // 800 window at the screen's top left: no menu comes.
  for (const auto& [px, py] : {std::pair{640, 450}, std::pair{245, 600}, std::pair{900, 785}}) {
    ASSERT_TRUE(desktop.right_click(px, py));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    const auto now = desktop.top_levels();
    EXPECT_EQ(menus(now), 0) << "a menu opened at " << px << "," << py;
    EXPECT_FALSE(desktop.controls(kWindow).find("Reload") != std::string::npos) << desktop.controls(kWindow);
    ASSERT_TRUE(desktop.press_keys("Escape"));
  }
  if (auto after = desktop.screenshot()) after->save_png(fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "right-click-window.png");

  ASSERT_TRUE(desktop.click(kWindow, "Review")) << desktop.controls(kWindow);
  ASSERT_TRUE(desktop.click(kWindow, "Bookmarks")) << desktop.controls(kWindow);
  ASSERT_TRUE(desktop.click(kWindow, "Clear all bookmarks")) << desktop.controls(kWindow);
  // The question is a window of its own, titled as the program (the page
  // waits for its answer meanwhile, so it is looked for on the X server).
  std::vector<test::TopLevel> asking;
  for (int attempt = 0; attempt < 80 && titled(asking, kWindow) < 2; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    asking = desktop.top_levels();
  }
  ASSERT_EQ(titled(asking, kWindow), 2) << "the confirmation is no window titled " << kWindow;
  for (const auto& window : asking) EXPECT_EQ(window.name.find("JavaScript"), std::string::npos) << window.name;
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  if (auto dialog = desktop.screenshot()) dialog->save_png(fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "confirm-window.png");
  // Its default answer is OK: the bookmarks go, and the dialog with them.
  ASSERT_TRUE(desktop.press_keys("Return"));
  EXPECT_TRUE(desktop.hides(kWindow, "Clear all bookmarks")) << desktop.controls(kWindow);
  EXPECT_EQ(titled(desktop.top_levels(), kWindow), 1);
}

// A one-page file showing `text`, encrypted by qpdf with `encryption` (its
// --encrypt arguments) into `locked`; qpdf's output when it fails.
std::string encrypt_page(const test::Desktop& desktop, const std::string& text, const std::string& encryption,
                         const fs::path& locked) {
  const fs::path plain = desktop.root() / "plain.pdf";
  std::ofstream(plain, std::ios::binary) << test::helvetica_page_pdf("BT /F1 24 Tf 72 650 Td (" + text + ") Tj ET");
  const auto encrypt = quira::testing::run_command("qpdf --encrypt " + encryption + " -- '" + plain.string() +
                                                   "' '" + locked.string() + "' 2>&1");
  return encrypt.exit_code == 0 ? std::string() : encrypt.output;
}

// With only the user password of a file that forbids changes, the tools
// that change the page are off and say why; the others stay.
TEST(KeepWorkWindow, ToolsTheFilesPermissionsRefuseAreOffAndSayWhy) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path locked = desktop.root() / "readonly.pdf";
  const std::string encrypted = encrypt_page(desktop, "read only", "reader owner 256 --modify=none", locked);
  ASSERT_TRUE(encrypted.empty()) << encrypted;
  Program velora(desktop, locked);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows(kWindow, "Password Required")) << desktop.controls(kWindow) << test::read_text(velora.log());
  ASSERT_TRUE(desktop.type_text("reader"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  ASSERT_TRUE(desktop.shows(kWindow, "Rotate")) << desktop.controls(kWindow) << test::read_text(velora.log());
  const struct {
    const char* tool;
    bool enabled;
    const char* tooltip;
  } kTools[] = {
      {"Type Text", false, "This document does not allow content modification."},
      {"Insert Image", false, "This document does not allow content modification."},
      {"Hand", true, nullptr},
  };
  for (const auto& expected : kTools) {
    SCOPED_TRACE(expected.tool);
    const auto look = desktop.look_of(kWindow, expected.tool);
    ASSERT_TRUE(look) << desktop.controls(kWindow);
    EXPECT_EQ(look->enabled, expected.enabled);
    if (expected.tooltip) {
      EXPECT_EQ(look->description, expected.tooltip);
    }
  }
  if (auto shot = desktop.screenshot()) shot->save_png(fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "refused-tools-window.png");
}

// The refusal's dark red text in the middle band of the window, where the
// prompt sits; the welcome screen's red button is lighter.
int refusal_red(const test::Screenshot& shot) {
  int count = 0;
  for (int y = 300; y < std::min(560, shot.height); ++y)
    for (int x = 400; x < std::min(880, shot.width); ++x) {
      const std::uint32_t rgb = shot.pixel(x, y);
      count += (rgb >> 16) > 150 && ((rgb >> 8) & 0xff) < 50 && (rgb & 0xff) < 50;
    }
  return count;
}

// The prompt answers a wrong password itself and waits for the next try;
// qpdf locks the file, so the engine's own check is what refuses it.
TEST(KeepWorkWindow, AWrongPasswordKeepsThePromptAndTheRightOneOpensTheFile) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path locked = desktop.root() / "locked.pdf";
  const std::string encrypted = encrypt_page(desktop, "locked page", "opensesame owner 256", locked);
  ASSERT_TRUE(encrypted.empty()) << encrypted;
  Program velora(desktop, locked);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows(kWindow, "Password Required")) << desktop.controls(kWindow) << test::read_text(velora.log());
  for (const char* wrong : {"letmein", "open sesame"}) {
    SCOPED_TRACE(wrong);
    ASSERT_TRUE(desktop.type_text(wrong));
    ASSERT_TRUE(desktop.press_keys("Return"));
    EXPECT_TRUE(desktop.shows_text(kWindow, "The password is not correct. Try again.")) << desktop.controls(kWindow);
    EXPECT_TRUE(desktop.shows(kWindow, "Password Required")) << "the prompt closed on a wrong password";
  }
  // The tree runs ahead of the paint: the picture waits for the refusal's red words.
  std::optional<test::Screenshot> shot;
  int red = 0;
  for (int attempt = 0; attempt < 150 && red < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = desktop.screenshot();
    red = shot ? refusal_red(*shot) : 0;
  }
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "password-retry-window.png";
  shot->save_png(artifact);
  EXPECT_GE(red, 20) << "the refusal is not drawn in the prompt; see " << artifact;
  ASSERT_TRUE(desktop.type_text("opensesame"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  EXPECT_TRUE(desktop.shows(kWindow, "Rotate")) << desktop.controls(kWindow) << test::read_text(velora.log());
  EXPECT_TRUE(desktop.hides(kWindow, "Password Required")) << desktop.controls(kWindow);
}

// Noto Color Emoji draws the success toast's check mark as a green square:
// a run of saturated green the toast's own pale green and its text lack.
bool emoji_green(std::uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return g > 140 && g - r > 60 && g - b > 60;
}

TEST(KeepWorkWindow, TheSuccessToastsIconIsDrawnInColour) {
  ASSERT_FALSE(run("fc-list ':family=Noto Color Emoji' family").empty())
      << "fonts-noto-color-emoji is not installed (scripts/install-deps.sh installs it)";
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "toast.pdf";
  std::ofstream(file, std::ios::binary) << test::helvetica_page_pdf("BT /F1 24 Tf 72 650 Td (toast page) Tj ET");
  Program velora(desktop, file);
  ASSERT_TRUE(velora.started());
  // The toast sits at the bottom right of the 1280 x 800 window (at the
  // screen's top left), above the status bar, for 3.5 s.
  std::optional<test::Screenshot> shot;
  int green = 0;
  for (int attempt = 0; attempt < 240 && green < 60; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    shot = desktop.screenshot();
    if (!shot) continue;
    green = 0;
    for (int y = 800 - 160; y < std::min(800, shot->height); ++y)
      for (int x = 1280 - 420; x < std::min(1280, shot->width); ++x) green += emoji_green(shot->pixel(x, y));
  }
  ASSERT_TRUE(shot);
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "toast-icon-window.png";
  shot->save_png(artifact);
  EXPECT_GE(green, 60) << "the toast's ✅ is not drawn in colour; see " << artifact << "\n"
                       << test::read_text(velora.log());
}

}  // namespace
}  // namespace quira::app::shell

#endif
