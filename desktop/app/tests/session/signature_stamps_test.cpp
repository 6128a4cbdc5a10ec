// The visible signature marks through the dispatcher: the framed text stamp
// and the image signature (size checks, downsampling, the soft mask, one
// XObject on several pages, upright on a rotated page) judged by qpdf,
// pdfimages, pdftotext and pdftoppm, and the session's image signatures as
// get_signatures lists them after the digital ones.
#include "session/signature_stamps.h"

#include <filesystem>
#include <sstream>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "content/stamp_common.h"
#include "pdf/document.h"
#include "session/base64.h"
#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "support/ipc_child.h"
#include "support/ipc_harness.h"
#include "support/pixel_oracle.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace t = quira::testing;
namespace fs = std::filesystem;
using nlohmann::json;

// Top half red, bottom half blue; every alpha byte `alpha`.
struct Picture {
  // The size is that of the samples, not of the placement on the page. Three colour bytes and one
  // alpha byte per pixel are what add_image_signature expects.
  std::uint32_t width, height;
  std::uint8_t alpha = 255;
  std::string rgb_base64() const {
    Bytes rgb;
    rgb.reserve(std::size_t{width} * height * 3);
    for (std::uint32_t row = 0; row < height; ++row)
      for (std::uint32_t col = 0; col < width; ++col) {
        // Integer division gives the middle row of an odd height to the blue half; a picture one
        // row high is all blue.
        const bool top = row < height / 2;
        rgb.insert(rgb.end(), {std::uint8_t(top ? 255 : 0), 0, std::uint8_t(top ? 0 : 255)});
      }
    return base64_encode(rgb);
  }
  std::string alpha_base64() const { return base64_encode(Bytes(std::size_t{width} * height, alpha)); }
};

// Places the picture at x 100 to 300 and y 100 to 200, measured in points from the lower left
// corner. The sizes sent match the samples, so a test that wants a refusal overwrites single keys
// afterwards.
json image_args(const Picture& p, const json& pages, const std::string& signer = "Ann") {
  return {{"pageIndices", pages},        {"x", 100},
          {"y", 100},                    {"width", 200},
          {"height", 100},               {"rgbBase64", p.rgb_base64()},
          {"alphaBase64", p.alpha_base64()}, {"imgWidth", p.width},
          {"imgHeight", p.height},       {"signerName", signer}};
}

// pdfimages -list rows: page, type, width, height and object number.
struct ListedImage {
  int page;
  std::string type;
  int width, height, object;
};

// One entry per drawn image, in the order pdfimages prints them. An image used on two pages
// appears twice with the same object number, and a soft mask has a row of its own.
std::vector<ListedImage> listed_images(const fs::path& pdf) {
  EXPECT_TRUE(t::require_program("pdfimages"));
  std::istringstream lines(t::run_command("pdfimages -list '" + pdf.string() + "'").output);
  std::vector<ListedImage> out;
  std::string line;
  // Skips the column titles and the rule below them; empty output ends the loop early and leaves
  // the list empty.
  for (int skip = 0; skip < 2 && std::getline(lines, line); ++skip) {}
  while (std::getline(lines, line)) {
    std::istringstream row(line);
    ListedImage image{};
    std::string skip_field;
    // The second column, the image's running number, is read and dropped.
    row >> image.page >> skip_field >> image.type >> image.width >> image.height;
    for (int i = 0; i < 5; ++i) row >> skip_field;  // color comp bpc enc interp
    row >> image.object;
    // A row that lacks a column or has text where a number belongs puts the stream in a failed
    // state and is left out.
    if (row) out.push_back(image);
  }
  return out;
}

