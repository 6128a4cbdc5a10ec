/*
 * Checks how the bytes of a PDF string become UTF-8 text. The first tests parse small ToUnicode
 * CMaps and ask them for single codes; the next ones rank that map against a font's differences
 * and base encoding, first for one byte and then for whole strings. Text strings outside any font,
 * such as the title, go through a separate decoder. The last group builds font dictionaries in a
 * fresh document and checks that build_font_map turns them into the same kind of font description
 * that the earlier tests filled in by hand.
 */
#include "fonts/font_decoding.h"

#include <gtest/gtest.h>

#include "pdf/document.h"

namespace quira::text {
namespace {

// The text is often a temporary that is gone once the statement ends, while the map is used later,
// so the parsed map must not point into it.
ToUnicodeCMap cmap(std::string_view text) { return ToUnicodeCMap::parse(as_bytes(text)); }

// The count before beginbfchar stays 1 however many lines are passed, so the parser has to go by
// the closing keyword and not by the number.
std::string bfchar(std::string_view lines) {
  return "/CIDInit /ProcSet findresource begin\n1 begincodespacerange <0000> <FFFF> endcodespacerange\n"
         "1 beginbfchar\n" +
         std::string(lines) + "\nendbfchar\nend\n";
}

std::string bfrange(std::string_view lines) {
  return "1 beginbfrange\n" + std::string(lines) + "\nendbfrange\n";
}

TEST(ToUnicodeCMapParse, BfcharLines) {
  struct Case {
    const char* line;
    std::uint16_t code;
    std::optional<std::string> expected;
  };
  // The width of the source code is not kept: <03> and <0003> are both code 3. A source above 16
  // bits is dropped, not cut, or <10041> would wrongly answer for 0x41. An empty destination is a
  // real mapping to empty text, which differs from having no entry, and half a surrogate pair
  // turns into U+FFFD.
  const Case cases[] = {
      {"<0003> <0041>", 3, "A"},
      {"<03><0041>", 3, "A"},
      {"<0003> <00410042>", 3, "AB"},
      {"<0003> <D83DDE00>", 3, "\U0001F600"},
      {"<0003> <41>", 3, "A"},
      {"<0003> <E9>", 3, "\u00E9"},
      {"<0003> <D83D>", 3, "\uFFFD"},
      {"<0003> <>", 3, ""},
      {"<00041> <0042>", 0x41, "B"},
      {"<10041> <0042>", 0x41, std::nullopt},
      {"<+41> <0042>", 0x41, "B"},
      {"<zz> <0042>", 0, std::nullopt},
      {"  <0005>   <  0043  >  ", 5, "C"},
      {"<0006> <0044>\r", 6, "D"},
      {"0007 <0045>", 7, std::nullopt},
      {"<0008>", 8, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(cmap(bfchar(c.line)).decode(c.code), c.expected) << c.line;
}

TEST(ToUnicodeCMapParse, SeveralEntriesOnOneLineAndSections) {
  auto map = cmap(bfchar("<01> <0041> <02> <0042>") + bfchar("<01> <0043>"));
  EXPECT_EQ(map.decode(1), "C");  // a later entry replaces an earlier one
  EXPECT_EQ(map.decode(2), "B");
  // Text before the first section counts as a section of its own.
  EXPECT_EQ(cmap("<05> <0046>\nendbfchar").decode(5), "F");
  EXPECT_EQ(cmap("beginbfchar <05> <0046>").decode(5), std::nullopt);  // no endbfchar
}

TEST(ToUnicodeCMapParse, Ranges) {
  // The destination moves along with the code: 0x41 lies 0x21 past the start 0x20, which gives
  // 0x20 + 0x21 = 0x41. The end of the range is included, so 0x7F is the first code outside.
  auto map = cmap(bfrange("<0020> <007E> <0020>"));
  EXPECT_EQ(map.decode(0x41), "A");
  EXPECT_EQ(map.decode(0x7F), std::nullopt);
  // A destination given as an array adds no range.
  EXPECT_TRUE(cmap(bfrange("<0000> <0005> [<0041> <0042>]")).ranges.empty());
  // A reversed range is kept in the list, but no code is both at least 0x10 and at most 0x05, so
  // it matches nothing.
  auto reversed = cmap(bfrange("<0010> <0005> <0041>"));
  ASSERT_EQ(reversed.ranges.size(), 1u);
  EXPECT_EQ(reversed.decode(0x8), std::nullopt);
  // A range whose value is no scalar value passes to the next range.
  auto layered = cmap(bfrange("<0000> <00FF> <D7F0>\n<0000> <00FF> <0100>"));
  // Code 0x05 gives 0xD7F5, still a valid character. Code 0x10 would give 0xD800, a surrogate, so
  // the second range answers with 0x100 + 0x10 = 0x110.
  EXPECT_EQ(layered.decode(0x05), "\uD7F5");
  EXPECT_EQ(layered.decode(0x10), "\u0110");
  EXPECT_EQ(cmap(bfrange("<0000> <0001> <10FFFF>")).decode(1), std::nullopt);
  EXPECT_EQ(cmap(bfrange("<0000> <0001> <10FFFF>")).decode(0), "\U0010FFFF");
  // The destination needs 33 bits, so the whole range is refused while parsing.
  EXPECT_EQ(cmap(bfrange("<0000> <0001> <100000000>")).ranges.size(), 0u);
  // bfchar wins over a range.
  auto both = cmap(bfrange("<0041> <0041> <0061>") + bfchar("<0041> <0042>"));
  EXPECT_EQ(both.decode(0x41), "B");
}

// Many ranges switch decoding to a per-code table; it must give the same
// answers as the search in file order, including wrapped and invalid values.
TEST(ToUnicodeCMapParse, IndexedRangesMatchTheLinearRule) {
  std::string lines;
  for (int i = 0; i < 200; ++i) {
    char line[64];
    // Three kinds of starting value go bad partway through their range: 0xD7F0 can run into the
    // surrogates, 0xFFFFFFF0 wraps past 32 bits after 16 codes, and 0x10FFF0 passes the last code
    // point after 16 codes. The rest stay valid.
    unsigned first = i % 7 == 0 ? 0xD7F0u + i : i % 11 == 0 ? 0xFFFFFFF0u : i % 13 == 0 ? 0x10FFF0u : 0x100u * i;
    // Starts are 37 apart while range i covers 41 + i codes, so neighbours overlap and the order
    // in the file decides which one answers.
    std::snprintf(line, sizeof line, "<%04X> <%04X> <%X>\n", (i * 37) % 0xFF00, (i * 37) % 0xFF00 + 40 + i, first);
    lines += line;
  }
  auto indexed = cmap(bfrange(lines));
  ASSERT_EQ(indexed.ranges.size(), 200u);
  ToUnicodeCMap linear;
  linear.ranges = indexed.ranges;  // never indexed: searched in file order
  // The counter is wider than a code because a 16-bit one would wrap at 0xFFFF and the loop would
  // not end.
  for (std::uint32_t code = 0; code <= 0xFFFF; ++code)
    ASSERT_EQ(indexed.decode(static_cast<std::uint16_t>(code)), linear.decode(static_cast<std::uint16_t>(code))) << code;
}

TEST(ToUnicodeCMapParse, LongDestinationsAreCut) {
  std::string hex(4000, '4');  // 2000 bytes of 0x44
  auto text = cmap(bfchar("<01> <" + hex + ">")).decode(1);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->size(), kMaxDestinationBytes / 2 * 3);  // 256 units of U+4444, three bytes each
}

TEST(UnicodeValue, HexPairs) {
  // Digits are read in pairs and the bytes then form big-endian UTF-16 units. A pair that is not
  // hex is skipped, so zz41 still gives A, and a lone digit counts as a byte of its own.
  EXPECT_EQ(parse_unicode_value("0041"), "A");
  EXPECT_EQ(parse_unicode_value("41"), "A");
  EXPECT_EQ(parse_unicode_value(""), "");
  EXPECT_EQ(parse_unicode_value("zz"), "");
  EXPECT_EQ(parse_unicode_value("zz41"), "A");
  EXPECT_EQ(parse_unicode_value("004142"), std::string("A") + "B");  // odd last byte is a unit of its value
  EXPECT_EQ(parse_unicode_value("4"), "\x04");
  EXPECT_EQ(parse_unicode_value("DC00"), "\uFFFD");
}

TEST(Differences, CodesAndNames) {
  std::map<std::uint8_t, std::string> out;
  // A number sets the current code, and a name takes that code and moves it on by one, so A lands
  // on 33 right after the space on 32. Strings and reals are passed over.
  parse_differences({PdfObject::integer(32), PdfObject::name("space"), PdfObject::name("A"), PdfObject::integer(65),
                     PdfObject::name("B"), PdfObject::string("x"), PdfObject::real(3.0)},
                    out);
  EXPECT_EQ(out, (std::map<std::uint8_t, std::string>{{32, "space"}, {33, "A"}, {65, "B"}}));
  out.clear();
  // The code is a byte and wraps, so the name after 255 goes to 0.
  parse_differences({PdfObject::integer(255), PdfObject::name("a"), PdfObject::name("b")}, out);
  EXPECT_EQ(out, (std::map<std::uint8_t, std::string>{{255, "a"}, {0, "b"}}));
  out.clear();
  // Numbers outside a byte keep their low eight bits: -1 becomes 255 and 513 becomes 1.
  parse_differences({PdfObject::integer(-1), PdfObject::name("a"), PdfObject::integer(513), PdfObject::name("b")}, out);
  EXPECT_EQ(out, (std::map<std::uint8_t, std::string>{{255, "a"}, {1, "b"}}));
}

TEST(FontInfoDecode, SourcesInOrder) {
  FontInfo none;
  // With no source at all the byte itself is taken as the code point.
  EXPECT_EQ(none.decode_byte(0x93), "\u0093");
  EXPECT_EQ(none.decode_byte('A'), "A");
  FontInfo win;
  win.base_encoding = &encodings::WIN_ANSI_ENCODING;
  EXPECT_EQ(win.decode_byte(0x93), "\u201C");
  // Once a base encoding is set, a code it leaves unnamed gives empty text and does not fall back
  // to the raw byte.
  EXPECT_EQ(win.decode_byte(0x81), "");
  win.differences = {{0x41, "ffi"}, {0x42, "a1"}, {0x43, "g12"}};
  EXPECT_EQ(win.decode_byte(0x41), "ffi");
  EXPECT_EQ(win.decode_byte(0x42), "B");  // no text for the name: the base encoding decides
  EXPECT_EQ(win.decode_byte(0x43), "C");
  auto tu = std::make_shared<ToUnicodeCMap>(cmap(bfchar("<41> <0058>")));
  win.to_unicode = tu;
  // The ToUnicode map is asked first, so it overrides the difference that gave ffi for the same
  // byte.
  EXPECT_EQ(win.decode_byte(0x41), "X");
}

TEST(DecodeWithFont, SimpleAndTwoByteFonts) {
  EXPECT_EQ(decode_with_font("Hi", nullptr), "Hi");
  FontInfo type0;
  type0.is_type0 = true;
  // The length is passed because the leading zero byte would otherwise end the string. Without a
  // map or a collection the bytes come back unchanged.
  EXPECT_EQ(decode_with_font(std::string("\0A", 2), &type0), std::string("\0A", 2));
  type0.to_unicode = std::make_shared<ToUnicodeCMap>(cmap(bfchar("<0048> <0048>\n<0069> <0069>\n<07> <0021>")));
  // The bytes pair up as 0048, 0069 and 0001, and the odd last byte 07 is a code by itself. 0001
  // has no entry and adds nothing, which leaves H, i and the exclamation mark.
  EXPECT_EQ(decode_with_font(std::string("\0H\0i\0\x01\x07", 7), &type0), "Hi!");
  FontInfo simple;
  simple.base_encoding = &encodings::STANDARD_ENCODING;
  // The standard table has the curly quoteright at 0x27, so a plain apostrophe comes out as
  // U+2019.
  EXPECT_EQ(decode_with_font("it's", &simple), "it\u2019s");
  EXPECT_EQ(decode_with_font("abcdef", &simple, 3), "abc");
}

TEST(PdfTextStrings, ByteOrderMarksAndPdfDocEncoding) {
  using namespace std::string_literals;
  struct Case {
    std::string bytes;
    std::string expected;
  };
  // A leading FE FF means UTF-16, with U+FFFD for an odd last byte or a lone surrogate. Otherwise
  // valid UTF-8 is taken as such, with its mark removed, and the rest is read through
  // PDFDocEncoding: a final E9 can't be UTF-8, so it becomes U+00E9. The s suffix keeps zero
  // bytes, and one literal is split so that the letters of caf are not read as more hex digits.
  const Case cases[] = {
      {"\xFE\xFF\x00\x48\x00\x69"s, "Hi"},
      {std::string("\xFE\xFF\x00", 3), "\uFFFD"},
      {"H\xE9", "H\u00E9"},
      {"\xEF\xBB\xBF" "caf\xC3\xA9", "caf\u00E9"},
      {"caf\xC3\xA9", "caf\u00E9"},
      {"\x8Dquoted\x8E \x80 \x85 \xA0 \x93", "\u201Cquoted\u201D \u2022 \u2013 \u20AC \uFB01"},
      {"\x84", "\u2014"},
      {"plain", "plain"},
      {"", ""},
      {"\xFE\xFF\xD8\x3D\xDE\x00"s, "\U0001F600"},
      {"\xFE\xFF\xDE\x00"s, "\uFFFD"},
      {"\0A"s, "\0A"s},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_pdf_text(c.bytes), c.expected) << c.bytes;
}

// The title reads back what set_info stored, through the text-string codec.
TEST(PdfTextStrings, DocumentTitleAgrees) {
  // The last text itself starts with a UTF-8 byte order mark, which the decoder strips from a
  // plain string, so storing it has to choose a form in which the mark survives.
  for (std::string text : {std::string("A"), std::string("caf\xC3\xA9"), std::string("plain"),
                           std::string("\xE2\x80\x9CQ\xE2\x80\x9D"), std::string("\xEF\xBB\xBFx")}) {
    Document doc = Document::create();
    doc.set_info("Title", text);
    EXPECT_EQ(doc.title(), text) << text;
  }
}

// GoogleTest makes a new fixture object for each test, so the document starts out fresh and object
// ids don't carry over. The page is a direct dictionary passed straight to build_font_map and is
// not added to the document.
class FontMapTest : public ::testing::Test {
 protected:
  Document doc = Document::create();

  ObjectId add(PdfObject object) { return doc.add_object(std::move(object)); }
  PdfObject page_with_fonts(PdfObject fonts) {
    return PdfObject::dict({{"Type", PdfObject::name("Page")},
                            {"Resources", PdfObject::dict({{"Font", std::move(fonts)}})}});
  }
};

TEST_F(FontMapTest, ReadsEncodingsAndToUnicode) {
  const std::string cmap_text = bfchar("<0048> <0048>");
  ObjectId tounicode = add(PdfObject::stream({}, Bytes(cmap_text.begin(), cmap_text.end())));
  ObjectId encoding = add(PdfObject::dict({{"BaseEncoding", PdfObject::name("WinAnsiEncoding")},
                                           {"Differences", PdfObject::array({PdfObject::integer(65),
                                                                             PdfObject::name("Omega")})}}));
  ObjectId f1 = add(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                     {"Subtype", PdfObject::name("Type1")},
                                     {"BaseFont", PdfObject::name("Helvetica")},
                                     {"Encoding", PdfObject::reference(encoding)}}));
  ObjectId f2 = add(PdfObject::dict({{"Subtype", PdfObject::name("Type0")},
                                     {"ToUnicode", PdfObject::reference(tounicode)}}));
  // F3 and F8 set the font's built-in encoding against a named one: the known MacRomanEncoding
  // replaces it, the unknown Identity-H does not. F4 has an encoding dictionary without a base,
  // which means the standard table. F6 is no dictionary but still gets an entry, with no base
  // encoding.
  PdfObject fonts = PdfObject::dict({
      {"F1", PdfObject::reference(f1)},
      {"F2", PdfObject::reference(f2)},
      {"F3", PdfObject::dict({{"BaseFont", PdfObject::name("ABCDEF+Symbol")},
                              {"Encoding", PdfObject::name("Identity-H")}})},
      {"F4", PdfObject::dict({{"Encoding", PdfObject::dict({{"Differences", PdfObject::array({})}})}})},
      {"F5", PdfObject::reference({999, 0})},
      {"F6", PdfObject::integer(3)},
      {"F7", PdfObject::reference(f1)},
      {"F8", PdfObject::dict({{"BaseFont", PdfObject::name("Symbol")},
                              {"Encoding", PdfObject::name("MacRomanEncoding")},
                              {"ToUnicode", PdfObject::dict({})}})},
  });
  FontMap map = build_font_map(doc, page_with_fonts(std::move(fonts)));
  // The checks below index the map, and indexing a missing key would insert a null pointer and
  // then follow it, so a wrong size ends the test here.
  ASSERT_EQ(map.size(), 7u);  // F5 is missing
  EXPECT_EQ(map["F1"]->base_encoding, &encodings::WIN_ANSI_ENCODING);
  EXPECT_EQ(map["F1"]->differences.at(65), "Omega");
  EXPECT_EQ(map["F1"]->decode_byte(0x41), "\u03A9");
  EXPECT_FALSE(map["F1"]->is_type0);
  EXPECT_TRUE(map["F2"]->is_type0);
  ASSERT_TRUE(map["F2"]->to_unicode);
  EXPECT_EQ(map["F2"]->to_unicode->decode(0x48), "H");
  EXPECT_EQ(map["F3"]->base_encoding, &encodings::SYMBOL_ENCODING);  // an unknown name keeps it
  EXPECT_EQ(map["F4"]->base_encoding, &encodings::STANDARD_ENCODING);
  EXPECT_EQ(map["F6"]->base_encoding, nullptr);
  EXPECT_EQ(map["F7"], map["F1"]);  // one font object, one view
  EXPECT_EQ(map["F8"]->base_encoding, &encodings::MAC_ROMAN_ENCODING);
  EXPECT_FALSE(map["F8"]->to_unicode);  // not a stream
}

// Without ToUnicode, Identity codes are CIDs, and an Adobe collection's
// table names their characters; other CMaps' codes are not CIDs, and other
// collections have no table.
TEST_F(FontMapTest, CompositeFontsWithoutToUnicodeReadTheirCollection) {
  using namespace std::string_literals;
  struct Case {
    const char* label;
    const char* encoding;
    PdfObject ordering;
    bool to_unicode;
    std::string expected;
  };
  // These are three two-byte codes: 0705, 08A0 and 0378.
  const std::string cids = "\x07\x05\x08\xa0\x03\x78"s;
  // The ToUnicode map used below covers 0705 alone, and the other two codes then add nothing: once
  // a map exists, the collection does not fill its gaps. Where no table applies, the raw bytes are
  // read as a PDF text string.
  const Case cases[] = {
      {"horizontal", "Identity-H", PdfObject::string("Japan1"), false, "\u541B\u5B50\u306F"},
      {"vertical", "Identity-V", PdfObject::string("Japan1"), false, "\u541B\u5B50\u306F"},
      {"ToUnicode first", "Identity-H", PdfObject::string("Japan1"), true, "H"},
      {"not CIDs", "90ms-RKSJ-H", PdfObject::string("Japan1"), false, decode_pdf_text(cids)},
      {"no table", "Identity-H", PdfObject::string("Identity"), false, decode_pdf_text(cids)},
      {"ordering not a string", "Identity-H", PdfObject::name("Japan1"), false, decode_pdf_text(cids)},
  };
  const std::string cmap_text = bfchar("<0705> <0048>");
  const ObjectId tounicode = add(PdfObject::stream({}, Bytes(cmap_text.begin(), cmap_text.end())));
  for (const Case& c : cases) {
    const ObjectId descendant =
        add(PdfObject::dict({{"Subtype", PdfObject::name("CIDFontType0")},
                             {"CIDSystemInfo", PdfObject::dict({{"Registry", PdfObject::string("Adobe")},
                                                                {"Ordering", c.ordering}})}}));
    quira::Dictionary font{{"Subtype", PdfObject::name("Type0")},
                           {"Encoding", PdfObject::name(c.encoding)},
                           {"DescendantFonts", PdfObject::array({PdfObject::reference(descendant)})}};
    if (c.to_unicode) font.set("ToUnicode", PdfObject::reference(tounicode));
    FontMap map =
        build_font_map(doc, page_with_fonts(PdfObject::dict({{"F1", PdfObject::dict(std::move(font))}})));
    ASSERT_EQ(map.count("F1"), 1u) << c.label;
    EXPECT_EQ(decode_with_font(cids, map["F1"].get()), c.expected) << c.label;
  }
}

TEST_F(FontMapTest, ResourcesMustBeReachable) {
  // A page without usable resources, including a reference to an object that doesn't exist, gives
  // an empty map and no error.
  EXPECT_TRUE(build_font_map(doc, PdfObject::integer(1)).empty());
  EXPECT_TRUE(build_font_map(doc, PdfObject::dict({})).empty());
  EXPECT_TRUE(build_font_map(doc, PdfObject::dict({{"Resources", PdfObject::reference({77, 0})}})).empty());
  ObjectId fonts = add(PdfObject::dict({{"F1", PdfObject::dict({})}}));
  ObjectId resources = add(PdfObject::dict({{"Font", PdfObject::reference(fonts)}}));
  // Both the resources and the font dictionary are references here, so both have to be resolved;
  // an empty font dictionary still counts as a font.
  EXPECT_EQ(build_font_map(doc, PdfObject::dict({{"Resources", PdfObject::reference(resources)}})).size(), 1u);
  // Resources are not inherited from the parent node.
  ObjectId parent = add(PdfObject::dict({{"Resources", PdfObject::reference(resources)}}));
  EXPECT_TRUE(build_font_map(doc, PdfObject::dict({{"Parent", PdfObject::reference(parent)}})).empty());
}

}  // namespace
}  // namespace quira::text
