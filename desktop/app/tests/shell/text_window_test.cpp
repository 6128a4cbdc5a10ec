// The text tools in the real window: with Edit Object on, a double-click on a
// paragraph of a real file opens the paragraph editor over it, seen on the
// screen. Built only when the interface is.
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

// A Letter page with a 28 pt heading and a line of body text in Times.
std::string report_page_pdf() {
  const std::string content =
      "0 g BT /F1 28 Tf 72 700 Td (Quarterly report) Tj ET\n"
      "BT /F1 14 Tf 72 640 Td (Sales rose in every region.) Tj ET";
  const std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding /WinAnsiEncoding >>",
  };
  return test::pdf_of_objects(objects);
}

// The editor's caret ring, rgba(59, 130, 246, 0.35) over white.
bool ring_blue(std::uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return b > 240 && r > 150 && r < 200 && g > 190 && g < 225;
}

TEST(TextWindow, EditObjectOpensTheParagraphEditorOverABlockOfARealFile) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "report.pdf";
  std::ofstream(file, std::ios::binary) << report_page_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora") << test::read_text(log);

  // At 50 % the whole page shows: 637 x 825 px, s = 150 / 144 pixels a point.
  ASSERT_TRUE(desktop.press_keys("ctrl+minus ctrl+minus")) << "no X test extension";
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 50%")) << desktop.controls("Velora");
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(desktop.click("Velora", "Edit Object")) << desktop.controls("Velora");
  const std::string block = "Double-click to edit: \"Sales rose in every region.\"";
  ASSERT_TRUE(desktop.shows("Velora", block)) << desktop.controls("Velora");
  // The body line starts at (72, 152 - 14) points from the page's top-left.
  const double s = 150.0 / 144;
  const std::pair<int, int> at{static_cast<int>((120 - 306) * s), static_cast<int>((146 - 396) * s)};
  ASSERT_TRUE(desktop.double_click("Velora", "Page 1", at));
  EXPECT_TRUE(desktop.shows("Velora", "Enter = newline · Ctrl/Cmd+Enter = apply · Esc = cancel"))
      << desktop.controls("Velora");
  const auto ring_pixels = [](const test::Screenshot& shot) {
    int ring = 0;
    for (const auto& [rgb, count] : shot.histogram())
      if (ring_blue(rgb)) ring += count;
    return ring;
  };
  // The screen follows the accessibility tree a moment later (seconds on a
  // busy machine), and the toast of the opened file fades.
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    shot = desktop.screenshot();
    if (shot && ring_pixels(*shot) > 300) break;
  }
  ASSERT_TRUE(shot) << "no screenshot of the display";
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "text-window.png";
  shot->save_png(artifact);
  EXPECT_GT(ring_pixels(*shot), 300) << "no editor ring around the block; see " << artifact << "\n" << test::read_text(log);
}

}  // namespace
}  // namespace quira::app::shell

#endif  // VELORA_PATH