class SignatureStamps : public ::testing::Test {
 protected:
  // Each test starts with three blank pages, so the valid page indices are 0 to 2. A fatal failure
  // here keeps the test body from running.
  void SetUp() override { open(testing::three_page_file(dir)); }
  void open(const fs::path& file) {
    ASSERT_TRUE(ipc.call("open_pdf", json{{"path", file.string()}}.dump()).ok);
  }
  testing::Answer call(const char* command, const json& args) { return ipc.call(command, args.dump()); }
  // Saves through the dispatcher and has qpdf check the structure, so each file judged later has
  // passed that check. The path is returned even when a check failed.
  fs::path save(const std::string& name) {
    const fs::path out = dir.file(name);
    EXPECT_TRUE(ipc.call("save_pdf_and_wait", json{{"path", out.string()}}.dump()).ok);
    const auto check = t::run_command("qpdf --check '" + out.string() + "'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
    return out;
  }
  // Holds only in a test that has changed nothing before, since an earlier successful edit would
  // also leave an undo step and a dirty document.
  void expect_unchanged() {
    EXPECT_EQ(ipc.call("can_undo").text, "false");
    EXPECT_EQ(ipc.call("is_document_dirty").text, "false");
  }
  // Declared before the harness, so it is destroyed after it and the files outlive the session
  // that opened them.
  t::TempDir dir;
  testing::IpcHarness ipc;
};

TEST_F(SignatureStamps, TextStampFrameTextAndAudit) {
  ASSERT_TRUE(t::require_program("qpdf"));
  // Index 3 is one past the last page, the nearest value that must be refused.
  EXPECT_EQ(call("add_signature_stamp", {{"pageIndex", 3}, {"x", 0}, {"y", 0}, {"width", 1}, {"height", 1},
                                         {"name", "A"}, {"reason", "B"}}).text,
            "Invalid page index");
  expect_unchanged();
  const struct {
    double height;
    // The middle row has the height of the stamp made below, whose content must therefore select
    // size 10.
    const char* size;
  } sizes[] = {{20, "6"}, {40, "10"}, {100, "14"}};
  for (const auto& s : sizes) EXPECT_EQ(content::format_number(signature_stamps::stamp_text_size(s.height)), s.size);

  const testing::Answer stamped = call("add_signature_stamp", {{"pageIndex", 1}, {"x", 72.5}, {"y", 600}, {"width", 300},
                                                               {"height", 40}, {"name", "Ann Lee"}, {"reason", "Approved"}});
  ASSERT_TRUE(stamped.ok) << stamped.text;
  EXPECT_EQ(stamped.text, "null");
  // The newest audit line is read, so this must come before another command that might write one.
  EXPECT_NE(testing::last_audit_line().find(R"("action":"signature_added")"), std::string::npos)
      << testing::last_audit_line();
  EXPECT_NE(testing::last_audit_line().find(R"({"name":"Ann Lee","page_index":1,"reason":"Approved"})"),
            std::string::npos)
      << testing::last_audit_line();
  const fs::path out = save("stamp.pdf");
  // pdftotext counts pages from 1, so page index 1 is its page 2.
  const std::string text = t::run_command("pdftotext -f 2 -l 2 '" + out.string() + "' -").output;
  EXPECT_NE(text.find("Digitally signed by: Ann Lee"), std::string::npos) << text;
  EXPECT_NE(text.find("Reason: Approved"), std::string::npos) << text;
  // The qdf form has uncompressed streams, so the drawing operators can be searched as text.
  const std::string content =
      t::run_command("qpdf --qdf --object-streams=disable '" + out.string() + "' -").output;
  // The fill comes before the outline, which would otherwise be half covered, and q and Q keep the
  // colours and the line width from leaking into later content. Numbers are written without
  // trailing zeros: 72.5 but 600.
  EXPECT_NE(content.find("q\n0.85 0.85 0.95 rg\n72.5 600 300 40 re\nf\n0.2 0.2 0.5 RG\n1 w\n72.5 600 300 40 re\nS\nQ\n"),
            std::string::npos);
  EXPECT_NE(content.find(" 10 Tf"), std::string::npos);
  // Inked where the box lies on page 2, nowhere on page 1.
  const t::RgbImage page2 = t::pdftoppm_page(out, 72, 2), page1 = t::pdftoppm_page(out, 72, 1);
  // At 72 dpi one pixel is one point, and rows count from the top. The point (200, 605), five
  // points above the box's lower edge, is in row 792 - 605 = 187, and each pixel takes three
  // bytes.
  const std::size_t inside = (std::size_t{792 - 605} * page2.width + 200) * 3;
  // The fill's red is 0.85, about 217 of 255, so 240 separates it from white paper with some room
  // for rendering.
  EXPECT_LT(page2.rgb[inside + 0], 240);  // the light blue-grey fill
  EXPECT_EQ(page1.rgb[inside + 0], 255);
}

TEST_F(SignatureStamps, ImageSizeChecksChangeNothing) {
  // A 10 by 10 picture needs 300 colour bytes and 100 alpha bytes; each case below breaks one
  // thing and leaves the rest valid.
  json args = image_args({10, 10}, {0});
  args["rgbBase64"] = base64_encode(Bytes(299, 0));
  EXPECT_EQ(call("add_image_signature", args).text, "RGB data size mismatch: got 299 expected 300 (10x10)");
  args = image_args({10, 10}, {0});
  args["alphaBase64"] = base64_encode(Bytes(99, 0));
  EXPECT_EQ(call("add_image_signature", args).text, "Alpha data size mismatch: got 99 expected 100");
  // Two u32 sides: 3 x n needs more than 64 bits and is still written exactly.
  args = image_args({1, 1}, {0});
  // The square of this side, 18446744065119617025, still fits in 64 bits; multiplying it by 3 does
  // not. The samples stay those of the 1 by 1 picture, hence the 3 bytes in the message.
  args["imgWidth"] = 4294967295u;
  args["imgHeight"] = 4294967295u;
  EXPECT_EQ(call("add_image_signature", args).text,
            "RGB data size mismatch: got 3 expected 55340232195358851075 (4294967295x4294967295)");
  args = image_args({10, 10}, {0});
  args["rgbBase64"] = "AAA";  // no padding
  EXPECT_EQ(call("add_image_signature", args).text.rfind("Invalid RGB base64: ", 0), 0u);
  args = image_args({10, 10}, {0});
  // The star is outside the base64 alphabet, whereas the colour case above fails on its length.
  args["alphaBase64"] = "A*==";
  EXPECT_EQ(call("add_image_signature", args).text.rfind("Invalid alpha base64: ", 0), 0u);
  // Page 0 is valid and comes first, so the unchanged document below also shows that the pages are
  // checked before one of them is drawn on.
  EXPECT_EQ(call("add_image_signature", image_args({10, 10}, {0, 3})).text,
            "Invalid page index: 3 (document has 3 pages)");
  expect_unchanged();
  // A refused call must not leave a record in the session's list either.
  EXPECT_EQ(ipc.call("has_any_signatures").text, "false");
}

TEST_F(SignatureStamps, DownsamplingToTwelveHundred) {
  const struct {
    std::uint32_t width, height;
    // 2400 is halved to 1200. 1201 is just over the limit and is halved too, not trimmed to 1200:
    // 1201 / 2 rounds up to 601, and 10 becomes 5. Exactly 1200 stays as it is.
    int embedded_width, embedded_height;
  } cases[] = {{2400, 600, 1200, 300}, {1201, 10, 601, 5}, {1200, 1200, 1200, 1200}};
  for (const auto& c : cases) {
    ASSERT_TRUE(call("add_image_signature", image_args({c.width, c.height}, {0})).ok);
    // Nothing is undone between the cases, so the images pile up on page 0 and the last row is
    // taken as the newest.
    const std::vector<ListedImage> images = listed_images(save("down.pdf"));
    ASSERT_FALSE(images.empty());
    EXPECT_EQ(images.back().width, c.embedded_width) << c.width << "x" << c.height;
    EXPECT_EQ(images.back().height, c.embedded_height) << c.width << "x" << c.height;
  }
}

TEST_F(SignatureStamps, OneImageOnTwoPagesAndTheSoftMask) {
  // The empty signer name is what the listing below shows as "Unknown".
  ASSERT_TRUE(call("add_image_signature", image_args({40, 20}, {0, 2}, "")).ok);
  std::vector<ListedImage> images = listed_images(save("two.pdf"));
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].page, 1);
  EXPECT_EQ(images[1].page, 3);
  EXPECT_EQ(images[0].type, "image");  // all-255 alpha: no soft mask
  // Equal object numbers prove that the samples are stored once and both pages refer to them.
  EXPECT_EQ(images[0].object, images[1].object);
  // The image stands where it was placed: red over blue in the rectangle.
  const t::RgbImage page = t::pdftoppm_page(dir.file("two.pdf"), 72, 3);
  // Gives the three colour bytes at a pixel, with y counted from the top; at 72 dpi the row is 792
  // minus the PDF coordinate.
  const auto at = [&](int x, int y) { return &page.rgb[(std::size_t(y) * page.width + x) * 3]; };
  // The picture covers y 100 to 200, so 175 is in its upper half and 125 in its lower one.
  EXPECT_GT(at(200, 792 - 175)[0], 200);  // upper half, red
  EXPECT_GT(at(200, 792 - 125)[2], 200);  // lower half, blue
  EXPECT_EQ(at(50, 50)[1], 255);          // white elsewhere

  // One alpha value below 255 is enough to need a soft mask, and this picture has 128 throughout.
  Picture translucent{40, 20, 128};
  ASSERT_TRUE(call("add_image_signature", image_args(translucent, {1})).ok);
  images = listed_images(save("mask.pdf"));
  // Two rows remain from the first picture; page 2 adds the new image and its mask, which sit
  // between them in page order.
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[1].page, 2);
  EXPECT_EQ(images[2].page, 2);
  EXPECT_NE(images[1].type, images[2].type);  // the image and its soft mask
  EXPECT_TRUE(images[1].type == "smask" || images[2].type == "smask");

  const json listed = json::parse(ipc.call("get_signatures").text);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Visual: Unknown");
  // The call took page indices 0 and 2; the text counts pages from 1.
  EXPECT_EQ(listed[0]["reason"], "Image signature on page(s) 1, 3");
  EXPECT_EQ(listed[0]["sub_filter"], "Visual Stamp");
  EXPECT_EQ(listed[0]["cert_info"], nullptr);
  EXPECT_EQ(listed[0]["has_contents"], true);
  EXPECT_EQ(listed[0]["contact_info"], "");
  EXPECT_EQ(listed[0]["location"].get<std::string>().rfind("Signed at ", 0), 0u);
  EXPECT_EQ(listed[1]["name"], "Visual: Ann");
  // has_signatures looks at digital signatures only, while has_any_signatures also counts the
  // image ones.
  EXPECT_EQ(ipc.call("has_signatures").text, "false");
  EXPECT_EQ(ipc.call("has_any_signatures").text, "true");
  // Undo leaves the session's records alone.
  ASSERT_TRUE(ipc.call("undo").ok);
  EXPECT_EQ(json::parse(ipc.call("get_signatures").text).size(), 2u);
}

