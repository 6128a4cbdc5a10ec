/*
 * Feeds generated Type 1 programs to the parser and the charstring interpreter and checks the
 * fonts and outlines that come out. A Type1Fixture describes glyphs, subrs and header entries,
 * build_type1_parts turns it into the sections of a font, and type1_binary, type1_pfa or type1_pfb
 * wraps them for Type1Font::parse. The first tests cover parsing and its limits, then the
 * low-level helpers are called directly, and the last group runs charstrings through
 * outline_at_depth. Unusable programs give an empty optional, while oversized counts and bad
 * entries are cut or ignored.
 */
#include "fonts/type1.h"

#include <gtest/gtest.h>

#include "fonts/encodings.h"
#include "fonts/font_program_fixtures.h"

namespace quira::fonts {
namespace {

using testing::bytes_of;
using testing::ByteVec;
using testing::Charstring;
using testing::type1_encrypt;
using testing::Type1Fixture;
using testing::Type1Parts;

Charstring cs() { return Charstring().type1(); }

// hsbw sbx 500; rmoveto dx dy; rlineto lx 0; closepath; endchar
ByteVec box(int sbx, int dx, int dy, int lx) {
  // hsbw puts the current point at (sbx, 0), and the move is relative to it: box(10, 5, 0, 100)
  // draws one line from (15, 0) to (115, 0) and closes it.
  return cs().n(sbx).n(500).op(13).n(dx).n(dy).op(21).n(lx).n(0).op(5).op(9).op(14);
}

// Glyph indexes follow the order of this list: .notdef is 0 and A is 1.
Type1Fixture two_glyphs() {
  Type1Fixture fixture;
  fixture.glyphs = {{".notdef", cs().n(0).n(0).op(13).op(14)}, {"A", box(10, 0, 0, 100)}};
  return fixture;
}

std::optional<Type1Font> parse_type1(const ByteVec& bytes) { return Type1Font::parse(bytes); }

void expect_same_font(const Type1Font& a, const Type1Font& b) {
  EXPECT_EQ(a.charstrings, b.charstrings);
  EXPECT_EQ(a.glyph_names, b.glyph_names);
  EXPECT_EQ(a.subrs, b.subrs);
  EXPECT_EQ(a.name_to_gid, b.name_to_gid);
  EXPECT_EQ(a.encoding, b.encoding);
  EXPECT_EQ(a.units_per_em, b.units_per_em);
}

TEST(Type1Parse, PfbPfaAndBinaryFormsReadAlike) {
  Type1Fixture fixture = two_glyphs();
  fixture.subrs = {{0, cs().op(11)}};
  Type1Parts parts = build_type1_parts(fixture);
  // The binary form is compared with the fixture itself first and then serves as the reference, so
  // the later comparisons cannot pass merely because all forms were misread alike.
  auto binary = parse_type1(type1_binary(parts));
  ASSERT_TRUE(binary);
  EXPECT_EQ(binary->glyph_names, (std::vector<std::string>{".notdef", "A"}));
  EXPECT_EQ(binary->charstrings[1], box(10, 0, 0, 100));
  EXPECT_EQ(binary->subrs, (std::vector<std::vector<std::uint8_t>>{cs().op(11)}));
  for (const ByteVec& other : {type1_pfb(parts), type1_pfa(parts, 64), type1_pfa(parts, 0), type1_pfa(parts, 7)}) {
    auto font = parse_type1(other);
    ASSERT_TRUE(font);
    expect_same_font(*font, *binary);
  }
}

TEST(Type1Parse, CipherThatLooksHexadecimalIsReadAsHexadecimal) {
  Type1Fixture fixture = two_glyphs();
  fixture.cipher_looks_hexadecimal = true;
  Type1Parts parts = build_type1_parts(fixture);
  EXPECT_FALSE(parse_type1(type1_binary(parts)));  // the first-four-bytes rule reads it as hex
  // The same parts parse once the cipher is written out as hexadecimal, so the refusal above comes
  // from the form of the data and not from the font inside it.
  EXPECT_TRUE(parse_type1(type1_pfa(parts)));
}

TEST(Type1Parse, RefusesProgramsWithoutEexecOrGlyphs) {
  Type1Fixture no_glyphs;
  // The third case has a readable eexec section and fails for lack of glyphs alone. In the last,
  // 0x80 3 marks the end of a PFB file, so the word eexec lies beyond its last segment.
  const std::vector<std::pair<const char*, ByteVec>> cases = {
      {"empty", {}},
      {"no eexec", bytes_of("%!PS-AdobeFont-1.0: X\n/FontName /X def\n")},
      {"no glyphs", type1_binary(build_type1_parts(no_glyphs))},
      {"PFB starting with the end segment", ByteVec{0x80, 3, 'e', 'e', 'x', 'e', 'c'}},
  };
  for (const auto& [what, bytes] : cases) EXPECT_FALSE(parse_type1(bytes)) << what;
}

TEST(Type1Parse, LenIv) {
  const ByteVec plain = box(0, 1, 2, 3);
  struct Case {
    std::optional<int> len_iv;
    bool encrypted;
    ByteVec expected;
  };
  // lenIV is the number of padding bytes in front of each encrypted charstring. A wrong count
  // would leave padding at the start, to be run as operators, or cut off real ones.
  const std::vector<Case> cases = {
      {std::nullopt, true, plain},                 // 4 by default
      {0, true, plain},
      {-1, false, plain},                          // not encrypted: taken as they are
      {20, true, plain},                           // limited to 16: four bytes of the padding stay
  };
  for (const Case& c : cases) {
    Type1Fixture fixture;
    fixture.len_iv = c.len_iv;
    fixture.encrypt_charstrings = c.encrypted;
    fixture.glyphs = {{"A", plain}};
    auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
    ASSERT_TRUE(font);
    if (c.len_iv == 20) {
      // Of 20 padding bytes 16 are dropped and 4 remain. Their values are not checked, just that
      // the real charstring follows them whole.
      ASSERT_EQ(font->charstrings[0].size(), plain.size() + 4);
      EXPECT_EQ(ByteVec(font->charstrings[0].begin() + 4, font->charstrings[0].end()), plain);
    } else {
      // 99 is no more than a label in the failure message for the case without a lenIV.
      EXPECT_EQ(font->charstrings[0], c.expected) << c.len_iv.value_or(99);
    }
  }
}

TEST(Type1Parse, SubrsByNumber) {
  Type1Fixture fixture = two_glyphs();
  fixture.subrs = {{0, cs().n(1).op(11)}, {1, cs().n(2).op(11)}, {5, cs().n(3).op(11)}};
  // The declared count sets the size: entry 5 lies outside three slots and is dropped, and slot 2
  // stays empty because no entry has that number. Subrs are placed by number and not in order of
  // appearance.
  fixture.subrs_count = 3;
  auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  ASSERT_EQ(font->subrs.size(), 3u);
  EXPECT_EQ(font->subrs[0], cs().n(1).op(11).bytes());
  EXPECT_EQ(font->subrs[1], cs().n(2).op(11).bytes());
  EXPECT_TRUE(font->subrs[2].empty());

  // A huge count allocates no more than the limit.
  fixture.subrs_count = 1LL << 40;
  font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  // The count of 2^40 is cut to kMaxSubrs before the slots are made. Entry 5 now has a slot and is
  // kept.
  EXPECT_EQ(font->subrs.size(), type1::kMaxSubrs);
  EXPECT_EQ(font->subrs[5], cs().n(3).op(11).bytes());
}

TEST(Type1Parse, EncodingAndFontMatrix) {
  Type1Fixture fixture = two_glyphs();
  auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  // The fixture gives no encoding, so the standard one applies. Codes without a name must be
  // absent from the map, not present with an empty string.
  for (std::uint32_t code = 0; code < 256; ++code) {
    std::string_view name = encodings::STANDARD_ENCODING[code];
    if (name.empty()) {
      EXPECT_FALSE(font->encoding.count(code)) << code;
    } else {
      EXPECT_EQ(font->encoding.at(code), name) << code;
    }
  }

  // The second entry for 65 replaces the first, and a number with a plus sign is accepted. The
  // entries with x for a code or with a name lacking its slash are skipped without ending the
  // list. 4294967296 is 2^32; cut to 32 bits it would become code 0, so it must be dropped. The
  // .notdef loop adds no entries.
  fixture.encoding = "256 array\n0 1 255 {1 index exch /.notdef put} for\ndup 65 /A put\ndup +66 /B put\n"
                  "dup 65 /Aprime put\ndup x /bad put\ndup 67 notaname put\ndup 4294967296 /big put\nreadonly";
  font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->encoding, (std::map<std::uint32_t, std::string>{{65, "Aprime"}, {66, "B"}}));

