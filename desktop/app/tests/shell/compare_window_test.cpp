// The comparison in the real program under Xvfb: velora opens a PDF from its
// command line, the palette's "Compare Documents…" opens the GTK file
// chooser, its Home place, the comparison file and Open are pressed, and the
// window shows the split panes; the "Overlay" button then lays the
// comparison page over the current one. Built only when the interface is.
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

std::string boxed_line_pdf(const std::string& line) {
  return test::helvetica_page_pdf("0.2 0.4 0.8 rg 72 600 300 80 re f BT /F1 24 Tf 72 720 Td (" + line +
                                  ") Tj ET");
}

int count_of(const test::Screenshot& shot, std::uint32_t rgb) {
  const auto counts = shot.histogram();
  const auto it = counts.find(rgb);
  return it == counts.end() ? 0 : it->second;
}

// Pixels whose three channels all lie within 20 of those of `rgb`.
int near(const test::Screenshot& shot, std::uint32_t rgb) {
  int count = 0;
  for (const auto& [colour, n] : shot.histogram()) {
    bool close = true;
    for (int shift : {16, 8, 0})
      close = close && std::abs(int((colour >> shift) & 0xff) - int((rgb >> shift) & 0xff)) <= 20;
    if (close) count += n;
  }
  return count;
}

template <class Done>
std::optional<test::Screenshot> wait_for_screen(const test::Desktop& desktop, Done done) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 120; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    if (shot && done(*shot)) break;
  }
  return shot;
}

TEST(CompareWindow, ThePaletteOpensAComparisonThroughTheFileChooser) {
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path current = desktop.root() / "current.pdf";
  const fs::path other = desktop.root() / "home" / "other.pdf";
  std::ofstream(current, std::ios::binary) << boxed_line_pdf("The current page");
  std::ofstream(other, std::ios::binary) << boxed_line_pdf("The compared page");
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, current.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());
  ASSERT_TRUE(desktop.shows("Velora", "Zoom: 100%")) << desktop.controls("Velora") << test::read_text(log);
  std::this_thread::sleep_for(std::chrono::seconds(1));

  ASSERT_TRUE(desktop.press_keys("ctrl+shift+p")) << "no X test extension";
  ASSERT_TRUE(desktop.shows("Velora", "Command palette")) << desktop.controls("Velora");
  ASSERT_TRUE(desktop.type_text("compare documents"));
  ASSERT_TRUE(desktop.press_keys("Return"));
  // The chooser's own title. Its places and rows are pressed, not typed
  // into: a press finds its control once it shows, where keys typed too
  // early go to the window beneath or race the chooser's completion.
  ASSERT_TRUE(desktop.click("Open", "Home")) << desktop.controls("Open") << desktop.controls("Velora");
  ASSERT_TRUE(desktop.click("Open", "other.pdf")) << desktop.controls("Open");
  ASSERT_TRUE(desktop.click("Open", "Open")) << desktop.controls("Open");

  // The split panes: the blue-50 header of the current document, the
  // amber-50 one of the comparison, and both pages' boxes drawn (some
  // 60,000 pixels of each show in its column).
  constexpr std::uint32_t kBlue50 = 0xeff6ff, kAmber50 = 0xfffbeb, kBox = 0x3366cc;
  std::optional<test::Screenshot> shot = wait_for_screen(desktop, [&](const test::Screenshot& s) {
    return count_of(s, kBlue50) > 5000 && count_of(s, kAmber50) > 5000 && near(s, kBox) > 100000;
  });
  ASSERT_TRUE(shot);
  const fs::path split = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "compare-split.png";
  shot->save_png(split);
  ASSERT_GT(count_of(*shot, kAmber50), 5000) << "no comparison panes; see " << split << "\n"
                                             << desktop.controls("Velora") << test::read_text(log);
  EXPECT_GT(near(*shot, kBox), 100000) << "the pages are not drawn; see " << split;

  // Overlay at half opacity in "difference": white paper under white paper
  // turns mid grey.
  ASSERT_TRUE(desktop.click("Velora", "Overlay")) << desktop.controls("Velora");
  constexpr std::uint32_t kViolet50 = 0xf5f3ff;
  shot = wait_for_screen(desktop, [&](const test::Screenshot& s) {
    return count_of(s, kViolet50) > 5000 && near(s, 0x808080) > 100000;
  });
  ASSERT_TRUE(shot);
  const fs::path overlay = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "compare-overlay.png";
  shot->save_png(overlay);
  EXPECT_GT(count_of(*shot, kViolet50), 5000) << "no overlay header; see " << overlay;
  EXPECT_GT(near(*shot, 0x808080), 100000) << "no blended page; see " << overlay;
}

}  // namespace
}  // namespace quira::app::shell

#endif
