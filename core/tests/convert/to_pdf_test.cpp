// Plain text and images as new documents: the typesetter's wrapping and
// pagination on the values of the conversion command, the mended long
// words and non-WinAnsi text, the bounds, and the images' page geometry,
// all read back by outside tools.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <sstream>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "content/page_content.h"
#include "convert/import_fixtures.h"
#include "convert/to_pdf.h"
#include "pdf/error.h"
#include "support/pdf_checks.h"

namespace quira::convert {
namespace {

using testing::kCommand;
using testing::message_of;
using testing::TempDir;

// Follows the page's Contents entry to its stream data and returns the operators as text. The page
// index counts from 0 and must exist, since neither the lookup nor the pointer is checked.
std::string page_content(const Document& doc, std::size_t page) {
  const PdfObject* object = doc.get_object(doc.collect_page_refs()[page]);
  const Bytes bytes = doc.collect_stream_data(*object->get("Contents"));
  return std::string(bytes.begin(), bytes.end());
}

// Each text object's shown strings ("(...)" as written), joined by LF.
std::vector<std::string> text_objects(const Document& doc, std::size_t page) {
  std::vector<std::string> objects;
  const std::string content = page_content(doc, page);
  for (std::size_t bt = 0; (bt = content.find("BT\n", bt)) != std::string::npos; ++bt) {
    const std::size_t et = content.find("ET\n", bt);
    std::string shown;
    // The search ends at this object's ET: a '(' beyond it, or npos when there is none left, is
    // not below et.
    for (std::size_t pos = bt; (pos = content.find('(', pos)) < et;) {
      // A ')' after a backslash belongs to the string, so the scan runs on to the first one
      // without it.
      std::size_t end = pos + 1;
      while (end < content.size() && !(content[end] == ')' && content[end - 1] != '\\')) ++end;
      // Testing for an empty result alone would not do: if the first string is "()", the second
      // still needs its line feed, so the position of the first '(' is compared too.
      shown += (shown.empty() && pos == content.find('(', bt) ? "" : "\n") + content.substr(pos + 1, end - pos - 1);
      pos = end;
    }
    objects.push_back(shown);
  }
  return objects;
}

std::string words(int count, const std::string& word) {
  std::string text;
  for (int i = 0; i < count; ++i) text += (i ? " " : "") + word;
  return text;
}

// The last line feed is removed because the typesetter counts an empty line after it: 45 numbers
// would make 46 lines and spill onto a second page. The count must be at least 1, or there is
// nothing to pop.
std::string numbered_lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i) text += fmt::format("line{}\n", i);
  text.pop_back();
  return text;
}

