/*
 * Checks how a PDF font dictionary turns into a width record, style hints and an embedded program,
 * and how two layers of cache keep those records. The width tests build an in-memory document,
 * pass a dictionary to extract_font_widths and read the record back by character code. The style
 * tests fill a record by hand or through extract_descriptor_style. The cache tests compare record
 * pointers and build counts: FontCache remembers records by resource name, and the
 * DocumentFontCache behind it shares them between FontCache instances until an object the font
 * refers to changes.
 */
#include "fonts/font_widths.h"

#include <gtest/gtest.h>

#include "fonts/font_cache.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/font_record_fixtures.h"
#include "fonts/truetype.h"

namespace quira::graphics {
namespace {

using testing::arr;
using testing::dict;
using testing::integer;
using testing::name;
using testing::real;
using testing::ref;
using testing::str;
using testing::stream;
using testing::stream_of;

namespace ft = quira::fonts::testing;

TEST(FontWidths, UnknownSubtypesAndValuesGiveTheDefaultRecord) {
  Document doc = Document::create();
  // The inputs fail in different ways: no /Subtype, a CIDFontType2 standing alone as the font, a
  // value that is not a dictionary, and a /Subtype given as a string instead of a name. Each must
  // still yield a usable record with width 600, even for a two-byte code.
  for (const PdfObject& font : {dict({}), dict({{"Subtype", name("CIDFontType2")}}), integer(3),
                                dict({{"Subtype", str("Type1")}})}) {
    auto record = extract_font_widths(doc, font);
    EXPECT_EQ(record.char_width(65), 600);
    EXPECT_EQ(record.char_width(0x1234), 600);
    EXPECT_FALSE(record.is_cid);
    EXPECT_FALSE(record.is_type3);
  }
}

TEST(FontWidths, WidthsArrayRoundsClampsAndStopsAtLastChar) {
  Document doc = Document::create();
  // /FirstChar 32 and /LastChar 34 leave room for three widths, so the fourth, 700, is ignored.
  // The base font is not a standard one, which keeps built-in widths out of the results.
  auto record = extract_font_widths(doc, dict({{"Subtype", name("Type1")},
                                               {"BaseFont", name("NotStandard")},
                                               {"FirstChar", integer(32)},
                                               {"LastChar", integer(34)},
                                               {"Widths", arr({integer(250), real(333.5), integer(-10), integer(700)})}}));
  EXPECT_EQ(record.char_width(32), 250);
  // 333.5 rounds up to 334; truncation would give 333.
  EXPECT_EQ(record.char_width(33), 334);
  // A negative width clamps to 0 instead of wrapping around in an unsigned value.
  EXPECT_EQ(record.char_width(34), 0);
  EXPECT_EQ(record.char_width(35), 0) << "past /LastChar without a /MissingWidth";
  EXPECT_EQ(record.base_font, "NotStandard");
}

// Codes /Widths leaves out advance the descriptor's /MissingWidth (clamped,
// 0 when absent or unreadable); a font without /Widths keeps the default.
TEST(FontWidths, CodesOutsideWidthsTakeTheMissingWidth) {
  Document doc = Document::create();
  // Pairs a /MissingWidth value with the width expected for codes that /Widths does not list.
  struct Case {
    PdfObject missing;
    std::uint16_t width;
  };
  // 333.4 rounds down to 333, -5 clamps to 0, and 70000 clamps to 65535, the largest 16-bit width.
  // The string counts as no value and gives 0.
  for (const Case& c : {Case{integer(250), 250}, Case{real(333.4), 333}, Case{integer(-5), 0},
                        Case{integer(70000), 65535}, Case{str("wide"), 0}}) {
    // Only code 65 is listed, so 32 tests the side below /FirstChar and 200 the side above
    // /LastChar.
    auto record = extract_font_widths(
        doc, dict({{"Subtype", name("TrueType")},
                   {"BaseFont", name("NotStandard")},
                   {"FirstChar", integer(65)},
                   {"LastChar", integer(65)},
                   {"Widths", arr({integer(700)})},
                   {"FontDescriptor", dict({{"Type", name("FontDescriptor")}, {"MissingWidth", c.missing}})}}));
    EXPECT_EQ(record.char_width(65), 700);
    EXPECT_EQ(record.char_width(32), c.width);
    EXPECT_EQ(record.char_width(200), c.width);
  }
  // With no /Widths at all, the 250 in the descriptor is not used and code 32 gets 600.
  auto without_widths = extract_font_widths(
      doc, dict({{"Subtype", name("TrueType")},
                 {"BaseFont", name("NotStandard")},
                 {"FontDescriptor", dict({{"Type", name("FontDescriptor")}, {"MissingWidth", integer(250)}})}}));
  EXPECT_EQ(without_widths.char_width(32), 600);
}

TEST(FontWidths, StandardFontWidthsAreReplacedOnlyWhereWidthsSaySo) {
  Document doc = Document::create();
  auto plain = extract_font_widths(doc, dict({{"Subtype", name("Type1")}, {"BaseFont", name("Helvetica")}}));
  EXPECT_EQ(plain.char_width(32), 278);
  // Code 10 has no character in Helvetica's encoding, so it takes a fallback width that belongs to
  // the font, 556, rather than the general 600.
  EXPECT_EQ(plain.char_width(10), 556);
  // There is no /LastChar, so the array's length ends the range: its three elements cover codes 65
  // to 67. The name in the middle is no number, but it still uses up code 66, which keeps 300 at
  // 67.
  auto listed = extract_font_widths(doc, dict({{"Subtype", name("Type1")},
                                               {"BaseFont", name("Helvetica")},
                                               {"FirstChar", integer(65)},
                                               {"Widths", arr({integer(250), name("x"), integer(300)})}}));
  EXPECT_EQ(listed.char_width(65), 250);
  EXPECT_EQ(listed.char_width(66), 667) << "a skipped element keeps Helvetica's B";
  EXPECT_EQ(listed.char_width(67), 300);
  EXPECT_EQ(listed.char_width(32), 0) << "below /FirstChar: the /MissingWidth, not Helvetica's space";
}

// Without /Widths a glyph /Differences names advances by its own built-in
// width, codes below 32 included.
TEST(FontWidths, StandardFontDifferencesTakeTheNamedGlyphsWidth) {
  Document doc = Document::create();
  // A number in /Differences sets the next code and each name after it takes one code: a109 gets
  // 1, a112 gets 2 and nosuch gets 3. The last names no ZapfDingbats glyph, so it falls back to
  // that font's missing width.
  auto zapf = extract_font_widths(
      doc, dict({{"Subtype", name("Type1")},
                 {"BaseFont", name("ZapfDingbats")},
                 {"Encoding", dict({{"Differences", arr({integer(1), name("a109"), name("a112"), name("nosuch")})}})}}));
  EXPECT_EQ(zapf.char_width(1), 626);
  EXPECT_EQ(zapf.char_width(2), 776);
  EXPECT_EQ(zapf.char_width(3), fonts::ZAPF_DINGBATS.missing_width);
  EXPECT_EQ(zapf.difference_names.at(1), "a109");
  auto helvetica = extract_font_widths(
      doc, dict({{"Subtype", name("Type1")},
                 {"BaseFont", name("Helvetica")},
                 {"Encoding", dict({{"Differences", arr({integer(65), name("B")})}})}}));
  EXPECT_EQ(helvetica.char_width(65), 667) << "B's width, not A's";
}

TEST(FontWidths, ReferencedValuesResolveButFirstCharAsItStands) {
  Document doc = Document::create();
  auto widths = doc.add_object(arr({integer(400)}));
  auto first = doc.add_object(integer(70));
  // Both values are references, but only /Widths is followed. If the 70 behind /FirstChar were
  // read, the width 400 would land on code 70; instead the range starts at 0 and code 70 lies
  // outside it.
  auto record = extract_font_widths(doc, dict({{"Subtype", name("TrueType")},
                                               {"FirstChar", ref(first)},
                                               {"Widths", ref(widths)}}));
  EXPECT_EQ(record.char_width(0), 400) << "a referenced /FirstChar counts as absent";
  EXPECT_EQ(record.char_width(70), 0) << "outside /Widths, no /MissingWidth";
}

TEST(FontWidths, EncodingGivesUnicodeAndDifferencesReplaceIt) {
  Document doc = Document::create();
  // The run from 65 gives Euro to 65, nosuchglyph to 66 and c to 67. The unknown name uses up its
  // code without erasing the B that WinAnsiEncoding put there, and codes outside the run, such as
  // 0xE9, keep the base encoding's character.
  auto record = extract_font_widths(
      doc, dict({{"Subtype", name("Type1")},
                 {"BaseFont", name("Custom")},
                 {"Encoding", dict({{"BaseEncoding", name("WinAnsiEncoding")},
                                    {"Differences", arr({integer(65), name("Euro"), name("nosuchglyph"), name("c")})}})}}));
  EXPECT_EQ(record.encoding_name, "WinAnsiEncoding");
  EXPECT_EQ(record.unicode_by_code.find(65), U'\u20AC');
  EXPECT_EQ(record.unicode_by_code.find(66), U'B') << "an unknown name keeps the encoding's character";
  EXPECT_EQ(record.unicode_by_code.find(67), U'c');
  EXPECT_EQ(record.unicode_by_code.find(0xE9), U'\u00E9');
}

TEST(FontWidths, ProgramAdvancesCorrectWidthsOfAProgramWithoutCmap) {
  Document doc = Document::create();
  // Glyph 0 advances 500 and glyph 1 advances 600. The program has no cmap, so the name g1 in
  // /Differences is what ties code 65 to glyph 1.
  const Bytes program = ft::truetype_program({500, 600});
  // Builds a new font around the same program on each call. /Widths and /LastChar are left out
  // unless given, so a test can tell an absent entry from a wrong one.
  auto font_with = [&](std::optional<PdfObject> widths, std::optional<std::int64_t> last = std::nullopt) {
    auto file = doc.add_object(stream_of(program));
    auto fd = doc.add_object(dict({{"Type", name("FontDescriptor")}, {"FontFile2", ref(file)}}));
    PdfObject font = dict({{"Subtype", name("TrueType")},
                           {"BaseFont", name("Subset")},
                           {"FirstChar", integer(65)},
                           {"FontDescriptor", ref(fd)},
                           {"Encoding", dict({{"Differences", arr({integer(65), name("g1")})}})}});
    if (widths) font.as_dict().set("Widths", *widths);
    if (last) font.as_dict().set("LastChar", integer(*last));
    return extract_font_widths(doc, font);
  };
  // The listed 590 differs from the program's 600 by 10 and stands. The later widths 0 and 400 are
  // off by 600 and 200, beyond the tolerance, so the program's advance replaces them.
  EXPECT_EQ(font_with(arr({integer(590)})).char_width(65), 590) << "within the tolerance of 60";
  EXPECT_EQ(font_with(arr({integer(0)})).char_width(65), 600);
  EXPECT_EQ(font_with(std::nullopt).char_width(65), 600);
  EXPECT_EQ(font_with(arr({integer(400)})).char_width(65), 600);
  // A /LastChar of 2^32 - 1 lies far past the one-element array and does not fit a signed 32-bit
  // integer. The result must be the same as without it.
  EXPECT_EQ(font_with(arr({integer(400)}), 4294967295LL).char_width(65), 600);
}

TEST(FontWidths, Type3KeepsGlyphSpaceWidthsAndItsMatrix) {
  Document doc = Document::create();
  auto proc = doc.add_object(stream("0 0 m 10 10 l f"));
  auto broken = doc.add_object(stream("not flate", {{"Filter", name("FlateDecode")}}));
  // The dictionary has no /BaseFont, so the record takes its name from the descriptor's /FontName.
  // Of the /CharProcs entries, square decodes, box is a stream whose filter fails, and none is not
  // a stream and gets no entry.
  auto record = extract_font_widths(
      doc, dict({{"Subtype", name("Type3")},
                 {"FontMatrix", arr({real(0.01), integer(0), integer(0), real(0.01), integer(0), integer(0)})},
                 {"FirstChar", integer(1)},
                 {"Widths", arr({integer(50)})},
                 {"Encoding", dict({{"Differences", arr({integer(1), name("square"), name("box")})}})},
                 {"CharProcs", dict({{"square", ref(proc)}, {"box", ref(broken)}, {"none", integer(1)}})},
                 {"FontDescriptor", dict({{"FontName", name("Boxes")}})}}));
  EXPECT_TRUE(record.is_type3);
  // The width stays 50, as written in glyph space. Scaled by the matrix to thousandths it would be
  // 50 * 0.01 * 1000 = 500, so callers must apply font_matrix themselves.
  EXPECT_EQ(record.char_width(1), 50);
  EXPECT_EQ(record.font_matrix[0], 0.01);
  EXPECT_EQ(record.base_font, "Boxes");
  EXPECT_EQ(record.difference_names.at(2), "box");
  EXPECT_EQ(record.char_procs.at("square"), Bytes({'0', ' ', '0', ' ', 'm', ' ', '1', '0', ' ', '1', '0', ' ', 'l', ' ', 'f'}));
  EXPECT_TRUE(record.char_procs.at("box").empty()) << "a failing filter keeps the procedure, empty";
  EXPECT_FALSE(record.char_procs.contains("none"));
  EXPECT_EQ(record.default_width, 600);
  // A matrix needs six numbers. With three, the whole array is dropped for the default scale of
  // 0.001 rather than filled up.
  auto short_matrix = extract_font_widths(doc, dict({{"Subtype", name("Type3")}, {"FontMatrix", arr({integer(1), integer(0), integer(0)})}}));
  EXPECT_EQ(short_matrix.font_matrix, (std::array<double, 6>{0.001, 0, 0, 0.001, 0, 0}));
}

TEST(FontWidths, CidCodesWithoutCMapAreTwoBytesBigEndian) {
  PdfFontWidths record;
  // An odd length tests the tail: 0x01 0x02 joins to 0x0102 with length 2, and the lone 0x03
  // becomes a code of length 1, so no input byte is lost.
  const Bytes bytes{0x01, 0x02, 0x03};
  auto codes = record.decode_cid_codes(bytes);
  ASSERT_EQ(codes.size(), 2u);
  EXPECT_EQ(codes[0], (CMap::Code{0x0102, 2}));
  EXPECT_EQ(codes[1], (CMap::Code{0x03, 1}));
}

// One row of style input, copied into a record, followed by the hints expected from it.
struct StyleCase {
  const char* base_font;
  // Bits of the descriptor's /Flags: 1 is fixed pitch, 2 serif, 8 script, 32 nonsymbolic, 64
  // italic and 262144 force bold.
  std::int64_t flags;
  // The rows pin the limits: weight 600 or stem 120 makes a font bold while 599 with 119 does not,
  // and an angle of -12 is italic while -4 is not.
  double italic_angle, weight, stem_v;
  bool serif, monospace, bold, italic;
};

TEST(FontStyle, HintsFromFlagsValuesAndNames) {
  // XYZ12 says nothing by name, so its rows show the numbers alone. The named rows show a sans
  // name overriding the serif flag (Gill Sans Serif with 2). The script bit cancels serif as well
  // (10 = 2 + 8), and so does fixed pitch: Times with 33 = 1 + 32 is monospace and not serif.
  const StyleCase cases[] = {
      {"ABCDEF+Courier-Bold", 0, 0, 0, 0, false, true, true, false},
      {"TimesNewRomanPS-ItalicMT", 0, 0, 0, 0, true, false, false, true},
      {"GillSans", 0, 0, 0, 0, false, false, false, false},
      {"Gill Sans Serif", 2, 0, 0, 0, false, false, false, false},
      {"Interstate-Light", 2, 0, 0, 0, false, false, false, false},
      {"BookAntiqua", 0, 0, 0, 0, true, false, false, false},
      {"XYZ12", 2, 0, 0, 0, true, false, false, false},
      {"XYZ12", 10, 0, 0, 0, false, false, false, false},
      {"XYZ12", 0, -12, 0, 0, false, false, false, true},
      {"XYZ12", 0, -4, 0, 0, false, false, false, false},
      {"XYZ12", 0, 0, 600, 0, false, false, true, false},
      {"XYZ12", 0, 0, 0, 120, false, false, true, false},
      {"XYZ12", 0, 0, 599, 119, false, false, false, false},
      {"Times", 33, 0, 0, 0, false, true, false, false},
      {"XYZ12", 64 | 262144, 0, 0, 0, false, false, true, true},
  };
  for (const auto& c : cases) {
    PdfFontWidths record;
    record.base_font = c.base_font;
    record.flags = c.flags;
    record.italic_angle = c.italic_angle;
    record.font_weight = c.weight;
    record.stem_v = c.stem_v;
    auto hint = record.style_hints();
    EXPECT_EQ(hint.serif, c.serif) << c.base_font << " flags " << c.flags;
    EXPECT_EQ(hint.monospace, c.monospace) << c.base_font;
    EXPECT_EQ(hint.bold, c.bold) << c.base_font << " " << c.weight << " " << c.stem_v;
    EXPECT_EQ(hint.italic, c.italic) << c.base_font << " " << c.italic_angle;
  }
}

TEST(FontStyle, DescriptorValuesAndFamilyName) {
  Document doc = Document::create();
  // 1e30 is beyond the 64-bit range, and casting it directly would be undefined behaviour, so the
  // value must be clamped to the largest integer.
  auto flags = doc.add_object(real(1e30));
  PdfFontWidths out;
  extract_descriptor_style(doc, dict({{"FontDescriptor", dict({{"Flags", ref(flags)},
                                                                {"ItalicAngle", integer(-12)},
                                                                {"FontWeight", real(700.5)},
                                                                {"StemV", name("x")},
                                                                {"FontFamily", str("Helvetica")}})}}),
                           out);
  EXPECT_EQ(out.flags, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(out.italic_angle, -12);
  EXPECT_EQ(out.font_weight, 700.5);
  // A name is no number, so the stem keeps its initial 0.
  EXPECT_EQ(out.stem_v, 0);
  EXPECT_EQ(out.font_family, "") << "a string family is ignored";
  extract_descriptor_style(doc, dict({{"FontDescriptor", dict({{"FontFamily", name("Helvetica")}})}}), out);
  EXPECT_EQ(out.font_family, "Helvetica");
}

TEST(FontStyle, EmbeddedProgramLookupSkipsWhatDoesNotDecode) {
  Document doc = Document::create();
  auto bad = doc.add_object(stream("garbage", {{"Filter", name("FlateDecode")}}));
  auto empty = doc.add_object(stream(""));
  auto good3 = doc.add_object(stream("CFF3"));
  auto good1 = doc.add_object(stream("T1"));
  // Wraps a descriptor value in a bare font dictionary, so that each check below varies the
  // descriptor alone.
  auto data = [&](PdfObject fd) { return extract_embedded_font_data(doc, dict({{"FontDescriptor", fd}})); };
  // A /FontFile2 that fails to decode, or decodes to nothing as in the next check, does not end
  // the search; another font file key can still supply the bytes.
  EXPECT_EQ(data(dict({{"FontFile2", ref(bad)}, {"FontFile3", ref(good3)}})), Bytes({'C', 'F', 'F', '3'}));
  EXPECT_EQ(data(dict({{"FontFile2", ref(empty)}, {"FontFile", ref(good1)}})), Bytes({'T', '1'}));
  EXPECT_EQ(data(dict({{"FontFile2", integer(1)}})), std::nullopt);
  EXPECT_EQ(data(integer(4)), std::nullopt);
  // A Type0 font's own descriptor wins over its descendant's, files or not.
  auto descendant = dict({{"FontDescriptor", dict({{"FontFile2", ref(good1)}})}});
  EXPECT_EQ(extract_embedded_font_data(doc, dict({{"FontDescriptor", dict({})}, {"DescendantFonts", arr({descendant})}})),
            std::nullopt);
  // The descendant is asked only because the outer font has no /FontDescriptor entry; the empty
  // one above was enough to stop the lookup.
  EXPECT_EQ(extract_embedded_font_data(doc, dict({{"DescendantFonts", arr({descendant})}})), Bytes({'T', '1'}));
}

TEST(FontCacheTest, BuildsOnceAndFallsBackToHelvetica) {
  Document doc = Document::create();
  auto font = doc.add_object(dict({{"Subtype", name("Type1")}, {"BaseFont", name("Courier")}}));
  // F1 is an indirect object and F2 is written inline, so the two ways a resource can hold a font
  // are both covered.
  PdfObject resources = dict({{"Font", dict({{"F1", ref(font)}, {"F2", dict({{"Subtype", name("Type0")}})}})}});
  DocumentFontCache shared;
  FontCache cache(&shared);
  auto first = cache.resolve_pdf_font_widths(doc, &resources, "F1");
  auto again = cache.resolve_pdf_font_widths(doc, &resources, "F1");
  EXPECT_EQ(first.get(), again.get());
  EXPECT_EQ(first->char_width('a'), 600);
  EXPECT_EQ(shared.builds(), 1u);
  // An unknown name still returns a record, never null. It is called Helvetica but has the general
  // width 600 for 'a', not Helvetica's own 556.
  auto missing = cache.resolve_pdf_font_widths(doc, &resources, "F9");
  EXPECT_EQ(missing->base_font, "Helvetica");
  EXPECT_EQ(missing->char_width('a'), 600);
  EXPECT_EQ(cache.resolve_pdf_font_widths(doc, nullptr, "F1")->base_font, "Courier") << "the name keeps its first record";
  EXPECT_EQ(FontCache().resolve_pdf_font_widths(doc, nullptr, "F1")->base_font, "Helvetica");
  auto inline_font = cache.resolve_pdf_font_widths(doc, &resources, "F2");
  // F2 has no /BaseFont, so its name is Helvetica too; is_cid shows that its dictionary was read.
  EXPECT_EQ(inline_font->base_font, "Helvetica");
  EXPECT_TRUE(inline_font->is_cid);
}

TEST(FontCacheTest, DocumentCacheServesPagesUntilAFontObjectChanges) {
  Document doc = Document::create();
  // The widths sit in an object of their own, so the test can change them later without touching
  // the font object.
  auto widths = doc.add_object(arr({integer(321)}));
  auto font = doc.add_object(dict({{"Subtype", name("TrueType")}, {"BaseFont", name("A")}, {"Widths", ref(widths)}}));
  PdfObject resources = dict({{"Font", dict({{"F1", ref(font)}})}});
  DocumentFontCache shared;
  // Each temporary FontCache stands for a page and starts with no names, so a repeated pointer can
  // only come from the shared cache.
  auto page1 = FontCache(&shared).resolve_pdf_font_widths(doc, &resources, "F1");
  auto page2 = FontCache(&shared).resolve_pdf_font_widths(doc, &resources, "F1");
  EXPECT_EQ(page1.get(), page2.get()) << "one record serves every page";
  EXPECT_EQ(shared.builds(), 1u);
  doc.set_object(widths, arr({integer(123)}));
  auto page3 = FontCache(&shared).resolve_pdf_font_widths(doc, &resources, "F1");
  EXPECT_EQ(page3->char_width(0), 123) << "a changed referenced object rebuilds the record";
  EXPECT_EQ(page1->char_width(0), 321) << "records handed out stay as they were";
  EXPECT_EQ(shared.builds(), 2u);
  // The same content in another document (an undo snapshot) still hits.
  Document copy = doc;
  EXPECT_EQ(FontCache(&shared).resolve_pdf_font_widths(copy, &resources, "F1").get(), page3.get());
  // With the object gone, the reference leads to no array, and the font counts as one without
  // /Widths: code 0 gets 600, not the cached 123.
  copy.remove_object(widths);
  EXPECT_EQ(FontCache(&shared).resolve_pdf_font_widths(copy, &resources, "F1")->char_width(0), 600);
}

TEST(FontCacheTest, FontsReachingTooManyObjectsAreNotKept) {
  Document doc = Document::create();
  PdfObject::Array chain;
  // One distinct object more than the limit, each reachable from the font through /Resources.
  for (std::size_t i = 0; i < kMaxFontSourceObjects + 1; ++i) chain.push_back(ref(doc.add_object(integer(0))));
  auto font = doc.add_object(dict({{"Subtype", name("Type3")}, {"Resources", PdfObject::array(chain)}}));
  DocumentFontCache shared;
  // Passing the limit affects only storage: the caller still gets a correct record, but the cache
  // stays empty.
  EXPECT_TRUE(shared.get(doc, font)->is_type3);
  EXPECT_EQ(shared.size(), 0u);
  auto small = doc.add_object(dict({{"Subtype", name("Type3")}}));
  shared.get(doc, small);
  EXPECT_EQ(shared.size(), 1u);
}

TEST(FontCacheTest, MergeKeepsTheNamesAlreadyCached) {
  Document doc = Document::create();
  PdfObject outer = dict({{"Font", dict({{"F1", dict({{"Subtype", name("Type1")}, {"BaseFont", name("Courier")}})}})}});
  PdfObject inner = dict({{"Font", dict({{"F1", dict({{"Subtype", name("Type1")}, {"BaseFont", name("Symbol")}})},
                                         {"F2", dict({{"Subtype", name("Type1")}, {"BaseFont", name("Times-Roman")}})}})}});
  // Both caches work without a shared document cache. F1 names a different font in each, so the
  // merge has a conflict to settle, while F2 exists only in the form's cache.
  FontCache page, form;
  page.resolve_pdf_font_widths(doc, &outer, "F1");
  form.resolve_pdf_font_widths(doc, &inner, "F1");
  form.resolve_pdf_font_widths(doc, &inner, "F2");
  page.merge_from(form);
  EXPECT_EQ(page.find("F1")->base_font, "Courier");
  EXPECT_EQ(page.find("F2")->base_font, "Times-Roman");
  // find only looks a name up and returns null when it is not cached, unlike
  // resolve_pdf_font_widths, which builds a record or falls back.
  EXPECT_EQ(page.find("F3"), nullptr);
}

}  // namespace
}  // namespace quira::graphics
