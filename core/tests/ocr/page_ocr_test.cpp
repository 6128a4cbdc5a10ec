/*
 * Puts recognised words on a page and checks that its pixels stay the same while its text can be
 * extracted, then checks that many pages run through worker engines end in the same bytes as pages
 * done one at a time. Fake engines give fixed words or fail at a chosen image height, so no
 * outcome hangs on real recognition. Documents are built anew for each run, because recognition
 * writes into the document it is given. The last test drives the worker pool directly, with an
 * engine held back by a mutex that fixes the order of submitting, cancelling and finishing.
 */
#include "ocr/page_ocr.h"

#include <gtest/gtest.h>

#include "content/image_embed.h"
#include "ocr/ocr_fixtures.h"
#include "ocr/recognition_pool.h"
#include "ocr/text_layer.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::word;

// An image-only page whose resources (the image) come from the /Pages node.
Document scan_with_inherited_resources() {
  Document doc = Document::create();
  images::Image image;
  image.width = 40;
  image.height = 30;
  image.kind = images::ImageKind::Gray;
  // The samples differ from pixel to pixel, so a lost or shifted image would show when the page is
  // compared before and after.
  for (int i = 0; i < 40 * 30; ++i) image.data.push_back(static_cast<std::uint8_t>((i * 7) % 256));
  const ObjectId scan = images::embed_image(doc, image);
  const ObjectId page = doc.add_page(200, 150);
  doc.get_object_mut(doc.pages_dict().first)
      ->dict_if()
      ->set("Resources", O::dict({{"XObject", O::dict({{"Im0", O::reference(scan)}})}}));
  const std::string content = "q 200 0 0 150 0 0 cm /Im0 Do Q\n";
  doc.get_object_mut(page)->dict_if()->set(
      "Contents", O::reference(doc.add_object(O::stream({}, Bytes(content.begin(), content.end())))));
  return doc;
}

TEST(PageOcr, InheritedResourcesStayVisibleAndAccentsExtract) {
  Document doc = scan_with_inherited_resources();
  const testing::TempDir dir;
  const auto before = testing::save_pdf(doc, dir, "before.pdf");
  // The literal is split before the e because a hex escape takes every hex digit that follows, and
  // \x9Fe would be read as one escape.
  const testing::FakeOcrEngine engine({word("Stra\xC3\x9F" "e", 20, 100, 50, 12), word("caf\xC3\xA9", 20, 60, 40, 12)});
  ocr::ocr_page(doc, 0, engine, 72, false, {});
  const auto after = testing::save_pdf(doc, dir, "after.pdf");
  testing::expect_qpdf_clean(after);

  const auto old_pixels = testing::pdftoppm_page(before, 72);
  const auto new_pixels = testing::pdftoppm_page(after, 72);
  // Two empty renders would also compare equal, so the first one must hold pixels before the
  // comparison means anything.
  ASSERT_GT(old_pixels.rgb.size(), 0u);
  EXPECT_EQ(old_pixels.rgb, new_pixels.rgb);
  const std::string text = testing::pdftotext_text(after);
  EXPECT_NE(text.find("Stra\xC3\x9F" "e"), std::string::npos) << text;
  EXPECT_NE(text.find("caf\xC3\xA9"), std::string::npos) << text;
  if (testing::require_program("pdffonts")) {
    const auto fonts = testing::run_command("pdffonts '" + after.string() + "'");
    EXPECT_NE(fonts.output.find("Helvetica"), std::string::npos) << fonts.output;
  }
}

TEST(PageOcr, EngineSeesTheRenderedPageAsIsWithoutCleanUp) {
  Document doc = Document::create();
  testing::add_text_page(doc, {"Some text"}, 200, 100);
  const testing::FakeOcrEngine engine;
  ocr::ocr_page(doc, 0, engine, 96, true, {});
  RenderOptions render;
  render.dpi = 96;
  render.supersample = false;
  // ocr_page has already changed doc, so the expected image is rendered from a second document
  // built the same way.
  Document fresh = Document::create();
  testing::add_text_page(fresh, {"Some text"}, 200, 100);
  ASSERT_EQ(engine.images().size(), 1u);
  EXPECT_EQ(engine.images()[0], renderer::render_page_to_png(fresh, 0, render));
}

