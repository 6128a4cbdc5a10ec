// The optimiser's output read by outside programs: qpdf --check passes on
// every output, and with no image resampled the pages render the same,
// pixel for pixel, in our renderer and in pdftoppm.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <sstream>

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
  // The samples depend on nothing but the size and component count, so photo and copy are equal
  // streams: the one pair the merge is expected to find.
  const ObjectId photo = testing::add_image(p.doc, 40, 30, 3);
  const ObjectId copy = testing::add_image(p.doc, 40, 30, 3);
  const ObjectId grey = testing::add_image(p.doc, 16, 16, 1, {}, /*flate=*/false);
  testing::draw_xobject(p, 0, "Photo", photo, "200 0 0 150 72 400");
  testing::draw_xobject(p, 1, "Copy", copy, "100 0 0 75 300 500");
  // The form's matrix doubles the inner 50 points, so 16 samples span 100 points, about 11.5 ppi.
  // The photo, 40 samples over 200 points, comes to 14.4 ppi, and its copy over 100 points to
  // 28.8.
  testing::draw_xobject(p, 1, "Form", testing::add_form(p.doc, grey, "50 0 0 50 0 0", "2 0 0 2 10 10"),
                        "1 0 0 1 72 72");
  p.doc.add_object(O::dict({{"Unused", O::boolean(true)}}));
  bookmarks::Bookmark first;
  first.title = "First";
  bookmarks::set_bookmarks(p.doc, {first});
  // Setting the outline again leaves the first one's objects unreferenced, which gives the removal
  // of unused objects something to find.
  bookmarks::set_bookmarks(p.doc, {first});
  p.doc.trailer.set("Info", O::reference(p.doc.add_object(O::dict({{"Title", O::string("Busy")}}))));
  return p;
}

// Runs three sets of options and compares each output with the original, once through our renderer
// and once through pdftoppm. Since optimize changes the document it is given, each case opens a
// fresh copy from bytes and the original stays as the reference.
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
    // Asserted, not just expected: the loop below asks for both pages by index.
    ASSERT_EQ(doc.page_count(), 2u);
    for (std::size_t page = 0; page < 2; ++page) {
      const RenderOptions options{72};
      EXPECT_EQ(renderer::render_page(doc, page, options).pixels,
                renderer::render_page(original.doc, page, options).pixels)
          << c.label << " page " << page;
      // At 72 dpi one pixel covers one point. pdftoppm counts pages from 1 and render_page from 0,
      // hence the added 1.
      const auto theirs = testing::pdftoppm_page(file, 72, static_cast<int>(page) + 1);
      EXPECT_EQ(theirs.rgb,
                testing::pdftoppm_page(dir.file("before.pdf"), 72, static_cast<int>(page) + 1).rgb)
          << c.label << " page " << page;
    }
  }
}

// The XMP packet a file claiming PDF/A of `part` carries; empty for none.
Bytes pdfa_metadata(const std::string& part) {
  // The part goes in as text and the conformance level is fixed at B, so "1" claims PDF/A-1b. An
  // empty part is not treated apart here; the caller tests for it before asking for a packet.
  const std::string xmp =
      "<?xpacket begin=\"\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?><x:xmpmeta xmlns:x=\"adobe:ns:meta/\">"
      "<rdf:RDF xmlns:rdf=\"http://www.w3.org/1999/02/22-rdf-syntax-ns#\"><rdf:Description rdf:about=\"\" "
      "xmlns:pdfaid=\"http://www.aiim.org/pdfa/ns/id/\"><pdfaid:part>" +
      part +
      "</pdfaid:part><pdfaid:conformance>B</pdfaid:conformance></rdf:Description></rdf:RDF>"
      "</x:xmpmeta><?xpacket end=\"w\"?>";
  return Bytes(xmp.begin(), xmp.end());
}