  struct Case {
    std::string matrix;
    double units;
  };
  // Units per em are the inverse of the first number without its sign: 1 / 0.0005 = 2000 and 1 /
  // 0.002 = 500. A first number that is zero or unreadable gives 1000; in the junk case the later
  // 0.002 is not used in its place. A matrix in braces also gives 1000, not 2000.
  for (const Case& c : std::vector<Case>{{"[0.0005 0 0 0.0005 0 0]", 2000},
                                         {"[0 0 0 0.001 0 0]", 1000},
                                         {"[-0.002 0 0 0.002 0 0]", 500},
                                         {"[junk 0 0 0.002 0 0]", 1000},
                                         {"{0.0005 0 0 0.0005 0 0}", 1000}}) {
    fixture.font_matrix = c.matrix;
    font = parse_type1(type1_binary(build_type1_parts(fixture)));
    ASSERT_TRUE(font);
    EXPECT_DOUBLE_EQ(font->units_per_em, c.units) << c.matrix;
  }
}

TEST(Type1Parse, DuplicateNamesKeepBothGlyphs) {
  Type1Fixture fixture;
  fixture.glyphs = {{"A", box(0, 0, 0, 1)}, {"A", box(0, 0, 0, 2)}};
  auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->num_glyphs(), 2u);
  // Both charstrings keep their own index, and the name leads to the later one.
  EXPECT_EQ(font->name_to_gid.at("A"), 1);
}

