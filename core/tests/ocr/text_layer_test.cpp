/*
 * Checks the invisible text layer that OCR words become on a PDF page, from the exact operators up
 * to what a reader extracts. Word boxes are grouped into lines, cleaned and fitted by font size
 * and width into a fragment, which is appended to the page's contents with the /F_OCR font in its
 * resources. The string functions are tested on tables of cases; the document tests run the layer
 * on a fresh Document and read back its objects, bytes or pdftotext words. Boxes are x, y, width
 * and height in points, with y pointing up from the displayed page's lower left corner.
 */
#include "ocr/text_layer.h"

#include <limits>

#include <gtest/gtest.h>

#include "content/page_content.h"
#include "ocr/ocr_fixtures.h"
#include "ocr/page_ocr.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::word;

// The page is 612 by 792 with its origin at 0, 0, so at rotation 0 the frame matrix is the
// identity and word positions reach the Tm operator without a shift.
std::string fragment(const std::vector<ocr::OcrTextRegion>& words, long long rotation = 0) {
  return ocr::ocr_layer_fragment(words, 0, 0, 612, 792, rotation);
}

// The stream the layer appended: the last of the page's contents.
std::string appended_layer(const Document& doc, std::size_t page) {
  // /Contents may be one stream or an array of streams; an array holds references, so its last
  // entry is resolved before it is decompressed.
  const PdfObject& contents = doc.resolve(*doc.resolve_id(doc.page_id(page)).get("Contents"));
  const PdfObject& last = contents.is_array() ? doc.resolve(contents.as_array().back()) : contents;
  const Bytes data = doc.decompress_stream(last);
  return std::string(data.begin(), data.end());
}

// The search restarts one character after each match, not after its end, so overlapping matches
// count too: "aa" is found twice in "aaa".
std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The 10 pt box height gives the other two figures: the size is 0.92 of it, 9.20, and the baseline
// lies 0.2 of it above the box bottom, 700 + 2 = 702.
TEST(TextLayer, OneWordFragmentByteForByte) {
  // "Hi" is 722 + 222 thousandths wide: 8.6848 pt at 9.2 pt, so 20 pt of box is 230.3 %.
  EXPECT_EQ(fragment({word("Hi", 100, 700, 20, 10)}),
            "q\n1 0 0 1 0.0000 0.0000 cm\nBT\n3 Tr\n/F_OCR 9.20 Tf\n230.3 Tz\n1 0 0 1 100.00 702.00 Tm\n(Hi) Tj\n"
            "100 Tz\nET\nQ\n");
  // Without words the frame, the render mode and the Tz reset remain, but no Tf is written.
  EXPECT_EQ(fragment({}), "q\n1 0 0 1 0.0000 0.0000 cm\nBT\n3 Tr\n100 Tz\nET\nQ\n");
  // Parentheses and backslashes are escaped inside the literal.
  EXPECT_NE(fragment({word("(a\\b)", 10, 10, 30, 10)}).find("(\\(a\\\\b\\)) Tj"), std::string::npos);
}

// The crop box is 100 wide and 200 high. The matrix puts the origin at the page corner that is
// lower left once the page is turned: 10, 20 at 0; 110, 20 at 90; 110, 220 at 180; 10, 220 at 270.
// Other angles wrap round, so 450 acts as 90 and -90 as 270.
TEST(TextLayer, FrameMatrixPerRotationWithCropBox) {
  struct Case {
    long long rotation;
    const char* matrix;
  };
  const Case cases[] = {
      {0, "1 0 0 1 10.0000 20.0000 cm\n"},   {360, "1 0 0 1 10.0000 20.0000 cm\n"},
      {90, "0 1 -1 0 110.0000 20.0000 cm\n"}, {450, "0 1 -1 0 110.0000 20.0000 cm\n"},
      {180, "-1 0 0 -1 110.0000 220.0000 cm\n"}, {270, "0 -1 1 0 10.0000 220.0000 cm\n"},
      {-90, "0 -1 1 0 10.0000 220.0000 cm\n"},
  };
  for (const auto& c : cases) {
    const std::string text = ocr::ocr_layer_fragment({}, 10, 20, 110, 220, c.rotation);
    // The fragment opens with q and a newline, so the matrix line starts at index 2. If its
    // newline is at index e, the length e - 1 equals (e - 2) + 1, which keeps the newline that the
    // expected strings end in.
    EXPECT_EQ(text.substr(2, text.find('\n', 2) - 1), c.matrix) << c.rotation;
  }
}

