/*
 * Checks how character codes become CIDs and how CIDs become Unicode. CMaps are built either from
 * a predefined name or from embedded text, and both routes take a depth that limits how far
 * usecmap is followed; lookups fall through to the parent when a child has no entry. Decoding
 * first cuts a byte string by codespace, and the resulting codes are then looked up. The
 * CID-to-Unicode tables are compared with poppler's data, and the last test loads built-in
 * resources from several threads at once.
 */
#include "fonts/cmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fonts/embedded_resources.h"

namespace quira {
namespace {

using Code = CMap::Code;
using glyphmap::CmapToken;

// Starts at depth 0, so a usecmap in the text would still be followed.
CMap parse(std::string_view text) { return CMap::parse_at_depth(as_bytes(text), 0); }

TEST(CmapTokens, KindsAndSkippedCharacters) {
  // The input packs in the edge cases: comments and dictionary brackets yield no token, and a
  // string in parentheses becomes a plain word. Spaces inside a hex string are ignored and an odd
  // last digit is padded with zero, so <0a 1> gives 0A 10. The unclosed <ABC at the end still
  // gives AB C0.
  auto tokens = glyphmap::cmap_tokens(as_bytes("% comment\n/WMode 1 def (Japan1) <<>> <0a 1> +7 -3 1.5 - <ABC"));
  std::vector<std::pair<CmapToken::Kind, std::string>> got;
  for (const auto& t : tokens)
    got.push_back({t.kind, t.kind == CmapToken::Kind::Int ? std::to_string(t.value) : t.text});
  using K = CmapToken::Kind;
  EXPECT_EQ(got, (std::vector<std::pair<K, std::string>>{{K::Name, "WMode"},
                                                         {K::Int, "1"},
                                                         {K::Word, "def"},
                                                         {K::Word, "Japan1"},
                                                         {K::Hex, "\x0a\x10"},
                                                         {K::Int, "7"},
                                                         {K::Int, "-3"},
                                                         {K::Word, "1.5"},
                                                         {K::Word, "-"},
                                                         {K::Hex, "\xab\xc0"}}));
}

TEST(PredefinedCmap, IdentityNames) {
  struct Case {
    const char* name;
    std::uint8_t wmode;
  };
  for (auto [name, wmode] : {Case{"Identity-H", 0}, Case{"Identity", 0}, Case{"Identity-V", 1}}) {
    auto cmap = CMap::predefined_at_depth(name, 0);
    EXPECT_TRUE(cmap.is_identity) << name;
    EXPECT_EQ(cmap.wmode, wmode) << name;
    EXPECT_EQ(cmap.cid_for_code(0x1234), 0x1234u) << name;
  }
}

TEST(PredefinedCmap, AllBuiltInResourcesLoad) {
  auto table = data::builtin_cmaps();
  ASSERT_EQ(table.size(), 64u);
  for (std::size_t i = 1; i < table.size(); ++i) EXPECT_LT(table[i - 1].name, table[i].name);
  for (const auto& row : table) {
    auto text = glyphmap::bundled_cmap_source(row.name);
    ASSERT_TRUE(text) << row.name;
    EXPECT_NE(std::string_view(reinterpret_cast<const char*>(text->data()), text->size()).find("begincmap"),
              std::string_view::npos)
        << row.name;
    // These resources map CIDs to Unicode rather than codes to CIDs, so loading them as an
    // encoding CMap would say nothing useful.
    if (std::string_view(row.name).ends_with("-UCS2") && std::string_view(row.name).starts_with("Adobe-")) continue;
    auto cmap = CMap::predefined_at_depth(row.name, 0);
    // An unknown name also returns a CMap, but an identity one. This check tells a resource that
    // was really parsed from that fallback.
    EXPECT_FALSE(cmap.is_identity) << row.name;
  }
}

TEST(PredefinedCmap, UseCmapBringsParentCodespacesAndFlags) {
  auto child = CMap::predefined_at_depth("UniJIS-UCS2-HW-V", 0);
  ASSERT_TRUE(child.parent);
  auto parent = CMap::predefined_at_depth("UniJIS-UCS2-H", 0);
  EXPECT_EQ(child.wmode, 1);
  EXPECT_TRUE(child.is_unicode);
  EXPECT_GE(child.codespaces.size(), parent.codespaces.size());
  // U+4E00 is not overridden by the child, so it maps through the parent.
  EXPECT_EQ(child.cid_for_code(0x4E00), parent.cid_for_code(0x4E00));
  EXPECT_NE(parent.cid_for_code(0x4E00), 0u);
  // 'A' is: the child's own half-width entry wins.
  EXPECT_NE(child.cid_for_code(0x41), parent.cid_for_code(0x41));

  auto chained = CMap::predefined_at_depth("ETenms-B5-V", 0);
  ASSERT_TRUE(chained.parent);
  EXPECT_TRUE(chained.parent->parent) << "two usecmap steps";
  EXPECT_EQ(chained.wmode, 1);
}

TEST(PredefinedCmap, FallbackForUnknownNames) {
  // No such resource exists, so the result is guessed from the name: RKSJ selects a mixed-width
  // set of codespaces, and the final V selects vertical writing. Names without such a hint get a
  // single two-byte codespace.
  auto rksj = CMap::predefined_at_depth("Weird-RKSJ-V", 0);
  EXPECT_TRUE(rksj.is_identity);
  EXPECT_EQ(rksj.wmode, 1);
  EXPECT_EQ(rksj.codespaces.size(), 5u);
  auto plain = CMap::predefined_at_depth("Nothing-H", 0);
  ASSERT_EQ(plain.codespaces.size(), 1u);
  EXPECT_EQ(plain.codespaces[0].num_bytes, 2);
  EXPECT_FALSE(plain.is_unicode);
  EXPECT_TRUE(CMap::predefined_at_depth("My-UTF16-H", 0).is_unicode);
}

TEST(EmbeddedCmap, CodespaceOnlyIsIdentityAndNegativeCidStartsAtZero) {
  // Codespaces alone say how to cut bytes but map nothing, so the code itself serves as the CID.
  auto only_space = parse("begincodespacerange <00> <FF> endcodespacerange");
  EXPECT_TRUE(only_space.is_identity);
  ASSERT_EQ(only_space.codespaces.size(), 1u);
  EXPECT_EQ(only_space.codespaces[0].num_bytes, 1);

  // The start is raised to 0 before offsets are added, so 0x12 gives 0 + 2 = 2. Adding the offset
  // to -5 first would give a negative CID.
  auto negative = parse("1 begincidrange <0010> <0012> -5 endcidrange");
  EXPECT_FALSE(negative.is_identity);
  EXPECT_EQ(negative.cid_for_code(0x10), 0u);
  EXPECT_EQ(negative.cid_for_code(0x12), 2u);
  EXPECT_EQ(negative.cid_for_code(0x0F), 0u);  // below the first range
  EXPECT_EQ(negative.cid_for_code(0x13), 0u);  // past its end
}

TEST(EmbeddedCmap, SinglesRangesAndUsecmapDepth) {
  auto cmap = parse(
      "/WMode 1 def 2 begincidchar <0005> 77 <0006> 78 endcidchar "
      "1 begincidrange <0100> <01FF> 1000 endcidrange");
  EXPECT_EQ(cmap.wmode, 1);
  EXPECT_EQ(cmap.cid_for_code(5), 77u);
  // 0x110 is 16 past the start of the range, hence 1000 + 16.
  EXPECT_EQ(cmap.cid_for_code(0x110), 1016u);
  // At depth 4 usecmap is ignored.
  auto deep = CMap::parse_at_depth(as_bytes("/H usecmap"), 4);
  EXPECT_FALSE(deep.parent);
  EXPECT_TRUE(deep.is_identity);
  // Depth 3 is the last level at which a parent is loaded. The limit also ends chains that would
  // otherwise go on without end.
  auto shallow = CMap::parse_at_depth(as_bytes("/H usecmap"), 3);
  EXPECT_TRUE(shallow.parent);
}

TEST(CmapDecode, CutsByCodespaces) {
  auto rksj = CMap::predefined_at_depth("90ms-RKSJ-H", 0);
  const std::uint8_t bytes[] = {0x41, 0x81, 0x40, 0xA5};
  // 0x81 opens a two-byte code and takes 0x40 with it, while 0x41 and 0xA5 each stand alone.
  EXPECT_EQ(rksj.decode(bytes), (std::vector<Code>{{0x41, 1}, {0x8140, 2}, {0xA5, 1}}));
  auto identity = CMap::identity(0);
  const std::uint8_t odd[] = {0x12, 0x34, 0x56};
  // A leftover byte at the end is kept as a one-byte code, not dropped or padded.
  EXPECT_EQ(identity.decode(odd), (std::vector<Code>{{0x1234, 2}, {0x56, 1}}));
  // No range matches: the first range whose first byte fits decides.
  auto two = parse("begincodespacerange <8140> <9FFC> <00> <7F> endcodespacerange");
  const std::uint8_t miss[] = {0x81, 0x20, 0x41};
  // 0x81 fits the first byte of the two-byte range, but 0x20 is below its second-byte minimum of
  // 0x40. Both bytes are consumed anyway, which keeps the following 0x41 aligned as a code of its
  // own.
  EXPECT_EQ(two.decode(miss), (std::vector<Code>{{0x8120, 2}, {0x41, 1}}));
}

// poppler-data's cidToUnicode files list one Unicode value (hex) per CID.
std::vector<std::string> poppler_cid_to_unicode(const std::string& collection) {
  // A file that cannot be opened gives an empty list, which the caller's size check turns into a
  // failure.
  std::ifstream in("/usr/share/poppler/cidToUnicode/" + collection);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

TEST(CidToUnicodeTables, AgreeWithPopplerData) {
  for (std::string ordering : {"Japan1", "GB1", "CNS1", "Korea1"}) {
    auto table = CidToUnicode::for_ordering(ordering);
    ASSERT_TRUE(table) << ordering;
    auto expected = poppler_cid_to_unicode("Adobe-" + ordering);
    ASSERT_GT(expected.size(), 1000u) << ordering;
    int compared = 0, agreed = 0;
    // Samples one CID in 37 and leaves out CID 0. The line index is the CID, so lines must not be
    // filtered before this point.
    for (std::size_t cid = 1; cid < expected.size(); cid += 37) {
      const auto& hex = expected[cid];
      // Skips entries that are unmapped or are not one four-digit value.
      if (hex.size() != 4 || hex == "0000") continue;
      char32_t want = static_cast<char32_t>(std::stoul(hex, nullptr, 16));
      if (want >= 0xD800 && want <= 0xDFFF) continue;
      ++compared;
      // A CID missing from our table compares unequal, so it counts as a disagreement rather than
      // being skipped.
      agreed += table->unicode_for_cid(static_cast<std::uint32_t>(cid)) == want;
    }
    // The two sources are different editions of Adobe's data; nearly all agree.
    EXPECT_GT(compared, 100) << ordering;
    EXPECT_GE(agreed * 100, compared * 97) << ordering << ": " << agreed << " of " << compared;
  }
  EXPECT_FALSE(CidToUnicode::for_ordering("Identity"));
  EXPECT_FALSE(CidToUnicode::for_ordering("Japan2"));
}

TEST(CidToUnicodeTables, ParseRules) {
  // A lone surrogate and U+FFFD both count as no mapping, while a proper surrogate pair is joined
  // into one character. The range starts at 0x61, so CID 0x12 is two further on, at c, and 0x13 is
  // past the end.
  auto table = CidToUnicode::parse(as_bytes(
      "beginbfchar <0001> <D800> <0002> <0041> <0003> <FFFD> <0004> <D83DDE00> endbfchar "
      "beginbfrange <0010> <0012> <0061> endbfrange"));
  EXPECT_EQ(table.unicode_for_cid(1), std::nullopt);  // unpaired surrogate
  EXPECT_EQ(table.unicode_for_cid(2), U'A');
  EXPECT_EQ(table.unicode_for_cid(3), std::nullopt);
  EXPECT_EQ(table.unicode_for_cid(4), U'\U0001F600');
  EXPECT_EQ(table.unicode_for_cid(0x12), U'c');
  EXPECT_EQ(table.unicode_for_cid(0x13), std::nullopt);
}

TEST(ProcessCaches, ConcurrentLookupsAgree) {
  std::vector<std::thread> threads;
  // Sized before the threads start, so each one writes its own element and no lock is needed.
  std::vector<std::uint32_t> results(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      auto cmap = CMap::predefined_at_depth(t % 2 ? "UniGB-UCS2-H" : "GBK-EUC-H", 0);
      auto table = CidToUnicode::for_ordering("GB1");
      results[t] = cmap.cid_for_code(0x41) + (table && table->unicode_for_cid(34) ? 1 : 0);
    });
  }
  for (auto& th : threads) th.join();
  // Even and odd threads load different CMaps, so each result is compared with thread 0 or 1
  // according to its parity.
  for (int t = 2; t < 8; ++t) EXPECT_EQ(results[t], results[t % 2]);
}

}  // namespace
}  // namespace quira
