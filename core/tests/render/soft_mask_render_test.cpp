// Soft masks rendered from their group forms: luminosity and alpha masks
// with backdrops and transfer functions, one rendering per mask however
// many objects and records use it, and the caps on masks inside masks.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "content/interpreter.h"
#include "pdf/document.h"
#include "render/canvas.h"
#include "render/executor.h"
#include "render/page_render.h"
#include "render/soft_mask_render.h"
#include "render_fixtures.h"

namespace quira {
namespace {

const std::string kMaskPage = "/MediaBox [0 0 240 240]";

Document open(const std::string& file) {
  return Document::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

// A page whose ExtGState /M sets a soft mask with group form 5 0 R.
std::string masked_page(const std::string& smask_entries, const std::string& group_body, const std::string& content,
                        const std::string& group_extra = "", const std::string& more_states = "") {
  return testing::one_page_file(
      kMaskPage + " /Resources << /ExtGState << /M << /SMask << /G 5 0 R " + smask_entries + " >> >> " +
          more_states + " >> /XObject << /X 6 0 R >> >>",
      content,
      {testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 240 240] " + group_extra, group_body),
       testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 240 240]",
                            "/M gs 0 0 1 rg 0 0 5 5 re f")});
}

struct Rendered {
  RenderResult page;
  std::size_t renders = 0;
  std::size_t distinct = 0;
};

// The page at 72 dpi without supersampling, with the mask counters.
Rendered render(const Document& doc) {
  const auto content = renderer::interpret_page(doc, 0);
  Rasterizer canvas(240, 240, {1, 1, 1, 1});
  renderer::SoftMaskCache masks;
  const RenderContext context{doc, 0, nullptr, nullptr, &masks};
  renderer::execute_commands(canvas, content.commands, context);
  Rendered r;
  r.page = {240, 240, canvas.take_pixels()};
  r.renders = masks.renders();
  r.distinct = masks.distinct_masks();
  return r;
}

int red_at(const RenderResult& r, int x, int y) { return r.pixels[(static_cast<std::size_t>(y) * r.width + x) * 4]; }

TEST(SoftMaskRender, MaskValuesFollowKindBackdropAndTransfer) {
  const std::string invert = "<< /FunctionType 2 /Domain [0 1] /C0 [1] /C1 [0] /N 1 >>";
  struct Case {
    const char* label;
    std::string smask;
    std::string group;
    std::string group_extra;
    int left, right;  // red of the masked black fill at x 60 and x 180, on white
  };
  const Case cases[] = {
      {"luminosity", "/S /Luminosity", "1 g 0 0 120 240 re f", "", 0, 255},
      {"luminosity grey", "/S /Luminosity", "0.5 g 0 0 120 240 re f", "", 128, 255},
      {"white backdrop", "/S /Luminosity /BC [1]", "0 g 0 0 120 240 re f", "", 255, 0},
      {"backdrop in group space", "/S /Luminosity /BC [0 0 0 0]", "0 g 0 0 120 240 re f",
       "/Group << /S /Transparency /CS /DeviceCMYK >>", 255, 0},
      {"alpha", "/S /Alpha", "/H gs 0 g 0 0 120 240 re f", "/Resources << /ExtGState << /H << /ca 0.5 >> >> >>", 128,
       255},
      {"alpha with transfer", "/S /Alpha /TR " + invert, "0 g 0 0 120 240 re f", "", 255, 0},
      {"luminosity with transfer", "/S /Luminosity /TR " + invert, "1 g 0 0 120 240 re f", "", 255, 0},
  };
  for (const auto& c : cases) {
    const Document doc = open(masked_page(c.smask, c.group, "q /M gs 0 g 0 0 240 240 re f Q", c.group_extra));
    const auto r = render(doc);
    EXPECT_NEAR(red_at(r.page, 60, 120), c.left, 2) << c.label;
    EXPECT_NEAR(red_at(r.page, 180, 120), c.right, 2) << c.label;
    EXPECT_EQ(r.renders, 1u) << c.label;
  }
}

