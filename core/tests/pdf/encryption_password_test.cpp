/*
 * Checks the password side of PDF encryption: padding, key derivation, the O and U values,
 * password normalisation, and the verify functions that hand back the file key when a password
 * fits. The first tests work on hand-made input and on stored values of files qpdf encrypted, so
 * they need no outside program. The QpdfMadeFiles tests let qpdf encrypt a small file, read key,
 * O, U and ID back from it, and compare them with what our functions compute. They return early
 * when require_program finds no qpdf, and each works in its own TempDir, so the fixed file names
 * do not clash between tests.
 */
#include "pdf/encryption_password.h"

#include <gtest/gtest.h>

#include <chrono>

#include "encryption_fixtures.h"
#include "parser_fixtures.h"
#include "pdf/crypto/digest.h"
#include "pdf/crypto/rc4.h"
#include "pdf/encryption.h"

namespace quira {
namespace {

using testing::hex;
using testing::to_bytes;
using testing::unhex;

// Slice of the standard padding from index from up to, but not including, to. There is no bounds
// check: both must lie within 0 to 32, with from not above to.
Bytes pad_bytes(std::size_t from, std::size_t to) {
  return Bytes(encryption::kPasswordPadding.begin() + from, encryption::kPasswordPadding.begin() + to);
}

TEST(PadPassword, CutsOrCompletesToThirtyTwoBytes) {
  EXPECT_EQ(encryption::pad_password({}), pad_bytes(0, 32));
  // Forty bytes, so the last eight must be dropped and no padding added.
  auto long_password = to_bytes("0123456789012345678901234567890123456789");
  EXPECT_EQ(encryption::pad_password(long_password),
            Bytes(long_password.begin(), long_password.begin() + 32));
  Bytes expected = to_bytes("abc");
  // Three password bytes leave room for 29. The filling starts at padding byte 0, not at byte 3,
  // so the slice is 0 to 29.
  auto rest = pad_bytes(0, 29);
  expected.insert(expected.end(), rest.begin(), rest.end());
  EXPECT_EQ(encryption::pad_password(to_bytes("abc")), expected);
}

TEST(FileKey, FollowsAlgorithmTwo) {
  // An arbitrary O of the right length. The key only mixes its bytes in, so it need not belong to
  // a real password here.
  Bytes o(32, 0x4F);
  Bytes id = to_bytes("0123456789abcdef");
  // Revision 2 by hand: one MD5, five bytes.
  Bytes input = encryption::pad_password(to_bytes("pw"));
  input.insert(input.end(), o.begin(), o.end());
  // The permissions value -4 is 0xFFFFFFFC in 32-bit two's complement and goes in low byte first:
  // FC FF FF FF. The order of the four inserts (password, O, permissions, ID) matters, since MD5
  // sees one run of bytes.
  for (std::uint8_t b : {0xFC, 0xFF, 0xFF, 0xFF}) input.push_back(b);
  input.insert(input.end(), id.begin(), id.end());
  auto digest = crypto::md5(input);
  EXPECT_EQ(encryption::compute_file_key(to_bytes("pw"), o, -4, id, 5, 2, true),
            Bytes(digest.begin(), digest.begin() + 5));

  // From here on results are compared with each other, not with a hand-made digest. At revision 4
  // the encrypt-metadata flag, the last argument, must change the key; at revision 3 it must be
  // ignored.
  auto r4 = encryption::compute_file_key(to_bytes("pw"), o, -4, id, 16, 4, true);
  EXPECT_EQ(r4.size(), 16u);
  EXPECT_NE(encryption::compute_file_key(to_bytes("pw"), o, -4, id, 16, 4, false), r4);
  EXPECT_EQ(encryption::compute_file_key(to_bytes("pw"), o, -4, id, 16, 3, false),
            encryption::compute_file_key(to_bytes("pw"), o, -4, id, 16, 3, true));
  // A file may lack an ID: an empty one is accepted and still gives a full-length key, but not the
  // key of a file that has an ID.
  EXPECT_EQ(encryption::compute_file_key(to_bytes("pw"), o, -4, {}, 16, 3, true).size(), 16u);
  EXPECT_NE(encryption::compute_file_key(to_bytes("pw"), o, -4, {}, 16, 3, true),
            encryption::compute_file_key(to_bytes("pw"), o, -4, id, 16, 3, true));
}

// Only the first 16 bytes of U carry a computed value from revision 3 on; our function fills the
// rest up to 32 with zeros. The loop runs with an empty ID as well, which must not shorten the
// result.
TEST(UValueR3, EndsInSixteenZeroBytes) {
  for (auto id : {Bytes{}, to_bytes("0123456789abcdef")}) {
    auto u = encryption::compute_u_value_r3(Bytes(16, 7), id);
    ASSERT_EQ(u.size(), 32u);
    EXPECT_EQ(Bytes(u.begin() + 16, u.end()), Bytes(16, 0));
  }
}

TEST(Saslprep, MapsComposesAndCuts) {
  struct Case {
    std::string in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {"pass\u00ADword", "password"},                  // soft hyphen removed
      {"\u00ADsecret", "secret"},                      // also when leading
      {"\uFF30\uFF41\uFF53\uFF53", "Pass"},            // full-width to ASCII
      {"a\u00A0b\u3000c", "a b c"},                    // spaces
      {"x\u00B2\u00B3\u00B9", "x231"},                 // superscript digits
      {"\uFB01\uFB03", "fiffi"},                       // ligatures
      {"e\u0301", "\u00E9"},                           // composition
      {"\u00E9\u0301", "\u00E9\u0301"},                // a composed letter takes no second mark
      {"e\u0301\u0301", "\u00E9\u0301"},
      {"n\u0303C\u0327y\u0308", "\u00F1\u00C7\u00FF"},
      {"x\u0301", "x\u0301"},                          // no precomposed form: kept
      {"zero\u200Bwidth\uFEFF", "zerowidth"},
      {"caf\u00E9", "caf\u00E9"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encryption::saslprep_normalize_password(to_bytes(c.in)), to_bytes(c.out)) << c.in;

  // The limit of 127 is in bytes; for plain ASCII that is also 127 characters.
  std::string ascii(200, 'q');
  EXPECT_EQ(encryption::saslprep_normalize_password(to_bytes(ascii)), to_bytes(ascii.substr(0, 127)));
  // Not UTF-8: kept, cut to 127 bytes.
  Bytes latin1 = {'c', 'a', 'f', 0xE9};
  // 0xE9 announces a three-byte UTF-8 sequence, but the input ends there. Such input skips the
  // mapping and comes back byte for byte.
  EXPECT_EQ(encryption::saslprep_normalize_password(latin1), latin1);
  Bytes long_latin1(150, 0xE9);
  EXPECT_EQ(encryption::saslprep_normalize_password(long_latin1), Bytes(127, 0xE9));
  // Four ways to be malformed: an overlong form of zero, an encoded surrogate, a sequence with its
  // last byte missing, and a lead byte UTF-8 does not allow. A lenient decoder would accept some
  // of these and change the bytes.
  for (Bytes bad : {Bytes{0xC0, 0x80}, Bytes{0xED, 0xA0, 0x80}, Bytes{0xE2, 0x82}, Bytes{0xF8, 0x80, 0x80, 0x80}})
    EXPECT_EQ(encryption::saslprep_normalize_password(bad), bad);
  // 126 ASCII bytes and a two-byte letter: cut inside the letter.
  std::string cut = std::string(126, 'a') + "\u00E9";
  auto normalised = encryption::saslprep_normalize_password(to_bytes(cut));
  ASSERT_EQ(normalised.size(), 127u);
  // The letter is C3 A9 in UTF-8. After 126 letters only C3 fits within 127 bytes, so the cut
  // counts bytes and may leave half a character. Rounding down to a whole character would give 126
  // bytes and another hash.
  EXPECT_EQ(normalised.back(), 0xC3);
}

// Values of a revision 6 file that qpdf encrypted with user password "us€r"
// and owner password "own".
const char* kR6User = "us\u20ACr";
// 48 bytes: the hash in bytes 0 to 31, the salt for checking the password in 32 to 39, and the
// salt for unwrapping the key in 40 to 47. U below has the same layout.
const char* kR6O =
    "3d9a4ce7352bea5fc12ca227bf8d999419ffaeb47e2ee3b5bfdc1c7fbd112ad906616c1038739d2a1653103d40b803b5";
// 32 bytes that hold the file key, wrapped under the owner password. UE holds the same key wrapped
// under the user password, so both routes must end at kR6Key.
const char* kR6OE = "581b3e07cf566679c2bb0b670d457bebac2001d06cc266160ad53d36e0ce97bd";
const char* kR6U =
    "f5078359d820b0a742d78c17710e75f476d99d980d24216bce955c265e0f1809ea5c5b03a0416d18112b67140d0ec8c0";
const char* kR6UE = "efb0103e66e698c8946749f86c213dec14ef2f6bb41f8c2cc78b3bf575bfb2d2";
const char* kR6Key = "0a41f7e457df42f78a78c26195f142a168e23d53a877f7056e4154311726e231";

TEST(HashR6, MatchesAFileQpdfMade) {
  auto u = unhex(kR6U);
  auto o = unhex(kR6O);
  // Recomputes the stored hash from the password and the checking salt at offset 32. The user hash
  // takes no further input, hence the empty last argument.
  EXPECT_EQ(hex(encryption::compute_hash_r6(to_bytes(kR6User), ByteView(u).subspan(32, 8), {})),
            hex(ByteView(u).first(32)));
  // The owner hash also takes in all 48 bytes of U, so O is valid only together with this U.
  EXPECT_EQ(hex(encryption::compute_hash_r6(to_bytes("own"), ByteView(o).subspan(32, 8), u)),
            hex(ByteView(o).first(32)));
  // A fitting password yields the unwrapped file key, any other an empty optional. ASSERT_TRUE
  // must come before the dereference below.
  auto by_user = encryption::verify_user_password_r6(to_bytes(kR6User), u, unhex(kR6UE));
  ASSERT_TRUE(by_user);
  EXPECT_EQ(hex(*by_user), kR6Key);
  auto by_owner = encryption::verify_owner_password_r6(to_bytes("own"), o, unhex(kR6OE), u);
  ASSERT_TRUE(by_owner);
  EXPECT_EQ(hex(*by_owner), kR6Key);
  // Each password is tried in the other's role: an owner password must not pass as the user
  // password, nor the reverse.
  EXPECT_FALSE(encryption::verify_user_password_r6(to_bytes("own"), u, unhex(kR6UE)));
  EXPECT_FALSE(encryption::verify_owner_password_r6(to_bytes(kR6User), o, unhex(kR6OE), u));
  // Too short to hold hash and salts: no match, no failure.
  EXPECT_FALSE(encryption::verify_user_password_r6(to_bytes(kR6User), ByteView(u).first(47), unhex(kR6UE)));
  // A UE one byte short is refused even with the right password. The view on the temporary from
  // unhex stays valid because the temporary lives to the end of the full expression.
  EXPECT_FALSE(encryption::verify_user_password_r6(to_bytes(kR6User), u, ByteView(unhex(kR6UE)).first(31)));
}

TEST(HashR6, StopsAtTheRoundTheStandardNames) {
  // qpdf made this U for the password "pw36-1718". Stopping one round early
  // (last byte of E at most i - 32 after 0-based round i) gives another hash.
  auto u = unhex(
      "2b0751ee6f8bfd7c5cb4859286c63501ef4c5e5e0c793da42da577592c78b50b7697074131e2b73506b14d7d7c2b4aef");
  EXPECT_EQ(hex(encryption::compute_hash_r6(to_bytes("pw36-1718"), ByteView(u).subspan(32, 8), {})),
            hex(ByteView(u).first(32)));
}

// The soft hyphen in the password must vanish before hashing, so "pw" is what SHA-256 sees,
// followed by salt and extra. The 48 bytes of extra match the length of a U value.
TEST(HashR5, IsOnePlainSha256) {
  auto salt = to_bytes("saltsalt");
  auto extra = Bytes(48, 1);
  EXPECT_EQ(encryption::compute_hash_r5(to_bytes("pw\u00AD"), salt, extra),
            crypto::sha256({to_bytes("pw"), salt, extra}));
}

// ---- against files qpdf makes ----

struct Made {
  std::string user;
  std::string owner;
  // What qpdf_encryption reports for the file, opened with the owner password.
  testing::QpdfEncryption values;
};

// Encrypts plain.pdf of the given directory and returns the values qpdf used. A plain.pdf already
// there is kept, so a test can put its own input in place first. Each call writes made.pdf anew,
// so only the returned values outlast the next call.
Made make_with_qpdf(const testing::TempDir& dir, const std::string& user, const std::string& owner,
                    std::vector<std::string> options) {
  auto plain = dir.file("plain.pdf");
  if (!std::filesystem::exists(plain)) testing::run_command("qpdf --empty '" + plain.string() + "'");
  auto out = dir.file("made.pdf");
  // Without --allow-weak-crypto, newer qpdf releases refuse to write RC4 files.
  std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", user, owner};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", plain.string(), out.string()});
  auto result = testing::run_qpdf(dir.path(), args);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return a
  // Made.
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return {user, owner, testing::qpdf_encryption(out, owner)};
}

TEST(QpdfMadeFiles, RevisionsTwoToFourGiveTheSameValues) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  struct Case {
    std::vector<std::string> options;
    // In bytes, while the first qpdf option gives bits: 40 becomes 5 and 128 becomes 16.
    std::size_t key_length;
  };
  const std::vector<Case> cases = {
      {{"40"}, 5},
      {{"40", "--print=n", "--modify=n"}, 5},
      {{"128", "--use-aes=n"}, 16},
      {{"128", "--use-aes=n", "--force-V4"}, 16},
      {{"128", "--use-aes=y"}, 16},
      {{"128", "--use-aes=y", "--cleartext-metadata"}, 16},
      {{"128", "--use-aes=y", "--print=low", "--extract=n"}, 16},
  };
  for (const auto& c : cases) {
    // The pairs cover an ordinary password, an empty one that becomes pure padding, and one beyond
    // 32 bytes that gets cut.
    for (const auto& [user, owner] : std::vector<std::pair<std::string, std::string>>{
             {"user", "owner"}, {"", "owner"}, {"a much longer user password, more than 32 bytes", "o"}}) {
      auto made = make_with_qpdf(dir, user, owner, c.options);
      const auto& e = made.values;
      SCOPED_TRACE(c.options.front() + " R" + std::to_string(e.r) + " user '" + user + "'");
      ASSERT_EQ(e.key.size(), c.key_length);
      int r = static_cast<int>(e.r);
      auto p = static_cast<std::int32_t>(e.p);
      // O depends on both passwords but on neither ID nor permissions, so it can be checked first.
      // The key below then uses qpdf's O, which keeps a fault in one function from hiding in the
      // other.
      EXPECT_EQ(hex(encryption::compute_o_value(to_bytes(owner), to_bytes(user), c.key_length, r)), hex(e.o));
      EXPECT_EQ(hex(encryption::compute_file_key(to_bytes(user), e.o, p, e.id0, c.key_length, r,
                                                 e.encrypt_metadata)),
                hex(e.key));
      auto by_user = encryption::verify_user_password_r2_r4(to_bytes(user), e.o, e.u, p, e.id0, c.key_length,
                                                            r, e.encrypt_metadata);
      ASSERT_TRUE(by_user);
      EXPECT_EQ(*by_user, e.key);
      EXPECT_FALSE(encryption::verify_user_password_r2_r4(to_bytes(owner), e.o, e.u, p, e.id0, c.key_length,
                                                          r, e.encrypt_metadata));
      // At revision 2, U is simply the padding enciphered with RC4 under the file key, so all 32
      // bytes can be reproduced.
      if (r == 2) {
        EXPECT_EQ(hex(crypto::rc4(e.key, encryption::kPasswordPadding)), hex(e.u));
      }
    }
  }
}