// Page i is 100 + 10 * i points high, so at 72 dpi, one pixel to the point, the image height alone
// tells the pages apart: page 3 gives 130.
Document text_pages(std::size_t count) {
  Document doc = Document::create();
  for (std::size_t i = 0; i < count; ++i) testing::add_text_page(doc, {"page " + std::to_string(i)}, 200, 100 + 10.0 * i);
  return doc;
}

std::vector<std::size_t> all_pages(const Document& doc) {
  std::vector<std::size_t> pages(doc.page_count());
  for (std::size_t i = 0; i < pages.size(); ++i) pages[i] = i;
  return pages;
}

// The closure holds its own copy of the words and builds a new engine at each call, so no engine
// is shared between workers and the caller's vector may go away.
ocr::OcrEngineFactory fake_factory(std::vector<ocr::OcrTextRegion> words) {
  return [words] { return std::make_unique<testing::FakeOcrEngine>(words); };
}

// Fails on images of one height, so a chosen page fails whichever worker takes it.
class FailingEngine final : public ocr::OcrEngine {
 public:
  explicit FailingEngine(std::uint32_t height) : height_(height) {}
  // Only the height decides the outcome, and the call changes no state, so it doesn't matter which
  // engine object gets the image or in what order.
  std::vector<ocr::OcrTextRegion> recognize(ByteView, std::uint32_t, std::uint32_t height, std::uint32_t) const override {
    if (height == height_) throw PdfError::other("engine failed");
    return {word("ok", 10, 10, 20, 10)};
  }
  std::vector<std::string> languages() const override { return {}; }

 private:
  std::uint32_t height_;
};

// The bytes of the whole document are compared, so objects must be added in the same order as by
// the page-by-page loop, however the workers happen to finish.
TEST(RecognitionPool, PipelineWritesWhatPageByPageWrites) {
  const std::vector<ocr::OcrTextRegion> words = {word("one", 10, 50, 30, 10), word("two", 50, 50, 30, 10)};
  Document by_page = text_pages(6);
  const testing::FakeOcrEngine engine(words);
  for (std::size_t i = 0; i < 6; ++i) ocr::ocr_page(by_page, i, engine, 72, false, {});
  for (unsigned workers : {1u, 2u, 4u}) {
    Document doc = text_pages(6);
    ocr::OcrPagesOptions options;
    options.dpi = 72;
    options.workers = workers;
    std::vector<std::size_t> seen;
    const auto result = ocr::ocr_pages(doc, all_pages(doc), fake_factory(words), options,
                                       [&](const ocr::OcrPageResult& page, std::size_t done, std::size_t total) {
                                         // The count handed to the callback includes the page
                                         // being reported, so it is 1 while seen is still empty.
                                         EXPECT_EQ(done, seen.size() + 1);
                                         EXPECT_EQ(total, 6u);
                                         seen.push_back(page.page_index);
                                       });
    EXPECT_EQ(seen, all_pages(doc)) << workers;
    EXPECT_FALSE(result.cancelled);
    EXPECT_EQ(result.pages.size(), 6u);
    EXPECT_EQ(result.pages[3].text, "one two");
    EXPECT_EQ(doc.to_bytes(), by_page.to_bytes()) << workers << " workers";
  }
}

