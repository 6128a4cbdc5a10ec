// Redaction end to end: a document with a marker under an area in every
// kind of content (fonts of each kind, invisible text, paths, JPEG, masked,
// stencil and inline images, resources shared by two pages, an image drawn
// twice, deep forms, an undecodable image, a widget with a parent field,
// indirect Annots, a signature) is marked, applied and saved. Outside
// programs then find no marker, the files are valid, and renders match the
// original outside the areas.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>

#include "markup/image_blank.h"
#include "markup/redaction_apply.h"
#include "markup/redaction_marks.h"
#include "pdf/writer.h"
#include "redaction_fixtures.h"
#include "redaction_oracles.h"
#include "render/page_render.h"
#include "support/test_support.h"

namespace quira::redaction {
namespace {

using quira::testing::read_file;
using quira::testing::require_program;
using quira::testing::RgbImage;
using quira::testing::run_command;
using quira::testing::TempDir;
using quira::testing::write_file;
using testing::expect_qpdf_ok;
using testing::ink_inside;
using testing::integer;
using testing::name;
using testing::pixels_differing_outside;
using testing::ref;
using testing::Renderer;

// PDF y runs up and image rows run down, so the page height is needed to turn one into the other.
// At 36 dpi a pixel is 2 units wide. render() passes 36 to mutool as text, so a change of kDpi has
// to be made there too.
constexpr double kPageHeight = 792;
constexpr double kDpi = 36;

// Pixels of an image whose left half is `left` and right half `right`.
Bytes halves(std::uint32_t w, std::uint32_t h, std::array<std::uint8_t, 3> left,
             std::array<std::uint8_t, 3> right) {
  Bytes out;
  for (std::uint32_t row = 0; row < h; ++row)
    for (std::uint32_t col = 0; col < w; ++col) {
      const auto& c = col < w / 2 ? left : right;
      out.insert(out.end(), c.begin(), c.end());
    }
  return out;
}

// Red marks pixels that must vanish: the image test counts what is left of it. Blue and green are
// for pixels that may stay.
constexpr std::array<std::uint8_t, 3> kRed{255, 0, 0}, kBlue{0, 0, 255}, kGreen{0, 255, 0};

// Sets no Filter, so the data given with it is taken as raw samples: w * h * 3 bytes for
// DeviceRGB, w * h for DeviceGray. Images with coded data add the Filter themselves.
Dictionary image_dict(std::uint32_t w, std::uint32_t h, std::string colour_space = "DeviceRGB") {
  return Dictionary{
      {"Type", name("XObject")}, {"Subtype", name("Image")},         {"Width", integer(w)},
      {"Height", integer(h)},    {"ColorSpace", name(colour_space)}, {"BitsPerComponent", integer(8)}};
}

ObjectId add_stream(Document& doc, std::string_view text, Dictionary dict = {}) {
  return doc.add_object(PdfObject::stream(std::move(dict), Bytes(text.begin(), text.end())));
}

// Builds the document page by page. areas, unread and jpeg run in parallel and are indexed by page
// number; page() extends all three together, and the callers then add to the last entry through
// back(), which has to happen before the next page is added.
struct Fixture {
  Document doc = Document::create();
  std::vector<std::vector<Rect>> areas;  // per page
  // Per page: what readers draw differently from the original whatever the
  // redaction (an undecodable image, which the redaction drops).
  std::vector<std::vector<Rect>> unread;
  // Per page: JPEG images, which come back re-encoded.
  std::vector<std::vector<Rect>> jpeg;
  PdfObject fonts;

  ObjectId page(PdfObject resources, std::string_view content, std::vector<Rect> rects) {
    const ObjectId p = doc.add_page(612, kPageHeight);
    Dictionary& d = doc.get_object_mut(p)->as_dict();
    d.set("Resources", std::move(resources));
    d.set("Contents", ref(add_stream(doc, content)));
    areas.push_back(std::move(rects));
    unread.emplace_back();
    jpeg.emplace_back();
    return p;
  }

  PdfObject resources(Dictionary xobjects = {}) {
    Dictionary r = fonts.as_dict();
    if (!xobjects.empty()) r.set("XObject", PdfObject::dict(std::move(xobjects)));
    return PdfObject::dict(std::move(r));
  }