TEST(TextToPdf, WrapsAndBreaksLinesAsTheTypesetterSays) {
  // The expected breaks fit a limit of C = (page width - 2 * margin) / (half the font size) units
  // a line: (612 - 144) / 6 = 78 for kCommand. Fifteen "abcd" take 15 * 4 + 14 = 74 and a
  // sixteenth would make 79. Characters outside ASCII weigh their UTF-8 bytes, so 26 e-acutes take
  // 26 * 2 + 25 = 77 and 19 euros 19 * 3 + 18 = 75. The narrow pages leave 150 - 144 = 6 points, C
  // = 1, and 150 - 148 = 2 points, C = 0.
  struct Case {
    std::string name, text;
    TextToPdfOptions options;
    std::vector<std::string> lines;
  } cases[] = {
      {"empty text is one empty line", "", kCommand, {""}},
      {"final line feed adds an empty line", "one\ntwo\n", kCommand, {"one", "two", ""}},
      {"carriage returns vanish", "one\r\ntwo", kCommand, {"one", "two"}},
      {"white space stays as the file has it, tabs to stops of 8", "   word  \tsecond", kCommand,
       {"   word         second"}},
      {"a break drops only the white space it falls on", std::string(74, 'x') + "   yy  zz", kCommand,
       {std::string(74, 'x'), "yy  zz"}},
      {"a blank line keeps its spaces", "a\n   \nb", kCommand, {"a", "   ", "b"}},
      {"fifteen four-letter words a line", words(40, "abcd"), kCommand,
       {words(15, "abcd"), words(15, "abcd"), words(10, "abcd")}},
      {"e-acute counts two bytes", words(39, "\u00e9"), kCommand, {words(26, "\\351"), words(13, "\\351")}},
      {"euro counts three bytes", words(20, "\u20ac"), kCommand, {words(19, "\\200"), "\\200"}},
      {"a long word is cut to fit", std::string(100, 'x'), kCommand, {std::string(78, 'x'), std::string(22, 'x')}},
      {"C = 1 puts every character on its line", "a bc", {12, 150, 792, 72, 1.2}, {"a", "b", "c"}},
      {"C = 0 keeps the whole text", "a b\nc", {12, 150, 792, 74, 1.2}, {"a b\nc"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A typeset line is a text object of its own, which is why the objects of the page can be
    // compared directly with the expected lines.
    const Document doc = text_to_pdf(c.text, c.options);
    ASSERT_EQ(doc.page_count(), 1u);
    EXPECT_EQ(text_objects(doc, 0), c.lines);
  }
}

// The height holds (792 - 2 * 72) / 14.4 = 45 lines.
TEST(TextToPdf, FortyFiveLinesFillAPageAndTheFortySixthStartsAtTheTop) {
  TempDir dir;
  const Document one = text_to_pdf(numbered_lines(45), kCommand);
  EXPECT_EQ(one.page_count(), 1u);
  const Document two = text_to_pdf(numbered_lines(46), kCommand);
  ASSERT_EQ(two.page_count(), 2u);
  // The whole stream is compared, so a change in operators or number format shows here. The first
  // baseline is 792 - 72 - 12 = 708, and 14.399999999999999 is 12 * 1.2 as a double prints it.
  EXPECT_EQ(page_content(two, 1), "q\n0 0 0 rg\nBT\n/F1 12 Tf\n14.399999999999999 TL\n72 708 Td\n(line46) Tj\nET\nQ\n");

  const auto pdf = testing::save_checked(two, dir, "46.pdf");
  const auto lines = testing::pdftotext_lines(pdf);
  ASSERT_EQ(lines.size(), 46u);
  for (int i = 0; i < 46; ++i) EXPECT_EQ(lines[i], fmt::format("line{}", i + 1));
  EXPECT_EQ(testing::pdfinfo_page_sizes(pdf), (std::vector<std::string>{"612 x 792", "612 x 792"}));
}

TEST(TextToPdf, AFullPageIsOneStreamAndOneSharedFont) {
  const Document doc = text_to_pdf(numbered_lines(90), kCommand);
  // Catalog, page tree, Helvetica, and a page with its one content stream each.
  EXPECT_EQ(doc.objects().size(), 3u + 2 * 2);
  const auto refs = doc.collect_page_refs();
  const PdfObject* font0 = doc.get_object(refs[0])->get("Resources")->get("Font")->get("F1");
  const PdfObject* font1 = doc.get_object(refs[1])->get("Resources")->get("Font")->get("F1");
  // Equal references mean both pages point at the same font object; equal dictionaries could still
  // be two copies.
  EXPECT_EQ(font0->reference_if(), font1->reference_if());
  // Contents has to be one reference, not an array of streams.
  EXPECT_TRUE(doc.get_object(refs[0])->get("Contents")->reference_if().has_value());
}

TEST(TextToPdf, RefusesWhatCannotBeLaidOut) {
  // The margins leave 100 - 2 * 45 = 10 points of height, less than a single line of 14.4.
  EXPECT_EQ(message_of([] { text_to_pdf("x", {12, 612, 100, 45, 1.2}); }), "Page too small for text");
  // 45 lines a page: 4,500,046 lines need 100,002 pages.
  EXPECT_EQ(message_of([] { text_to_pdf(std::string(kMaxImportPages * 45 + 46, '\n'), kCommand); }),
            "The converted document would have more than 100000 pages");
}

// The two callbacks share the vector: page_done fills it and cancelled reads its size. 200 lines
// need five pages, so the stop after two comes from the callback and not from the end of the text.
TEST(TextToPdf, CancelStopsBeforeTheNextPageAndProgressCountsPages) {
  std::vector<std::size_t> done;
  ImportControl control;
  control.page_done = [&](std::size_t n) { done.push_back(n); };
  control.cancelled = [&] { return done.size() == 2; };
  EXPECT_EQ(message_of([&] { text_to_pdf(numbered_lines(200), kCommand, control); }), "Conversion cancelled");
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2}));
}