// Checks packing from three sides: the result optimize returns, the first bytes of the file and
// what qpdf lists. Object streams and xref streams need PDF 1.5, so packing lifts a 1.4 file to
// 1.5 and leaves 1.7 alone. PDF/A-1 is built on PDF 1.4, so a file claiming it must be neither
// packed nor raised, even with pack_objects on.
TEST(OptimizeOracle, PackedOutputHoldsObjectStreamsAndAnXrefStreamThatQpdfReads) {
  if (!testing::require_program("qpdf")) return;
  struct Case {
    const char* label;
    std::string version;
    std::string pdfa_part;  // none when empty
    bool packed;
    std::string written_version;
  };
  const Case cases[] = {
      {"1.4 raised", "1.4", "", true, "1.5"},
      {"1.7 kept", "1.7", "", true, "1.7"},
      {"PDF/A-2 may pack", "1.4", "2", true, "1.5"},
      {"PDF/A-1 keeps 1.4's structure", "1.4", "1", false, "1.4"},
  };
  for (const Case& c : cases) {
    testing::TempDir dir;
    auto p = testing::make_paged_doc({"alpha", "beta", "gamma"});
    p.doc.version = c.version;
    // Removed as unreferenced: a gap among the numbers the table lists.
    p.doc.add_object(O::dict({{"Orphan", O::boolean(true)}}));
    p.doc.add_object(O::stream({}, Bytes(300, 'x')));
    // Added after the two unreferenced objects and reachable from the trailer, so it outlives
    // them.
    p.doc.trailer.set("Info", O::reference(p.doc.add_object(O::dict({{"Title", O::string("Packed")}}))));
    if (!c.pdfa_part.empty())
      p.doc.get_object_mut(p.doc.root())
          ->dict_if()
          ->set("Metadata", O::reference(p.doc.add_object(
                                O::stream({{"Type", O::name("Metadata")}, {"Subtype", O::name("XML")}},
                                          pdfa_metadata(c.pdfa_part)))));
    // Optimises a reopened copy, so that p.doc still holds the words to compare with at the end.
    Document doc = Document::from_bytes(p.doc.to_bytes());
    OptimizeOptions options;
    options.remove_unused_objects = options.recompress_streams = options.merge_duplicates = true;
    options.pack_objects = true;
    const compress::OptimizeResult r = compress::optimize(doc, options);
    EXPECT_EQ(r.objects_packed, c.packed) << c.label;
    EXPECT_EQ(r.version_raised, c.written_version != c.version) << c.label;
    const auto file = dir.file("packed.pdf");
    testing::expect_qpdf_clean(doc, file);
    EXPECT_EQ(r.optimized_size, std::filesystem::file_size(file))
        << c.label << ": the size of what a save writes";
    const std::string written = testing::read_file(file);
    EXPECT_EQ(written.substr(0, 8), "%PDF-" + c.written_version) << c.label;

    const auto xref = testing::run_command("qpdf --show-xref '" + file.string() + "' 2>&1");
    EXPECT_EQ(xref.exit_code, 0) << xref.output;
    // qpdf prints this text for an object that lives inside an object stream. Comparing with
    // c.packed checks both ways: it has to appear in a packed file and be absent from a plain one.
    EXPECT_EQ(xref.output.find("compressed; stream = ") != std::string::npos, c.packed)
        << c.label << xref.output;
    const auto trailer = testing::run_command("qpdf --show-object=trailer '" + file.string() + "' 2>&1");
    // With an xref stream the trailer is that stream's own dictionary, which carries /Type /XRef;
    // a classic trailer has no such entry.
    EXPECT_EQ(trailer.output.find("/Type /XRef") != std::string::npos, c.packed) << c.label << trailer.output;
    EXPECT_EQ(testing::page_words(Document::from_bytes(Bytes(written.begin(), written.end()))),
              testing::page_words(p.doc))
        << c.label;
  }
}

// The rows of pdfimages -list (page num type width height color comp bpc
// enc interp object ID x-ppi y-ppi size ratio): object number and x-ppi.
std::vector<std::pair<std::uint64_t, double>> pdfimages_ppi(const std::filesystem::path& file) {
  const auto r = testing::run_command("pdfimages -list '" + file.string() + "' 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<std::pair<std::uint64_t, double>> rows;
  std::istringstream lines(r.output);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream f(line);
    std::string skip;
    // Ten words precede the object number, and the ID stands between it and x-ppi. In the heading
    // the eleventh word is "object", not a number, and the line of dashes has no eleventh word, so
    // extraction fails and neither becomes a row. A new stream per line keeps that failure from
    // reaching the next one.
    for (int i = 0; i < 10; ++i) f >> skip;
    std::uint64_t object = 0;
    double x_ppi = 0;
    f >> object >> skip >> x_ppi;
    if (f) rows.emplace_back(object, x_ppi);
  }
  return rows;
}