TEST(Type1Parse, HostileTextStaysBounded) {
  // A private text full of slashes: every one starts a name, none an entry.
  Type1Fixture fixture = two_glyphs();
  // Two million possible names in a row: the scan must get past them in reasonable time and still
  // find the two real glyphs after or before them.
  fixture.private_extra = std::string(2'000'000, '/');
  auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->num_glyphs(), 2u);

  // Glyph indexes are 16-bit: entries past the limit are dropped.
  Type1Fixture many;
  many.encrypt_charstrings = false;
  many.len_iv = -1;
  // The loop runs to kMaxGlyphs inclusive, so it makes one glyph too many. Index 65535 is the last
  // that fits in 16 bits, hence g65535 is kept and g65536 is not.
  for (std::size_t i = 0; i <= type1::kMaxGlyphs; ++i) many.glyphs.push_back({"g" + std::to_string(i), cs().op(14)});
  font = parse_type1(type1_binary(build_type1_parts(many)));
  ASSERT_TRUE(font);
  EXPECT_EQ(font->num_glyphs(), type1::kMaxGlyphs);
  EXPECT_EQ(font->name_to_gid.at("g65535"), 65535);
  EXPECT_FALSE(font->name_to_gid.count("g65536"));
}

TEST(Type1BuildingBlocks, DecryptIntAfterAndReadBinary) {
  ByteVec plain = bytes_of("hello, charstring");
  // 4330 is the charstring key and 55665 the eexec key. The last argument is the number of leading
  // bytes to drop after decryption; dropping more than there are, 100 of 17, gives an empty
  // result.
  EXPECT_EQ(type1::decrypt(type1_encrypt(plain, 4330), 4330, 0), plain);
  EXPECT_EQ(type1::decrypt(type1_encrypt(plain, 55665), 55665, 7), ByteVec(plain.begin() + 7, plain.end()));
  EXPECT_TRUE(type1::decrypt(plain, 4330, 100).empty());

  // The number must be the next thing after the key, with white space allowed between them. A
  // word, a doubled sign, a number too large for the type and an absent key all give no value, so
  // a caller can tell them from a real 0.
  EXPECT_EQ(type1::int_after("x /lenIV  -1 def", "/lenIV"), -1);
  EXPECT_EQ(type1::int_after("/Subrs\n12 array", "/Subrs"), 12);
  EXPECT_FALSE(type1::int_after("/Subrs array", "/Subrs"));
  EXPECT_FALSE(type1::int_after("/Subrs --5", "/Subrs"));
  EXPECT_FALSE(type1::int_after("/Subrs 99999999999999999999", "/Subrs"));
  EXPECT_FALSE(type1::int_after("/lenIV 4", "/Subrs"));

  // Reads a length, a word such as RD or -|, one space and then that many bytes; -1 leaves them
  // undecrypted. In " 3 RD abcX" the data takes positions 6 to 8, so next is 9, the position of X.
  auto entry = type1::read_binary(" 3 RD abcX", 0, -1);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->bytes, bytes_of("abc"));
  EXPECT_EQ(entry->next, 9u);
  EXPECT_EQ(type1::read_binary(" 2 -| ab", 0, -1)->bytes, bytes_of("ab"));
  // Four bytes are announced and three are there: the entry is refused whole, not returned short.
  EXPECT_FALSE(type1::read_binary(" 4 RD abc", 0, -1));
  EXPECT_FALSE(type1::read_binary(" RD abc", 0, -1));
  EXPECT_FALSE(type1::read_binary(" 99999999999999999999999 RD abc", 0, -1));
  EXPECT_FALSE(type1::read_binary("5", 0, -1));
}