TEST_F(SignatureStamps, UprightOnAQuarterTurnedPage) {
  ASSERT_TRUE(call("rotate_page", {{"pageIndex", 0}, {"angle", 90}}).ok);
  ASSERT_TRUE(call("add_image_signature", image_args({40, 20}, {0})).ok);
  // At 36 dpi a point is half a pixel, so the turned page comes out about 396 wide and 306 high.
  const t::RgbImage page = t::pdftoppm_page(save("turned.pdf"), 36, 1);
  ASSERT_GT(page.width, page.height);  // shown turned
  // Bounds and centres of the red and the blue pixels as displayed.
  struct Extent {
    double sum_y = 0;
    std::size_t count = 0;
    // The minima start at the largest value and the maxima at 0, so the first pixel found sets all
    // four.
    std::uint32_t min_x = ~0u, max_x = 0, min_y = ~0u, max_y = 0;
  } red, blue, all;
  for (std::uint32_t y = 0; y < page.height; ++y)
    for (std::uint32_t x = 0; x < page.width; ++x) {
      const std::uint8_t* p = &page.rgb[(std::size_t(y) * page.width + x) * 3];
      // White has both channels high and blended edge pixels fall between the limits, so neither
      // counts as red or blue.
      Extent* e = p[0] > 200 && p[2] < 60 ? &red : p[2] > 200 && p[0] < 60 ? &blue : nullptr;
      if (!e) continue;
      // Each pixel goes into its own colour's extent and into the common one, which measures the
      // whole picture.
      for (Extent* one : {e, &all}) {
        one->sum_y += y;
        ++one->count;
        one->min_x = std::min(one->min_x, x), one->max_x = std::max(one->max_x, x);
        one->min_y = std::min(one->min_y, y), one->max_y = std::max(one->max_y, y);
      }
    }
  ASSERT_GT(red.count, 0u);
  ASSERT_GT(blue.count, 0u);
  // The mean row is compared, and a smaller row is higher on the page. A picture turned with the
  // page would have its halves side by side and fail here or in the width check.
  EXPECT_LT(red.sum_y / red.count, blue.sum_y / blue.count);  // red on top
  EXPECT_GT(all.max_x - all.min_x, all.max_y - all.min_y);    // wider than tall, as drawn
}