TEST(TextLayer, GroupingIsStrictAboutHeightAndOverlap) {
  struct Case {
    const char* name;
    std::vector<ocr::OcrTextRegion> words;
    std::size_t lines;
  };
  const Case cases[] = {
      {"heights 10 and 18: ratio 1.8 is not below 1.8", {word("a", 0, 100, 10, 18), word("b", 20, 100, 10, 10)}, 2},
      {"heights 10 and 17.9 join", {word("a", 0, 100, 10, 17.9), word("b", 20, 100, 10, 10)}, 1},
      {"overlap of exactly half the smaller height", {word("a", 0, 100, 10, 12), word("b", 20, 107, 10, 10)}, 2},
      {"overlap past half", {word("a", 0, 100, 10, 12), word("b", 20, 106.5, 10, 10)}, 1},
      {"blank words are not grouped", {word(" \xE2\x80\x83 ", 0, 100, 10, 10), word("", 20, 100, 10, 10)}, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr::group_regions_into_lines(c.words).size(), c.lines) << c.name;

  // The words are given out of order: lines must come out from the top of the page down, y 200
  // before y 100, and words within a line from left to right.
  const auto lines = ocr::group_regions_into_lines(
      {word("right", 300, 100, 40, 10), word("top", 50, 200, 30, 10), word("left", 100, 101, 40, 10)});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].regions[0].text, "top");
  ASSERT_EQ(lines[1].regions.size(), 2u);
  EXPECT_EQ(lines[1].regions[0].text, "left");
  // The line's box is the union of its words: x runs from 100 to 300 + 40 = 340, so the width is
  // 240, and y from 100 to 101 + 10 = 111, so the height is 11.
  EXPECT_EQ(lines[1].x, 100);
  EXPECT_EQ(lines[1].y, 100);
  EXPECT_EQ(lines[1].width, 240);
  EXPECT_EQ(lines[1].height, 11);
  // The order by x must also reach the written text, or a reader that follows the content stream
  // would get the words reversed.
  const std::string layer = fragment({word("right", 300, 100, 40, 10), word("left", 100, 100, 40, 10)});
  EXPECT_LT(layer.find("(left)"), layer.find("(right)"));
}

// Input is UTF-8, output has one byte per character of the font's encoding. Quotes, dashes and
// bullets fall back to ASCII, and what has no match becomes one ? per character, however many
// bytes it took. Literals are split where the next letter would be read as one more digit of the
// hex escape.
TEST(TextLayer, SanitizeTable) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Stra\xC3\x9F" "e", "Stra\xDF" "e"},  // sharp s as its one WinAnsi byte
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xC3\xBF", "\xFF"},
      {"5\xE2\x82\xAC", "5?"},                        // euro sign
      {"\xC2\x80" "x\xC2\x9F", "?x?"},                // C1 controls have no glyph
      {"\xE2\x80\x9Cq\xE2\x80\x9D", "\"q\""},
      {"it\xE2\x80\x99s \xCA\xBC\xE2\x80\x98", "it's ''"},
      {"a\xE2\x80\x93" "b\xE2\x80\x94" "c\xE2\x88\x92" "d", "a-b-c-d"},
      {"\xE2\x80\xA2\xE2\x97\x8F\xC2\xB7", "***"},
      {"wait\xE2\x80\xA6", "wait..."},
      {"\xC2\xA0", ""},
      {"x\xE2\x80\x83", "x?"},  // replaced before the trim
      {"  a b \t", "a b"},
      {"\xFF" "z", "?z"},       // not UTF-8
      {"\xE4\xB8\xAD", "?"},
  };
  for (const auto& c : cases) EXPECT_EQ(ocr::sanitize_ocr_text(c.in), c.out) << c.in;
}

TEST(TextLayer, FontSizeFloorAndScalingClamps) {
  struct Case {
    const char* name;
    ocr::OcrTextRegion word;
    const char* expected;
  };
  // A 0.5 pt line would get size 0.46, so the floor of 1 applies. "Hi" is 8.6848 pt wide at 9.2
  // pt, so a 1 pt box asks for 11.5 % and a 100 pt box for 1151 %, which become 35 and 300. The
  // sharp s is 0.556 * 9.2 = 5.1152 pt wide, exactly its box. An infinite width takes the lower
  // bound, not the upper.
  const Case cases[] = {
      {"line 0.5 pt high: size floor", word("Hi", 10, 10, 0.9, 0.5), "/F_OCR 1.00 Tf\n"},
      {"narrow box", word("Hi", 10, 10, 1, 10), "35.0 Tz\n"},
      {"wide box", word("Hi", 10, 10, 100, 10), "300.0 Tz\n"},
      // 556 per byte outside ASCII: two bytes of UTF-8 would measure twice.
      {"sharp s measured once at 556", word("\xC3\x9F", 10, 10, 5.1152, 10), "100.0 Tz\n"},
      {"non-finite width", word("Hi", 10, 10, std::numeric_limits<double>::infinity(), 10), "35.0 Tz\n"},
  };
  for (const auto& c : cases)
    EXPECT_NE(fragment({c.word}).find(c.expected), std::string::npos) << c.name << "\n" << fragment({c.word});
}

