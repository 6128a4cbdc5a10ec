// Embedding text in a composite TrueType font: the W array, the ToUnicode
// CMap, the five objects and where the resource goes; and saved files that
// qpdf accepts, pdffonts lists as embedded subsets with a ToUnicode map, and
// pdftotext reads back, beyond the BMP and past one bfchar block.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "fonts/cid_embed.h"
#include "fonts/cid_embed_fixtures.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/truetype_subset.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "support/test_support.h"

namespace quira::fonts {
namespace {

using testing::debian_font;
using testing::hex_codes;
using testing::ink_in_band;
using testing::OracleView;
using testing::pdffonts_line;
using testing::run_oracles;
using testing::show_codes;

using quira::testing::TempDir;

// The lookup is dereferenced unchecked, so the font must already have a ToUnicode entry. The
// stream bytes are returned exactly as stored, and callers can search them for text only because
// the map is written without compression.
std::string cmap_text(const Document& doc, const PdfObject& font) {
  const PdfObject& stream = doc.resolve(*font.get("ToUnicode"));
  const Bytes& data = stream.as_stream().data.bytes();
  return {data.begin(), data.end()};
}

TEST(ToUnicodeCmap, WritesTheFixedFramingAndOneLinePerCid) {
  // The map runs from character to CID, but the output is ordered by CID, so four entries shrink
  // to three lines once 0x41 and 0x61 meet on CID 1. U+1F600 is written as UTF-16: 0x1F600 -
  // 0x10000 = 0xF600, whose upper ten bits give D83D and lower ten DE00.
  std::string cmap = generate_tounicode_cmap({{0x41, 1}, {0x1F600, 3}, {0x42, 2}, {0x61, 1}});
  EXPECT_EQ(cmap,
            "/CIDInit /ProcSet findresource begin\n"
            "12 dict begin\n"
            "begincmap\n"
            "/CIDSystemInfo\n"
            "<< /Registry (Adobe) /Ordering (UCS) /Supplement 0 >> def\n"
            "/CMapName /Adobe-Identity-UCS def\n"
            "/CMapType 2 def\n"
            "1 begincodespacerange\n"
            "<0000> <FFFF>\n"
            "endcodespacerange\n"
            "3 beginbfchar\n"
            "<0001> <0041>\n"  // A and a share CID 1: the lower character wins
            "<0002> <0042>\n"
            "<0003> <D83DDE00>\n"
            "endbfchar\n"
            "endcmap\n"
            "CMapName currentdict /CMap defineresource pop\n"
            "end\n"
            "end\n");
  // An empty map leaves the block out altogether, rather than writing one with a count of zero.
  EXPECT_EQ(generate_tounicode_cmap({}).find("beginbfchar"), std::string::npos);
}

TEST(ToUnicodeCmap, CutsBlocksAtOneHundredEntries) {
  CidCharMap map;
  // CID i stands for character 0x400 + i. The second block therefore opens at CID 100, which is
  // <0064> <0464>, and the last entry is CID 149, <0095> <0495>. The count in front of each
  // beginbfchar has to match the lines that follow it, here 100 and then 50.
  for (std::uint16_t i = 0; i < 150; ++i) map[0x400u + i] = i;
  std::string cmap = generate_tounicode_cmap(map);
  auto first = cmap.find("100 beginbfchar\n<0000> <0400>\n");
  auto second = cmap.find("endbfchar\n50 beginbfchar\n<0064> <0464>\n");
  EXPECT_NE(first, std::string::npos);
  EXPECT_NE(second, std::string::npos);
  EXPECT_LT(first, second);
  EXPECT_NE(cmap.find("<0095> <0495>\nendbfchar\nendcmap"), std::string::npos);
}

TEST(CidWidthArray, RunsOfConsecutiveCidsWithTruncatedWidths) {
  TrueTypeFont font;
  font.advance_widths = {100, 200, 300, 1001, 1002, 1003, 0, 0, 0, 2047};
  // Keys are glyph ids in the source font and values are the CIDs they get. The width is looked up
  // by glyph and placed by CID, which is why glyph 40 can follow glyph 9 in one run: their CIDs
  // are 9 and 10.
  std::map<std::uint16_t, std::uint16_t> glyph_to_cid{{3, 3}, {4, 4}, {5, 5}, {9, 9}, {40, 10}};
  auto w = build_cid_width_array(font, glyph_to_cid, 1000.0 / 2048);
  // The array alternates a first CID with a list of widths, so two runs make four elements. CIDs 3
  // to 5 form one run, and the gap before 9 starts another.
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[0].as_i64(), 3);
  std::vector<std::int64_t> run;
  for (const auto& v : w[1].as_array()) run.push_back(v.as_i64());
  EXPECT_EQ(run, (std::vector<std::int64_t>{488, 489, 489}));  // 488.77, 489.25, 489.75 truncated
  EXPECT_EQ(w[2].as_i64(), 9);
  ASSERT_EQ(w[3].as_array().size(), 2u);
  // 2047 * 1000 / 2048 is 999.51, so rounding instead of truncating would give 1000 here.
  EXPECT_EQ(w[3].as_array()[0].as_i64(), 999);
  EXPECT_EQ(w[3].as_array()[1].as_i64(), 0);  // glyph 40 has no advance
  EXPECT_TRUE(build_cid_width_array(font, {}, 1.0).empty());
}

// A plain C++ cast from a NaN or out-of-range double to an integer is undefined behaviour, so
// these inputs need results of their own: zero for NaN and the nearest limit for the infinities.
// Finite values are cut toward zero, which moves -1.9 up to -1.
TEST(PdfIntegers, TruncateSaturateAndDropNaN) {
  EXPECT_EQ(truncate_to_i64(-1.9), -1);
  EXPECT_EQ(truncate_to_i64(1.9), 1);
  EXPECT_EQ(truncate_to_i64(std::nan("")), 0);
  EXPECT_EQ(truncate_to_i64(INFINITY), std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(truncate_to_i64(-INFINITY), std::numeric_limits<std::int64_t>::min());
}

// Each test starts with a one-page document and the source font in two forms: raw bytes to hand to
// the embedder, and a parsed copy whose metrics and glyph ids serve as expected values.
class CidEmbed : public ::testing::Test {
 protected:
  void SetUp() override {
    font_bytes = debian_font("fonts-dejavu-core", "DejaVuSans.ttf");
    ASSERT_FALSE(font_bytes.empty());
    font = TrueTypeFont::parse(font_bytes);
    doc = Document::create();
    doc.add_page(612, 792);
  }
  // With no owner given, the font resource goes to the page at the index. Passing an owner sends
  // it to that object instead.
  CidEmbedResult embed(const std::string& text, std::size_t page = 0, std::optional<ObjectId> owner = {}) {
    return embed_cid_type0_for_text_on_owner(doc, font_bytes, text, page, owner);
  }
  const PdfObject& object(std::uint64_t n) { return doc.resolve_id(ObjectId{n, 0}); }
  // Resolves both /Resources and /Font, so it works whether either is direct or a reference. Both
  // entries must exist, since the lookups are dereferenced without a check; call it after an
  // embed.
  const Dictionary& page_fonts(std::size_t page = 0) {
    const PdfObject& p = doc.resolve_id(doc.page_id(page));
    return doc.resolve(*doc.resolve(*p.get("Resources")).get("Font")).as_dict();
  }

  Bytes font_bytes;
  TrueTypeFont font;
  Document doc = Document::create();
};

TEST_F(CidEmbed, AddsFiveNumberedObjectsAndNamesTheResourceAfterTheProgram) {
  // Pinning the counter fixes the numbers used below. The first call takes 57 to 61: program,
  // descriptor, descendant font, the ToUnicode map and the Type0 font. The second takes 62 to 66.
  // The resource name comes from the first number of each group, not from the Type0 font's own.
  doc.next_id = 57;
  CidEmbedResult first = embed("Hi");
  EXPECT_EQ(first.resource_name, "CID57");
  EXPECT_EQ(doc.next_id, 62u);
  EXPECT_EQ(embed("Ho").resource_name, "CID62");

  const PdfObject& program = object(57);
  ASSERT_TRUE(program.is_stream());
  // Length1 is the size of the decoded program. It equals the stored size only because the stream
  // carries no filter.
  EXPECT_EQ(program.get_i64("Length1"), static_cast<std::int64_t>(program.as_stream().data.size()));
  EXPECT_FALSE(program.get("Filter"));
  TrueTypeFont cut = TrueTypeFont::parse(program.as_stream().data.bytes());
  // Glyph 0 is kept along with the glyphs for H and i.
  EXPECT_EQ(cut.num_glyphs, 3);

  const PdfObject& descriptor = object(58);
  // Converts font units to the thousandths of an em that PDF metrics use. The expected values are
  // then truncated toward zero, which for a negative descender means toward the baseline.
  const double scale = 1000.0 / font.units_per_em;
  EXPECT_EQ(descriptor.get_name("Type"), "FontDescriptor");
  EXPECT_EQ(descriptor.get_i64("Flags"), 4);
  EXPECT_EQ(descriptor.get_i64("Ascent"), static_cast<std::int64_t>(font.ascender * scale));
  EXPECT_EQ(descriptor.get_i64("Descent"), static_cast<std::int64_t>(font.descender * scale));
  // CapHeight is taken from the Ascent that has already been truncated, and then truncated again.
  // The order matters: an ascent of 901.9 becomes 901 and gives 630, whereas scaling 901.9
  // directly would give 631.
  EXPECT_EQ(descriptor.get_i64("CapHeight"),
            static_cast<std::int64_t>(static_cast<double>(*descriptor.get_i64("Ascent")) * 0.7));
  EXPECT_EQ(descriptor.get_i64("StemV"), 80);
  EXPECT_EQ(descriptor.get("FontFile2")->as_reference(), (ObjectId{57, 0}));
  auto bbox = descriptor.get("FontBBox")->as_array();
  EXPECT_EQ(bbox[1].as_i64(), *descriptor.get_i64("Descent"));
  EXPECT_EQ(bbox[3].as_i64(), *descriptor.get_i64("Ascent"));

  const PdfObject& descendant = object(59);
  EXPECT_EQ(descendant.get_name("Subtype"), "CIDFontType2");
  EXPECT_EQ(descendant.get_name("CIDToGIDMap"), "Identity");
  EXPECT_EQ(descendant.get("CIDSystemInfo")->get("Ordering")->as_string(), "Identity");
  // The default width is the advance of glyph 0, scaled and truncated like the other metrics.
  EXPECT_EQ(descendant.get_i64("DW"), static_cast<std::int64_t>(font.advance_widths[0] * scale));
  // CIDs 0 to n - 1: one run of n widths.
  const auto& w = descendant.get("W")->as_array();
  ASSERT_EQ(w.size(), 2u);
  EXPECT_EQ(w[0].as_i64(), 0);
  EXPECT_EQ(w[1].as_array().size(), 3u);

  const PdfObject& type0 = object(61);
  EXPECT_EQ(type0.get_name("Subtype"), "Type0");
  EXPECT_EQ(type0.get_name("Encoding"), "Identity-H");
  EXPECT_EQ(type0.get("DescendantFonts")->as_array()[0].as_reference(), (ObjectId{59, 0}));
  EXPECT_EQ(page_fonts().get("CID57")->as_reference(), (ObjectId{61, 0}));
  EXPECT_EQ(page_fonts().get("CID62")->as_reference(), (ObjectId{66, 0}));

  // Tag: six capitals from the glyph set, then the font's full name.
  const std::string& base = type0.get("BaseFont")->as_name();
  // Seven characters come before the font name: six letters and a plus sign.
  ASSERT_EQ(base.size(), 7 + font.name.size());
  EXPECT_EQ(base.substr(7), font.name);
  EXPECT_EQ(base[6], '+');
  for (int i = 0; i < 6; ++i) EXPECT_TRUE(base[i] >= 'A' && base[i] <= 'Z') << base;
  // The Type0 font, its descendant and the descriptor must agree on the tagged name, so a change
  // to the tag has to reach all three.
  EXPECT_EQ(descendant.get("BaseFont")->as_name(), base);
  EXPECT_EQ(descriptor.get("FontName")->as_name(), base);
  EXPECT_NE(object(66).get("BaseFont")->as_name(), base);  // "Ho" keeps other glyphs
}

TEST_F(CidEmbed, MapsCharactersToNewGlyphIdsAndUnmappedOnesToZero) {
  // The literal is split because a and b are hex digits: written together, the escape \xBD would
  // swallow them.
  const std::string text = "ba\xF4\x8F\xBF\xBD" "ab";  // U+10FFFD has no glyph
  CidEmbedResult r = embed(text);
  std::uint16_t a = font.glyph_id('a'), b = font.glyph_id('b');
  // New ids follow the order of the source glyph ids, not the order of the text. The expected map
  // relies on a's glyph coming before b's; b appears first in the string and still gets 2.
  ASSERT_LT(a, b);
  EXPECT_EQ(r.char_map, (CidCharMap{{'a', 1}, {'b', 2}, {0x10FFFD, 0}}));
  // The Type0 font is the last of the five objects, so number 8 means that the embed started at 4
  // in this fresh one-page document.
  std::string cmap = cmap_text(doc, object(8));
  // The character without a glyph still gets a line, under CID 0. In UTF-16, 0x10FFFD - 0x10000 =
  // 0xFFFFD, which splits into DBFF and DFFD.
  EXPECT_NE(cmap.find("<0000> <DBFFDFFD>\n"), std::string::npos);
  EXPECT_NE(cmap.find("<0001> <0061>\n<0002> <0062>\n"), std::string::npos);
}

TEST_F(CidEmbed, PageIndexAtTheCountFailsAfterTheObjectsWereAdded) {
  std::uint64_t before = doc.next_id;
  try {
    // The document has one page, so index 1 is the first invalid one.
    embed("x", 1);
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::InvalidPageIndex);
    EXPECT_EQ(e.index(), 1u);
    EXPECT_EQ(e.count(), 1u);
  }
  // The resource is registered last, so a failed call has already used up five object numbers.
  // Callers cannot take an exception to mean that the document is unchanged.
  EXPECT_EQ(doc.next_id, before + 5);
  // A valid page index does not help when the explicit owner does not exist.
  EXPECT_THROW(embed("x", 0, ObjectId{999, 0}), PdfError);
}

TEST_F(CidEmbed, FollowsResourceAndFontReferences) {
  ObjectId page = doc.page_id(0);
  // The shared resources have no /Font yet, so the embedder must create one inside the referenced
  // object. The page has to keep its reference instead of receiving a direct copy.
  ObjectId resources = doc.add_object(PdfObject::dict({{"ProcSet", PdfObject::array({})}}));
  doc.get_object_mut(page)->dict_if()->set("Resources", PdfObject::reference(resources));
  CidEmbedResult r = embed("a");
  EXPECT_TRUE(doc.resolve_id(resources).get("Font")->as_dict().contains(r.resource_name));
  EXPECT_FALSE(doc.resolve_id(page).get("Resources")->is_dict());

  // Here /Resources is direct and only /Font is a reference, so the new entry must land in the
  // referenced dictionary.
  ObjectId fonts = doc.add_object(PdfObject::dict({}));
  doc.get_object_mut(page)->dict_if()->set(
      "Resources", PdfObject::dict({{"Font", PdfObject::reference(fonts)}}));
  r = embed("b");
  EXPECT_TRUE(doc.resolve_id(fonts).as_dict().contains(r.resource_name));

  // A dangling /Font reference is reported as a missing object, unlike a value of the wrong kind,
  // which is tolerated further down.
  doc.get_object_mut(page)->dict_if()->set("Resources",
                                           PdfObject::dict({{"Font", PdfObject::reference(ObjectId{4242, 0})}}));
  try {
    embed("c");
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::ObjectNotFound);
  }
  // A value of the wrong kind is left alone and the call succeeds.
  doc.get_object_mut(page)->dict_if()->set("Resources", PdfObject::integer(3));
  EXPECT_NO_THROW(embed("d"));
  EXPECT_TRUE(doc.resolve_id(page).get("Resources")->is_integer());
}