// Draws five images, then checks three for the target resolution and two for unchanged bytes. The
// ids come from p.doc but are looked up in the saved file, so the test also relies on optimising
// and saving to keep object numbers.
TEST(OptimizeOracle, ResampledImagesListAtTheTargetAndSkippedOnesStayByteForByte) {
  if (!testing::require_program("qpdf") || !testing::require_program("pdfimages")) return;
  testing::TempDir dir;
  auto p = testing::make_paged_doc({"images"});
  // 300 ppi colour and grey, the colour one also as a thumbnail (the larger
  // drawing counts), one drawn only through a form; CMYK and LZW stay.
  const ObjectId colour = testing::add_image(p.doc, 600, 400, 3);
  const ObjectId grey = testing::add_image(p.doc, 600, 400, 1);
  const ObjectId in_form = testing::add_image(p.doc, 900, 300, 3);
  const ObjectId cmyk = testing::add_image(p.doc, 600, 400, 4, {{"ColorSpace", O::name("DeviceCMYK")}});
  // Added unfiltered so that the stream holds plain samples for the encoder to read. Data and
  // Filter then change together, or the image could not be decoded.
  const ObjectId lzw = testing::add_image(p.doc, 600, 400, 3, {}, /*flate=*/false);
  Stream& lzw_stream = p.doc.get_object_mut(lzw)->as_stream();
  lzw_stream.data = StreamData(testing::lzw_literal_encode(lzw_stream.data.view()));
  lzw_stream.dict.set("Filter", O::name("LZWDecode"));
  // With parameters, an image keeps its filter when the file is opened.
  lzw_stream.dict.set("DecodeParms", O::dict({{"EarlyChange", O::integer(1)}}));
  // A point is 1/72 inch, so 600 samples over 144 points, or 2 inches, make 300 ppi.
  testing::draw_xobject(p, 0, "C", colour, "144 0 0 96 50 600");
  // Here the same samples fill 0.2 inch, 3000 ppi. Sized for this drawing, the image would shrink
  // to 30 samples and the large one would drop to 15 ppi.
  testing::draw_xobject(p, 0, "C", colour, "14.4 0 0 9.6 400 700");
  testing::draw_xobject(p, 0, "G", grey, "144 0 0 96 50 450");
  // The form's matrix stretches 108 points to 216, 3 inches, so 900 samples make 300 ppi. The
  // inner matrix alone would suggest 600.
  testing::draw_xobject(p, 0, "F", testing::add_form(p.doc, in_form, "108 0 0 36 0 0", "2 0 0 2 0 0"),
                        "1 0 0 1 50 300");
  testing::draw_xobject(p, 0, "K", cmyk, "144 0 0 96 300 450");
  testing::draw_xobject(p, 0, "L", lzw, "144 0 0 96 300 300");

  compress::OptimizeOptions options;
  options.downsample_images = true;
  options.target_dpi = 150;
  options.remove_unused_objects = options.recompress_streams = options.merge_duplicates = true;
  Document doc = Document::from_bytes(p.doc.to_bytes());
  // Colour, grey and the image in the form; the CMYK and LZW images are not counted.
  EXPECT_EQ(compress::optimize(doc, options).images_downsampled, 3u);
  const auto file = dir.file("images.pdf");
  testing::expect_qpdf_clean(doc, file);

  std::map<std::uint64_t, double> largest_drawing_ppi;
  for (const auto& [object, ppi] : pdfimages_ppi(file)) {
    auto [it, fresh] = largest_drawing_ppi.emplace(object, ppi);
    // An image drawn twice has two rows, and the lowest ppi belongs to the largest drawing. At 300
    // samples across, the colour image would list at 150 and 1500, and 150 is kept.
    if (!fresh) it->second = std::min(it->second, ppi);
  }
  for (ObjectId id : {colour, grey, in_form}) {
    // Checked before indexing, because the map would insert 0 for a missing id and the failure
    // would read as a low resolution instead of an unlisted image.
    ASSERT_TRUE(largest_drawing_ppi.contains(id.id)) << id.id;
    EXPECT_LE(largest_drawing_ppi[id.id], 1.1 * 150) << id.id;
    EXPECT_GE(largest_drawing_ppi[id.id], 140) << id.id;
  }
  for (ObjectId id : {cmyk, lzw}) {
    EXPECT_EQ(largest_drawing_ppi[id.id], 300) << id.id;
    // Unlike the other commands this one leaves stderr out, since a message mixed into the output
    // would break the comparison. The raw data is still filtered, so it compares with the stored
    // bytes directly.
    const auto raw = testing::run_command("qpdf --show-object=" + std::to_string(id.id) +
                                          " --raw-stream-data '" + file.string() + "'");
    const Bytes& original = p.doc.get_object(id)->as_stream().data.bytes();
    // A plain truth test keeps a mismatch from printing both binary streams in full.
    EXPECT_TRUE(raw.output == std::string(original.begin(), original.end())) << id.id;
  }
}

}  // namespace
}  // namespace quira
