// Extending an embedded, gid-preserving composite font in place: when it
// applies, what it rewrites (only the glyphs needed), and a saved file where
// the new characters show and the earlier text still reads the same.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "fonts/cid_embed.h"
#include "fonts/cid_embed_fixtures.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/font_widths.h"
#include "fonts/subset_extend.h"
#include "fonts/truetype_subset.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "support/test_support.h"

namespace quira::fonts {
namespace {

using testing::hex_codes;
using testing::ink_in_band;
using testing::OracleView;
using testing::package_file;
using testing::pdffonts_line;
using testing::read_bytes;
using testing::run_oracles;
using testing::show_codes;

using quira::testing::TempDir;
namespace fs = std::filesystem;

// The object ids of one embedded font. Extension rewrites objects in place, so these ids stay
// valid afterwards and tests can inspect each object through them.
struct IdentityFont {
  ObjectId type0, descendant, program, to_unicode;
};

// Holds a document with one page, the parsed system font and a font search location that leads to
// that same font. Tests embed a cut with add_identity_font, call extend, and then read the result
// back from the document with program_of and record_of.
class SubsetExtend : public ::testing::Test {
 protected:
  void SetUp() override {
    auto path = package_file("fonts-dejavu-core", "DejaVuSans.ttf");
    ASSERT_FALSE(path.empty()) << "scripts/install-deps.sh installs fonts-dejavu-core";
    // The raw bytes are kept besides the parsed font, for the size comparison and for embedding
    // the whole file again.
    system_bytes = read_bytes(path);
    system = TrueTypeFont::parse(system_bytes);
    cmap = unicode_cmap(system);
    fs::create_directories(dir.path() / "fonts");
    // The font is copied into the fixture's own directory, the one listed for the search, so that
    // the extension looks for it there.
    fs::copy_file(path, dir.path() / "fonts" / "DejaVuSans.ttf");
    where.use_fontconfig = true;
    where.fontconfig_dirs = {(dir.path() / "fonts").string()};
    doc = Document::create();
    doc.add_page(612, 792);
  }

  // Maps each character to its glyph id, which is also its code in the page content under
  // Identity-H. Repeated characters collapse, so "Hello" gives four entries; a character the font
  // lacks makes at() throw.
  std::map<std::uint32_t, std::uint16_t> gid_codes(const std::string& text) {
    std::map<std::uint32_t, std::uint16_t> codes;
    for (char32_t c : utf8_code_points(text)) codes[c] = cmap.at(static_cast<std::uint32_t>(c));
    return codes;
  }

