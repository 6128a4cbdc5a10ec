// The DER writer's encodings and the BER reader's limits, as tables of
// bytes in and bytes (or refusal) out.
#include "sign/ber.h"

#include <gtest/gtest.h>

#include "pdf/error.h"
#include "sign/der.h"

namespace quira::cms {
namespace {

// Reads two digits at a time and skips spaces between pairs. The loop ends when fewer than two
// characters remain, so a lone last digit is ignored, and text that is not hexadecimal makes
// std::stoi throw.
Bytes hex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

TEST(Der, LengthsUseTheShortestForm) {
  // Lengths up to 127 fit in one octet. From 128 on, the first octet is 80 plus the number of
  // length octets: 300 = 1*256 + 44 gives 82 01 2C, and 65536 needs three.
  const struct {
    std::size_t length;
    std::string header;
  } cases[] = {{0, "04 00"}, {127, "04 7F"}, {128, "04 81 80"}, {200, "04 81 C8"}, {300, "04 82 01 2C"},
               {65536, "04 83 01 00 00"}};
  for (const auto& c : cases) {
    const Bytes out = der_tlv(0x04, Bytes(c.length, 0xEE));
    const Bytes header = hex(c.header);
    // The size must be right before the next line slices the header off the front of out.
    ASSERT_EQ(out.size(), header.size() + c.length) << c.length;
    EXPECT_EQ(Bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(header.size())), header) << c.length;
  }
}

// The input is an unsigned big-endian magnitude. Leading zeros are stripped first, then one 00 is
// put back if the top bit is set, so 00 00 80 ends as 00 80. An empty or all-zero magnitude
// becomes the single octet 00, since an INTEGER may not be empty.
TEST(Der, UnsignedIntegers) {
  const struct {
    std::string magnitude, encoding;
  } cases[] = {{"00 00 80", "02 02 00 80"}, {"7F", "02 01 7F"}, {"", "02 01 00"}, {"00 00", "02 01 00"},
               {"FF", "02 02 00 FF"},       {"01 00", "02 02 01 00"}};
  for (const auto& c : cases) EXPECT_EQ(der_uint(hex(c.magnitude)), hex(c.encoding)) << c.magnitude;
}

TEST(Der, SetOfSortsEncodingsWithPrefixesFirst) {
  EXPECT_EQ(der_set_of({hex("04 02 AA BB"), hex("04 01 AA"), hex("02 01 05")}),
            hex("31 0A 02 01 05 04 01 AA 04 02 AA BB"));
  // These are deliberately not complete elements. They show that the order comes from comparing
  // raw octets, where a prefix sorts before the longer string.
  EXPECT_EQ(der_set_of({hex("30 02 01"), hex("30 02")}), hex("31 05 30 02 30 02 01"));
  EXPECT_EQ(der_set_of({}), hex("31 00"));
}

TEST(Der, AlgorithmIdentifiersAttributesAndDigestInfo) {
  // Here the parameters are absent, for a length of 0B, while the RSA form on the next line adds
  // the NULL 05 00 and so has 0D.
  EXPECT_EQ(alg_id(oid::kSha256), hex("30 0B 06 09 60 86 48 01 65 03 04 02 01"));
  EXPECT_EQ(alg_id_null(oid::kRsaEncryption), hex("30 0D 06 09 2A 86 48 86 F7 0D 01 01 01 05 00"));
  EXPECT_EQ(attribute(oid::kContentType, der_tlv(0x06, oid::kData)),
            hex("30 18 06 09 2A 86 48 86 F7 0D 01 09 03 31 0B 06 09 2A 86 48 86 F7 0D 01 07 01"));
  const Bytes info = sha256_digest_info(Bytes(32, 0x11));
  // These 19 octets precede the digest. The outer length 31 is 49: 15 for the algorithm identifier
  // plus 2 + 32 for the OCTET STRING.
  EXPECT_EQ(Bytes(info.begin(), info.begin() + 19), hex("30 31 30 0D 06 09 60 86 48 01 65 03 04 02 01 05 00 04 20"));
}

TEST(Der, EcdsaRawToDer) {
  // The raw form is r and s side by side, 32 octets each. Setting the first octet to 80 makes r
  // look negative as a DER INTEGER, while s starts with 01 and needs no extra zero.
  Bytes raw(64, 0x01);
  raw[0] = 0x80;
  const Bytes der = ecdsa_raw_to_der(raw);
  EXPECT_EQ(der[0], 0x30);
  EXPECT_EQ(der[2], 0x02);
  EXPECT_EQ(der[3], 33);  // r gains a leading zero
  EXPECT_EQ(der[4], 0x00);
  EXPECT_EQ(der[3 + 1 + 33 + 1], 32);  // s stays 32 bytes
  // An empty input has an even length but is refused as well, with the same message as the odd
  // one.
  for (const Bytes& bad : {Bytes{}, Bytes(63, 1)}) {
    try {
      ecdsa_raw_to_der(bad);
      ADD_FAILURE() << bad.size();
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), "ECDSA signature must be an even-length r||s pair");
    }
  }
}

