// The real program with the built interface: velora opens a six-page file
// named on its command line, and the sidebar at the left of the page view
// draws a preview of every page, the first three at once and the last three
// once End has moved to the last page. Built only when the interface is.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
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

// One colour filling most of each page, none of them a colour of the interface.
constexpr std::array<std::uint32_t, 6> kPageColours = {0x8c1a99, 0x1a8c73, 0xd9a61a,
                                                       0x4d4dcc, 0xbf3359, 0x66991a};

std::string six_colour_pages_pdf() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (std::uint32_t colour : kPageColours) {
    char fill[96];
    std::snprintf(fill, sizeof fill, "%.4f %.4f %.4f rg 36 36 540 720 re f", (colour >> 16) / 255.0,
                  ((colour >> 8) & 0xff) / 255.0, (colour & 0xff) / 255.0);
    const std::string content(fill);
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                      "\nendstream");
    const std::size_t stream = objects.size();
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " +
                      std::to_string(stream) + " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(kPageColours.size()) + " >>";
  return test::pdf_of_objects(objects);
}

bool near_colour(std::uint32_t rgb, std::uint32_t want) {
  for (int shift : {16, 8, 0}) {
    if (std::abs(static_cast<int>((rgb >> shift) & 0xff) - static_cast<int>((want >> shift) & 0xff)) > 12)
      return false;
  }
  return true;
}

// The sidebar's panel: right of the 48-pixel rail, 200 pixels wide.
constexpr int kPanelLeft = 50, kPanelRight = 246;

// Per page, the pixels of its colour inside the sidebar's panel.
std::array<int, 6> sidebar_previews(const test::Screenshot& shot) {
  std::array<int, 6> counts{};
  for (int y = 0; y < shot.height; ++y) {
    for (int x = kPanelLeft; x < kPanelRight && x < shot.width; ++x) {
      const std::uint32_t rgb = shot.pixel(x, y);
      for (std::size_t i = 0; i < kPageColours.size(); ++i) counts[i] += near_colour(rgb, kPageColours[i]);
    }
  }
  return counts;
}

// A preview 180 pixels wide is mostly its page's colour; a tenth of one is plenty.
constexpr int kShownPixels = 3000;

std::string describe(const std::array<int, 6>& counts) {
  std::string out;
  for (std::size_t i = 0; i < counts.size(); ++i)
    out += " page " + std::to_string(i + 1) + ": " + std::to_string(counts[i]);
  return out;
}

// Screenshots until `done` holds for the sidebar's counts or the time runs out.
std::optional<test::Screenshot> wait_for_previews(const test::Desktop& desktop, test::Child& velora,
                                                  const fs::path& log,
                                                  bool (*done)(const std::array<int, 6>&)) {
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 240; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    if (velora.wait(std::chrono::milliseconds(0))) {
      ADD_FAILURE() << "velora ended early:\n" << test::read_text(log);
      return shot;
    }
    shot = desktop.screenshot();
    if (shot && done(sidebar_previews(*shot))) return shot;
  }
  return shot;
}

TEST(PagesWindow, TheSidebarDrawsAPreviewOfEveryPageOfTheFileOnTheCommandLine) {
  test::Desktop desktop;
  const std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "six-pages.pdf";
  std::ofstream(file, std::ios::binary) << six_colour_pages_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  auto first = wait_for_previews(desktop, velora, log, [](const std::array<int, 6>& c) {
    return c[0] >= kShownPixels && c[1] >= kShownPixels && c[2] >= kShownPixels;
  });
  ASSERT_TRUE(first) << "no screenshot of the display";
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "pages-window.png";
  first->save_png(artifact);
  const auto top = sidebar_previews(*first);
  for (int i = 0; i < 3; ++i)
    EXPECT_GE(top[i], kShownPixels) << "no preview of page " << i + 1 << "; see " << artifact
                                    << describe(top);

  // End shows the last page; the list scrolls it into view with the two before it.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ASSERT_TRUE(desktop.press_keys("End")) << "no X test extension";
  auto last = wait_for_previews(desktop, velora, log, [](const std::array<int, 6>& c) {
    return c[3] >= kShownPixels && c[4] >= kShownPixels && c[5] >= kShownPixels;
  });
  ASSERT_TRUE(last);
  const fs::path end_artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "pages-window-end.png";
  last->save_png(end_artifact);
  const auto bottom = sidebar_previews(*last);
  for (int i = 3; i < 6; ++i)
    EXPECT_GE(bottom[i], kShownPixels)
        << "no preview of page " << i + 1 << "; see " << end_artifact << describe(bottom) << "\n"
        << test::read_text(log);
}

}  // namespace
}  // namespace quira::app::shell

#endif