  // A Type0 font over a gid-preserving cut of DejaVu Sans for the text, as
  // another editor would write it, shown on page 0 under /F1.
  IdentityFont add_identity_font(const std::string& text, bool with_to_unicode = true) {
    auto codes = gid_codes(text);
    std::vector<std::uint16_t> glyphs;
    for (auto [c, g] : codes) glyphs.push_back(g);
    IdentityFont f;
    // Glyph ids survive the cut, so an id looked up in the system font is valid in the embedded
    // program too. The extension relies on this.
    Bytes program = superset_preserving_gids(system, glyphs);
    // The size is taken before the program is moved into the stream.
    auto length = static_cast<std::int64_t>(program.size());
    f.program = doc.add_object(PdfObject::stream({{"Length1", PdfObject::integer(length)}}, std::move(program)));
    ObjectId descriptor = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("FontDescriptor")},
                                                          {"FontName", PdfObject::name("QRSTUV+DejaVuSans")},
                                                          {"Flags", PdfObject::integer(4)},
                                                          {"FontFile2", PdfObject::reference(f.program)}}));
    // The descendant has no /W, so a later test can tell that the extension wrote one.
    f.descendant = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                   {"Subtype", PdfObject::name("CIDFontType2")},
                                                   {"BaseFont", PdfObject::name("QRSTUV+DejaVuSans")},
                                                   {"CIDSystemInfo", PdfObject::dict({{"Registry", PdfObject::string("Adobe")},
                                                                                      {"Ordering", PdfObject::string("Identity")},
                                                                                      {"Supplement", PdfObject::integer(0)}})},
                                                   {"FontDescriptor", PdfObject::reference(descriptor)},
                                                   {"CIDToGIDMap", PdfObject::name("Identity")}}));
    std::string cmap_text = generate_tounicode_cmap(codes);
    // The stream is added even when with_to_unicode is false; in that case the font just doesn't
    // refer to it.
    f.to_unicode = doc.add_object(PdfObject::stream({}, Bytes(cmap_text.begin(), cmap_text.end())));
    Dictionary type0{{"Type", PdfObject::name("Font")},
                     {"Subtype", PdfObject::name("Type0")},
                     {"BaseFont", PdfObject::name("QRSTUV+DejaVuSans")},
                     {"Encoding", PdfObject::name("Identity-H")},
                     {"DescendantFonts", PdfObject::array({PdfObject::reference(f.descendant)})}};
    if (with_to_unicode) type0.set("ToUnicode", PdfObject::reference(f.to_unicode));
    f.type0 = doc.add_object(PdfObject::dict(std::move(type0)));
    doc.get_object_mut(doc.page_id(0))
        ->dict_if()
        ->set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(f.type0)}})}}));
    // Shows the text at height 700, leaving room for a second line below it.
    show_codes(doc, 0, "F1", hex_codes(codes, text), 700);
    return f;
  }

  // The record as the interpreter hands it out: it names composite fonts
  // after their /BaseFont.
  graphics::PdfFontWidths record_of(ObjectId font) {
    // Reads the document anew on each call, so a record taken after an extension reflects the
    // rewritten objects, while one taken earlier keeps the old state.
    graphics::PdfFontWidths record = graphics::extract_font_widths(doc, doc.resolve_id(font));
    if (auto name = doc.resolve_id(font).get_name("BaseFont"); name && record.base_font.empty())
      record.base_font = std::string(*name);
    return record;
  }
  // Returns whether the font was extended. The record is built from the document's present state,
  // so repeated calls don't work on stale data.
  bool extend(const std::string& text, ObjectId font, const std::string& name = "F1") {
    return try_extend_page_font_subset(doc, 0, name, text, record_of(font), where);
  }
  // Parses the stream's bytes as stored, without decoding, so the program must carry no filter.
  TrueTypeFont program_of(const IdentityFont& f) {
    return TrueTypeFont::parse(doc.resolve_id(f.program).as_stream().data.bytes());
  }

  TempDir dir;
  Bytes system_bytes;
  TrueTypeFont system;
  // Unicode to glyph id in the system font, and through the preserved ids in the embedded cut as
  // well.
  std::map<std::uint32_t, std::uint16_t> cmap;
  SystemFontLocations where;
  Document doc = Document::create();
};

// Collects the glyphs that have outline data. Glyphs left out of a cut keep an empty slot, so
// num_glyphs can't tell what is really there. Blank glyphs such as the space don't appear in the
// result either.
std::set<std::uint16_t> drawn_glyphs(const TrueTypeFont& font) {
  std::set<std::uint16_t> out;
  for (std::uint32_t g = 0; g < font.num_glyphs; ++g) {
    auto data = font.glyph_data(static_cast<std::uint16_t>(g));
    if (data && !data->empty()) out.insert(static_cast<std::uint16_t>(g));
  }
  return out;
}

