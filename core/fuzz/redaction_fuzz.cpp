// The redaction engine on arbitrary content: the lexer read to the end,
// then Redactor::run over the same bytes with a fixed resource set (a
// simple font, Identity-H and Identity-V composite fonts, a Type 3 font,
// an image, a form and a named property list) and two areas, once in full
// and once for images only. Nothing may crash or hang, and the counters
// must agree with what the output says.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "markup/redaction_lexer.h"
#include "markup/redaction_records.h"
#include "pdf/document.h"

namespace {

using namespace quira;

PdfObject name(const char* n) { return PdfObject::name(n); }
PdfObject integer(std::int64_t v) { return PdfObject::integer(v); }

// Both encodings get the same descendant. W sets CID 1 to 500 and CID 2 to 700; W2 covers CIDs 1
// to 2 with a vertical advance of -900 and the origin offset (250, 800), which matters only in
// vertical writing. Without DW or DW2, other CIDs fall back to the defaults.
PdfObject type0(const char* encoding) {
  Dictionary descendant{{"Type", name("Font")},
                        {"Subtype", name("CIDFontType2")},
                        {"BaseFont", name("F")},
                        {"W", PdfObject::array({integer(1), PdfObject::array({integer(500), integer(700)})})},
                        {"W2", PdfObject::array({integer(1), integer(2), integer(-900), integer(250), integer(800)})}};
  return PdfObject::dict(Dictionary{{"Type", name("Font")},
                                    {"Subtype", name("Type0")},
                                    {"BaseFont", name("F")},
                                    {"Encoding", name(encoding)},
                                    {"DescendantFonts", PdfObject::array({PdfObject::dict(std::move(descendant))})}});
}

// Owns the document together with the resources that refer to it: Im1 and Fm1 are references to
// objects in doc, so both members must be kept together. doc is initialised before the constructor
// body adds those objects.
struct Fixture {
  Document doc = Document::create();
  PdfObject resources;

  Fixture() {
    // A width of 60 through the 0.01 matrix is 0.6 text units, so a glyph at size 10 advances by
    // 6. The negative fourth entry flips glyph space vertically. Widths has 256 entries to match
    // codes 0 to 255, and CharProcs is empty, so no code has a drawing procedure.
    Dictionary type3{{"Type", name("Font")},
                     {"Subtype", name("Type3")},
                     {"FontMatrix", PdfObject::array({PdfObject::real(0.01), integer(0), integer(0), PdfObject::real(-0.01),
                                                      integer(0), integer(0)})},
                     {"FirstChar", integer(0)},
                     {"LastChar", integer(255)},
                     {"Widths", PdfObject::array(PdfObject::Array(256, integer(60)))},
                     {"CharProcs", PdfObject::dict(Dictionary{})}};
    // Two by two pixels at 8 bits of one grey component need exactly the four bytes given.
    const ObjectId image = doc.add_object(PdfObject::stream(
        Dictionary{{"Type", name("XObject")}, {"Subtype", name("Image")}, {"Width", integer(2)}, {"Height", integer(2)},
                   {"ColorSpace", name("DeviceGray")}, {"BitsPerComponent", integer(8)}},
        Bytes{0, 80, 160, 255}));
    // Holds both a path and text, near the origin and so within the first area when drawn
    // unscaled. The form has no Resources of its own, so F1 can only come from the resources
    // around it.
    const std::string form_content = "0 0 m 10 10 l S BT /F1 5 Tf (x) Tj ET";
    const ObjectId form = doc.add_object(PdfObject::stream(
        Dictionary{{"Type", name("XObject")}, {"Subtype", name("Form")},
                   {"BBox", PdfObject::array({integer(0), integer(0), integer(100), integer(100)})}},
        Bytes(form_content.begin(), form_content.end())));
    const PdfObject helvetica =
        PdfObject::dict(Dictionary{{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}});
    resources = PdfObject::dict(Dictionary{
        {"Font", PdfObject::dict(Dictionary{{"F1", helvetica},
                                            {"F2", type0("Identity-H")},
                                            {"F3", type0("Identity-V")},
                                            {"F4", PdfObject::dict(std::move(type3))}})},
        {"XObject", PdfObject::dict(Dictionary{{"Im1", PdfObject::reference(image)}, {"Fm1", PdfObject::reference(form)}})},
        {"Properties", PdfObject::dict(Dictionary{
                           {"MC0", PdfObject::dict(Dictionary{{"MCID", integer(0)}, {"ActualText", PdfObject::string("x")}})}})}});
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Fixture fixture;
  const ByteView content(data, size);

  // Whitespace goes first, so trailing blanks or comments end the loop instead of reaching
  // read_lexeme with nothing left.
  redaction::Lexer lexer(content);
  while (true) {
    lexer.skip_whitespace_and_comments();
    if (lexer.at_end()) break;
    const std::size_t before = lexer.pos();
    redaction::Lexeme lexeme = lexer.read_lexeme();
    // The offsets index content: equal ones mean empty image data, and an end equal to size is
    // still valid.
    if (auto* image = std::get_if<redaction::InlineImage>(&lexeme))
      if (image->data_begin > image->data_end || image->data_end > size) std::abort();
    if (lexer.pos() > size) std::abort();
    // A lexeme that consumed nothing would repeat forever; stepping one byte on guarantees that
    // the loop ends.
    if (lexer.pos() == before) lexer.set_pos(before + 1);
  }

  // Areas and redactor are built anew for each pass, since the areas are moved away and the counts
  // must start afresh.
  for (bool images_only : {false, true}) {
    std::vector<redaction::Area> areas(2);
    areas[0].rect = {0, 0, 50, 50};
    areas[1].rect = {40, 600, 300, 800};
    redaction::Redactor redactor(fixture.doc, std::move(areas), images_only);
    redaction::ResCtx res;
    res.resources = fixture.resources;
    const redaction::RunOutput out = redactor.run(content, Matrix::identity(), res, 0);
    const auto& c = redactor.counts;
    if (images_only && (c.glyphs_removed != 0 || c.paths_modified != 0)) std::abort();
    // This holds in one direction only: a removed glyph or modified path requires changed, but
    // changed may be set while both counts are zero.
    if ((c.glyphs_removed != 0 || c.paths_modified != 0) && !out.changed) std::abort();
  }
  return 0;
}