TEST(RecognitionPool, CancelAndFailuresKeepThePagesBefore) {
  ocr::OcrPagesOptions options;
  options.dpi = 72;
  options.workers = 3;
  {  // cancelled while page 1 is in hand: pages 0 and 1 are written
    Document doc = text_pages(5);
    std::atomic<bool> cancel = false;
    const auto result = ocr::ocr_pages(doc, all_pages(doc), fake_factory({word("w", 1, 1, 5, 5)}), options,
                                       [&](const ocr::OcrPageResult&, std::size_t done, std::size_t) {
                                         // The count starts at 1, so done == 2 is the report of
                                         // page 1, and the flag is raised from inside that report.
                                         if (done == 2) cancel = true;
                                       },
                                       &cancel);
    EXPECT_TRUE(result.cancelled);
    EXPECT_EQ(result.pages.size(), 2u);
    EXPECT_EQ(doc.resolve_id(doc.page_id(2)).get("Contents")->is_reference(), true);  // untouched
  }
  {  // the engine fails on page 3 (130 pt high at 72 dpi): pages 0 to 2 stay
    Document doc = text_pages(6);
    Document expected = text_pages(6);
    const FailingEngine engine(130);
    // Pages 0 to 2 are 100, 110 and 120 high, so this same engine gets through them and gives the
    // state the failed run must leave behind.
    for (std::size_t i = 0; i < 3; ++i) ocr::ocr_page(expected, i, engine, 72, false, {});
    std::size_t reported = 0;
    try {
      ocr::ocr_pages(doc, all_pages(doc), [] { return std::make_unique<FailingEngine>(130); }, options,
                     [&](const ocr::OcrPageResult&, std::size_t, std::size_t) { ++reported; });
      ADD_FAILURE() << "no error";
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), "engine failed");
    }
    EXPECT_EQ(reported, 3u);
    // With three workers, later pages may be recognised before page 3 fails; equal bytes show that
    // none of their words reached the document.
    EXPECT_EQ(doc.to_bytes(), expected.to_bytes());
  }
  {  // a page that cannot be rendered fails in its turn
    Document doc = text_pages(2);
    std::size_t reported = 0;
    // Index 7 is outside a two-page document. Page 0 comes before it and is reported; page 1 is
    // valid but comes after the failure, so the count stays at 1.
    EXPECT_THROW(ocr::ocr_pages(doc, {0, 7, 1}, fake_factory({}), options,
                                [&](const ocr::OcrPageResult&, std::size_t, std::size_t) { ++reported; }),
                 PdfError);
    EXPECT_EQ(reported, 1u);
  }
}

TEST(RecognitionPool, QueueIsBoundedAndCancelDropsWaitingImages) {
  std::atomic<int> calls = 0;
  std::mutex gate;
  // The gate is locked before the pool exists, so the first image a worker takes stays in
  // recognize until the test lets go.
  std::unique_lock hold(gate);
  class Blocking final : public ocr::OcrEngine {
   public:
    Blocking(std::mutex& gate, std::atomic<int>& calls) : gate_(gate), calls_(calls) {}
    std::vector<ocr::OcrTextRegion> recognize(ByteView, std::uint32_t, std::uint32_t, std::uint32_t) const override {
      // Counted before waiting for the gate, so an image that is still blocked is already in the
      // count.
      ++calls_;
      std::lock_guard wait(gate_);
      return {};
    }
    std::vector<std::string> languages() const override { return {}; }

   private:
    std::mutex& gate_;
    std::atomic<int>& calls_;
  };
  // Declared outside the pool's scope so that the results can be read once the pool is gone.
  std::vector<std::future<std::vector<ocr::OcrTextRegion>>> futures;
  {
    ocr::RecognitionPool pool(1, [&] { return std::make_unique<Blocking>(gate, calls); }, 2);
    EXPECT_EQ(pool.worker_count(), 1u);
    for (int i = 0; i < 3; ++i) futures.push_back(pool.submit({}));  // one in work, two waiting
    // Cancelling must come before the gate opens. In the other order the worker could finish the
    // first image and start on the waiting ones, and their futures would then hold results instead
    // of errors.
    pool.cancel();
    // Opened while the pool is still alive, since its worker needs the gate to finish the image in
    // hand.
    hold.unlock();
  }
  EXPECT_NO_THROW(futures[0].get());
  EXPECT_THROW(futures[1].get(), PdfError);
  EXPECT_THROW(futures[2].get(), PdfError);
  // A second call would mean that a waiting image still reached the engine after the cancel.
  EXPECT_LE(calls.load(), 1);
}

}  // namespace
}  // namespace quira
