// Page images, the render cache and page geometry through the dispatcher.
#include "session/viewing.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pdf/document.h"
#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using O = PdfObject;

PdfObject numbers(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(O::real(v));
  return O::array(std::move(items));
}

// One page with the entries given set on it, written under `name`.
std::string page_file(SessionHarness& h, const std::string& name,
                      std::vector<std::pair<std::string, PdfObject>> entries) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  // Set after add_page, so an entry given here replaces one of the same key that the new page
  // already has.
  for (auto& [key, value] : entries) doc.get_object_mut(page)->as_dict().set(key, value);
  return write_pdf(h.dir, name, doc.to_bytes());
}

// Answers are JSON text, so an expected string needs its quotes and escapes before it is compared.
std::string json_text(const std::string& text) { return nlohmann::json(text).dump(); }

// Replaces a cached image with a marker, so an answer that shows the marker
// came from the cache and not from a render.
void mark_cache(SessionHarness& h, RenderKey key, const std::string& marker) {
  auto cache = lock_or_recover(*h.state->render_cache);
  // The key must be there already, which shows that the command before it stored its image under
  // exactly this key.
  ASSERT_TRUE(cache->find(key).has_value());
  // The marker goes in with the cache's current generation, read under the same lock.
  cache->insert(key, marker, cache->generation());
}

TEST(ViewingTest, ResolutionKeysRoundTenthsHalfAwayFromZero) {
  // A key is the resolution in tenths: 150.04 gives 1500.4 and rounds to 1500, 150.05 gives 1500.5
  // and rounds up to 1501. Negative values and NaN become 0, and 1e12 stops at the largest 32-bit
  // value.
  const std::vector<std::pair<double, std::uint32_t>> cases = {
      {150, 1500}, {72, 720}, {150.04, 1500}, {150.05, 1501}, {0.04, 0}, {-3, 0},
      {std::nan(""), 0}, {1e12, 4294967295u}, {0.05, 1}};
  for (const auto& [dpi, key] : cases) EXPECT_EQ(resolution_key(dpi), key) << dpi;
}

TEST(ViewingTest, RenderAnswersFromTheCacheForTheSameKey) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("two.pdf", 2)).ok);
  const Answer first = h.call("render_page", R"({"pageIndex":0,"dpi":150})");
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text.substr(0, 5), "\"iVBO");  // base64 of a PNG signature
  mark_cache(h, {0, 1500}, "cached");
  // 150.04 dpi has the same key as 150, 1500, so the marker comes back. 150.05 has the key 1501
  // and needs a render of its own, which leaves two entries.
  EXPECT_EQ(h.call("render_page", R"({"pageIndex":0,"dpi":150.04})"), ok(json_text("cached")));
  const Answer other_key = h.call("render_page", R"({"pageIndex":0,"dpi":150.05})");
  ASSERT_TRUE(other_key.ok);
  EXPECT_EQ(other_key.text.substr(0, 5), "\"iVBO");  // rendered again
  EXPECT_EQ(lock_or_recover(*h.state->render_cache)->size(), 2u);
}

TEST(ViewingTest, ThumbnailsShareThe72DpiEntries) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("one.pdf")).ok);
  ASSERT_TRUE(h.call("render_page", R"({"pageIndex":0,"dpi":72})").ok);
  mark_cache(h, {0, 720}, "page image");
  // The thumbnail call names no resolution, yet it answers with the marker stored under 720, the
  // key of 72 dpi.
  EXPECT_EQ(h.call("render_thumbnail", R"({"pageIndex":0})"), ok(json_text("page image")));
}

TEST(ViewingTest, FailuresStoreNothingAndLeaveTheLocksClean) {
  SessionHarness h;
  EXPECT_EQ(h.call("render_page", R"({"pageIndex":0,"dpi":150})"), rejected("No document open"));
  EXPECT_EQ(h.call("get_page_count"), rejected("No document open"));
  EXPECT_EQ(h.call("get_all_page_info"), rejected("No document open"));
  ASSERT_TRUE(h.open(h.file("one.pdf")).ok);
  // Page indexes start at 0, so index 1 is the first one past the end of a one-page document.
  const std::string invalid = "Invalid page index: 1 (document has 1 pages)";
  EXPECT_EQ(h.call("render_page", R"({"pageIndex":1,"dpi":150})"), rejected(invalid));
  EXPECT_EQ(h.call("get_page_info", R"({"pageIndex":1})"), rejected(invalid));
  EXPECT_TRUE(lock_or_recover(*h.state->render_cache)->empty());
  // The rejected calls must not leave the document's lock poisoned for the commands after them.
  EXPECT_FALSE(h.state->doc->poisoned());
  // A render the engine would refuse after allocating is refused first.
  const Answer huge = h.call("render_page", R"({"pageIndex":0,"dpi":4800})");
  EXPECT_FALSE(huge.ok);
  EXPECT_TRUE(lock_or_recover(*h.state->render_cache)->empty());
}

