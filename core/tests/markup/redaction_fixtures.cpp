/*
 * Builds small PDF font dictionaries and runs the redaction engine once over a piece of content,
 * so that tests can work out by hand where glyphs land. The font builders return plain values, and
 * font_resources gathers them under the names F1 to F5 that test content selects. Whatever redact
 * collects from a run is handed back as data; the document is const there, so the mutations are
 * returned unapplied.
 */
#include "redaction_fixtures.h"

namespace quira::redaction::testing {

namespace {

PdfObject num(double v) { return PdfObject::real(v); }
PdfObject arr(std::initializer_list<PdfObject> items) { return PdfObject::array(PdfObject::Array(items)); }
PdfObject dict(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) {
  return PdfObject::dict(Dictionary(pairs));
}

// The Widths array must cover FirstChar to LastChar, and 'a' to 'z' makes the 26 entries. A width
// of 50 times the 0.01 in FontMatrix is 0.5, so a glyph at font size 10 advances by 5. A negative
// d mirrors the glyph box vertically: its range of -22 to 85 becomes 0.22 down to -0.85.
PdfObject type3_font(Document& doc, double d) {
  // A stream has to be an indirect object in PDF, which is why this builder needs the document.
  // The glyph procedure states the same width as Widths and paints nothing.
  const ObjectId glyph = doc.add_object(PdfObject::stream(Dictionary{}, Bytes{'5', '0', ' ', '0', ' ', 'd', '0'}));
  PdfObject::Array widths(26, PdfObject::integer(50));
  return dict({{"Type", name("Font")},
               {"Subtype", name("Type3")},
               {"FontBBox", arr({num(0), num(-22), num(50), num(85)})},
               {"FontMatrix", arr({num(0.01), num(0), num(0), num(d), num(0), num(0)})},
               {"FirstChar", PdfObject::integer('a')},
               {"LastChar", PdfObject::integer('z')},
               {"Widths", PdfObject::array(std::move(widths))},
               {"CharProcs", dict({{"g", PdfObject::reference(glyph)}})},
               {"Encoding", dict({{"Differences", arr({PdfObject::integer('a'), name("g")})}})},
               {"Resources", dict({})}});
}

// There is no W array, so DW gives every CID a width of 1000, which is 10 units at font size 10.
// The encoding name alone sets the writing direction.
PdfObject type0_font(std::string encoding) {
  const PdfObject descendant = dict({{"Type", name("Font")},
                                     {"Subtype", name("CIDFontType0")},
                                     {"BaseFont", name("Test")},
                                     {"CIDSystemInfo", dict({{"Registry", PdfObject::string("Adobe")},
                                                             {"Ordering", PdfObject::string("Identity")},
                                                             {"Supplement", PdfObject::integer(0)}})},
                                     {"DW", PdfObject::integer(1000)}});
  return dict({{"Type", name("Font")},
               {"Subtype", name("Type0")},
               {"BaseFont", name("Test")},
               {"Encoding", name(std::move(encoding))},
               {"DescendantFonts", arr({descendant})}});
}

}  // namespace

// Each call adds two glyph streams to the document, one per Type 3 font, so object numbers move on
// even if the result is never attached to a page.
PdfObject font_resources(Document& doc) {
  const PdfObject helvetica = dict({{"Type", name("Font")}, {"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}});
  return dict({{"Font", dict({{"F1", helvetica},
                              {"F2", type3_font(doc, 0.01)},
                              {"F3", type3_font(doc, -0.01)},
                              {"F4", type0_font("Identity-V")},
                              {"F5", type0_font("Identity-H")}})}});
}

Area area(const Rect& rect, const Rgb& fill, bool sample_background) {
  Area a;
  a.rect = rect;
  a.fill = fill;
  a.sample_background = sample_background;
  return a;
}

Redacted redact(const Document& doc, std::string_view content, const std::vector<Rect>& rects,
                const PdfObject* resources, bool images_only) {
  std::vector<Area> areas;
  for (const Rect& r : rects) areas.push_back(area(r));
  // The identity matrix passed to the run below means the rectangles are in the content's own
  // coordinates.
  Redactor redactor(doc, std::move(areas), images_only);
  ResCtx res;
  if (resources) res.resources = *resources;
  RunOutput out = redactor.run(as_bytes(content), Matrix::identity(), res, 0);
  // The counts and mutations are filled by the run, so they are read after it. The bytes are
  // copied into a string because the output is local.
  return {std::string(as_chars(out.bytes)), out.changed, redactor.counts, std::move(redactor.mutations)};
}

}  // namespace quira::redaction::testing