TEST_F(SignatureStamps, ListingPutsImageSignaturesAfterTheDigitalOnes) {
  // An empty page list is accepted and still recorded, which gives the reason below that ends
  // right after "page(s) ".
  ASSERT_TRUE(call("add_image_signature", image_args({4, 2}, json::array())).ok);
  const json pfx = {{"pfxPath", t::signing_keys().rsa.pfx.string()}, {"pfxPassword", t::kPfxPassword},
                    {"signerName", "Ann"}, {"reason", "Approved"}, {"location", "Oslo"}};
  // The digital signature is made second but must be listed first, so the order cannot come from
  // the time of signing.
  ASSERT_TRUE(call("sign_with_pfx", pfx).ok);
  const json listed = json::parse(ipc.call("get_signatures").text);
  ASSERT_EQ(listed.size(), 2u);
  EXPECT_EQ(listed[0]["name"], "Ann");
  EXPECT_EQ(listed[0]["sub_filter"], "adbe.pkcs7.detached");
  EXPECT_EQ(listed[0]["verified"], true);
  EXPECT_EQ(listed[1]["name"], "Visual: Ann");
  EXPECT_EQ(listed[1]["reason"], "Image signature on page(s) ");
  EXPECT_EQ(ipc.call("has_signatures").text, "true");
}