TEST_F(SubsetExtend, AddsOnlyTheNewGlyphsAndKeepsEveryObject) {
  IdentityFont f = add_identity_font("Hello");
  // An unchanged next_id at the end shows that no object was added: program, widths and ToUnicode
  // are replaced under their existing ids.
  const std::uint64_t next_before = doc.next_id;
  const std::string added = "W\xC3\xB6rld \xC3\xB1 \xF0\x9F\x98\x80";  // Wörld ñ 😀
  ASSERT_TRUE(extend(added, f.type0));
  EXPECT_EQ(doc.next_id, next_before);

  TrueTypeFont program = program_of(f);
  // The space is skipped because it has no outline and so never shows up in drawn_glyphs.
  std::set<std::uint16_t> expected;
  for (char32_t c : utf8_code_points(std::string("Hello") + added))
    if (c != ' ') expected.insert(cmap.at(static_cast<std::uint32_t>(c)));
  std::set<std::uint16_t> drawn = drawn_glyphs(program);
  // ö and ñ are composites in DejaVu: their parts come along, nothing else.
  for (std::uint16_t g : expected) EXPECT_TRUE(drawn.count(g)) << g;
  // Ten distinct visible characters are expected here, so fewer than 18 glyphs may be drawn. The
  // margin leaves room for .notdef and for the accents and base letters that composites refer to.
  EXPECT_LT(drawn.size(), expected.size() + 8);
  // Slots up to the highest glyph id and the copied post names remain.
  EXPECT_LT(doc.resolve_id(f.program).as_stream().data.size(), system_bytes.size() / 4);
  // Outlines must match the system font byte for byte. That holds for composites too: they name
  // their parts by glyph id, and since ids don't change, no reference inside them needs rewriting.
  for (std::uint16_t g : expected) {
    auto ours = program.glyph_data(g);
    auto theirs = system.glyph_data(g);
    ASSERT_TRUE(ours && theirs);
    EXPECT_TRUE(std::equal(theirs->begin(), theirs->end(), ours->begin())) << g;
  }
  // The program is stored unfiltered, so Length1, the decoded length, has to equal the stored
  // size.
  EXPECT_EQ(doc.resolve_id(f.program).get_i64("Length1"),
            static_cast<std::int64_t>(doc.resolve_id(f.program).as_stream().data.size()));

  // W by glyph id for the kept glyphs; ToUnicode for old and new characters.
  graphics::PdfFontWidths after = record_of(f.type0);
  std::uint16_t w_gid = cmap.at('W');
  // Advances are scaled to thousandths of an em and cut, not rounded: with 2048 units per em, an
  // advance of 1000 becomes 488.28 and is stored as 488.
  EXPECT_EQ(after.char_width(w_gid), static_cast<std::uint16_t>(system.advance_widths[w_gid] * 1000.0 / system.units_per_em));
  for (char32_t c : utf8_code_points(std::string("Hello") + added)) {
    // The lookup is by glyph id, since codes and ids coincide here. The emoji lies above U+FFFF,
    // so its ToUnicode entry must carry a full code point although its code has 16 bits.
    auto u = after.unicode_by_code.find(cmap.at(static_cast<std::uint32_t>(c)));
    ASSERT_TRUE(u) << static_cast<std::uint32_t>(c);
    EXPECT_EQ(*u, c);
  }
}

TEST_F(SubsetExtend, SavedFileShowsNewTextAndReadsOldTextTheSame) {
  IdentityFont f = add_identity_font("Hello");
  TempDir out;
  // This has to run before extend, which changes the document itself; afterwards there would be no
  // untouched state to compare with.
  OracleView before = run_oracles(doc, out.file("before.pdf"));
  ASSERT_EQ(before.text, "Hello");

  // The literal is split before the e because a hex escape would otherwise take it in as one more
  // digit.
  const std::string added = "Gr\xC3\xBC\xC3\x9F" "e \xC3\x85" "\xF0\x9F\x98\x80";  // Grüße Å😀
  ASSERT_TRUE(extend(added, f.type0));
  // The new line is written only after the extension, with glyph ids from the system font as
  // codes. The content that shows "Hello" stays as it was.
  show_codes(doc, 0, "F1", hex_codes(gid_codes(added), added), 680);
  OracleView view = run_oracles(doc, out.file("after.pdf"));
  EXPECT_EQ(view.qpdf_exit, 0) << view.qpdf_output;
  EXPECT_EQ(view.text, "Hello\n" + added);
  std::string line = pdffonts_line(view.pdffonts, "DejaVuSans");
  // The three columns of pdffonts say that the font is embedded, is a subset and has a ToUnicode
  // map.
  EXPECT_NE(line.find("yes yes yes"), std::string::npos) << view.pdffonts;
  // Rows 98 to 116 hold the new line at 72 dpi (baseline 112).
  EXPECT_GT(ink_in_band(out.file("after.pdf"), 0, 98, 116), 100u);
  // The same rows are blank in the earlier file, so the ink counted above comes from the added
  // line alone.
  EXPECT_EQ(ink_in_band(out.file("before.pdf"), 0, 98, 116), 0u);
}