TEST_F(CidEmbed, GoesIntoAFormOwnersResources) {
  // A form is a stream, so its /Resources live in the stream's dictionary. It starts without any,
  // and both levels have to be created. The page index is still passed, but the page must stay
  // untouched.
  ObjectId form = doc.add_object(PdfObject::stream({{"Subtype", PdfObject::name("Form")}}, {}));
  CidEmbedResult r = embed("a", 0, form);
  EXPECT_TRUE(doc.resolve_id(form).get("Resources")->get("Font")->as_dict().contains(r.resource_name));
  EXPECT_FALSE(doc.resolve_id(doc.page_id(0)).get("Resources"));
}

TEST_F(CidEmbed, KeepsInheritedResourcesVisibleAndExistingNamesIntact) {
  ObjectId pages = doc.pages_dict().first;
  ObjectId helv = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")}}));
  ObjectId shared_fonts = doc.add_object(PdfObject::dict({{"F1", PdfObject::reference(helv)}}));
  // The resources sit on the page tree node, and the page only inherits them. In PDF a page's own
  // /Resources replaces the inherited dictionary as a whole, so giving the page a new one means
  // copying the old entries into it; otherwise F1 and Im1 would vanish from the page.
  doc.get_object_mut(pages)->dict_if()->set(
      "Resources", PdfObject::dict({{"Font", PdfObject::reference(shared_fonts)},
                                    {"XObject", PdfObject::dict({{"Im1", PdfObject::integer(1)}})}}));
  // Makes the next resource name CID40, to collide with the entry added below. The taken name gets
  // the suffix _1, while the objects still run from 40 to 44, the last being the Type0 font.
  doc.next_id = 40;
  // A font the file already names CID40 must survive.
  doc.get_object_mut(shared_fonts)->dict_if()->set("CID40", PdfObject::reference(helv));
  CidEmbedResult r = embed("a");
  EXPECT_EQ(r.resource_name, "CID40_1");
  const PdfObject& own = *doc.resolve_id(doc.page_id(0)).get("Resources");
  ASSERT_TRUE(own.is_dict());
  EXPECT_TRUE(own.get("XObject")->as_dict().contains("Im1"));
  EXPECT_TRUE(own.get("Font")->as_dict().contains("F1"));
  EXPECT_EQ(own.get("Font")->get("CID40")->as_reference(), helv);
  EXPECT_EQ(own.get("Font")->get("CID40_1")->as_reference(), (ObjectId{44, 0}));
  // The pages sharing the ancestor's fonts do not see the new one.
  EXPECT_FALSE(doc.resolve_id(shared_fonts).as_dict().contains("CID40_1"));
}

