// The real tesseract program on pages we render: the words come back where
// the source had them, and search finds them in the saved file.
#include <gtest/gtest.h>

#include "ocr/ocr_fixtures.h"
#include "ocr/page_ocr.h"
#include "ocr/recognition_pool.h"
#include "ocr/tesseract_engine.h"
#include "ocr/tesseract_tsv.h"
#include "pdf/document.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira {
namespace {

// The wording matters to the tests below: the first two lines are used again as a page of their
// own, and "quick brown fox" is searched for there.
const std::vector<std::string> kProse = {
    "The quick brown fox jumps over the lazy dog near the river bank.",
    "Scanned pages become searchable once an invisible text layer is added.",
    "Every word of this paragraph should be found again by the reader,",
    "and numbers such as 1234 or 5678 are read as well as the letters.",
    "A second paragraph follows with a few more ordinary words in it.",
};

// Lines are joined by one blank, the form the extracted text has once its line breaks and runs of
// blanks are squeezed.
std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

// One thread per program: on a busy machine OpenMP's spinning threads make
// a page take a minute instead of a second.
ocr::TesseractEngine engine_for(const std::string& languages) {
  ocr::TesseractEngine engine;
  engine.languages_setting = languages;
  return engine.for_pool_worker();
}

// Share of the source's words that come back within 3 pt on every edge.
double boxes_within_3pt(const std::vector<testing::PdfWord>& source, std::vector<testing::PdfWord> read) {
  // Each word read is used up by its match, so a common word such as "the" can't count twice for
  // one box. Extra words read do not lower the share.
  std::size_t close = 0;
  for (const auto& w : source) {
    auto it = std::find_if(read.begin(), read.end(), [&](const testing::PdfWord& r) {
      return r.text == w.text && std::abs(r.x_min - w.x_min) <= 3 && std::abs(r.x_max - w.x_max) <= 3 &&
             std::abs(r.y_min - w.y_min) <= 3 && std::abs(r.y_max - w.y_max) <= 3;
    });
    if (it == read.end()) continue;
    ++close;
    read.erase(it);
  }
  // An empty source gives 0 and not a division by zero, so a failed extraction falls below the
  // required share.
  return source.empty() ? 0 : static_cast<double>(close) / source.size();
}

TEST(TesseractReal, ProsePageBecomesSearchableWhereItWas) {
  if (!testing::require_program("tesseract")) return;
  Document source = Document::create();
  testing::add_text_page(source, kProse, 612, 200);
  Document scan = testing::scanned_copy(source, 300);
  const testing::TempDir dir;
  const auto source_file = testing::save_pdf(source, dir, "source.pdf");

  const ocr::TesseractEngine engine = engine_for("eng");
  // The three steps are called one by one because the prepared image is needed again below, for
  // the run by hand.
  const ocr::OcrImage image = ocr::prepare_ocr_image(scan, 0, 300, {});
  const auto words = ocr::recognize_image(engine, image);
  ocr::apply_ocr_result(scan, 0, words);
  const auto file = testing::save_pdf(scan, dir, "ocr.pdf");
  testing::expect_qpdf_clean(file);

  const std::string read = testing::squeeze_blanks(testing::pdftotext_text(file));
  const double cer = testing::char_error_rate(joined(kProse), read);
  // The joined prose has 332 characters, so a rate of 0.02 leaves room for six wrong ones.
  EXPECT_LE(cer, 0.02) << read;
  const double close = boxes_within_3pt(testing::pdftotext_words(source_file), testing::pdftotext_words(file));
  // The prose has 62 words, so at least 59 must match in both text and place: 59 / 62 is 0.952,
  // while 58 / 62 is 0.935.
  EXPECT_GE(close, 0.95);
  std::cout << "CER " << cer << ", boxes within 3 pt " << close << "\n";

  // The program run by hand on the same image reads the same words and boxes.
  testing::write_file(dir.file("page.png"), std::string(image.png.begin(), image.png.end()));
  // The options must match what the engine passes, including the page mode it uses when none is
  // set; if that default changes, this command has to change with it.
  const auto run = testing::run_command("OMP_THREAD_LIMIT=1 tesseract '" + dir.file("page.png").string() + "' '" +
                                        dir.file("hand").string() + "' -l eng --psm 3 --dpi 300 -c tessedit_create_tsv=1");
  ASSERT_EQ(run.exit_code, 0) << run.output;
  // The height is that of the image the program saw, since it is needed to turn distances from the
  // top into distances from the bottom.
  const auto by_hand = ocr::parse_tesseract_tsv(testing::read_file(dir.file("hand.tsv")), image.height, 300);
  // Stops the test on a mismatch, because the loop uses one index for both lists.
  ASSERT_EQ(by_hand.size(), words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    EXPECT_EQ(by_hand[i].text, words[i].text);
    // Compared without a tolerance: the same pixel numbers go through the same conversion, so the
    // results are equal to the last bit.
    EXPECT_EQ(by_hand[i].x, words[i].x);
    EXPECT_EQ(by_hand[i].y, words[i].y);
    EXPECT_EQ(by_hand[i].width, words[i].width);
    EXPECT_EQ(by_hand[i].height, words[i].height);
  }
}

TEST(TesseractReal, PoolOfOneAndOfFourWriteTheSameFileAndGermanReadsUmlauts) {
  if (!testing::require_program("tesseract")) return;
  Document source = Document::create();
  // The source text holds one byte per accented letter, while the extracted text is compared as
  // UTF-8 below. Literals are split where the next letter, such as e, b or c, would be read as
  // part of the hex escape.
  testing::add_text_page(source, {"Die Stra\xDF" "e ist sch\xF6n, \xFC" "ber die Br\xFC" "cke gehen wir zu Fu\xDF."}, 612, 120);
  testing::add_text_page(source, {kProse[0], kProse[1]}, 612, 130);
  const Document scan = testing::scanned_copy(source, 300);
  const ocr::TesseractEngine engine = engine_for("eng+deu");
  // Each worker gets its own copy of the engine. The original is captured by reference, so it must
  // live until ocr_pages returns.
  const ocr::OcrEngineFactory factory = [&] { return std::make_unique<ocr::TesseractEngine>(engine); };

  std::vector<Bytes> files;
  for (unsigned workers : {1u, 4u}) {
    // Both runs start from a document read from the same bytes, so a difference in the output can
    // only come from the number of workers.
    Document doc = Document::from_bytes(scan.to_bytes());
    ocr::OcrPagesOptions options;
    options.workers = workers;
    const auto result = ocr::ocr_pages(doc, {0, 1}, factory, options);
    ASSERT_EQ(result.pages.size(), 2u);
    files.push_back(doc.to_bytes());
  }
  EXPECT_EQ(files[0], files[1]);
  const testing::TempDir dir;
  testing::write_file(dir.file("de.pdf"), std::string(files[0].begin(), files[0].end()));
  const std::string text = testing::pdftotext_text(dir.file("de.pdf"));
  // The German words are on the first page and the English phrase on the second, so both pages
  // must have received their text.
  for (const char* expected : {"Stra\xC3\x9F" "e", "sch\xC3\xB6n", "Br\xC3\xBC" "cke", "Fu\xC3\x9F", "quick brown fox"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << " in\n" << text;
}

}  // namespace
}  // namespace quira