  // Text of every kind, a path and images of every kind.
  void text_and_images() {
    const ObjectId dct = doc.add_object(PdfObject::stream(
        [&] {
          Dictionary d = image_dict(40, 40);
          d.set("Filter", name("DCTDecode"));
          return d;
        }(),
        *encode_jpeg(halves(40, 40, kRed, kBlue), 40, 40, false)));
    const ObjectId mask = doc.add_object(PdfObject::stream(image_dict(4, 4, "DeviceGray"), Bytes(16, 128)));
    Dictionary masked = image_dict(4, 4);
    masked.set("SMask", ref(mask));
    const ObjectId smasked = doc.add_object(PdfObject::stream(std::move(masked), halves(4, 4, kRed, kRed)));
    // In a stencil mask a 0 bit paints by default, so eight zero bytes fill the whole square with
    // the current colour, the red set by rg before it is drawn.
    const ObjectId stencil =
        doc.add_object(PdfObject::stream(Dictionary{{"Type", name("XObject")},
                                                    {"Subtype", name("Image")},
                                                    {"Width", integer(8)},
                                                    {"Height", integer(8)},
                                                    {"ImageMask", PdfObject::boolean(true)},
                                                    {"BitsPerComponent", integer(1)}},
                                         Bytes(8, 0)));
    // Drawn twice, with an area over the left half of the first drawing. The second must look as
    // before, so the image can't be blanked in place for both. It is green where the others are
    // red, because that half rightly survives and would fail the search for red pixels.
    const ObjectId twice = doc.add_object(PdfObject::stream(image_dict(4, 4), halves(4, 4, kGreen, kBlue)));
    std::string inline_data;
    for (std::uint8_t v : halves(2, 2, kRed, kBlue)) inline_data.push_back(static_cast<char>(v));
    // KEEPA starts 200 units right of SECRETA, outside the area, in the same text object. The F5
    // and F4 strings are two-byte codes spelling markers; the F4 one runs down the page, seven
    // steps of 12 from y 700 to 616, which is why its area is tall.
    const std::string content =
        "BT /F1 12 Tf 72 700 Td (SECRETA) Tj 200 0 Td (KEEPA) Tj ET\n"
        "BT 3 Tr /F1 12 Tf 72 650 Td (SECRETB) Tj ET\n"
        "BT /F2 12 Tf 72 600 Td (secretc) Tj ET\n"
        "BT /F5 12 Tf 72 550 Td <0053004500430052004500540048> Tj ET\n"
        "BT /F4 12 Tf 560 700 Td <0053004500430052004500540056> Tj ET\n"
        "0 0 1 rg 72 400 200 20 re f\n"
        "q 80 0 0 80 200 450 cm /Dct Do Q\n"
        "q 60 0 0 60 300 450 cm /Sm Do Q\n"
        "q 1 0 0 rg 40 0 0 40 400 450 cm /St Do Q\n"
        "q 40 0 0 40 460 450 cm BI /W 2 /H 2 /CS /RGB /BPC 8 ID " +
        inline_data +
        " EI Q\n"
        "q 80 0 0 80 72 200 cm /Tw Do Q q 80 0 0 80 300 200 cm /Tw Do Q\n";
    // The areas follow the order of the drawings in the content. The one at 150 to 200 cuts the
    // middle out of the blue bar, which runs from 72 to 272.
    page(resources(
             Dictionary{{"Dct", ref(dct)}, {"Sm", ref(smasked)}, {"St", ref(stencil)}, {"Tw", ref(twice)}}),
         content,
         {{70, 695, 140, 715},
          {70, 645, 140, 665},
          {70, 595, 140, 620},
          {70, 545, 160, 565},
          {548, 600, 576, 716},
          {150, 390, 200, 430},
          {195, 445, 240, 535},
          {295, 445, 365, 515},
          {395, 445, 420, 495},
          {455, 445, 480, 495},
          {67, 195, 112, 285}});
    jpeg.back().push_back({200, 450, 280, 530});
  }