TEST_F(CidEmbed, ParentCyclesEndTheInheritedLookup) {
  ObjectId page = doc.page_id(0);
  ObjectId a = doc.add_object(PdfObject::dict({}));
  ObjectId b = doc.add_object(PdfObject::dict({{"Parent", PdfObject::reference(a)}}));
  // Closes the loop: the page's parent is a, a's parent is b, and b's parent is a again. A lookup
  // that climbed without noticing repeated nodes would never return.
  doc.get_object_mut(a)->dict_if()->set("Parent", PdfObject::reference(b));
  doc.get_object_mut(page)->dict_if()->set("Parent", PdfObject::reference(a));
  // The walk from the root still finds the page; its own /Parent chain loops.
  EXPECT_NO_THROW(embed_cid_type0_for_text_on_owner(doc, font_bytes, "a", 0, page));
}

TEST_F(CidEmbed, RefusesFontsItCannotCut) {
  EXPECT_THROW(embed_cid_type0_for_text_on_owner(doc, as_bytes("not a font"), "a", 0, {}), PdfError);
  Bytes otf = debian_font("fonts-urw-base35", "NimbusSans-Regular.otf");
  // Without this check an empty read could also make the call throw, and the test would pass
  // without ever trying a real font.
  ASSERT_FALSE(otf.empty());
  EXPECT_THROW(embed_cid_type0_for_text_on_owner(doc, otf, "a", 0, {}), PdfError);
}

