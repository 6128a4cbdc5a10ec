// The stamping commands driven from outside through velora-ipc, as a check
// on real files would: the six stamps, undo and a save, the file then read
// by pdftotext, pdfimages, pdffonts and qpdf.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "render/png.h"
#include "session/base64.h"
#include "session/qpdf_json.h"
#include "session/session_fixtures.h"
#include "support/ipc_child.h"
#include "support/test_support.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::require_program;
using quira::testing::run_command;

// One child process serves the whole test, so each command builds on the state the earlier ones
// left, and their order decides what the saved file holds.
TEST(StampingThroughVeloraIpc, EveryStampReachesTheFile) {
  TempDir dir;
  const std::string source = write_pdf(dir, "source.pdf", text_pdf_bytes({"One", "Two", "Three"}));
  const std::string saved = dir.file("saved.pdf").string();
  IpcChild ipc;
  int id = 0;
  // A refused command is reported without ending the test and yields a null value, so the
  // comparisons on 3 and true below fail as well.
  const auto ok = [&](const std::string& command, const json& args) {
    const json answer = ipc.call(++id, command, args);
    EXPECT_TRUE(answer.contains("ok")) << command << ": " << answer.dump();
    return answer.value("ok", json());
  };
  Bytes pixels;
  // 64 opaque green RGBA pixels, 256 bytes in all.
  for (int i = 0; i < 8 * 8; ++i) pixels.insert(pixels.end(), {0, 128, 0, 255});
  const std::string png = base64_encode(renderer::encode_png(8, 8, pixels));
  const json header = {{"headerLeft", "Page {page} of {pages}"}, {"headerCenter", ""}, {"headerRight", ""},
                       {"footerLeft", ""}, {"footerCenter", "Confidential"}, {"footerRight", ""},
                       {"fontSize", 10}, {"fontName", "Times-Roman"}, {"color", {0, 0, 0}}, {"marginTop", 30},
                       {"marginBottom", 30}, {"marginLeft", 40}, {"marginRight", 40}, {"startPageNumber", 1},
                       {"pageRange", "all"}, {"customPages", ""}};
  ok("open_pdf", {{"path", source}});
  // Rotation 0 keeps the word level, so pdftotext can read it whole. Odd counts pages from 1,
  // which marks the first and the third.
  ok("add_watermark", {{"params", {{"text", "DRAFT"}, {"rotation", 0}, {"pages_type", "odd"}}}});
  ok("add_header_footer", {{"config", header}});
  // Removal has to follow the header directly, as a later edit would block it. The header is then
  // added again for the checks on the file.
  ok("remove_header_footer", json::object());
  ok("add_header_footer", {{"config", header}});
  // The answer is the number of pages stamped. Starting at 7 with five digits, they carry
  // VEL-00007, VEL-00008 and VEL-00009.
  EXPECT_EQ(ok("add_bates_numbers", {{"prefix", "VEL-"}, {"suffix", ""}, {"start", 7}, {"digits", 5},
                                     {"fontSize", 8}, {"position", "bottom-right"}}),
            3);
  // pageIndex counts from 0, so the image lands on page 2, the page number pdfimages is expected
  // to list.
  ok("insert_image_at", {{"pageIndex", 1}, {"x", 100}, {"y", 100}, {"width", 80}, {"height", 80},
                         {"imageBase64", png}});
  ok("add_signature_stamp", {{"pageIndex", 2}, {"x", 300}, {"y", 100}, {"width", 250}, {"height", 60},
                             {"name", "Ada"}, {"reason", "Review"}});
  // This stamp must be the last edit before the undo: undo takes back one step, and Ada's
  // signature has to survive it.
  ok("add_signature_stamp", {{"pageIndex", 2}, {"x", 300}, {"y", 300}, {"width", 250}, {"height", 60},
                             {"name", "Undone"}, {"reason", "x"}});
  EXPECT_EQ(ok("can_undo", json::object()), true);
  ok("undo", json::object());
  ok("save_pdf_and_wait", {{"path", saved}});

  expect_qpdf_check(saved);
  ASSERT_TRUE(require_program("pdftotext"));
  std::vector<std::string> pages;
  for (int p = 1; p <= 3; ++p) {
    // The same number for -f and -l limits the output to one page, so pages[0] holds page 1.
    pages.push_back(run_command("pdftotext -f " + std::to_string(p) + " -l " + std::to_string(p) + " '" + saved +
                                "' -")
                        .output);
  }
  EXPECT_NE(pages[0].find("DRAFT"), std::string::npos);
  EXPECT_EQ(pages[1].find("DRAFT"), std::string::npos);
  EXPECT_NE(pages[2].find("DRAFT"), std::string::npos);
  for (int p = 0; p < 3; ++p) {
    EXPECT_NE(pages[p].find("Page " + std::to_string(p + 1) + " of 3"), std::string::npos) << pages[p];
    EXPECT_NE(pages[p].find("Confidential"), std::string::npos) << pages[p];
    // Four zeros are fixed in the text because 7 to 9 have one digit each; a number of 10 or more
    // would need one zero fewer.
    EXPECT_NE(pages[p].find("VEL-0000" + std::to_string(7 + p)), std::string::npos) << pages[p];
  }
  EXPECT_NE(pages[2].find("Digitally signed by: Ada"), std::string::npos) << pages[2];
  EXPECT_EQ(pages[2].find("Undone"), std::string::npos) << pages[2];
  ASSERT_TRUE(require_program("pdfimages"));
  const std::string images = run_command("pdfimages -list '" + saved + "'").output;
  // The row reads page 2, image number 0, 8 by 8 pixels in RGB.
  EXPECT_TRUE(std::regex_search(images, std::regex(R"(\n\s+2\s+0\s+image\s+8\s+8\s+rgb)"))) << images;
  ASSERT_TRUE(require_program("pdffonts"));
  const std::string fonts = run_command("pdffonts '" + saved + "'").output;
  // Times-Roman is the font named in the header settings, so finding it shows that fontName
  // reached the file.
  EXPECT_NE(fonts.find("Times-Roman"), std::string::npos) << fonts;
  EXPECT_NE(fonts.find("Helvetica"), std::string::npos) << fonts;
}

}  // namespace
}  // namespace quira::app::testing