// A font without ToUnicode can still be extended, and the extension must not invent the missing
// map.
TEST_F(SubsetExtend, WithoutToUnicodeReplacesProgramAndWidthsOnly) {
  IdentityFont f = add_identity_font("Hello", false);
  ASSERT_TRUE(extend("Z", f.type0));
  EXPECT_FALSE(doc.resolve_id(f.type0).get("ToUnicode"));
  EXPECT_TRUE(drawn_glyphs(program_of(f)).count(cmap.at('Z')));
  // The fixture writes no /W, so its presence proves that the widths were written.
  EXPECT_TRUE(doc.resolve_id(f.descendant).get("W"));
}

// Starts from a font that could be extended and spoils one condition at a time, so each refusal
// has a single cause. Refusals return false and leave the document alone; only a page that doesn't
// exist throws.
TEST_F(SubsetExtend, DeclinesFontsItCannotExtend) {
  IdentityFont f = add_identity_font("Hello");
  graphics::PdfFontWidths record = record_of(f.type0);

  graphics::PdfFontWidths tiny = record;
  // 32 zero bytes can't be parsed as a font program.
  tiny.font_data = std::make_shared<const Bytes>(Bytes(32, 0));
  EXPECT_FALSE(try_extend_page_font_subset(doc, 0, "F1", "Z", tiny, where));

  SystemFontLocations nowhere;
  // With fontconfig off and no directory given, there is no system font to take glyphs from.
  nowhere.use_fontconfig = false;
  EXPECT_FALSE(try_extend_page_font_subset(doc, 0, "F1", "Z", record, nowhere));
  // The page has F1 only, so the resource name F2 leads to no font, even though the record is a
  // good one.
  EXPECT_FALSE(try_extend_page_font_subset(doc, 0, "F2", "Z", record, where));

  graphics::PdfFontWidths not_cid = record;
  not_cid.is_cid = false;
  EXPECT_FALSE(try_extend_page_font_subset(doc, 0, "F1", "Z", not_cid, where));

  // One used glyph drawn differently: not cut from this system font.
  TrueTypeFont changed = system;
  std::uint16_t e = cmap.at('e');
  auto glyph = *system.glyph_data(e);
  // Turns the glyph's view into an offset within the font file. It is measured against system,
  // whose data the view points into, and then applied to the copy, which has the same layout.
  std::size_t at = static_cast<std::size_t>(glyph.data() - system.data.data()) + glyph.size() - 1;
  // One flipped bit in the last byte of the e is enough to make the used outlines differ.
  changed.data[at] ^= 0x01;
  std::vector<std::uint16_t> hello;
  for (char c : std::string("Hello")) hello.push_back(cmap.at(static_cast<std::uint8_t>(c)));
  graphics::PdfFontWidths moved = record;
  // Only the record gets the changed program while the document keeps the original, so the refusal
  // shows that outlines are compared through the record's font data.
  moved.font_data = std::make_shared<const Bytes>(superset_preserving_gids(changed, hello));
  EXPECT_FALSE(try_extend_page_font_subset(doc, 0, "F1", "Z", moved, where));

  EXPECT_THROW(try_extend_page_font_subset(doc, 1, "F1", "Z", record, where), PdfError);
  // Nothing was rewritten by the refusals.
  EXPECT_FALSE(drawn_glyphs(program_of(f)).count(cmap.at('Z')));
}

// This embedding numbers its glyphs afresh, so codes no longer equal the system font's glyph ids.
// Adding glyphs under their original ids would clash with that numbering, so the call must decline
// although the same system font is available.
TEST_F(SubsetExtend, RenumberedEmbeddingsAreNotExtended) {
  CidEmbedResult r = embed_cid_type0_for_text_on_owner(doc, system_bytes, "Hello", 0, {});
  const PdfObject& fonts = *doc.resolve_id(doc.page_id(0)).get("Resources")->get("Font");
  // The embedder returns a resource name, so the font's object id has to be looked up through the
  // page's resources.
  ObjectId font = fonts.get(r.resource_name)->as_reference();
  EXPECT_FALSE(extend("Z", font, r.resource_name));
}