TEST(Der, HexUpper) {
  EXPECT_EQ(hex_upper(hex("00 AB 0F")), "00AB0F");
  EXPECT_EQ(hex_upper({}), "");
}

// Nested indefinite-length SEQUENCEs around one NULL, `levels` deep.
Bytes nested_indefinite(int levels) {
  // Starts from a NULL, and each level then adds four octets: 30 80 in front and the end marker 00
  // 00 behind. For 32 levels that is 32*4 + 2 = 130 octets in total, of which the outermost
  // content is 126.
  Bytes out = {0x05, 0x00};
  for (int i = 0; i < levels; ++i) {
    Bytes outer = {0x30, 0x80};
    outer.insert(outer.end(), out.begin(), out.end());
    outer.insert(outer.end(), {0x00, 0x00});
    out = std::move(outer);
  }
  return out;
}

// The total covers header, content and any end marker, but not bytes that follow the element, such
// as the FF in the first case. Padded lengths like 84 00 00 00 01 are accepted, but a fifth length
// octet is refused even when the value is small. Nesting of indefinite lengths is read down to 32
// levels and refused at 33.
TEST(Ber, ReadsOrRefusesEachForm) {
  const struct {
    const char* what;
    Bytes input;
    bool reads;
    std::size_t total;
    std::size_t content;
  } cases[] = {
      {"short form", hex("04 02 AA BB FF"), true, 4, 2},
      {"long form, one length byte", cms::concat({hex("04 81 80"), Bytes(128, 1)}), true, 131, 128},
      {"long form, four length bytes", hex("04 84 00 00 00 01 AA"), true, 7, 1},
      {"five length bytes", hex("04 85 00 00 00 00 01 AA"), false, 0, 0},
      {"indefinite primitive", hex("04 80 AA 00 00"), false, 0, 0},
      {"indefinite constructed", hex("30 80 05 00 00 00"), true, 6, 2},
      {"indefinite without end", hex("30 80 05 00"), false, 0, 0},
      {"high tag number", hex("1F 01 00"), false, 0, 0},
      {"content past the end", hex("04 03 AA"), false, 0, 0},
      {"one byte", hex("04"), false, 0, 0},
      {"length bytes past the end", hex("04 82 01"), false, 0, 0},
      {"32 nested indefinite levels", nested_indefinite(32), true, 32 * 4 + 2, 32 * 4 - 2},
      {"33 nested indefinite levels", nested_indefinite(33), false, 0, 0},
  };
  for (const auto& c : cases) {
    const auto node = read_tlv_ber(c.input);
    ASSERT_EQ(node.has_value(), c.reads) << c.what;
    // Refused inputs have no node to measure, so the zeros in their rows are never compared.
    if (!node) continue;
    EXPECT_EQ(node->total_length(), c.total) << c.what;
    EXPECT_EQ(node->content.size(), c.content) << c.what;
  }
}

TEST(Ber, ChildrenStopAtEndOfContentsOrTheFirstUnreadable) {
  // The empty OCTET STRING 04 00 is an ordinary child. The 00 00 after it ends the list, so the
  // last INTEGER is not returned.
  EXPECT_EQ(children(hex("02 01 05 04 00 00 00 02 01 07")).size(), 2u);
  // The second element claims five octets and has one. The children before it are kept and no
  // error is raised, so callers must check the count they need.
  EXPECT_EQ(children(hex("02 01 05 04 05 AA")).size(), 1u);
  EXPECT_TRUE(children({}).empty());
}

TEST(Ber, SliceCopiesTheWholeEncodingWithEndOfContents) {
  // The trailing FF lies outside the element and must not be copied. The slice keeps the
  // indefinite form with its 00 00 as it stands and does not convert it to a definite length.
  const Bytes input = hex("30 80 05 00 00 00 FF");
  const auto node = read_tlv_ber(input);
  ASSERT_TRUE(node);
  EXPECT_EQ(cert_der_slice(*node), hex("30 80 05 00 00 00"));
}

}  // namespace
}  // namespace quira::cms