  // Two pages drawing through one resources object.
  void shared_resources() {
    const ObjectId image = doc.add_object(PdfObject::stream(image_dict(4, 4), halves(4, 4, kRed, kBlue)));
    Dictionary r = fonts.as_dict();
    r.set("XObject", PdfObject::dict(Dictionary{{"Im1", ref(image)}}));
    // The resources are one indirect object that both pages refer to, so a change made in it for
    // one page would reach the other.
    const ObjectId res = doc.add_object(PdfObject::dict(std::move(r)));
    const std::string content = "BT /F1 12 Tf 72 700 Td (SECRETD) Tj ET q 80 0 0 80 72 500 cm /Im1 Do Q";
    for (int i = 0; i < 2; ++i) page(ref(res), content, {{70, 695, 140, 715}, {67, 495, 112, 585}});
  }

  // Forms twelve and thirteen deep, the innermost showing a marker.
  void deep_forms() {
    Dictionary x;
    // Twelve deep is still entered, so its text is cut there; the thirteenth form is not, so its
    // drawing has to go. The marker must vanish both ways. The two texts stand at different
    // heights so that they have areas of their own.
    for (int depth : {12, 13}) {
      const std::string y = depth == 12 ? "700" : "600";
      ObjectId inner = add_stream(doc, "BT /F1 12 Tf 72 " + y + " Td (SECRETF) Tj ET", form_dict({}));
      for (int level = 1; level < depth; ++level)
        inner = add_stream(doc, "/Fm Do", form_dict(Dictionary{{"Fm", ref(inner)}}));
      x.set("Fm" + std::to_string(depth), ref(inner));
    }
    page(resources(std::move(x)), "/Fm12 Do /Fm13 Do", {{70, 695, 160, 715}, {70, 595, 160, 615}});
  }

  // The box is the size of the page and there is no Matrix, so coordinates in a form at any depth
  // here are page coordinates.
  Dictionary form_dict(Dictionary xobjects) {
    return Dictionary{{"Type", name("XObject")},
                      {"Subtype", name("Form")},
                      {"BBox", PdfObject::array({integer(0), integer(0), integer(612), integer(792)})},
                      {"Resources", resources(std::move(xobjects))}};
  }

  // An undecodable image, a widget with a parent field, indirect Annots
  // and a signature.
  void fields_and_signature() {
    Dictionary broken = image_dict(4, 4);
    broken.set("Filter", name("FlateDecode"));
    // The marker itself is the stream data. It is no zlib stream, so the bytes sit readable in the
    // file and dropping the drawing alone would leave them there.
    const ObjectId bad =
        doc.add_object(PdfObject::stream(std::move(broken), Bytes{'S', 'E', 'C', 'R', 'E', 'T', 'I'}));
    const ObjectId p = page(resources(Dictionary{{"Bad", ref(bad)}}), "q 100 0 0 100 72 600 cm /Bad Do Q",
                            {{67, 595, 122, 705}, {290, 590, 410, 640}});
    // The area covers half of this image, but the redaction drops the drawing whole, so the
    // comparison has to leave out all of it.
    unread.back().push_back({72, 600, 172, 700});
    const ObjectId look =
        add_stream(doc, "BT /F1 12 Tf 2 5 Td (SECRETW) Tj ET",
                   Dictionary{{"Type", name("XObject")},
                              {"Subtype", name("Form")},
                              {"BBox", PdfObject::array({integer(0), integer(0), integer(100), integer(30)})},
                              {"Resources", fonts}});
    const ObjectId field = doc.add_object(PdfObject::dict(Dictionary{
        {"FT", name("Tx")}, {"T", PdfObject::string("name")}, {"V", PdfObject::string("SECRETW")}}));
    const ObjectId widget = doc.add_object(PdfObject::dict(
        Dictionary{{"Type", name("Annot")},
                   {"Subtype", name("Widget")},
                   {"Parent", ref(field)},
                   {"Rect", PdfObject::array({integer(300), integer(600), integer(400), integer(630)})},
                   {"P", ref(p)},
                   {"AP", PdfObject::dict(Dictionary{{"N", ref(look)}})}}));
    doc.get_object_mut(field)->as_dict().set("Kids", PdfObject::array({ref(widget)}));
    doc.get_object_mut(p)->as_dict().set("Annots", ref(doc.add_object(PdfObject::array({ref(widget)}))));

    // Contents is a tiny DER value padded with zeros to 64 bytes and ByteRange is all zeros, so it
    // signs nothing; it is there to be found and removed, with a marker in Name.
    const ObjectId sig = doc.add_object(PdfObject::dict(
        Dictionary{{"Type", name("Sig")},
                   {"Filter", name("Adobe.PPKLite")},
                   {"SubFilter", name("adbe.pkcs7.detached")},
                   {"Name", PdfObject::string("SECRETS")},
                   {"Contents", PdfObject::string("\x30\x03\x02\x01\x01" + std::string(59, '\0'))},
                   {"ByteRange", PdfObject::array({integer(0), integer(0), integer(0), integer(0)})}}));
    const ObjectId sig_field = doc.add_object(PdfObject::dict(
        Dictionary{{"FT", name("Sig")}, {"T", PdfObject::string("Signature1")}, {"V", ref(sig)}}));
    // SigFlags 3 says that signatures exist and that the file should be saved by appending; the
    // redacted save is expected to be a full rewrite all the same.
    doc.get_object_mut(doc.root())
        ->as_dict()
        .set("AcroForm",
             PdfObject::dict(Dictionary{{"Fields", PdfObject::array({ref(field), ref(sig_field)})},
                                        {"SigFlags", integer(3)}}));
  }

