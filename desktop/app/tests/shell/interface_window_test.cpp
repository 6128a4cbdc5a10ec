// The real program with the built interface: velora opens a PDF named on its
// command line under an Xvfb server of the test's own, and the screen shows
// the workspace with the page drawn. Built only when the interface is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

// One page of 612 x 792 points filled with a box in the accent colour.
std::string accent_page_pdf() {
  const std::string content = "0.898 0.286 0.176 rg 72 300 468 400 re f";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  };
  return test::pdf_of_objects(objects);
}

bool near_accent(std::uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return r > 215 && r < 240 && g > 60 && g < 85 && b > 30 && b < 60;
}

TEST(InterfaceWindow, TheProgramOpensTheFileOfItsCommandLineAndShowsThePage) {
  test::Desktop desktop;
  const std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "command-line.pdf";
  std::ofstream(file, std::ios::binary) << accent_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  // The page is 1275 px wide at 150 dpi; its box covers 975 x 833 px from 192 px
  // below the page's top, so the 1280 x 800 window shows some 975 x 380 of it.
  std::optional<test::Screenshot> shot;
  int accent = 0;
  for (int attempt = 0; attempt < 240 && accent < 200000; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n"
                                                            << test::read_text(log);
    shot = desktop.screenshot();
    if (!shot) continue;
    accent = 0;
    for (const auto& [rgb, count] : shot->histogram())
      if (near_accent(rgb)) accent += count;
  }
  ASSERT_TRUE(shot) << "no screenshot of the display";
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "interface-window.png";
  shot->save_png(artifact);
  EXPECT_GE(accent, 200000) << "the page is not drawn; see " << artifact << "\n" << test::read_text(log);
  auto counts = shot->histogram();
  EXPECT_GT(counts[0x2c2f33], 1280 * 20) << "the title bar is missing; see " << artifact;
}

// The first row of the accent box in the page view's column x = 900; -1
// when the column shows none of it.
int accent_top(const test::Screenshot& shot) {
  for (int y = 0; y < shot.height; ++y)
    if (near_accent(shot.pixel(900, y))) return y;
  return -1;
}

TEST(InterfaceWindow, ClicksOnTheStatusBarsZoomButtonZoomThePage) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "zoom.pdf";
  std::ofstream(file, std::ios::binary) << accent_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240 && (!shot || accent_top(*shot) < 0); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n"
                                                            << test::read_text(log);
    shot = desktop.screenshot();
  }
  ASSERT_TRUE(shot && accent_top(*shot) >= 0) << "the page is not drawn\n" << test::read_text(log);
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora");
  const int top_before = accent_top(*shot);

  for (int click = 0; click < 2; ++click)
    ASSERT_TRUE(desktop.click("Velora", "+")) << desktop.controls("Velora");
  EXPECT_TRUE(desktop.shows("Velora", "Zoom: 120%")) << desktop.controls("Velora");

  // The box starts 92 points below the page's top: 192 px at 100%, 230 px at 120%.
  int shift = 0;
  for (int attempt = 0; attempt < 40 && shift < 30; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
    shift = accent_top(*shot) - top_before;
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "click-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shift, 30) << "the page did not grow; see " << artifact;
  EXPECT_LE(shift, 46) << "the page grew more than by 20%; see " << artifact;
}