TEST(TextToPdf, GreekAndCyrillicComeInOneEmbeddedSubsetThatPdftotextReads) {
  TempDir dir;
  // One line of Greek, 45 numbered lines and one of Cyrillic make 47, which puts the Greek on page
  // one and the Cyrillic on page two. Both pages therefore need the fallback face, and the font
  // count below can tell a shared subset from one per page.
  const std::string text = "Hello \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 world\n" + numbered_lines(45) +
                           "\n\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac5";
  const Document doc = text_to_pdf(text, kCommand, testing::liberation_fallback());
  ASSERT_EQ(doc.page_count(), 2u);
  const auto pdf = testing::save_checked(doc, dir, "greek.pdf");
  const auto lines = testing::pdftotext_lines(pdf);
  EXPECT_EQ(lines.front(), "Hello \u039a\u03b1\u03bb\u03b7\u03bc\u03ad\u03c1\u03b1 world");
  EXPECT_EQ(lines.back(), "\u041f\u0440\u0438\u0432\u0435\u0442 \u20ac5");

  const auto fonts = testing::run_command(fmt::format("pdffonts '{}'", pdf.string()));
  std::size_t type0 = 0, helvetica = 0;
  std::istringstream in(fonts.output);
  // In the pdffonts table "yes yes yes" stands for embedded, subset and with a Unicode map.
  // Helvetica is expected as a plain Type 1 font, neither embedded nor subset.
  for (std::string line; std::getline(in, line);) {
    if (line.find("CID TrueType") != std::string::npos && line.find(" yes yes yes") != std::string::npos) ++type0;
    if (line.find("Helvetica") == 0 && line.find("Type 1") != std::string::npos && line.find(" no  no") != std::string::npos)
      ++helvetica;
  }
  EXPECT_EQ(type0, 1u) << fonts.output;  // one subset shared by both pages
  EXPECT_EQ(helvetica, 1u) << fonts.output;
}

TEST(TextToPdf, FourScriptsReadBackInFacesFoundThroughFontconfig) {
  TempDir dir;
  text_edit::CidFontSearch search;
  // The search's own list and fontconfig's both name the one fixture folder, so the faces expected
  // at the end are looked for in the same place by either way.
  search.dirs = {testing::fallback_font_dir(dir).string()};
  search.system.fontconfig_dirs = search.dirs;
  ImportControl control;
  control.fallback_fonts = search;
  const std::vector<std::string> source = {
      "Latin  with   spaces",
      "\u041a\u0438\u0440\u0438\u043b\u043b\u0438\u0446\u0430 \u0441\u0442\u0440\u043e\u043a\u0430",
      "\u0395\u03bb\u03bb\u03b7\u03bd\u03b9\u03ba\u03ac \u03b3\u03c1\u03b1\u03bc\u03bc\u03ae",
      "\u65e5\u672c\u8a9e\u306e\u884c\u3067\u3059",
  };
  const Document doc = text_to_pdf(fmt::format("{}", fmt::join(source, "\n")), kCommand, control);
  // The Latin line is checked in the page content, where its runs of spaces stand as written; the
  // loop over pdftotext's lines starts at 1 and leaves it out.
  EXPECT_EQ(text_objects(doc, 0).at(0), source[0]);
  const auto pdf = testing::save_checked(doc, dir, "scripts.pdf");
  const auto lines = testing::pdftotext_lines(pdf);
  ASSERT_EQ(lines.size(), 4u);
  for (std::size_t i = 1; i < 4; ++i) EXPECT_EQ(lines[i], source[i]);

  // Cyrillic and Greek in DejaVu Sans, the Japanese in the CJK face.
  const auto fonts = testing::run_command(fmt::format("pdffonts '{}'", pdf.string()));
  EXPECT_NE(fonts.output.find("DejaVu Sans "), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("Droid Sans Fallback"), std::string::npos) << fonts.output;
}

// The alpha after the missing character shows that the replacement touches that one character and
// the rest of the line still gets the fallback face.
TEST(TextToPdf, ACharacterNoFaceShowsBecomesAQuestionMarkWithAWarning) {
  // The capture has to exist before the conversion, which is when the warning is given.
  testing::WarningCapture warnings;
  TempDir dir;
  const Document doc = text_to_pdf("tea \u8336 \u03b1", kCommand, testing::liberation_fallback());
  EXPECT_TRUE(warnings.contains("U+8336")) << fmt::format("{}", fmt::join(warnings.messages(), "; "));
  const auto lines = testing::pdftotext_lines(testing::save_checked(doc, dir, "cjk.pdf"));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "tea ? \u03b1");
}