// ---- outlines ----

Type1Font font_of(Type1Fixture fixture) {
  auto font = parse_type1(type1_binary(build_type1_parts(fixture)));
  EXPECT_TRUE(font);
  return font ? *font : Type1Font{};
}

TEST(Type1Outline, PathOperators) {
  Type1Fixture fixture;
  fixture.glyphs = {{"A", cs().n(50).n(600).op(13)                                  // hsbw: x = 50
                           .n(10).n(20).op(21).n(30).op(6).n(40).op(7)              // move, h, v lines
                           .n(1).n(2).n(3).n(4).n(5).n(6).op(8)                     // rrcurveto
                           .n(7).n(8).n(9).n(10).op(30)                             // vhcurveto
                           .n(11).n(12).n(13).n(14).op(31)                          // hvcurveto
                           .op(9).n(5).op(22).n(6).op(4).n(7).n(8).op(5)             // closepath, moves, line
                           .n(100).n(200).esc(33).n(1).n(0).op(5)                   // setcurrentpoint
                           .n(0).n(0).n(10).n(0).esc(7).n(3).n(4).op(21)            // sbw: x, y = 0, 0
                           .op(14)}};
  Type1Font font = font_of(fixture);
  auto outline = font.outline_at_depth(0, 0);
  ASSERT_TRUE(outline);
  // A move closes a contour that is still open, even one with nothing drawn, as at (145, 115);
  // after closepath it adds no second close. setcurrentpoint adds no segment but shifts the start
  // of the next operator, so the line of (1, 0) from (100, 200) ends at (101, 200). sbw resets the
  // point to (0, 0), which makes the last move land on (3, 4).
  const std::vector<PathSeg> expected = {
      PathSeg::move_to(60, 20),
      PathSeg::line_to(90, 20),
      PathSeg::line_to(90, 60),
      PathSeg::curve_to(91, 62, 94, 66, 99, 72),
      PathSeg::curve_to(99, 79, 107, 88, 117, 88),
      PathSeg::curve_to(128, 88, 140, 101, 140, 115),
      PathSeg::close(),
      PathSeg::move_to(145, 115),
      PathSeg::close(),
      PathSeg::move_to(145, 121),
      PathSeg::line_to(152, 129),
      PathSeg::line_to(101, 200),
      PathSeg::close(),
      PathSeg::move_to(3, 4),
      PathSeg::close(),
  };
  EXPECT_EQ(*outline, expected);
  EXPECT_FALSE(font.outline_at_depth(1, 0));  // index equal to the glyph count
}