// qpdf's JSON gives a string as text when its bytes read as PDFDocEncoding,
// which a random /ID now and then does (one run in about a hundred); the
// file key, made from the ID, must still come out as qpdf's.
TEST(QpdfMadeFiles, AnIdQpdfShowsAsTextGivesTheSameKey) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  // The q ends the \x80 escape; a hex digit in its place would be read as part of the escape.
  const std::string id = "\x80quote\"back\\slash";  // a PDFDocEncoding bullet, then ASCII
  testing::PdfBuilder pdf;
  testing::add_basic_objects(pdf);
  const std::size_t xref =
      pdf.table(pdf.entries({1, 2, 3}), "<< /Size 4 /Root 1 0 R /ID [<" + hex(as_bytes(id)) + "> <00>] >>");
  pdf.startxref(xref);
  // Stored under the name make_with_qpdf looks for, so it encrypts this file instead of creating
  // an empty one.
  testing::write_file(dir.file("plain.pdf"), pdf.bytes());

  const auto made = make_with_qpdf(dir, "user", "owner", {"40"});
  const auto& e = made.values;
  EXPECT_EQ(hex(e.id0), hex(as_bytes(id)));
  EXPECT_EQ(hex(encryption::compute_file_key(to_bytes("user"), e.o, static_cast<std::int32_t>(e.p), e.id0, 5,
                                             2, true)),
            hex(e.key));
}