TEST(ImageToPdf, PageSizesFollowTheImageTheResolutionAndTheMargin) {
  TempDir dir;
  const std::string png = testing::python_png(640, 480);
  const Document plain = image_to_pdf(as_bytes(png), {});
  EXPECT_EQ(testing::pdfinfo_page_sizes(testing::save_checked(plain, dir, "plain.pdf")),
            std::vector<std::string>{"640 x 480"});
  EXPECT_NE(page_content(plain, 0).find("640 0 0 480 0 0 cm"), std::string::npos) << page_content(plain, 0);

  // The last two options are resolution and margin. 288 px at 144 dpi are 144 points, plus 36 on
  // both sides 216; the height is 72 + 72 = 144. The matrix then scales the image to 144 x 72 and
  // moves it in by the margin.
  const Document scaled = image_to_pdf(as_bytes(testing::python_png(288, 144)), {std::nullopt, std::nullopt, 144, 36});
  EXPECT_EQ(testing::pdfinfo_page_sizes(testing::save_checked(scaled, dir, "scaled.pdf")),
            std::vector<std::string>{"216 x 144"});
  EXPECT_NE(page_content(scaled, 0).find("144 0 0 72 36 36 cm"), std::string::npos) << page_content(scaled, 0);

  // 20,000 x 10,000 px at 72 dpi: scaled to 14,400 x 7,200 pt.
  const Document huge = image_to_pdf(as_bytes(testing::python_png(2000, 1000)), {std::nullopt, std::nullopt, 7.2, 0});
  EXPECT_EQ(testing::pdfinfo_page_sizes(testing::save_checked(huge, dir, "huge.pdf")),
            std::vector<std::string>{"14400 x 7200"});
}

TEST(ImageToPdf, JpegIsEmbeddedUnchangedAndAlphaGetsASoftMask) {
  ASSERT_TRUE(testing::require_program("pdfimages"));
  TempDir dir;
  const std::string jpeg = testing::pdftoppm_jpeg(64, 32);
  const auto jpeg_pdf = testing::save_checked(image_to_pdf(as_bytes(jpeg), {}), dir, "jpeg.pdf");
  const auto list = testing::run_command(fmt::format("pdfimages -list '{}'", jpeg_pdf.string()));
  EXPECT_NE(list.output.find("jpeg"), std::string::npos) << list.output;
  // With -j pdfimages writes a JPEG stream out as it is stored, so comparing the file with the
  // input byte for byte would reveal a re-encoding.
  ASSERT_EQ(testing::run_command(fmt::format("pdfimages -j '{}' '{}'", jpeg_pdf.string(), dir.file("x").string())).exit_code, 0);
  EXPECT_EQ(testing::read_file(dir.file("x-000.jpg")), jpeg);

  const auto alpha_pdf = testing::save_checked(image_to_pdf(as_bytes(testing::python_png(8, 8, true)), {}), dir, "alpha.pdf");
  const auto alpha_list = testing::run_command(fmt::format("pdfimages -list '{}'", alpha_pdf.string()));
  EXPECT_NE(alpha_list.output.find("smask"), std::string::npos) << alpha_list.output;
}

TEST(ImageToPdf, RefusesOtherFormatsAndBadResolutions) {
  const std::string png = testing::python_png(4, 4);
  // The resolution cases use a valid PNG, so the format check cannot be what refuses them. NaN has
  // its own case because it compares false with everything, and a plain test for dpi <= 0 would
  // let it through.
  struct Case {
    std::string name, bytes;
    double dpi;
    std::string message;
  } cases[] = {
      {"one byte", "\xFF", 72, "Unsupported image format. Only JPEG and PNG are supported."},
      {"seven bytes of PNG signature", png.substr(0, 7), 72, "Unsupported image format. Only JPEG and PNG are supported."},
      {"GIF", "GIF89a\x01\x00\x01\x00", 72, "Unsupported image format. Only JPEG and PNG are supported."},
      {"BMP", "BM\x3a\x00\x00\x00\x00\x00", 72, "Unsupported image format. Only JPEG and PNG are supported."},
      {"zero dpi", png, 0, "Invalid image resolution"},
      {"negative dpi", png, -72, "Invalid image resolution"},
      {"NaN dpi", png, std::nan(""), "Invalid image resolution"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of([&] { image_to_pdf(as_bytes(c.bytes), {std::nullopt, std::nullopt, c.dpi, 0}); }), c.message);
  }
}