TEST(Type1Outline, FlexGivesTwoCurvesEndingAtTheFlexPoint) {
  Charstring flex = cs().n(0).n(500).op(13).n(100).n(100).op(21).n(0).n(1).esc(16);
  // Starting from (100, 100) the moves reach (120, 100), (130, 120), (150, 130), (170, 130), (190,
  // 130), (210, 120) and (220, 100). The first is the reference point and does not appear in the
  // result; the other six are the control and end points of two curves.
  const int moves[7][2] = {{20, 0}, {10, 20}, {20, 10}, {20, 0}, {20, 0}, {20, -10}, {10, -20}};
  for (auto [dx, dy] : moves) flex.n(dx).n(dy).op(21).n(0).n(2).esc(16);
  // The operands are the flex height 50 and the end point (220, 100). The two pops and
  // setcurrentpoint restore that point, so the line of (10, 0) ends at (230, 100).
  flex.n(50).n(220).n(100).n(3).n(0).esc(16).esc(17).esc(17).esc(33).n(10).n(0).op(5).op(14);
  Type1Fixture fixture;
  fixture.glyphs = {{"A", flex}};
  auto outline = font_of(fixture).outline_at_depth(0, 0);
  ASSERT_TRUE(outline);
  EXPECT_EQ(*outline, (std::vector<PathSeg>{PathSeg::move_to(100, 100), PathSeg::curve_to(130, 120, 150, 130, 170, 130),
                                            PathSeg::curve_to(190, 130, 210, 120, 220, 100),
                                            PathSeg::line_to(230, 100), PathSeg::close()}));
}

TEST(Type1Outline, HintReplacementCallsSubroutineThree) {
  Type1Fixture fixture;
  fixture.subrs = {{3, cs().n(5).n(0).op(5).op(11)}, {4, cs().n(1).n(3).esc(16).esc(17).op(10).op(11)}};
  fixture.subrs_count = 5;
  // The glyph asks for subr 9, which does not exist, and OtherSubr 3 hands back 3 instead. The
  // line to (5, 0) therefore proves that subr 3 ran, and (6, 1) that drawing went on from there.
  fixture.glyphs = {{"A", cs().n(0).n(500).op(13).n(0).n(0).op(21).n(9).n(4).op(10).n(1).n(1).op(5).op(14)}};
  auto outline = font_of(fixture).outline_at_depth(0, 0);
  ASSERT_TRUE(outline);
  EXPECT_EQ(*outline, (std::vector<PathSeg>{PathSeg::move_to(0, 0), PathSeg::line_to(5, 0), PathSeg::line_to(6, 1),
                                            PathSeg::close()}));
}

TEST(Type1Outline, AccentedGlyphs) {
  ByteVec base = box(10, 0, 0, 100);                                     // (10,0) (110,0)
  ByteVec accent = cs().n(30).n(300).op(13).n(0).n(0).op(21).n(0).n(50).op(5).op(9).op(14);  // (30,0) (30,50)
  // seac takes the accent's side bearing 30, the offsets 100 and 200, and the codes 65 and 194,
  // which the standard encoding turns into the names A and acute.
  ByteVec composite = cs().n(10).n(600).op(13).n(30).n(100).n(200).n(65).n(194).esc(6);
  Type1Fixture fixture;
  fixture.glyphs = {{"A", base}, {"acute", accent}, {"Aacute", composite}};
  auto outline = font_of(fixture).outline_at_depth(2, 0);
  ASSERT_TRUE(outline);
  // The accent moves by adx + sbx - asb = 100 + 10 - 30.
  EXPECT_EQ(*outline, (std::vector<PathSeg>{PathSeg::move_to(10, 0), PathSeg::line_to(110, 0), PathSeg::close(),
                                            PathSeg::move_to(110, 200), PathSeg::line_to(110, 250),
                                            PathSeg::close()}));
  fixture.glyphs = {{"acute", accent}, {"Aacute", composite}};
  // The outline exists but is empty, which differs from the missing value given for a charstring
  // that fails.
  EXPECT_EQ(font_of(fixture).outline_at_depth(1, 0), std::vector<PathSeg>{});  // no base: nothing
  fixture.glyphs = {{"A", base}, {"Aacute", composite}};
  EXPECT_EQ(font_of(fixture).outline_at_depth(1, 0)->size(), 3u);  // no accent: the base only
  // Deeper than the seac limit composes nothing.
  fixture.glyphs = {{"A", base}, {"acute", accent}, {"Aacute", composite}};
  EXPECT_EQ(font_of(fixture).outline_at_depth(2, 5), std::vector<PathSeg>{});
}