// Random passwords make the iterated hash end at every possible round; one
// file in about forty fails when the stopping rule is off by one.
TEST(QpdfMadeFiles, HundredAes256FilesWithRandomPasswords) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  auto plain = dir.file("plain.pdf");
  testing::run_command("qpdf --empty '" + plain.string() + "'");
  // The fixed seed makes the generator repeat its sequence, so a file number in a failure message
  // points at the same draw on the next run.
  std::mt19937 rng(20240611);
  constexpr int kFiles = 100;
  std::vector<std::pair<std::string, std::string>> passwords;
  // Three levels: one entry per file, in it one or more qpdf command lines, each a list of
  // arguments. The results come back with one entry per file.
  std::vector<std::vector<std::vector<std::string>>> jobs;
  for (int i = 0; i < kFiles; ++i) {
    std::string user = testing::random_password(rng, 40);
    std::string owner = testing::random_password(rng, 40);
    // The passwords must differ, since the loop below expects each to fail in the other's role.
    if (owner == user) owner += "!";
    auto out = dir.file("f" + std::to_string(i) + ".pdf");
    // qpdf's own key for the first files; the hash checks of the others
    // prove the key as well, since UE and OE yield it only under the hash.
    if (i < 10)
      jobs.push_back({{"--encrypt", user, owner, "256", "--", plain.string(), out.string()},
                      testing::qpdf_values_args(out, owner)});
    else
      jobs.push_back({{"--encrypt", user, owner, "256", "--", plain.string(), out.string()}});
    passwords.emplace_back(user, owner);
  }
  auto results = testing::run_qpdf_jobs(dir.path(), jobs);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    ASSERT_EQ(results[i].exit_code, 0) << results[i].output;
    // Reads O, U, OE and UE straight from the written bytes, so files past the first ten need no
    // second qpdf call.
    auto e = testing::values_in_file_bytes(testing::read_file(dir.file("f" + std::to_string(i) + ".pdf")));
    const auto& [user, owner] = passwords[i];
    Bytes qpdf_key = i < 10 ? testing::parse_qpdf_values(results[i].output).key : Bytes{};
    auto by_user = encryption::verify_user_password_r6(to_bytes(user), e.u, e.ue);
    auto by_owner = encryption::verify_owner_password_r6(to_bytes(owner), e.o, e.oe, e.u);
    ASSERT_TRUE(by_user);
    ASSERT_TRUE(by_owner);
    // Two independent unwraps, from UE and from OE, must meet in one key.
    EXPECT_EQ(hex(*by_user), hex(*by_owner));
    if (i < 10) {
      EXPECT_EQ(hex(*by_user), hex(qpdf_key));
    }
    EXPECT_FALSE(encryption::verify_user_password_r6(to_bytes(owner), e.u, e.ue));
    EXPECT_FALSE(encryption::verify_owner_password_r6(to_bytes(user), e.o, e.oe, e.u));
  }
}