  Fixture() {
    fonts = PdfObject::dict(Dictionary{{"Font", *testing::font_resources(doc).get("Font")}});
    text_and_images();
    shared_resources();
    deep_forms();
    fields_and_signature();
  }
};

// The parameter is unsigned because std::toupper is undefined for negative values, which bytes
// from 0x80 up would give as signed char.
std::string upper(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
  return text;
}

// Markers in any of the forms the fixture writes them.
bool has_marker(std::string_view bytes) {
  const std::string text = upper(std::string(bytes));
  // The two-byte form begins with a zero byte, so the length 12 is given; without it the string
  // would end before the first letter.
  static const std::string wide("\0S\0E\0C\0R\0E\0T", 12);
  return text.find("SECRET") != std::string::npos || text.find("0053004500430052") != std::string::npos ||
         std::string(bytes).find(wide) != std::string::npos;
}

// Peak signal-to-noise ratio over the pixels of `box` outside every area.
double psnr_outside(const RgbImage& a, const RgbImage& b, const Rect& box, const std::vector<Rect>& areas) {
  const double s = kDpi / 72;
  double error = 0;
  std::size_t n = 0;
  for (long y = static_cast<long>((kPageHeight - box[3]) * s);
       y < static_cast<long>((kPageHeight - box[1]) * s); ++y)
    for (long x = static_cast<long>(box[0] * s); x < static_cast<long>(box[2] * s); ++x) {
      const double px = (x + 0.5) / s, py = kPageHeight - (y + 0.5) / s;
      // The areas are widened by two pixels, 2 / 0.5 = 4 units, since pixels on an edge are partly
      // covered and may differ.
      const bool under = std::any_of(areas.begin(), areas.end(), [&](const Rect& r) {
        return px >= r[0] - 2 / s && px <= r[2] + 2 / s && py >= r[1] - 2 / s && py <= r[3] + 2 / s;
      });
      if (under) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + static_cast<std::size_t>(x)) * 3;
      for (int k = 0; k < 3; ++k) error += std::pow(double(a.rgb[i + k]) - b.rgb[i + k], 2);
      n += 3;
    }
  // Equal images would divide by zero, so 99 stands for no difference, and also for a box with no
  // pixel outside the areas.
  if (n == 0 || error == 0) return 99;
  return 10 * std::log10(255.0 * 255.0 / (error / static_cast<double>(n)));
}

// Pages count from 1 here, as pdftoppm and mutool take them; render_page counts from 0.
RgbImage render(const std::filesystem::path& pdf, Renderer renderer, int page) {
  if (renderer == Renderer::Pdftoppm) return quira::testing::pdftoppm_page(pdf, kDpi, page);
  if (renderer == Renderer::Ours) {
    const std::string bytes = read_file(pdf);
    RenderOptions options;
    options.dpi = kDpi;
    return quira::testing::rgb_of(
        renderer::render_page(Document::from_bytes(as_bytes(bytes)), page - 1, options));
  }
  const std::filesystem::path out = pdf.parent_path() / "mutool.ppm";
  const auto r = run_command("mutool draw -q -r 36 -o '" + out.string() + "' '" + pdf.string() + "' " +
                             std::to_string(page));
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return quira::testing::read_ppm(read_file(out));
}

class RedactionEndToEnd : public ::testing::Test {
 protected:
  // Runs once for all tests of the suite, which then just read its results: build and save the
  // original, open it again, mark, apply, save. The tests add files to the directory, but leave
  // the document and the result alone.
  static void SetUpTestSuite() {
    for (const char* program : {"qpdf", "pdftotext", "pdftoppm", "pdfimages", "pdfsig", "mutool", "gs"})
      require_program(program);
    fixture_ = new Fixture;
    dir_ = new TempDir;
    const std::string original(as_chars(fixture_->doc.to_bytes()));
    write_file(dir_->file("original.pdf"), original);
    // As opened by a user: the signed file's record lets saves append.
    fixture_->doc = Document::from_bytes(as_bytes(original));
    Document& doc = fixture_->doc;
    opened_with_record_ = doc.source != nullptr;
    for (std::size_t page = 0; page < fixture_->areas.size(); ++page)
      for (const Rect& r : fixture_->areas[page]) add_redaction_annotation(doc, page, testing::area(r));
    result_ = apply_all_redactions(doc);
    const SaveResult saved = doc.write_bytes();
    // Appending would leave the old objects in the file, markers included, so the mode of the save
    // is kept for a test.
    full_rewrite_ = saved.mode == SaveMode::FullRewrite;
    write_file(dir_->file("redacted.pdf"), std::string(as_chars(saved.bytes)));
  }
  static void TearDownTestSuite() {
    delete dir_;
    delete fixture_;
  }
  static std::filesystem::path redacted() { return dir_->file("redacted.pdf"); }