// ---- saved files against qpdf and poppler ----

struct OracleCase {
  const char* label;
  const char* package;
  const char* file;
  std::vector<std::string> lines;
};

// The ranges add up exactly: 62 letters from Latin-1, 24 from Greek and the 64 from U+0410 to
// U+044F make 150. That is more than the 100 entries one bfchar block holds, so the saved file
// needs a second block.
std::vector<std::string> many_characters() {
  // 150 distinct letters: Latin-1, Greek and Cyrillic, in three lines of 50.
  std::u32string all;
  for (char32_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) all += c;
  for (char32_t c = 0x391; c <= 0x3A9; ++c)
    if (c != 0x3A2) all += c;
  for (char32_t c = 0x410; all.size() < 150; ++c) all += c;
  std::vector<std::string> lines(3);
  // Integer division by 50 sends characters 0 to 49 to the first line, 50 to 99 to the second and
  // the rest to the third.
  for (std::size_t i = 0; i < 150; ++i) quira::append_utf8(lines[i / 50], all[i]);
  return lines;
}

class CidEmbedOracle : public ::testing::TestWithParam<OracleCase> {};

TEST_P(CidEmbedOracle, QpdfAcceptsPdffontsListsAndPdftotextReads) {
  const OracleCase& c = GetParam();
  Bytes bytes = debian_font(c.package, c.file);
  ASSERT_FALSE(bytes.empty());
  Document doc = Document::create();
  doc.add_page(612, 792);
  std::string all;
  // The lines are joined before embedding, so one subset and one character map serve them
  // together. A character missing from this string would have no code when its line is shown.
  for (const auto& line : c.lines) all += line;
  CidEmbedResult r = embed_cid_type0_for_text_on_owner(doc, bytes, all, 0, {});
  double y = 700;
  for (const auto& line : c.lines) {
    show_codes(doc, 0, r.resource_name, hex_codes(r.char_map, line), y, 9);
    y -= 30;
  }
  TempDir dir;
  OracleView view = run_oracles(doc, dir.file("embedded.pdf"));
  EXPECT_EQ(view.qpdf_exit, 0) << view.qpdf_output;
  std::string name = TrueTypeFont::parse(bytes).name;
  std::string line = pdffonts_line(view.pdffonts, name);
  ASSERT_FALSE(line.empty()) << view.pdffonts;
  EXPECT_NE(line.find("CID TrueType"), std::string::npos) << line;
  EXPECT_NE(line.find("Identity-H"), std::string::npos) << line;
  EXPECT_NE(line.find("yes yes yes"), std::string::npos) << "embedded, subset, ToUnicode: " << line;
  std::string expected;
  // Puts a newline between lines but none after the last, matching the text view being compared.
  for (const auto& l : c.lines) expected += (expected.empty() ? "" : "\n") + l;
  EXPECT_EQ(view.text, expected);
  // Text extraction can succeed through the ToUnicode map even if no glyph is drawn, so this looks
  // for actual ink. The subtraction turns PDF's upward y into a distance from the top: the band
  // from 80 to 102 holds the first baseline, 792 - 700 = 92.
  EXPECT_GT(ink_in_band(dir.file("embedded.pdf"), 0, 792 - 712, 792 - 690), 50u);
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CidEmbedOracle,
    ::testing::Values(
        OracleCase{"latin", "fonts-liberation2", "LiberationSans-Regular.ttf",
                   {"Caf\xC3\xA9 cr\xC3\xA8me br\xC3\xBBl\xC3\xA9" "e, \xC3\x85ngstr\xC3\xB6m"}},
        OracleCase{"beyond_bmp", "fonts-dejavu-core", "DejaVuSans.ttf",
                   {"smile \xF0\x9F\x98\x80 double-struck \xF0\x9D\x94\xB8", "\xF0\x90\x8C\x80\xF0\x90\x8C\x81 Old Italic"}},
        OracleCase{"many_characters", "fonts-dejavu-core", "DejaVuSerif.ttf", many_characters()}),
    [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace quira::fonts
