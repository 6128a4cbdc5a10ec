// The real program with the built interface, driven by clicks on controls
// found by their accessible names: the header-and-footer dialog previews the
// open file's first page, and its stamp, saved with Ctrl+S, is what pdftotext
// reads on the pages. Built only when the interface is.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "test_desktop.h"
#include "support/test_support.h"

#ifdef VELORA_PATH

namespace quira::app::shell {
namespace {

namespace fs = std::filesystem;

std::string twelve_pages_pdf() {
  std::vector<std::string> objects = {"<< /Type /Catalog /Pages 2 0 R >>", "",
                                      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (int page = 1; page <= 12; ++page) {
    const std::string content = "BT /F1 24 Tf 72 700 Td (Chapter " + std::to_string(page) + ") Tj ET";
    objects.push_back("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream");
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                      "/Contents " + std::to_string(objects.size()) + " 0 R >>");
    kids += std::to_string(objects.size()) + " 0 R ";
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count 12 >>";
  return test::pdf_of_objects(objects);
}

TEST(MarksWindow, HeaderAndFooterPreviewsTheOpenFileAndStampsItsPages) {
  ASSERT_TRUE(quira::testing::require_program("pdftotext"));
  test::Desktop desktop;
  std::string missing = desktop.start();
  ASSERT_TRUE(missing.empty()) << missing;
  missing = desktop.start_accessibility();
  ASSERT_TRUE(missing.empty()) << missing;
  const fs::path file = desktop.root() / "report.pdf";
  std::ofstream(file, std::ios::binary) << twelve_pages_pdf();
  const fs::path log = desktop.root() / "velora.log";
  test::Child velora({VELORA_PATH, file.string()}, desktop.environment(), log);
  ASSERT_TRUE(velora.started());

  const std::string window = "Velora";
  ASSERT_TRUE(desktop.click(window, "Page Layout")) << desktop.controls(window) << test::read_text(log);
  ASSERT_TRUE(desktop.click(window, "Header & Footer")) << desktop.controls(window);
  ASSERT_TRUE(desktop.shows(window, "Apply to Document")) << desktop.controls(window);
  // The screen follows the tree a moment later; the dialog's box is 720 px wide.
  std::optional<test::Screenshot> shot;
  for (int attempt = 0; attempt < 80 && (!shot || shot->widest_run(0xffffff) < 700); ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    shot = desktop.screenshot();
    ASSERT_TRUE(shot);
  }
  const fs::path artifact = fs::path(QUIRA_SHELL_ARTIFACT_DIR) / "marks-window.png";
  shot->save_png(artifact);
  EXPECT_GE(shot->widest_run(0xffffff), 700) << "no dialog on the screen; see " << artifact;

  ASSERT_TRUE(desktop.click(window, "Apply to Document")) << desktop.controls(window);
  // The dialog closes once the stamp is on; the keys then reach the page.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  ASSERT_TRUE(desktop.press_keys("ctrl+s"));
  std::string last;
  for (int attempt = 0; attempt < 80 && last.find("Page 12 of 12") == std::string::npos; ++attempt) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    last = quira::testing::run_command("pdftotext -f 12 -l 12 '" + file.string() + "' -").output;
  }
  EXPECT_NE(last.find("Page 12 of 12"), std::string::npos) << last << test::read_text(log);
  const std::string first = quira::testing::run_command("pdftotext -f 1 -l 1 '" + file.string() + "' -").output;
  EXPECT_NE(first.find("Page 1 of 12"), std::string::npos) << first;
}

}  // namespace
}  // namespace quira::app::shell

#endif