  static Fixture* fixture_;
  static TempDir* dir_;
  static RedactionResult result_;
  static bool full_rewrite_;
  static bool opened_with_record_;
};

Fixture* RedactionEndToEnd::fixture_ = nullptr;
TempDir* RedactionEndToEnd::dir_ = nullptr;
RedactionResult RedactionEndToEnd::result_;
bool RedactionEndToEnd::full_rewrite_ = false;
bool RedactionEndToEnd::opened_with_record_ = false;

TEST_F(RedactionEndToEnd, CountsAndAFullRewrite) {
  // 11 areas on the first page, 2 on each of the two sharing pages, 2 for the deep forms and 2 on
  // the last page make 19.
  EXPECT_EQ(result_.redactions_applied, 19u);
  EXPECT_GE(result_.glyphs_removed, 40u);
  EXPECT_EQ(result_.annotations_removed, 1u);
  EXPECT_TRUE(opened_with_record_);
  EXPECT_TRUE(full_rewrite_);
  EXPECT_EQ(pending_redaction_total(fixture_->doc), 0u);
}

TEST_F(RedactionEndToEnd, NoMarkerIsLeftForAnyReader) {
  const auto text = run_command("pdftotext '" + redacted().string() + "' -");
  EXPECT_EQ(text.exit_code, 0);
  EXPECT_FALSE(has_marker(text.output)) << text.output;
  // Text outside the areas must survive; this also keeps an empty output from passing.
  EXPECT_NE(text.output.find("KEEPA"), std::string::npos);
  const auto trace = run_command("mutool trace '" + redacted().string() + "'");
  EXPECT_EQ(trace.exit_code, 0);
  std::string traced;
  // The searched attribute start is 9 characters long, so at + 9 is the first byte of its value.
  // Joining one byte per glyph gives a text in which markers can be searched for, as they would be
  // split up in the trace.
  for (std::size_t at = 0; (at = trace.output.find("unicode=\"", at)) != std::string::npos; at += 9)
    traced.push_back(trace.output[at + 9]);
  EXPECT_FALSE(has_marker(traced)) << traced;

  // Every object of the saved bytes, orphans included, and every stream
  // inflated.
  const std::string bytes = read_file(redacted());
  EXPECT_FALSE(has_marker(bytes));
  const Document saved = Document::from_bytes(as_bytes(bytes));
  for (const auto& [id, object] : saved.objects()) {
    Bytes written;
    // A stream is written here as its dictionary only; its data is checked decoded below, where
    // compression can't hide a marker.
    Writer::write_object(object.stream_if() ? PdfObject::dict(object.stream_if()->dict) : object, written);
    EXPECT_FALSE(has_marker(as_chars(written))) << id.id << " " << std::string(as_chars(written));
    if (object.stream_if()) {
      EXPECT_FALSE(has_marker(as_chars(saved.decompress_stream(object))))
          << id.id << " " << std::string(as_chars(saved.decompress_stream(object)));
    }
  }
  const auto json = run_command("qpdf --json '" + redacted().string() + "'");
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_EQ(json.output.find("/Redact"), std::string::npos);
  EXPECT_EQ(json.output.find("/Widget"), std::string::npos);
  EXPECT_FALSE(has_marker(json.output));
}

TEST_F(RedactionEndToEnd, NoMarkerPixelIsLeftInAnyImage) {
  const std::filesystem::path prefix = dir_->file("img");
  const auto r = run_command("pdfimages '" + redacted().string() + "' '" + prefix.string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::size_t images = 0, red = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir_->path())) {
    // The directory also receives pages drawn by mutool as .ppm, so the name has to start with the
    // prefix too.
    if (entry.path().extension() != ".ppm" || !entry.path().filename().string().starts_with("img")) continue;
    const RgbImage image = quira::testing::read_ppm(read_file(entry.path()));
    ++images;
    // The limits leave room for JPEG, which does not give back exact values: 255, 0, 0 may return
    // a little darker or with some green and blue.
    for (std::size_t i = 0; i + 2 < image.rgb.size(); i += 3)
      if (image.rgb[i] > 160 && image.rgb[i + 1] < 90 && image.rgb[i + 2] < 90) ++red;
  }
  EXPECT_GE(images, 4u);
  EXPECT_EQ(red, 0u);
}