TEST(QpdfMadeFiles, RevisionFiveUsesPlainSha256) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  for (const auto& [user, owner] :
       std::vector<std::pair<std::string, std::string>>{{"user5", "owner5"}, {"", "x y z"}}) {
    auto made = make_with_qpdf(dir, user, owner, {"256", "--force-R5"});
    const auto& e = made.values;
    // Guards the test itself: if qpdf wrote revision 6 instead, the checks below would say nothing
    // about the revision 5 hash.
    ASSERT_EQ(e.r, 5);
    // The last argument picks the hash; everything around it, such as salts, layout and
    // unwrapping, is shared with revision 6.
    auto by_user = encryption::verify_user_password_r6(to_bytes(user), e.u, e.ue, 5);
    auto by_owner = encryption::verify_owner_password_r6(to_bytes(owner), e.o, e.oe, e.u, 5);
    ASSERT_TRUE(by_user);
    ASSERT_TRUE(by_owner);
    EXPECT_EQ(hex(*by_user), hex(e.key));
    EXPECT_EQ(hex(*by_owner), hex(e.key));
    // The revision 6 hash does not open a revision 5 file.
    EXPECT_FALSE(encryption::verify_user_password_r6(to_bytes(user), e.u, e.ue, 6));
  }
}

}  // namespace
}  // namespace quira