TEST(TextLayer, ResultTextKeepsEmptyWordsTheLayerDrops) {
  Document doc = Document::create();
  testing::add_text_page(doc, {});
  const testing::FakeOcrEngine engine({word("a", 10, 10, 10, 10), word("", 30, 10, 10, 10), word("b", 50, 10, 10, 10),
                                       word("\xC2\xA0", 70, 10, 10, 10)});
  const ocr::OcrPageResult result = ocr::ocr_page(doc, 0, engine, 72, false, {});
  // The result joins all regions with single spaces, so the empty word between a and b leaves two
  // spaces in a row. The layer drops words that are blank after clean-up, the no-break space among
  // them, which leaves two Tj operators for four regions.
  EXPECT_EQ(result.text, "a  b \xC2\xA0");
  EXPECT_EQ(result.regions.size(), 4u);
  EXPECT_EQ(result.page_index, 0u);
  const std::string layer = appended_layer(doc, 0);
  EXPECT_EQ(count_of(layer, " Tj\n"), 2u) << layer;
}

// Each block builds its own document, and the growth of next_id tells how many objects a run
// added. The font needs WinAnsiEncoding because cleaned text may hold bytes above 0x7F, such as
// 0xDF for the sharp s.
TEST(TextLayer, FontResourceCases) {
  const O winansi = O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("Type1")},
                             {"BaseFont", O::name("Helvetica")}, {"Encoding", O::name("WinAnsiEncoding")}});
  const O bare = O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("Type1")}, {"BaseFont", O::name("Helvetica")}});

  {  // an existing WinAnsi /F_OCR is reused and nothing in the resources changes
    Document doc = Document::create();
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId font = doc.add_object(winansi);
    doc.get_object_mut(page)->dict_if()->set("Resources",
                                              O::dict({{"Font", O::dict({{"F_OCR", O::reference(font)}})}}));
    // This has to be a copy: a pointer into the page would show the changes too, and the
    // comparison would prove nothing.
    const PdfObject before = doc.get_object(page)->get("Resources")->clone();
    const std::uint64_t next = doc.next_id;
    ocr::add_ocr_text_layer(doc, 0, {word("x", 1, 1, 5, 5)});
    EXPECT_EQ(*doc.get_object(page)->get("Resources"), before);
    EXPECT_EQ(doc.next_id, next + 1);  // the content stream alone
  }
  {  // one without an encoding, from before the layer had one, is replaced
    Document doc = Document::create();
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId old_font = doc.add_object(bare);
    doc.get_object_mut(page)->dict_if()->set("Resources",
                                              O::dict({{"Font", O::dict({{"F_OCR", O::reference(old_font)}})}}));
    // The font is seen to even when there are no words, so an empty list is enough to have the
    // entry replaced.
    ocr::add_ocr_text_layer(doc, 0, {});
    const ObjectId now = *doc.get_object(page)->get("Resources")->get("Font")->get("F_OCR")->reference_if();
    EXPECT_NE(now, old_font);
    EXPECT_EQ(*doc.get_object(now), winansi);
  }
  {  // referenced /Resources and /Font are changed where they are stored
    Document doc = Document::create();
    const ObjectId page = doc.add_page(612, 792);
    // Both dictionaries are objects of their own, as when pages share them. The references to them
    // must stay as they are while F_OCR is added beside F1 in the stored dictionary.
    const ObjectId fonts = doc.add_object(O::dict({{"F1", O::reference(doc.add_object(bare))}}));
    const ObjectId resources = doc.add_object(O::dict({{"Font", O::reference(fonts)}}));
    doc.get_object_mut(page)->dict_if()->set("Resources", O::reference(resources));
    ocr::add_ocr_text_layer(doc, 0, {});
    EXPECT_EQ(*doc.get_object(page)->get("Resources"), O::reference(resources));
    EXPECT_EQ(*doc.get_object(resources)->get("Font"), O::reference(fonts));
    const PdfObject* entry = doc.get_object(fonts)->get("F_OCR");
    ASSERT_TRUE(entry);
    EXPECT_EQ(doc.resolve(*entry), winansi);
    EXPECT_TRUE(doc.get_object(fonts)->get("F1"));
  }
  {  // a second run reuses the font the first one added
    Document doc = Document::create();
    testing::add_text_page(doc, {"x"});
    ocr::add_ocr_text_layer(doc, 0, {word("a", 1, 1, 5, 5)});
    // Read after the first run, so that a second font object would raise the difference from two
    // to three.
    const std::uint64_t next = doc.next_id;
    ocr::add_ocr_text_layer(doc, 0, {word("b", 1, 1, 5, 5)});
    EXPECT_EQ(doc.next_id, next + 2);  // the opening q and the layer
  }
}

