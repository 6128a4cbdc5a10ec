// A document opened by path keeps its streams' bytes in the file: opening,
// showing a page and a tab switch away and back copy none into memory, a
// save over the open file leaves the document reading the file it opened
// (undo, redo, another save, rendering and tab switches stay right), and a
// file another program writes over in place is refused, never read as the
// opened one, by its own tab only.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/session_harness.h"

namespace quira::app {
namespace {

using nlohmann::json;
using testing::SessionHarness;

constexpr int kPages = 3;
constexpr int kSide = 300;  // image pixels a side, one grey byte each

// Image bytes that no filter shrinks, one set per page.
std::string noise(int page) {
  std::mt19937 random(static_cast<unsigned>(page) + 11);
  std::string out(kSide * kSide, '\0');
  for (char& c : out) c = static_cast<char>(random() & 0xFF);
  return out;
}

// Pages that each show an unfiltered grey image of their own.
Bytes image_pages() {
  Document doc = Document::create();
  for (int p = 0; p < kPages; ++p) {
    const ObjectId page = doc.add_page(612, 792);
    const std::string pixels = noise(p);
    const ObjectId image = doc.add_object(PdfObject::stream(
        {{"Type", PdfObject::name("XObject")},
         {"Subtype", PdfObject::name("Image")},
         {"Width", PdfObject::integer(kSide)},
         {"Height", PdfObject::integer(kSide)},
         {"ColorSpace", PdfObject::name("DeviceGray")},
         {"BitsPerComponent", PdfObject::integer(8)}},
        Bytes(pixels.begin(), pixels.end())));
    const std::string draw = "q 300 0 0 300 100 200 cm /Im Do Q";
    const ObjectId content = doc.add_object(PdfObject::stream({}, Bytes(draw.begin(), draw.end())));
    Dictionary& d = doc.get_object_mut(page)->as_dict();
    d.set("Contents", PdfObject::reference(content));
    d.set("Resources",
          PdfObject::dict({{"XObject", PdfObject::dict({{"Im", PdfObject::reference(image)}})}}));
  }
  return doc.to_bytes();
}

std::uint64_t held_by_live_document(SessionHarness& h) {
  auto doc = lock_or_recover(*h.state->doc);
  return doc->has_value() ? (*doc)->stream_bytes_held() : ~std::uint64_t{0};
}

testing::Answer render(SessionHarness& h, int page, int dpi) {
  return h.call_with("render_page", {{"pageIndex", page}, {"dpi", dpi}});
}

// Each page's image as a file holds it.
void expect_images_of(const std::string& path) {
  const Bytes bytes = testing::read_bytes(path);
  const Document doc = Document::from_bytes(bytes);
  ASSERT_EQ(doc.page_count(), static_cast<std::size_t>(kPages));
  for (int p = 0; p < kPages; ++p) {
    const PdfObject& resources = doc.resolve(*doc.get_object(doc.page_id(p))->get("Resources"));
    const PdfObject& image = doc.resolve(*doc.resolve(*resources.get("XObject")).get("Im"));
    const Bytes data = doc.decompress_stream(image);
    EXPECT_EQ(std::string(data.begin(), data.end()), noise(p)) << "page " << p;
  }
}

TEST(OpenFromFile, OpeningAndShowingAPageHoldNoStreamBytes) {
  SessionHarness h;
  const std::string path = testing::write_pdf(h.dir, "images.pdf", image_pages());
  ASSERT_GE(Document::from_bytes(image_pages()).stream_bytes_held(), std::uint64_t{kPages} * kSide * kSide)
      << "opened from bytes, the streams hold copies: the count tells the two apart";
  const struct {
    const char* command;
    json args;
  } opens[] = {
      {"open_pdf", {{"path", path}}},
      {"open_pdf_progressive", {{"path", path}}},
      {"open_pdf_with_password", {{"path", path}, {"password", ""}}},
  };
  for (const auto& open : opens) {
    SCOPED_TRACE(open.command);
    ASSERT_TRUE(h.call_with(open.command, open.args).ok);
    EXPECT_EQ(held_by_live_document(h), 0u);
    const auto shown = render(h, 0, 72);
    ASSERT_TRUE(shown.ok) << shown.text;
    EXPECT_EQ(held_by_live_document(h), 0u) << "the render kept the page's streams";
  }
  // A stored tab keeps its document as it was, not a copy of its bytes.
  const std::string other = h.file("other.pdf");
  ASSERT_TRUE(h.open(other).ok);
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-3"}}).ok);
  EXPECT_EQ(held_by_live_document(h), 0u) << "the tab switch copied the streams";
}

TEST(OpenFromFile, SavingOverTheOpenFileKeepsTheDocumentWhole) {
  SessionHarness h;
  const std::string path = testing::write_pdf(h.dir, "images.pdf", image_pages());
  const auto save = [&] { return h.call_with("save_pdf_and_wait", {{"path", path}}); };
  ASSERT_TRUE(h.open(path).ok);
  ASSERT_TRUE(h.call_with("set_metadata", {{"key", "Title"}, {"value", "First save"}}).ok);
  ASSERT_TRUE(save().ok);
  // Page 2's streams were never read before the file was replaced.
  ASSERT_TRUE(render(h, 1, 36).ok);
  ASSERT_TRUE(h.call("undo").ok);
  ASSERT_TRUE(h.call("redo").ok);
  ASSERT_TRUE(h.call_with("rotate_page", {{"pageIndex", 2}, {"angle", 90}}).ok);
  ASSERT_TRUE(save().ok);
  ASSERT_TRUE(h.call("undo").ok);
  const auto third = save();
  ASSERT_TRUE(third.ok) << third.text;
  for (int p = 0; p < kPages; ++p) EXPECT_TRUE(render(h, p, 50).ok) << "page " << p;

  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  const auto check = quira::testing::run_command("qpdf --check '" + path + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  expect_images_of(path);
  const Document saved = Document::from_bytes(testing::read_bytes(path));
  EXPECT_EQ(saved.title(), "First save");
  EXPECT_FALSE(saved.get_object(saved.page_id(2))->get("Rotate")) << "the undone rotation was saved";

  // The tab, stored and brought back after its saves, still reads its pages.
  ASSERT_TRUE(h.open(h.file("other.pdf")).ok);
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  for (int p = 0; p < kPages; ++p) EXPECT_TRUE(render(h, p, 40).ok) << "page " << p;
  ASSERT_TRUE(h.call("redo").ok);
  ASSERT_TRUE(save().ok);
  EXPECT_TRUE(Document::from_bytes(testing::read_bytes(path)).get_object(saved.page_id(2))->get("Rotate"));
  expect_images_of(path);
}

// The file at `path`, made a while ago as a file opened in an editor usually
// is, its page 2 image written over in place with other pixels of the same
// length by another program.
void overwrite_in_place(const std::string& path, const Bytes& original) {
  std::string changed(original.begin(), original.end());
  const std::size_t image = changed.find(noise(1));
  ASSERT_NE(image, std::string::npos);
  changed.replace(image, kSide, std::string(kSide, '\xFF'));
  std::ofstream out(path, std::ios::binary | std::ios::in | std::ios::out);
  out.write(changed.data(), static_cast<std::streamsize>(changed.size()));
}

void expect_changed_file_error(const testing::Answer& answer) {
  EXPECT_FALSE(answer.ok);
  EXPECT_NE(answer.text.find("the opened file was changed by another program"), std::string::npos)
      << answer.text;
}

TEST(OpenFromFile, AFileWrittenOverInPlaceIsRefusedNotRead) {
  SessionHarness h;
  const Bytes original = image_pages();
  const std::string path = testing::write_pdf(h.dir, "images.pdf", original);
  std::filesystem::last_write_time(path, std::filesystem::last_write_time(path) - std::chrono::hours(1));
  ASSERT_TRUE(h.open(path).ok);
  overwrite_in_place(path, original);
  const std::string copy = h.dir.file("copy.pdf").string();
  expect_changed_file_error(h.call_with("save_pdf_and_wait", {{"path", copy}}));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

// The changed file fails only what needs its bytes, in its own tab, whether
// it was written over while its tab was stored or while it was active.
TEST(OpenFromFile, AFileWrittenOverInPlaceFailsOnlyItsOwnTab) {
  for (const bool stored_when_written : {true, false}) {
    SCOPED_TRACE(stored_when_written ? "stored when written" : "active when written");
    SessionHarness h;
    const Bytes original = image_pages();
    const std::string a = testing::write_pdf(h.dir, "a.pdf", original);
    std::filesystem::last_write_time(a, std::filesystem::last_write_time(a) - std::chrono::hours(1));
    const std::string b = h.file("b.pdf", 2, "B"), c = h.file("c.pdf", 1, "C");
    ASSERT_TRUE(h.open(a).ok);
    ASSERT_TRUE(render(h, 0, 36).ok);
    ASSERT_TRUE(h.open(b).ok);
    if (!stored_when_written) {
      ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
    }
    overwrite_in_place(a, original);

    // Opening, switching and closing the other tabs all work.
    ASSERT_EQ(h.open(c), testing::ok(testing::doc_info_json(1, "C", c, "tab-3")));
    ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-2"}}).ok);
    ASSERT_TRUE(render(h, 1, 36).ok);
    ASSERT_TRUE(h.call_with("close_tab", {{"tabId", "tab-3"}}).ok);
    const std::string b_copy = h.dir.file("b-copy.pdf").string();
    ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", b_copy}}).ok);

    // The changed file's own tab comes back; what reads its bytes is refused.
    const auto back = h.call_with("switch_tab", {{"tabId", "tab-1"}});
    ASSERT_TRUE(back.ok) << back.text;
    const std::string copy = h.dir.file("a-copy.pdf").string();
    expect_changed_file_error(h.call_with("save_pdf_and_wait", {{"path", copy}}));
    EXPECT_FALSE(std::filesystem::exists(copy));
    expect_changed_file_error(render(h, 1, 36));
    ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-2"}}).ok);
    ASSERT_TRUE(h.call_with("close_tab", {{"tabId", "tab-1"}}).ok);
    EXPECT_EQ(h.call("get_doc_info"), testing::ok(testing::doc_info_json(2, "B", b_copy, "tab-2")));
  }
}

}  // namespace
}  // namespace quira::app