TEST_F(SubsetExtend, IdentityMappingNeedsIdentityEncodingAndGlyphMap) {
  IdentityFont f = add_identity_font("Hi");
  EXPECT_TRUE(cid_font_uses_identity_gids(doc, f.type0));
  doc.get_object_mut(f.descendant)->dict_if()->remove("CIDToGIDMap");
  // A missing CIDToGIDMap counts as Identity, which is the default in PDF.
  EXPECT_TRUE(cid_font_uses_identity_gids(doc, f.type0));
  // Two big-endian entries that map 0 to 0 and 1 to 1. Even this stream is refused: the name
  // Identity or no entry is needed, not a table that happens to agree.
  ObjectId map = doc.add_object(PdfObject::stream({}, Bytes{0, 0, 0, 1}));
  doc.get_object_mut(f.descendant)->dict_if()->set("CIDToGIDMap", PdfObject::reference(map));
  EXPECT_FALSE(cid_font_uses_identity_gids(doc, f.type0));
  // The glyph map is put back first, so that the next checks depend on the encoding alone. The
  // vertical variant is accepted like Identity-H.
  doc.get_object_mut(f.descendant)->dict_if()->set("CIDToGIDMap", PdfObject::name("Identity"));
  doc.get_object_mut(f.type0)->dict_if()->set("Encoding", PdfObject::name("Identity-V"));
  EXPECT_TRUE(cid_font_uses_identity_gids(doc, f.type0));
  // With this predefined CMap the codes are Unicode values, not glyph ids.
  doc.get_object_mut(f.type0)->dict_if()->set("Encoding", PdfObject::name("UniGB-UCS2-H"));
  EXPECT_FALSE(cid_font_uses_identity_gids(doc, f.type0));
  // The encoding is restored so that the empty descendant list is the only reason for the next
  // refusal.
  doc.get_object_mut(f.type0)->dict_if()->set("Encoding", PdfObject::name("Identity-H"));
  doc.get_object_mut(f.type0)->dict_if()->set("DescendantFonts", PdfObject::array({}));
  EXPECT_FALSE(cid_font_uses_identity_gids(doc, f.type0));
  // An id that names no object gives false, not an exception.
  EXPECT_FALSE(cid_font_uses_identity_gids(doc, ObjectId{999, 0}));
}

TEST(ReplaceStreamData, UpdatesLengthsAndDropsStaleFilters) {
  Document doc = Document::create();
  // The bytes aren't really compressed; the filter entries are there only to be removed. Left in
  // place, they would make a reader decode the new plain bytes.
  ObjectId stream = doc.add_object(PdfObject::stream({{"Filter", PdfObject::name("FlateDecode")},
                                                      {"DecodeParms", PdfObject::dict({})},
                                                      {"Length1", PdfObject::integer(9)},
                                                      {"Subtype", PdfObject::name("X")}},
                                                     Bytes{1, 2, 3}));
  replace_stream_data(doc, stream, Bytes{7, 7, 7, 7, 7});
  const PdfObject& s = doc.resolve_id(stream);
  EXPECT_EQ(s.as_stream().data.bytes(), (Bytes{7, 7, 7, 7, 7}));
  EXPECT_EQ(s.get_i64("Length"), 5);
  // Length1 goes from 9 to 5 because it was present; the plain stream below shows that it isn't
  // added where it was absent.
  EXPECT_EQ(s.get_i64("Length1"), 5);
  EXPECT_FALSE(s.get("Filter"));
  EXPECT_FALSE(s.get("DecodeParms"));
  EXPECT_EQ(s.get_name("Subtype"), "X");

  ObjectId plain = doc.add_object(PdfObject::stream({}, Bytes{1}));
  replace_stream_data(doc, plain, Bytes{2, 2});
  EXPECT_FALSE(doc.resolve_id(plain).get("Length1"));

  ObjectId dict = doc.add_object(PdfObject::dict({{"A", PdfObject::integer(1)}}));
  PdfObject before = doc.resolve_id(dict);
  // An id that names a plain dictionary is quietly ignored and the object stays equal to its
  // earlier copy, whereas an unknown id throws.
  EXPECT_NO_THROW(replace_stream_data(doc, dict, Bytes{1}));
  EXPECT_EQ(doc.resolve_id(dict), before);
  try {
    replace_stream_data(doc, ObjectId{777, 0}, {});
    // Reached only if the call didn't throw, so a silent return for an unknown id fails the test.
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
  }
}

}  // namespace
}  // namespace quira::fonts