TEST(TextLayer, EditableFlagAndEmptyResult) {
  auto run = [](bool editable, std::vector<ocr::OcrTextRegion> words) {
    Document doc = Document::create();
    testing::add_text_page(doc, {"page"});
    const testing::FakeOcrEngine engine(std::move(words));
    ocr::ocr_page(doc, 0, engine, 72, editable, {});
    return doc;
  };
  // The editable flag must make no difference to the saved bytes.
  EXPECT_EQ(run(true, {word("w", 1, 1, 5, 5)}).to_bytes(), run(false, {word("w", 1, 1, 5, 5)}).to_bytes());
  const Document empty = run(false, {});
  // The leading Q closes the q stream placed before the page's own contents, so graphics state
  // changed there does not carry over into the layer.
  EXPECT_EQ(appended_layer(empty, 0), "Q\nq\n1 0 0 1 0.0000 0.0000 cm\nBT\n3 Tr\n100 Tz\nET\nQ\n");
  EXPECT_TRUE(empty.resolve_id(empty.page_id(0)).get("Resources")->get("Font")->get("F_OCR"));
}

// Page indexes are zero-based, so 1 is the first invalid one here. Comparing the whole serialised
// document also catches a stray font or stream object left behind by the failed call.
TEST(TextLayer, BadPageLeavesTheDocumentUnchanged) {
  Document doc = Document::create();
  testing::add_text_page(doc, {"x"});
  const Bytes before = doc.to_bytes();
  try {
    ocr::add_ocr_text_layer(doc, 1, {word("a", 1, 1, 5, 5)});
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid page index: 1 (document has 1 pages)");
  }
  EXPECT_EQ(doc.to_bytes(), before);
}

// Words placed in the displayed frame are where an outside reader finds
// them on the displayed (cropped) page, whatever the rotation.
TEST(TextLayer, PdftotextFindsWordsAtTheirBoxesOnRotatedCroppedPages) {
  // Both boxes must fit the displayed page in either orientation, 400 by 500 or 500 by 400: Alpha
  // reaches up to 320 and Beta right to 260.
  const std::vector<ocr::OcrTextRegion> words = {word("Alpha", 50, 300, 80, 20), word("Beta", 200, 100, 60, 14)};
  for (long long rotation : {0, 90, 180, 270}) {
    Document doc = Document::create();
    const ObjectId page = doc.add_page(612, 792);
    Dictionary& dict = *doc.get_object_mut(page)->dict_if();
    dict.set("CropBox", O::array({O::integer(10), O::integer(20), O::integer(410), O::integer(520)}));
    dict.set("Rotate", O::integer(rotation));
    ocr::add_ocr_text_layer(doc, 0, words);
    const testing::TempDir dir;
    const auto file = testing::save_pdf(doc, dir, "rotated.pdf");
    testing::expect_qpdf_clean(file);
    // The crop box is 400 wide and 500 high, and its sides swap at 90 and 270.
    const double display_height = (rotation % 180 == 0) ? 500 : 400;
    const auto found = testing::pdftotext_words(file);
    ASSERT_EQ(found.size(), words.size()) << rotation;
    for (const auto& w : words) {
      const auto it = std::find_if(found.begin(), found.end(), [&](const auto& f) { return f.text == w.text; });
      ASSERT_NE(it, found.end()) << w.text << " at " << rotation;
      EXPECT_NEAR(it->x_min, w.x, 1) << w.text << " at " << rotation;
      EXPECT_NEAR(it->x_max, w.x + w.width, 1) << w.text << " at " << rotation;
      // The reader measures y down from the top, so the box is flipped: Alpha's bottom at 300 is
      // expected at 500 - 300 = 200 when upright and at 400 - 300 = 100 when turned by 90.
      EXPECT_NEAR(it->y_max, display_height - w.y, 1) << w.text << " at " << rotation;
      // The reader's box top is Helvetica's ascent over the baseline: 0.86 of
      // the word's height with the layer's size and baseline.
      EXPECT_NEAR(it->y_min, display_height - w.y - 0.86 * w.height, 1) << w.text << " at " << rotation;
    }
  }
}

}  // namespace
}  // namespace quira