TEST(SignatureStampsText, SignedAtIsHourAndMinuteInUtc) {
  EXPECT_EQ(signature_stamps::signed_at_text(0), "Signed at 00:00 UTC");
  // The three whole days drop out and the 59 seconds are cut, not rounded: 13:07:59 is shown as
  // 13:07.
  EXPECT_EQ(signature_stamps::signed_at_text(86400 * 3 + 13 * 3600 + 7 * 60 + 59), "Signed at 13:07 UTC");
  // A time before the epoch has no clock reading and gets a fixed text.
  EXPECT_EQ(signature_stamps::signed_at_text(-1), "Unknown time");
}

// velora-ipc reaches the same commands with the same texts.
TEST(SignatureStampsProgram, AnswersTheSame) {
  t::TempDir dir;
  testing::IpcChild child;
  // A reply without an "error" key gives the empty default here, so an unexpected success fails
  // the comparison.
  EXPECT_EQ(child.call(1, "get_signatures").value("error", ""), "No document open");
  ASSERT_TRUE(child.call(2, "open_pdf", {{"path", testing::three_page_file(dir)}}).contains("ok"));
  json args = image_args({10, 10}, {0});
  args["rgbBase64"] = base64_encode(Bytes(299, 0));
  EXPECT_EQ(child.call(3, "add_image_signature", args).value("error", ""),
            "RGB data size mismatch: got 299 expected 300 (10x10)");
  ASSERT_TRUE(child.call(4, "add_image_signature", image_args({4, 2}, {0, 2}, "Bo")).contains("ok"));
  const json listed = child.call(5, "get_signatures")["ok"];
  // The refused call before it left no record, so the one entry is the second picture's.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["reason"], "Image signature on page(s) 1, 3");
}

}  // namespace
}  // namespace quira::app