TEST_F(RedactionEndToEnd, OutputsAreValidAndUnsigned) {
  expect_qpdf_ok(redacted());
  // The nullpage device draws nothing, but the pages are still interpreted, and the first error
  // ends the run with a failing exit code.
  const auto gs =
      run_command("gs -q -dNOPAUSE -dBATCH -dPDFSTOPONERROR -sDEVICE=nullpage '" + redacted().string() + "'");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
  const auto sig = run_command("pdfsig '" + redacted().string() + "'");
  EXPECT_NE(sig.output.find("does not contain any signatures"), std::string::npos) << sig.output;
}

TEST_F(RedactionEndToEnd, RendersMatchTheOriginalOutsideTheAreas) {
  const std::filesystem::path original = dir_->file("original.pdf");
  for (Renderer renderer : {Renderer::Ours, Renderer::Pdftoppm, Renderer::MutoolDraw})
    for (std::size_t page = 0; page < fixture_->areas.size(); ++page) {
      const RgbImage before = render(original, renderer, static_cast<int>(page) + 1);
      const RgbImage after = render(redacted(), renderer, static_cast<int>(page) + 1);
      std::vector<Rect> excluded = fixture_->areas[page];
      excluded.insert(excluded.end(), fixture_->unread[page].begin(), fixture_->unread[page].end());
      // The JPEG boxes are left out of the strict comparison and have to pass the looser one
      // below: 30 dB is a mean square error of about 65.
      excluded.insert(excluded.end(), fixture_->jpeg[page].begin(), fixture_->jpeg[page].end());
      // JPEG re-encoding moves samples a little; re-encoded images are
      // resampled a little differently by some readers; nothing else changes.
      for (const Rect& box : fixture_->jpeg[page])
        EXPECT_GT(psnr_outside(before, after, box, fixture_->areas[page]), 30) << static_cast<int>(renderer);
      EXPECT_EQ(pixels_differing_outside(before, after, excluded, kPageHeight, kDpi, 2, 40), 0u)
          << "renderer " << static_cast<int>(renderer) << " page " << page + 1;
    }
}

}  // namespace
}  // namespace quira::redaction
