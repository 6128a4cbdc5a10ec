// The real program with the built interface: Ctrl+F and a typed query find
// the word on the page, which the page view then draws highlighted behind
// the hidden dialog (Escape keeps the highlights), and a click on the
// sidebar's Comments tab lists the page's note. Built only when the
// interface is.
#include <gtest/gtest.h>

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

std::string page_with_a_note_pdf() {
  const std::string content = "BT /F1 24 Tf 72 650 Td (chapter one begins here) Tj ET";
  return test::pdf_of_objects({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R /Annots [6 0 R] >>",
      "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      "<< /Type /Annot /Subtype /Text /Rect [500 700 520 720] /Contents (Check the figures) /F 4 >>",
  });
}

// The search highlight's fill: orange at 40 % over the white page.
bool near_highlight(std::uint32_t rgb) {
  const int r = rgb >> 16, g = (rgb >> 8) & 0xff, b = rgb & 0xff;
  return std::abs(r - 253) < 10 && std::abs(g - 213) < 12 && std::abs(b - 177) < 14;
}

int highlight_pixels(const test::Screenshot& shot) {
  int count = 0;
  for (const auto& [rgb, n] : shot.histogram())
    if (near_highlight(rgb)) count += n;
  return count;
}

TEST(ReviewWindow, FindDrawsTheHitsOnThePageAndTheCommentsPanelListsTheNote) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "review.pdf";
  std::ofstream(file, std::ios::binary) << page_with_a_note_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  const std::string window = "Velora";
  ASSERT_TRUE(desktop.shows(window, "Comments")) << desktop.controls(window) << test::read_text(log);
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(desktop.press_keys("ctrl+f"));
  ASSERT_TRUE(desktop.shows(window, "Replace All")) << desktop.controls(window);
  ASSERT_TRUE(desktop.type_text("chapter one"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  // The hit button reads its page in capitals, as drawn.
  ASSERT_TRUE(desktop.shows(window, "PAGE 1 ...chapter one begins here...")) << desktop.controls(window);
  ASSERT_TRUE(desktop.press_keys("Escape"));
  ASSERT_TRUE(desktop.click(window, "Comments")) << desktop.controls(window);
  ASSERT_TRUE(desktop.shows(window, "Note p. 1Check the figures")) << desktop.controls(window);

  // The screen follows a moment later: the highlight over "chapter one" (some 260 x 45 px)
  // and the dialog gone.
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 80 && (!shot || highlight_pixels(*shot) < 3000 ||
                                         shot->widest_run(0xffffff) < 400);
       ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "review-window.png";
  shot->save_png(artifact);
  EXPECT_GE(highlight_pixels(*shot), 3000) << "no highlighted hit on the page; see " << artifact;
}

}  // namespace
}  // namespace quira::app::shell

#endif
