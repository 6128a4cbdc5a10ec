// Applying redactions to whole documents: 500 text pages with one area
// each, and 100 pages scanned at 300 dpi (one JPEG each) with a word-sized
// area, through the full rewrite. Peak memory is the process's.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>

#include "markup/image_blank.h"
#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/document.h"

namespace {

using namespace quira;

// Builds its two source documents in memory, one of text and one of page-sized JPEGs, and passes
// each to a shared timing routine. That routine copies the source, marks the same rectangle on
// every page, applies the marks and serialises, because redaction changes the document it works
// on. The counters describe the last iteration.
std::string text_content() {
  const std::string words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod te";
  // The ' operator moves down a line before it shows text, so the first baseline is 770 - 9.6 =
  // 760.4 and the seventieth 770 - 672 = 98, still on the page.
  std::string c = "BT /F1 8 Tf 9.6 TL 1 0 0 1 30 770 Tm\n";
  for (int line = 0; line < 70; ++line) c += "(" + words.substr(0, 72) + ") '\n";
  return c + "ET\n";
}

// The content stream must use the font and image names that `resources` defines. Both objects are
// added before the reference to the page's dictionary is taken, so nothing is added while it is
// held.
void add_page(Document& doc, PdfObject resources, const std::string& content) {
  const ObjectId page = doc.add_page(612, 792);
  const ObjectId stream =
      doc.add_object(PdfObject::stream(Dictionary{}, Bytes(content.begin(), content.end())));
  Dictionary& d = doc.get_object_mut(page)->as_dict();
  d.set("Resources", std::move(resources));
  d.set("Contents", PdfObject::reference(stream));
}

Document text_document(int pages) {
  Document doc = Document::create();
  const PdfObject font = PdfObject::dict(Dictionary{{"Type", PdfObject::name("Font")},
                                                    {"Subtype", PdfObject::name("Type1")},
                                                    {"BaseFont", PdfObject::name("Helvetica")},
                                                    {"Encoding", PdfObject::name("WinAnsiEncoding")}});
  const std::string content = text_content();
  for (int i = 0; i < pages; ++i)
    add_page(doc, PdfObject::dict(Dictionary{{"Font", PdfObject::dict(Dictionary{{"F1", font}})}}), content);
  return doc;
}

// Paper with lines of dark "words".
Bytes scan_pixels(std::uint32_t w, std::uint32_t h) {
  // Widened before multiplying; a 2550 x 3300 page takes 25,245,000 bytes.
  Bytes rgb(std::size_t(w) * h * 3, 235);
  for (std::uint32_t row = 0; row < h; ++row)
    for (std::uint32_t col = 0; col < w; ++col)
      if (row % 50 < 30 && col % 120 < 90) {
        // Three bytes a pixel, row by row: row 1, column 2 of a 2550-wide page starts at (2550 +
        // 2) * 3 = 7656.
        const std::size_t at = (std::size_t(row) * w + col) * 3;
        rgb[at] = rgb[at + 1] = rgb[at + 2] = 30;
      }
  return rgb;
}

Document scanned_document(int pages) {
  constexpr std::uint32_t kW = 2550, kH = 3300;
  // Encoded once, but each page below gets its own image object, so the redaction meets as many
  // images as pages.
  const Bytes jpeg = *redaction::encode_jpeg(scan_pixels(kW, kH), kW, kH, false);
  Document doc = Document::create();
  for (int i = 0; i < pages; ++i) {
    const ObjectId image =
        doc.add_object(PdfObject::stream(Dictionary{{"Type", PdfObject::name("XObject")},
                                                    {"Subtype", PdfObject::name("Image")},
                                                    {"Width", PdfObject::integer(kW)},
                                                    {"Height", PdfObject::integer(kH)},
                                                    {"ColorSpace", PdfObject::name("DeviceRGB")},
                                                    {"BitsPerComponent", PdfObject::integer(8)},
                                                    {"Filter", PdfObject::name("DCTDecode")}},
                                         jpeg));
    add_page(doc,
             PdfObject::dict(
                 Dictionary{{"XObject", PdfObject::dict(Dictionary{{"Im1", PdfObject::reference(image)}})}}),
             "q 612 0 0 792 0 0 cm /Im1 Do Q");
  }
  return doc;
}

void run(benchmark::State& state, const Document& source, const redaction::Rect& rect) {
  redaction::RedactionResult r;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // The copy and the marking are inside the timed loop and count towards the result.
    Document doc = source;
    for (std::size_t page = 0; page < doc.page_count(); ++page) {
      redaction::Area area;
      area.rect = rect;
      redaction::add_redaction_annotation(doc, page, area);
    }
    r = redaction::apply_all_redactions(doc);
    bytes = doc.to_bytes().size();
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  // Linux gives ru_maxrss in kilobytes. It is a high-water mark that never falls, so a benchmark
  // run second in the same process reports at least the first one's peak.
  state.counters["peak_rss_mb"] = static_cast<double>(usage.ru_maxrss) / 1024;
  state.counters["glyphs_removed"] = static_cast<double>(r.glyphs_removed);
  state.counters["images_modified"] = static_cast<double>(r.images_modified);
  state.counters["output_mb"] = static_cast<double>(bytes) / (1 << 20);
}

void BM_ApplyAllTextPages(benchmark::State& state) {
  // Static, so the document is built once even if the function is called again, and outside the
  // timed loop.
  static const Document doc = text_document(500);
  // The area spans five baselines of the text, from 645.2 down to 606.8.
  run(state, doc, {100, 600, 300, 650});
}
BENCHMARK(BM_ApplyAllTextPages)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_ApplyAllScannedPages(benchmark::State& state) {
  static const Document doc = scanned_document(100);
  // At 2550 / 612 pixels a point, the 200 x 50 point area covers about 833 x 208 pixels of each
  // scan.
  run(state, doc, {100, 600, 300, 650});
}
BENCHMARK(BM_ApplyAllScannedPages)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace
