// The page tools in the real window: a highlight dragged over a heading, a
// sticky note added through its dialog and opened in its popup, and the stamp
// picker, all driven by the accessibility bus and the X test extension, and
// seen on the screen. Built only when the interface is.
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

// A Letter page with a 28 pt heading at (72, 700) over a grey box.
std::string heading_page_pdf() {
  const std::string content =
      "0.85 0.85 0.85 rg 72 300 468 300 re f\n0 g BT /F1 28 Tf 72 700 Td (Velora test page) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>",
  };
  return test::pdf_of_objects(objects);
}

int count_pixels(const test::Screenshot& shot, bool (*match)(int r, int g, int b)) {
  int n = 0;
  for (const auto& [rgb, count] : shot.histogram())
    if (match(rgb >> 16, (rgb >> 8) & 0xff, rgb & 0xff)) n += count;
  return n;
}

// The saved highlight drawn in the page image with the overlay's yellow at 35 % over it.
bool highlight_yellow(int r, int g, int b) { return r > 245 && g > 235 && b > 100 && b < 160; }
// The popup's pale amber body (amber-50).
bool popup_amber(int r, int g, int b) { return r == 255 && g == 251 && b == 235; }
// The picker's green stamps (green-100).
bool stamp_green(int r, int g, int b) { return r == 220 && g == 252 && b == 231; }

TEST(ToolsWindow, AHighlightAnOpenNotePopupAndTheStampPickerShowInTheWindow) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "tools.pdf";
  std::ofstream(file, std::ios::binary) << heading_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora") << test::read_text(log);

  // At 50 % the whole page shows: 637 x 825 px, s = 150 / 144 pixels a point.
  ASSERT_TRUE(desktop.press_keys("ctrl+minus ctrl+minus")) << "no X test extension";
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 50%")) << desktop.controls("Velora");
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the new image replaces the old one

  // The heading spans x 72..276 and y 72..98 points from the page's top-left.
  const double s = 150.0 / 144;
  const auto offset = [s](double x, double y) {
    return std::pair<int, int>{static_cast<int>(x * s - 612 * s / 2), static_cast<int>(y * s - 792 * s / 2)};
  };
  ASSERT_TRUE(desktop.click("Velora", "Review")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.click("Velora", "Highlight")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.drag("Velora", "Page 1", offset(70, 70), offset(278, 100))) << desktop.controls("Velora");

  ASSERT_TRUE(desktop.click("Velora", "Add Note"));
  ASSERT_TRUE(desktop.drag("Velora", "Page 1", offset(400, 400), offset(400, 400)));
  ASSERT_TRUE(desktop.shows("Velora", "Add Note")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.type_text("looks good"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  // The note's button is named by its text; pressed, it opens the popup with its close button.
  ASSERT_TRUE(desktop.click("Velora", "looks good")) << desktop.controls("Velora");
  EXPECT_TRUE(desktop.shows("Velora", "×")) << desktop.controls("Velora");

  ASSERT_TRUE(desktop.click("Velora", "Stamp"));
  EXPECT_TRUE(desktop.shows("Velora", "Dynamic")) << desktop.controls("Velora");
  // The screen follows the accessibility tree a moment later (seconds on a
  // busy machine): wait for all three on the display.
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shot = desktop.screenshot();
    if (shot && count_pixels(*shot, highlight_yellow) > 3000 && count_pixels(*shot, popup_amber) > 5000 &&
        count_pixels(*shot, stamp_green) > 3000)
      break;
  }
  ASSERT_TRUE(shot) << "no screenshot of the display";
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "tools-window.png";
  shot->save_png(artifact);
  // The highlight covers some 215 x 30 px; the popup 240 px wide; three green stamps.
  EXPECT_GT(count_pixels(*shot, highlight_yellow), 3000) << "no highlight; see " << artifact;
  EXPECT_GT(count_pixels(*shot, popup_amber), 5000) << "no note popup; see " << artifact;
  EXPECT_GT(count_pixels(*shot, stamp_green), 3000) << "no stamp picker; see " << artifact;
}

}  // namespace
}  // namespace quira::app::shell

#endif  // VELORA_PATH
