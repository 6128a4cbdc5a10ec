// Filling the placeholder and hashing around it, on hand-made prepared
// files: sizes at the limit, damaged placeholders and ranges past the end.
#include "sign/prepared_signature.h"

#include <functional>
#include <memory>

#include <gtest/gtest.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"

namespace quira::signatures {
namespace {

// Lays out before, '<', the zero digits, '>' and after. The gap between the two ranges includes
// both brackets, hence the + 2. With the default 10-byte start, '<' is at index 10, the digits
// begin at 11, and the second range starts at 10 + 32768 + 2 = 32780.
PreparedSignature prepared(std::string before = "%PDF-head ", std::string after = " tail") {
  PreparedSignature p;
  const std::string text = before + "<" + std::string(kContentsDigits, '0') + ">" + after;
  p.bytes.assign(text.begin(), text.end());
  p.byte_range = {0, before.size(), before.size() + kContentsDigits + 2, after.size()};
  return p;
}

std::string text(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }
Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Returns the error's message so that a refusal can be compared in one line. The fixed text for
// success makes a missing error visible in the failure output. Exceptions of other types pass
// through.
std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PdfError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(PreparedSignature, FillsThePlaceholderInPlace) {
  // Each signature byte takes two digits and the rest stays '0': 32768 - 2*3000 = 26768. At 16384
  // bytes the placeholder is exactly full.
  const struct {
    std::size_t cms;
    std::size_t zeros;
  } cases[] = {{3000, 26768}, {16384, 0}, {1, 32766}};
  for (const auto& c : cases) {
    const std::string out = text(prepared().finalize(Bytes(c.cms, 0xAB)));
    std::string digits;
    for (std::size_t i = 0; i < c.cms; ++i) digits += "AB";
    EXPECT_EQ(out.substr(0, 11), "%PDF-head <") << c.cms;
    EXPECT_EQ(out.substr(11, 2 * c.cms), digits) << c.cms;
    EXPECT_EQ(out.substr(11 + 2 * c.cms, c.zeros), std::string(c.zeros, '0')) << c.cms;
    EXPECT_EQ(out.substr(11 + kContentsDigits), "> tail") << c.cms;
  }
}

using Damage = std::function<void(PreparedSignature&)>;

TEST(PreparedSignature, FinalizeRefusesWhatDoesNotFit) {
  // One byte over the limit would need 32770 digits where there are 32768.
  EXPECT_EQ(failure([] { prepared().finalize(Bytes(16385, 1)); }),
            "Signature too large: 16385 bytes, max 16384 bytes");
  // Each case breaks one thing the fill relies on: a usable offset, both brackets, or digits that
  // are all still '0'. The maximum 64-bit length matters because adding 2 to it wraps round to 1,
  // which a plain bounds check on the sum would accept. The digit case means that a placeholder
  // can be filled only once.
  const struct {
    const char* what;
    Damage damage;
  } cases[] = {
      {"an offset past the end", [](PreparedSignature& p) { p.byte_range[1] = p.bytes.size() + 5; }},
      {"a first length that wraps", [](PreparedSignature& p) { p.byte_range[1] = ~std::uint64_t{0}; }},
      {"no opening bracket", [](PreparedSignature& p) { p.bytes[10] = '('; }},
      {"a digit already written", [](PreparedSignature& p) { p.bytes[500] = 'F'; }},
      {"no closing bracket", [](PreparedSignature& p) { p.bytes[10 + kContentsDigits + 1] = ')'; }},
      {"bytes cut short", [](PreparedSignature& p) { p.bytes.resize(10 + kContentsDigits); }},
  };
  for (const auto& c : cases) {
    // A new copy for each case keeps one case's damage out of the next.
    PreparedSignature p = prepared();
    c.damage(p);
    EXPECT_EQ(failure([&] { std::move(p).finalize(Bytes(10, 1)); }), "Signature placeholder not found") << c.what;
  }
}

TEST(PreparedSignature, HashRefusesRangesPastTheEnd) {
  // Hashing reports a bad range with the same message as filling does. The wrapping first length
  // is here too, because the hash needs its own bounds check before it reads.
  const struct {
    const char* what;
    Damage damage;
  } cases[] = {
      {"second range one byte long", [](PreparedSignature& p) { p.byte_range[3] += 1; }},
      {"second offset past the end", [](PreparedSignature& p) { p.byte_range[2] = p.bytes.size() + 1; }},
      {"first length that wraps", [](PreparedSignature& p) { p.byte_range[1] = ~std::uint64_t{0}; }},
  };
  for (const auto& c : cases) {
    PreparedSignature p = prepared();
    c.damage(p);
    EXPECT_EQ(failure([&] { p.compute_hash(); }), "Signature placeholder not found") << c.what;
  }
}

TEST(PreparedSignature, HashCoversBothRangesAndNothingElse) {
  PreparedSignature p = prepared("head-", "-tail");
  EXPECT_EQ(p.compute_hash(), crypto::sha256(as_bytes("head--tail")));
  // Index 100 falls among the digits, which begin at 6 here. The hash has to ignore them, because
  // the signature is written there after the hash has been taken.
  p.bytes[100] = '7';  // inside the placeholder: not hashed
  EXPECT_EQ(p.compute_hash(), crypto::sha256(as_bytes("head--tail")));
}

// An update's signature: the opened file stays as the shared head and the
// ranges count from its first byte, the first one crossing into the bytes.
TEST(PreparedSignature, HeadIsHashedInPlaceAndJoinedOnlyOnRequest) {
  PreparedSignature whole = prepared("%PDF-opened file|update ", " tail");
  PreparedSignature split = prepared("update ", " tail");
  split.head = std::make_shared<const Bytes>(bytes_of("%PDF-opened file|"));
  const std::uint64_t head_size = split.head->size();
  // The head has 17 bytes and "update " has 7, so the first range is 24 long and crosses from the
  // head into the bytes. The second starts at 24 + 32768 + 2 = 32794, also counted from the start
  // of the head.
  split.byte_range = {0, head_size + 7, head_size + 7 + kContentsDigits + 2, 5};
  ASSERT_EQ(split.byte_range, whole.byte_range);
  EXPECT_EQ(split.size(), whole.bytes.size());
  EXPECT_EQ(split.compute_hash(), crypto::sha256(as_bytes("%PDF-opened file|update  tail")));
  EXPECT_EQ(split.compute_hash(), whole.compute_hash());

  const Bytes cms(40, 0x5C);
  // Keeps its own reference to the head, for the pointer comparison after the fill and for reuse
  // below once split has been moved from.
  const auto head = split.head;
  split.fill(cms);
  EXPECT_EQ(split.head, head);  // filled in the bytes, the head untouched
  // Filling in place and joining afterwards must give the same file as finalizing one that was
  // whole from the start.
  EXPECT_EQ(std::move(split).joined(), std::move(whole).finalize(cms));

  PreparedSignature short_head = prepared("update ", " tail");
  // The first length is still 7, but with a 17-byte head in front that position lies inside the
  // head and not at the '<'. The fill has to refuse it, since it writes only to the bytes after
  // the head.
  short_head.head = head;  // byte range left counting from the bytes
  EXPECT_EQ(failure([&] { short_head.fill(cms); }), "Signature placeholder not found");
}

}  // namespace
}  // namespace quira::signatures