TEST(ViewingTest, SavedPageIsA300DpiPngOutsideTheCache) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("one.pdf")).ok);
  const std::string out = h.dir.file("page.png").string();
  const Answer saved = h.call_with("save_page_as_png", {{"pageIndex", 0}, {"savePath", out}});
  ASSERT_TRUE(saved.ok) << saved.text;
  const Bytes png = read_bytes(out);
  // The command answers with the size in bytes of the file it wrote.
  EXPECT_EQ(saved.text, std::to_string(png.size()));
  // A PNG has its width in bytes 16 to 19 and its height in bytes 20 to 23, after the signature
  // and the header chunk's length and type.
  ASSERT_GT(png.size(), 24u);
  auto be32 = [&](std::size_t at) {
    // Each byte is widened to 32 bits without a sign before the shift, since a plain byte would
    // become an int and a high one could reach its sign bit.
    return (std::uint32_t{png[at]} << 24) | (std::uint32_t{png[at + 1]} << 16) | (std::uint32_t{png[at + 2]} << 8) |
           png[at + 3];
  };
  EXPECT_EQ(be32(16), 2550u);  // 612 pt at 300 dpi
  // 792 / 72 * 300 = 3300.
  EXPECT_EQ(be32(20), 3300u);
  EXPECT_TRUE(lock_or_recover(*h.state->render_cache)->empty());
  // No temporary file is left beside it.
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(h.dir.path())) ++files;
  EXPECT_EQ(files, 2u);  // the document and the image
  const std::string missing_folder = h.dir.file("no/such/page.png").string();
  // The missing folders are not created; the system's own message is the answer.
  EXPECT_EQ(h.call_with("save_page_as_png", {{"pageIndex", 0}, {"savePath", missing_folder}}),
            rejected("No such file or directory"));
}

TEST(ViewingTest, PageInfoRecordsFollowTheBoxesAndRotation) {
  struct Case {
    std::vector<std::pair<std::string, PdfObject>> entries;
    std::string record;
  };
  // Width and height stay those of the page's full box, while the visual size follows the crop box
  // and swaps its sides at a quarter turn. In the third case -90 is reported as 270, and the
  // reversed corners stay as written: the crop width is 10 - 510 = -500, but the visual size is a
  // positive 700 x 500.
  const std::vector<Case> cases = {
      {{{"Rotate", O::integer(90)}},
       R"({"width":612.0,"height":792.0,"rotation":90,"index":0,"visual_width":792.0,"visual_height":612.0,)"
       R"("crop_x":0.0,"crop_y":0.0,"crop_width":612.0,"crop_height":792.0})"},
      {{{"CropBox", numbers({10, 20, 510, 720})}},
       R"({"width":612.0,"height":792.0,"rotation":0,"index":0,"visual_width":500.0,"visual_height":700.0,)"
       R"("crop_x":10.0,"crop_y":20.0,"crop_width":500.0,"crop_height":700.0})"},
      {{{"Rotate", O::integer(-90)}, {"CropBox", numbers({510, 720, 10, 20})}},
       R"({"width":612.0,"height":792.0,"rotation":270,"index":0,"visual_width":700.0,"visual_height":500.0,)"
       R"("crop_x":510.0,"crop_y":720.0,"crop_width":-500.0,"crop_height":-700.0})"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SessionHarness h;
    ASSERT_TRUE(h.open(page_file(h, "page" + std::to_string(n++) + ".pdf", c.entries)).ok);
    // Compared as text, so the order of the keys and the form of the numbers, such as 612.0, count
    // too.
    EXPECT_EQ(h.call("get_page_info", R"({"pageIndex":0})"), ok(c.record));
    EXPECT_EQ(h.call("get_all_page_info"), ok("[" + c.record + "]"));
  }
}

TEST(ViewingTest, PageCountAndAllPagesInOrder) {
  SessionHarness h;
  ASSERT_TRUE(h.open(h.file("three.pdf", 3)).ok);
  EXPECT_EQ(h.call("get_page_count"), ok("3"));
  const auto pages = nlohmann::json::parse(h.call("get_all_page_info").text);
  ASSERT_EQ(pages.size(), 3u);
  // The index in each record must equal its place in the list.
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i]["index"], i);
}

}  // namespace
}  // namespace quira::app::testing