TEST(ImagesToPdf, OnePagePerImageInOrderAndTheFirstErrorEndsIt) {
  const std::string a = testing::python_png(10, 20), b = testing::pdftoppm_jpeg(30, 40), gif = "GIF89a....";
  // The JPEG sits between two copies of the PNG, so a width of 30 on page index 1 shows that the
  // input order is kept.
  const Document doc = images_to_pdf({Bytes(a.begin(), a.end()), Bytes(b.begin(), b.end()), Bytes(a.begin(), a.end())}, {});
  ASSERT_EQ(doc.page_count(), 3u);
  EXPECT_EQ(doc.page_info(1).width, 30);
  // The good first image does not save the call: the error comes out and no shorter document is
  // returned.
  EXPECT_EQ(message_of([&] { images_to_pdf({Bytes(a.begin(), a.end()), Bytes(gif.begin(), gif.end())}, {}); }),
            "Unsupported image format. Only JPEG and PNG are supported.");
  EXPECT_EQ(message_of([] { images_to_pdf({}, {}); }), "No images provided");
}

// Reuses a single buffer the way a caller reading many images one after another would, with a
// refused image in between.
TEST(ImagePagesBuilder, EachPageKeepsItsOwnCopyAndAFailedImageAddsNothing) {
  ASSERT_TRUE(testing::require_program("pdfimages"));
  TempDir dir;
  const std::string a = testing::python_png(10, 20), b = testing::pdftoppm_jpeg(30, 40);
  ImagePagesBuilder builder({});
  // One buffer for every image, overwritten and then freed once each is a page.
  Bytes buffer(a.begin(), a.end());
  builder.add_image(buffer);
  // The first page must already be independent of the buffer here, since its bytes are replaced
  // before the document is finished.
  buffer.assign(b.begin(), b.end());
  EXPECT_EQ(message_of([&] { builder.add_image(as_bytes("GIF89a....")); }),
            "Unsupported image format. Only JPEG and PNG are supported.");
  builder.add_image(buffer);
  // Zeroing spoils the bytes for a page that still refers to them, and the swap with an empty
  // temporary gives the storage back, which clear() would not have to do.
  std::fill(buffer.begin(), buffer.end(), 0);
  Bytes().swap(buffer);

  // finish() is called on an rvalue, so the builder is given up at this point and takes no more
  // images.
  const auto path = testing::save_checked(std::move(builder).finish(), dir, "built.pdf");
  EXPECT_EQ(testing::pdfinfo_page_sizes(path), (std::vector<std::string>{"10 x 20", "30 x 40"}));
  ASSERT_EQ(testing::run_command(fmt::format("pdfimages -j '{}' '{}'", path.string(), dir.file("x").string())).exit_code, 0);
  // pdfimages numbers its files from 000, so 001 is the second page's image. It equals the JPEG
  // although the buffer it came from is gone.
  EXPECT_EQ(testing::read_file(dir.file("x-001.jpg")), b);

  EXPECT_EQ(message_of([] { ImagePagesBuilder({}).finish(); }), "No images provided");
}

TEST(ImagePagesBuilder, CancelIsAskedBeforeEachPageAndEachPageIsTold) {
  const std::string a = testing::python_png(4, 4);
  std::vector<std::size_t> done;
  ImportControl control;
  control.page_done = [&](std::size_t n) { done.push_back(n); };
  control.cancelled = [&] { return done.size() == 2; };
  ImagePagesBuilder builder({}, control);
  builder.add_image(as_bytes(a));
  builder.add_image(as_bytes(a));
  // The third image is refused before it becomes a page, so page_done is not called for it and the
  // list stays at 1, 2.
  EXPECT_EQ(message_of([&] { builder.add_image(as_bytes(a)); }), "Conversion cancelled");
  EXPECT_EQ(done, (std::vector<std::size_t>{1, 2}));
  // Cancelling leaves the builder usable: the two pages added before it can still be finished into
  // a document.
  EXPECT_EQ(std::move(builder).finish().page_count(), 2u);
}

}  // namespace
}  // namespace quira::convert
