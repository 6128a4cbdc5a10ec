// The optimiser's output read by outside programs: qpdf --check passes on
// every output, and with no image resampled the pages render the same,
// pixel for pixel, in our renderer and in pdftoppm.
#include <gtest/gtest.h>

#include "pages/image_fixtures.h"
#include "pages/optimize.h"
#include "pages/outline.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using compress::OptimizeOptions;
using O = PdfObject;

// Text, images drawn directly and through a form, two copies of one image,
// unfiltered content, unreferenced objects and a rewritten outline.
testing::PagedDoc busy_document() {
  auto p = testing::make_paged_doc({"alpha", "beta"});
  const ObjectId photo = testing::add_image(p.doc, 40, 30, 3);
  const ObjectId copy = testing::add_image(p.doc, 40, 30, 3);
  const ObjectId grey = testing::add_image(p.doc, 16, 16, 1, {}, /*flate=*/false);
  testing::draw_xobject(p, 0, "Photo", photo, "200 0 0 150 72 400");
  testing::draw_xobject(p, 1, "Copy", copy, "100 0 0 75 300 500");
  testing::draw_xobject(p, 1, "Form", testing::add_form(p.doc, grey, "50 0 0 50 0 0", "2 0 0 2 10 10"),
                        "1 0 0 1 72 72");
  p.doc.add_object(O::dict({{"Unused", O::boolean(true)}}));
  bookmarks::Bookmark first;
  first.title = "First";
  bookmarks::set_bookmarks(p.doc, {first});
  bookmarks::set_bookmarks(p.doc, {first});
  p.doc.trailer.set("Info", O::reference(p.doc.add_object(O::dict({{"Title", O::string("Busy")}}))));
  return p;
}

TEST(OptimizeOracle, OutputsPassQpdfAndRenderUnchangedWithoutResampling) {
  if (!testing::require_program("qpdf") || !testing::require_program("pdftoppm")) return;
  testing::TempDir dir;
  const testing::PagedDoc original = busy_document();
  original.doc.save(dir.file("before.pdf"));
  struct Case {
    const char* label;  // also the file name
    OptimizeOptions options;
  };
  OptimizeOptions every;
  every.remove_unused_objects = every.recompress_streams = every.merge_duplicates = true;
  every.remove_metadata = every.remove_outline = every.upgrade_version = true;
  every.downsample_images = true;
  every.target_dpi = 150;  // no image here is drawn finer than 165 ppi
  OptimizeOptions callers = every;
  callers.remove_outline = callers.upgrade_version = callers.remove_metadata = false;
  for (const Case& c : {Case{"every-pass", every}, Case{"commands", callers}, Case{"none", {}}}) {
    Document doc = Document::from_bytes(original.doc.to_bytes());
    const compress::OptimizeResult r = compress::optimize(doc, c.options);
    EXPECT_EQ(r.images_downsampled, 0u) << c.label;
    EXPECT_EQ(r.duplicates_merged, c.options.merge_duplicates ? 1u : 0u) << c.label;
    const auto file = dir.file(std::string(c.label) + ".pdf");
    testing::expect_qpdf_clean(doc, file);
    ASSERT_EQ(doc.page_count(), 2u);
    for (std::size_t page = 0; page < 2; ++page) {
      const RenderOptions options{72};
      EXPECT_EQ(renderer::render_page(doc, page, options).pixels,
                renderer::render_page(original.doc, page, options).pixels)
          << c.label << " page " << page;
      const auto theirs = testing::pdftoppm_page(file, 72, static_cast<int>(page) + 1);
      EXPECT_EQ(theirs.rgb,
                testing::pdftoppm_page(dir.file("before.pdf"), 72, static_cast<int>(page) + 1).rgb)
          << c.label << " page " << page;
    }
  }
}

}  // namespace
}  // namespace quira