TEST(InterfaceWindow, ThePalettesAuditLogShowsTheAuditTrail) {
  test::Desktop desktop;
  const std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  fs::create_directories(desktop.root() / "data" / "quira");
  std::ofstream(desktop.root() / "data" / "quira" / "audit.jsonl")
      << R"({"id":"1","timestamp":"2024-03-05T10:20:30.123456789+00:00","action":"document_saved",)"
      << R"("actor":"ann","document":"/home/ann/report.pdf","details":{"async":true},"device_id":"host"})" << "\n";
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  // The welcome screen first: the window has drawn once the screen holds many colours.
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240 && (!shot || shot->histogram().size() < 50); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n"
                                                            << test::read_text(log);
    shot = desktop.screenshot();
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.type_text("audit log"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  // The dialog's box is 760 px wide; the palette's is narrower.
  for (int attempt = 0; attempt < 80 && shot->widest_run(0xffffff) < 740; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "audit-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 740) << "no audit dialog; see " << artifact << "\n" << test::read_text(log);
}

TEST(InterfaceWindow, ThePalettesRunOcrOpensTheOcrDialogOverTheDocument) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "scan.pdf";
  std::ofstream(file, std::ios::binary) << accent_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240 && (!shot || accent_top(*shot) < 0); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n"
                                                            << test::read_text(log);
    shot = desktop.screenshot();
  }
  ASSERT_TRUE(shot && accent_top(*shot) >= 0) << "the page is not drawn\n" << test::read_text(log);
  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.type_text("run ocr"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  EXPECT_TRUE(desktop.shows("Velora", "Optical Character Recognition (OCR)")) << desktop.controls("Velora");
  // The set-up check has answered once the status box sits above the engine line.
  EXPECT_TRUE(desktop.shows("Velora", "Change in Settings")) << desktop.controls("Velora");
  // The overlay dims the page's box (only the dialog's OK button keeps the
  // accent colour), the dialog's white box is 650 px wide, and the installed
  // tesseract's green status box (618 x 38 px) has come.
  const auto accent_pixels = [](const test::Screenshot& screen) {
    int accent = 0;
    for (const auto& [rgb, count] : screen.histogram())
      if (near_accent(rgb)) accent += count;
    return accent;
  };
  const auto drawn = [&](const test::Screenshot& screen) {
    return accent_pixels(screen) <= 5000 && screen.widest_run(0xffffff) >= 630 && screen.histogram()[0xf0fdf4] > 15000;
  };
  for (int attempt = 0; attempt < 40 && !drawn(*shot); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "ocr-window.png";
  shot->save_png(artifact);
  EXPECT_TRUE(drawn(*shot)) << "no OCR dialog with its status; see " << artifact << "\n" << test::read_text(log);
}

TEST(InterfaceWindow, CtrlPOpensThePrintDialog) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "print.pdf";
  std::ofstream(file, std::ios::binary) << accent_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240 && (!shot || accent_top(*shot) < 0); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n"
                                                            << test::read_text(log);
    shot = desktop.screenshot();
  }
  ASSERT_TRUE(shot && accent_top(*shot) >= 0) << "the page is not drawn\n" << test::read_text(log);
  // A point of the sidebar, which the dialog's overlay dims.
  const std::uint32_t sidebar = shot->pixel(20, 600);
  ASSERT_TRUE(desktop.press_keys("ctrl+p")) << "no X test extension";
  EXPECT_TRUE(desktop.shows("Velora", "Pages to print")) << desktop.controls("Velora");
  // The dialog's box is 980 px wide; nothing else on the dimmed window is white that far.
  for (int attempt = 0; attempt < 40 && (shot->pixel(20, 600) == sidebar || shot->widest_run(0xffffff) < 950);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "print-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 950) << "no print dialog; see " << artifact << "\n" << test::read_text(log);
}


// The welcome screen's light grey behind its card, at the window's left edge.
bool shows_welcome(const test::Screenshot& shot) {
  int grey = 0;
  for (int y = 150; y < 700; y += 10)
    if (shot.pixel(20, y) == 0xf3f4f6) ++grey;
  return grey > 40;
}

int accent_pixels(const test::Screenshot& shot) {
  int accent = 0;
  for (const auto& [rgb, count] : shot.histogram())
    if (near_accent(rgb)) accent += count;
  return accent;
}

TEST(InterfaceWindow, AFileOnTheCommandLineOpensWithoutTheWelcomeScreenFirst) {
  test::Desktop desktop;
  const std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "no-welcome.pdf";
  std::ofstream(file, std::ios::binary) << accent_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  // Every screenshot from the launch until the page shows, none skipped by a pause.
  std::optional<test::Screenshot> shot;
  int welcome_shots = 0, shots = 0;
  for (; shots < 4000 && (!shot || accent_top(*shot) < 0); ++shots) {
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n" << test::read_text(log);
    shot = desktop.screenshot();
    if (shot && shows_welcome(*shot)) {
      if (welcome_shots++ == 0) shot->save_png(fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "welcome-flash.png");
    }
  }
  ASSERT_TRUE(shot && accent_top(*shot) >= 0) << "the page is not drawn\n" << test::read_text(log);
  EXPECT_EQ(welcome_shots, 0) << "the welcome screen showed in " << welcome_shots << " of " << shots
                              << " screenshots; see welcome-flash.png";
}

TEST(InterfaceWindow, EveryZoomUpTo500PercentDrawsThePage) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  // A page all in the accent colour: at any zoom the view is full of it.
  const std::string content = "0.898 0.286 0.176 rg 0 0 612 792 re f";
  const fs::path file = desktop.root() / "zoom-500.pdf";
  std::ofstream(file, std::ios::binary) << test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
  });
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240 && (!shot || accent_pixels(*shot) < 200000); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    ASSERT_FALSE(velora.wait(std::chrono::milliseconds(0))) << "velora ended early:\n" << test::read_text(log);
    shot = desktop.screenshot();
  }
  ASSERT_TRUE(shot && accent_pixels(*shot) >= 200000) << "the page is not drawn\n" << test::read_text(log);

  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora");

  // Sixteen steps of 25 % from 100 % reach the 500 % the status bar offers.
  std::string steps;
  for (int step = 0; step < 16; ++step) steps += "ctrl+equal ";
  ASSERT_TRUE(desktop.press_keys(steps)) << "no X test extension";
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 500%")) << desktop.controls("Velora");
  // A page that cannot be drawn shows a message instead, and only the
  // thumbnail keeps the accent; the image of a smaller zoom shows, scaled,
  // until then. At 500 % the page covers the whole page view, in every
  // screenshot of the next five seconds.
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "zoom-500-window.png";
  for (int attempt = 0; attempt < 20; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
    if (accent_pixels(*shot) < 500000) break;
  }
  shot->save_png(artifact);
  EXPECT_GE(accent_pixels(*shot), 500000) << "the page is not drawn at 500 %; see " << artifact << "\n"
                                          << test::read_text(log);
}

}  // namespace
}  // namespace quira::app::shell

#endif