TEST(Type1Outline, RecursionDepthAndHostileBounds) {
  Type1Fixture fixture;
  fixture.subrs = {{0, cs().n(10).n(0).op(5).n(0).op(10).op(11)}};  // calls itself
  // hsbw uses up its operands, so the pushes that follow count from an empty stack. One glyph goes
  // a single number past the cap and the other fills it exactly.
  Charstring over = cs().n(0).n(0).op(13);
  for (std::size_t i = 0; i <= type1::kMaxStack; ++i) over.n(1);
  Charstring full = cs().n(0).n(0).op(13);
  for (std::size_t i = 0; i < type1::kMaxStack; ++i) full.n(1);
  // "badsubr" calls numbers -1 and 99 and then draws a line to show that interpretation went on.
  // In "cut", 255 announces a four-byte number of which two bytes follow.
  fixture.glyphs = {{"self", cs().n(0).n(0).op(13).n(0).n(0).op(21).n(0).op(10).op(14)},
                 {"over", over.op(5).op(14)},
                 {"full", full.op(5).op(14)},
                 {"fanout", cs().n(0).n(0).op(13).n(0).n(0).op(21).n(1).op(10).op(14)},
                 {"badsubr", cs().n(0).n(0).op(13).n(0).n(0).op(21).n(-1).op(10).n(99).op(10).n(1).n(1).op(5).op(14)},
                 {"cut", cs().n(0).n(0).op(13).n(0).n(0).op(21).raw({255, 0, 0})}};
  // Subrs 1 to 10 each call the next forty times: 40^10 calls if unbounded.
  for (int k = 1; k <= 10; ++k) {
    Charstring body = cs();
    for (int i = 0; i < 40; ++i) body.n(k + 1).op(10);
    fixture.subrs.push_back({k, body.op(11)});
  }
  fixture.subrs.push_back({11, cs().n(1).n(0).op(5).op(11)});
  Type1Font font = font_of(fixture);

  auto self = font.outline_at_depth(0, 0);  // stops at depth 11 with what was drawn
  ASSERT_TRUE(self);
  // One line for each level that ran, plus the move and the close.
  EXPECT_EQ(self->size(), 2u + type1::kMaxDepth);
  EXPECT_FALSE(font.outline_at_depth(1, 0));  // one push over the stack cap
  EXPECT_TRUE(font.outline_at_depth(2, 0));
  // Running out of budget discards the outline, whereas reaching the depth limit above keeps what
  // was drawn. The depth limit alone would not help here, as the cost comes from the number of
  // calls.
  EXPECT_FALSE(font.outline_at_depth(3, 0));  // the operation budget runs out
  EXPECT_EQ(font.outline_at_depth(4, 0)->size(), 3u);  // bad subr numbers are ignored
  // A number cut off by the end of the charstring stops interpretation without failing it: the
  // move already made stays and its contour is closed.
  EXPECT_EQ(font.outline_at_depth(5, 0), (std::vector<PathSeg>{PathSeg::move_to(0, 0), PathSeg::close()}));
}

}  // namespace
}  // namespace quira::fonts