// The state's mask shows the left half only. A red image over the page
// with a soft mask of its own is drawn whole; the same image without one,
// and a fill after it, stay masked; the state's mask is rendered once.
TEST(SoftMaskRender, AnImagesOwnMaskReplacesTheStateMaskWhileItPaints) {
  for (const bool own_mask : {true, false}) {
    SCOPED_TRACE(own_mask ? "image with /SMask" : "image without");
    const std::string pdf = testing::one_page_file(
        kMaskPage +
            " /Resources << /ExtGState << /M << /SMask << /S /Luminosity /G 5 0 R >> >> >> "
            "/XObject << /Im 6 0 R >> >>",
        "q /M gs q 240 0 0 240 0 0 cm /Im Do Q 0 g 0 0 240 20 re f Q",
        {testing::stream_body("/Type /XObject /Subtype /Form /BBox [0 0 240 240]", "1 g 0 0 120 240 re f"),
         testing::stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceRGB" +
                                  std::string(own_mask ? " /SMask 7 0 R" : ""),
                              std::string("\xFF\x00\x00", 3)),
         testing::stream_body("/Type /XObject /Subtype /Image /Width 1 /Height 1 /BitsPerComponent 8 "
                              "/ColorSpace /DeviceGray",
                              std::string("\xFF", 1))});
    const auto r = render(open(pdf));
    const auto green_at = [&](int x, int y) {
      return r.page.pixels[(static_cast<std::size_t>(y) * 240 + x) * 4 + 1];
    };
    EXPECT_EQ(green_at(60, 100), 0);                    // red in the mask's white half
    EXPECT_EQ(green_at(180, 100), own_mask ? 0 : 255);  // and past it only with its own mask
    EXPECT_EQ(red_at(r.page, 60, 230), 0);              // the black fill after it
    EXPECT_EQ(red_at(r.page, 180, 230), 255);           // hidden either way
    EXPECT_EQ(r.renders, 1u);
  }
}

TEST(SoftMaskRender, OneMaskForAThousandObjectsRendersOnce) {
  std::string content;
  for (int i = 0; i < 1000; ++i) {
    const int x = (i % 40) * 6, y = (i / 40) * 9;
    content += "q /M gs 0 g " + std::to_string(x) + " " + std::to_string(y) + " 5 8 re f Q\n";
  }
  const std::string group = "1 g 0 0 120 240 re f";
  {
    const Document doc = open(masked_page("/S /Luminosity", group, content));
    const auto t0 = std::chrono::steady_clock::now();
    const auto r = render(doc);
    const auto ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_EQ(r.renders, 1u);
    EXPECT_EQ(r.distinct, 1u);
    EXPECT_EQ(red_at(r.page, 2, 236), 0);      // inside the mask's white half
    EXPECT_EQ(red_at(r.page, 182, 236), 255);  // outside: hidden
    RecordProperty("thousand_objects_ms", std::to_string(ms));
  }
  // A form drawn a thousand times in one place sets a new record each time,
  // moved by the form's matrix: still one mask. Two places are two masks.
  std::string same, two;
  for (int i = 0; i < 1000; ++i) same += "/X Do\n";
  for (int i = 0; i < 1000; ++i) two += i % 2 ? "/X Do\n" : "q 1 0 0 1 5 0 cm /X Do Q\n";
  EXPECT_EQ(render(open(masked_page("/S /Luminosity", group, same))).renders, 1u);
  EXPECT_EQ(render(open(masked_page("/S /Luminosity", group, two))).renders, 2u);
}

TEST(SoftMaskRender, MasksInsideTheirOwnGroupsEndAtTheCaps) {
  // The group sets the mask it belongs to: twelve levels are drawn.
  const std::string self_res = "/Resources << /ExtGState << /M << /SMask << /G 5 0 R /S /Luminosity >> >> >> >>";
  {
    const Document doc = open(masked_page("/S /Luminosity", "/M gs 1 g 0 0 240 240 re f", "/M gs 0 g 0 0 240 240 re f",
                                          self_res));
    EXPECT_EQ(render(doc).renders, kMaxSoftMaskDepth);
  }
  // Two masks in every group, each again with two: the work stops at the
  // render's allowance instead of doubling twelve times.
  const std::string two_res =
      "/Resources << /ExtGState << /M << /SMask << /G 5 0 R /S /Luminosity >> >> "
      "/N << /SMask << /G 5 0 R /S /Alpha >> >> >> >>";
  const Document doc = open(masked_page("/S /Luminosity", "q /M gs 1 g 0 0 240 240 re f Q q /N gs 0 0 9 9 re f Q",
                                        "/M gs 0 g 0 0 240 240 re f", two_res));
  const auto r = render(doc);
  EXPECT_EQ(r.renders, renderer::kMaxSoftMaskRenders);
}

TEST(SoftMaskRender, PageRenderSharesMasksBetweenRecords) {
  // Through the page driver: 1,000 objects under one mask match one object
  // under it where they overlap.
  std::string many;
  for (int i = 0; i < 1000; ++i) many += "q /M gs 0 g 0 0 240 240 re f Q\n";
  const Document doc = open(masked_page("/S /Luminosity", "1 g 0 0 120 240 re f", many));
  const auto page = renderer::render_page(doc, 0, {72, {1, 1, 1, 1}, false});
  EXPECT_EQ(red_at(page, 60, 120), 0);
  EXPECT_EQ(red_at(page, 180, 120), 255);
}

}  // namespace
}  // namespace quira
