/*
 * Checks how an encryption dictionary is opened with a password and how the resulting state
 * deciphers objects. Dictionaries come from build_encryption_dict, from entries set by hand, or
 * from files that qpdf encrypts. parse_encryption_dict combines a dictionary with the trailer's
 * /ID and a password into an EncryptionState, whose key is compared with the known one. Further
 * tests pass such states to the object functions, where enciphering and deciphering must use the
 * same state and object number. The qpdf tests work in a temporary folder and return early where
 * the program is not installed.
 */
#include <gtest/gtest.h>

#include "encryption_fixtures.h"
#include "pdf/crypto/aes.h"
#include "pdf/crypto/secure.h"
#include "pdf/encryption.h"
#include "pdf/encryption_password.h"
#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::encryption_config;
using testing::hex;
using testing::to_bytes;

// Gives the message of the refusal, or "no error" when the dictionary opens. It also pins the
// error kind, so a refusal checked through it must be of kind Other.
std::string encryption_dict_error(const Dictionary& dict, const Dictionary& trailer = {},
                                  std::string_view password = "") {
  try {
    encryption::parse_encryption_dict(dict, trailer, as_bytes(password));
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Other);
    return e.message();
  }
  return "no error";
}

TEST(EncryptionDict, RefusesUnsupportedPairsFirst) {
  struct Case {
    // An empty optional leaves the key out of the dictionary, which the message then reports as 0.
    std::optional<std::int64_t> v, r;
    const char* message;
  };
  const std::vector<Case> cases = {
      {1, 3, "Unsupported encryption: V=1, R=3"}, {2, 2, "Unsupported encryption: V=2, R=2"},
      {3, 3, "Unsupported encryption: V=3, R=3"}, {3, 4, "Unsupported encryption: V=3, R=4"},
      {4, 3, "Unsupported encryption: V=4, R=3"}, {5, 4, "Unsupported encryption: V=5, R=4"},
      {std::nullopt, 2, "Unsupported encryption: V=0, R=2"}, {5, std::nullopt, "Unsupported encryption: V=5, R=0"},
  };
  for (const auto& c : cases) {
    Dictionary d;  // no /O: the pair is reported first
    if (c.v) d.set("V", O::integer(*c.v));
    if (c.r) d.set("R", O::integer(*c.r));
    EXPECT_EQ(encryption_dict_error(d), c.message);
  }
  // A real number is not accepted as an integer even when its value is whole, so /V counts as 0.
  EXPECT_EQ(encryption_dict_error({{"V", O::real(1.0)}, {"R", O::integer(2)}}),
            "Unsupported encryption: V=0, R=2");
}

// Adds one entry at a time, so each message shows which check comes next; a name in place of a
// string counts as missing. With both strings present the empty password is tried, which then
// fails.
TEST(EncryptionDict, NeedsOAndUStrings) {
  Dictionary d{{"V", O::integer(2)}, {"R", O::integer(3)}};
  EXPECT_EQ(encryption_dict_error(d), "Missing /O in encrypt dict");
  d.set("O", O::name("x"));
  EXPECT_EQ(encryption_dict_error(d), "Missing /O in encrypt dict");
  d.set("O", O::string(std::string(32, 'o')));
  EXPECT_EQ(encryption_dict_error(d), "Missing /U in encrypt dict");
  d.set("U", O::string(std::string(32, 'u')));
  EXPECT_EQ(encryption_dict_error(d), "Invalid password");
}

const EncryptionAlgorithm kAll[] = {EncryptionAlgorithm::Rc4_40, EncryptionAlgorithm::Rc4_128,
                                    EncryptionAlgorithm::Aes128, EncryptionAlgorithm::Aes256};

// Both /ID entries get the same bytes. The string is made from a range, so zero bytes in the
// identifier are kept.
Dictionary trailer_with_id(ByteView id) {
  std::string s(id.begin(), id.end());
  return Dictionary{{"ID", O::array({O::string(s), O::string(s)})}};
}

TEST(EncryptionDict, OpensWithUserOrOwnerPasswordToTheSameKey) {
  for (auto algorithm : kAll) {
    Bytes id = encryption::generate_file_id();
    auto [dict, made] =
        encryption::build_encryption_dict(encryption_config(algorithm, "user", "owner", -3904), id);
    auto trailer = trailer_with_id(id);
    auto by_user = encryption::parse_encryption_dict(dict, trailer, as_bytes("user"));
    auto by_owner = encryption::parse_encryption_dict(dict, trailer, as_bytes("owner"));
    // The owner password leads to the file key by another route than the user password, so both
    // results are compared with the key the builder made.
    EXPECT_EQ(by_user.key, made.key);
    EXPECT_EQ(by_owner.key, made.key);
    EXPECT_EQ(by_user.p, -3904);
    EXPECT_EQ(by_user.algorithm, algorithm);
    EXPECT_EQ(by_user.string_method, encryption::default_crypt_method(algorithm));
    EXPECT_EQ(by_user.stream_method, encryption::default_crypt_method(algorithm));
    EXPECT_EQ(by_user.file_id, id);
    EXPECT_EQ(encryption_dict_error(dict, trailer, "wrong"), "Invalid password");
    EXPECT_EQ(encryption_dict_error(dict, trailer, ""), "Invalid password");
  }
}

TEST(EncryptionDict, EmptyPasswords) {
  for (auto algorithm : kAll) {
    Bytes id = encryption::generate_file_id();
    auto trailer = trailer_with_id(id);
    // Empty user password: the empty password opens.
    auto [open_dict, open_state] =
        encryption::build_encryption_dict(encryption_config(algorithm, "", "owner"), id);
    EXPECT_EQ(encryption::parse_encryption_dict(open_dict, trailer, {}).key, open_state.key);
    // Empty owner password: the user password serves as both.
    auto [dict, state] = encryption::build_encryption_dict(encryption_config(algorithm, "user", ""), id);
    EXPECT_EQ(encryption_dict_error(dict, trailer, ""), "Invalid password");
    EXPECT_EQ(encryption::parse_encryption_dict(dict, trailer, as_bytes("user")).key, state.key);
    // The owner check is called directly here, so the result cannot come from the user password
    // check, which also accepts "user". It takes /U as well because the owner hash of revision 6
    // covers it.
    if (algorithm == EncryptionAlgorithm::Aes256) {
      EXPECT_TRUE(encryption::verify_owner_password_r6(as_bytes("user"), state.o, state.oe, state.u));
    }
  }
}

TEST(EncryptionDict, TrailerWithoutIdUsesAnEmptyIdentifier) {
  for (auto algorithm : kAll) {
    // Built with an empty identifier, which must equal what the parser falls back to; otherwise
    // the password check fails for the revisions whose key derivation takes the identifier.
    auto [dict, state] = encryption::build_encryption_dict(encryption_config(algorithm, "u", "o"), {});
    for (const Dictionary& trailer : {Dictionary{}, Dictionary{{"ID", O::integer(1)}}, Dictionary{{"ID", O::array({})}},
                                      Dictionary{{"ID", O::array({O::name("x")})}}}) {
      auto opened = encryption::parse_encryption_dict(dict, trailer, as_bytes("u"));
      EXPECT_TRUE(opened.file_id.empty());
      EXPECT_EQ(opened.key, state.key);
    }
  }
}

TEST(EncryptionDict, PermissionsAreTheLow32BitsSigned) {
  auto [dict, state] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Rc4_128, "", "o", -4), {});
  struct Case {
    std::optional<PdfObject> p;
    std::int32_t expected;
  };
  // 4294967292 is 0xFFFFFFFC, which as a signed 32-bit value is -4. A missing /P and one that is
  // not an integer also read as -4. The dictionary was built with -4 and the permissions enter the
  // key, so another value would already fail at the password check.
  for (const auto& c : {Case{std::nullopt, -4}, Case{O::integer(4294967292LL), -4}, Case{O::name("x"), -4}}) {
    Dictionary d = dict;
    if (c.p) d.set("P", *c.p); else d.remove("P");
    EXPECT_EQ(encryption::parse_encryption_dict(d, {}, {}).p, c.expected);
  }
  auto [d3904, s3904] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Rc4_128, "", "o", -3904), {});
  EXPECT_EQ(encryption::parse_encryption_dict(d3904, {}, {}).p, -3904);
  EXPECT_EQ(static_cast<std::uint32_t>(-3904) | 0xFFFFF0C0u, 0xFFFFF0C0u);
}

TEST(EncryptionDict, EncryptMetadataFalseEntersTheKeyFromRevisionFour) {
  // Revision 4 with EncryptMetadata false: the key of the user password
  // differs, and a dictionary written with true no longer opens.
  for (auto algorithm : {EncryptionAlgorithm::Aes128, EncryptionAlgorithm::Aes256}) {
    Bytes id = encryption::generate_file_id();
    auto [dict, state] = encryption::build_encryption_dict(encryption_config(algorithm, "u", "o"), id);
    dict.set("EncryptMetadata", O::boolean(false));
    auto trailer = trailer_with_id(id);
    // In revision 4 the flag takes part in deriving the key from the password, so changing it
    // breaks the match. In revision 6 the file key is stored wrapped under the password instead of
    // derived from it, so it still comes out and the flag is simply read.
    if (algorithm == EncryptionAlgorithm::Aes128) {
      EXPECT_EQ(encryption_dict_error(dict, trailer, "u"), "Invalid password");
    } else {
      auto opened = encryption::parse_encryption_dict(dict, trailer, as_bytes("u"));
      EXPECT_EQ(opened.key, state.key);
      EXPECT_FALSE(opened.encrypt_metadata);
    }
  }
}

TEST(EncryptionDict, RevisionSixChecksTheFirst127Bytes) {
  // qpdf cannot reopen its own files with passwords this long, so the
  // dictionary is ours.
  std::string set(200, 'k');
  // Lies beyond the 127th byte, so it must have no effect. The password typed below differs from
  // the one set from byte 128 on and still opens, while 126 bytes are too few.
  set[150] = 'Z';
  auto [dict, state] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes256, set, "owner"), {});
  EXPECT_EQ(encryption::parse_encryption_dict(dict, {}, as_bytes(std::string(127, 'k') + "anything")).key,
            state.key);
  EXPECT_EQ(encryption_dict_error(dict, {}, std::string(126, 'k')), "Invalid password");
}

TEST(EncryptionDict, VersionTwoHonoursItsKeyLength) {
  // A V 2 dictionary may name any key length from 40 to 128 bits.
  Bytes id = encryption::generate_file_id();
  // The order follows the dependencies: the key needs /O, and /U needs the key. The 7 is the key
  // length in bytes, 56 bits as in /Length below, and the 3 is the revision.
  Bytes o = encryption::compute_o_value(as_bytes("o"), as_bytes("u"), 7, 3);
  Bytes key = encryption::compute_file_key(as_bytes("u"), o, -4, id, 7, 3, true);
  Dictionary d{{"V", O::integer(2)},
               {"R", O::integer(3)},
               {"Length", O::integer(56)},
               {"P", O::integer(-4)},
               {"O", O::string(testing::text(o))},
               {"U", O::string(testing::text(encryption::compute_u_value_r3(key, id)))}};
  auto trailer = trailer_with_id(id);
  EXPECT_EQ(encryption::parse_encryption_dict(d, trailer, as_bytes("u")).key, key);
  EXPECT_EQ(encryption::parse_encryption_dict(d, trailer, as_bytes("o")).key, key);
  // 44 is no multiple of 8, 256 exceeds 128, and a name is no number.
  for (auto bad : {O::integer(44), O::integer(256), O::name("x")}) {
    d.set("Length", bad);  // unusable: a 128-bit key, which does not match
    EXPECT_EQ(encryption_dict_error(d, trailer, "u"), "Invalid password");
  }
}

TEST(CryptFilters, VersionFourNamesItsCipher) {
  Bytes id = encryption::generate_file_id();
  // Not a structured binding: the lambda below captures it.
  const Dictionary dict =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes128, "u", "o"), id).first;
  auto trailer = trailer_with_id(id);
  // Copies the dictionary, swaps in the given filters and parses it with the user password. An
  // empty optional removes the entry. The filters do not enter the key, so the password keeps
  // matching.
  auto with_cf = [&](Dictionary cf, std::optional<std::string> stmf, std::optional<std::string> strf) {
    Dictionary d = dict;
    d.set("CF", O::dict(std::move(cf)));
    if (stmf) d.set("StmF", O::name(*stmf)); else d.remove("StmF");
    if (strf) d.set("StrF", O::name(*strf)); else d.remove("StrF");
    return encryption::parse_encryption_dict(d, trailer, as_bytes("u"));
  };
  auto cfm = [](const char* name) { return O::dict({{"CFM", O::name(name)}}); };
  auto rc4 = with_cf({{"StdCF", cfm("V2")}}, "StdCF", "StdCF");
  EXPECT_EQ(rc4.stream_method, CryptMethod::Rc4);
  EXPECT_EQ(rc4.string_method, CryptMethod::Rc4);
  auto mixed = with_cf({{"A", cfm("AESV2")}, {"B", cfm("None")}}, "A", "B");
  EXPECT_EQ(mixed.stream_method, CryptMethod::AesV2);
  EXPECT_EQ(mixed.string_method, CryptMethod::None);
  // Identity is a built-in name that needs no /CF entry, and a missing /StrF means the same. A
  // filter without /CFM, tried next, also leaves the data alone.
  auto identity = with_cf({{"StdCF", cfm("AESV2")}}, "Identity", std::nullopt);
  EXPECT_EQ(identity.stream_method, CryptMethod::None);
  EXPECT_EQ(identity.string_method, CryptMethod::None);
  EXPECT_EQ(with_cf({{"StdCF", O::dict({})}}, "StdCF", "StdCF").stream_method, CryptMethod::None);
  {
    testing::WarningCapture warnings;
    // Here the method name is unknown and /StrF points at no entry. Both fall back to AES-128 with
    // a warning instead of to no cipher, unlike the cases above.
    auto unknown = with_cf({{"StdCF", cfm("Magic")}}, "StdCF", "Missing");
    EXPECT_EQ(unknown.stream_method, CryptMethod::AesV2);
    EXPECT_EQ(unknown.string_method, CryptMethod::AesV2);
    EXPECT_TRUE(warnings.contains("unknown crypt filter method /Magic"));
    EXPECT_TRUE(warnings.contains("/StrF names a missing crypt filter"));
  }
  EXPECT_EQ(rc4.crypt_filters.at("StdCF"), CryptMethod::Rc4);
}

TEST(CryptFilters, StreamMethodExemptions) {
  EncryptionState s;
  s.revision = 4;
  s.stream_method = CryptMethod::AesV2;
  s.crypt_filters = {{"Plain", CryptMethod::None}, {"Rc", CryptMethod::Rc4}};
  auto dict_of = [](std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) { return Dictionary(pairs); };
  EXPECT_EQ(encryption::stream_crypt_method(s, {}), CryptMethod::AesV2);
  // A cross-reference stream is exempt even though the stream default is a cipher, whereas a
  // metadata stream is exempt only once encrypt_metadata is off.
  EXPECT_EQ(encryption::stream_crypt_method(s, dict_of({{"Type", O::name("XRef")}})), CryptMethod::None);
  EXPECT_EQ(encryption::stream_crypt_method(s, dict_of({{"Type", O::name("Metadata")}})), CryptMethod::AesV2);
  s.encrypt_metadata = false;
  EXPECT_EQ(encryption::stream_crypt_method(s, dict_of({{"Type", O::name("Metadata")}})), CryptMethod::None);
  // A Crypt filter without parameters means Identity.
  EXPECT_EQ(encryption::stream_crypt_method(s, dict_of({{"Filter", O::name("Crypt")}})), CryptMethod::None);
  // /DecodeParms runs parallel to /Filter, so the parameters at index 0 belong to Crypt and choose
  // "Rc" instead of the stream default.
  EXPECT_EQ(encryption::stream_crypt_method(
                s, dict_of({{"Filter", O::array({O::name("Crypt"), O::name("FlateDecode")})},
                            {"DecodeParms", O::array({O::dict({{"Name", O::name("Rc")}}), O::null()})}})),
            CryptMethod::Rc4);
  EXPECT_EQ(
      encryption::stream_crypt_method(s, dict_of({{"Filter", O::name("Crypt")},
                                                  {"DecodeParms", O::dict({{"Name", O::name("Unknown")}})}})),
      CryptMethod::AesV2);
  // Crypt counts only as the first filter; behind FlateDecode it is ignored and the default
  // applies.
  EXPECT_EQ(encryption::stream_crypt_method(
                s, dict_of({{"Filter", O::array({O::name("FlateDecode"), O::name("Crypt")})}})),
            CryptMethod::AesV2);
}

// Builds a state with a new file identifier on each call, so data must be deciphered with the very
// state that enciphered it.
EncryptionState state_for(EncryptionAlgorithm algorithm) {
  return encryption::build_encryption_dict(encryption_config(algorithm, "u", "o"),
                                           encryption::generate_file_id())
      .second;
}

PdfObject sample_object() {
  return O::dict({{"Title", O::string("Report \xE9")},
                  {"Kids", O::array({O::string("a"), O::integer(3), O::reference({4, 0}), O::name("N")})},
                  {"Inner", O::dict({{"Empty", O::string("")}, {"R", O::real(1.5)}})}});
}

TEST(ObjectWalk, EncipherAndDecipherEveryStringOfEveryAlgorithm) {
  for (auto algorithm : kAll) {
    auto state = state_for(algorithm);
    auto original = sample_object();
    // Object number 9 and generation 0 must be the same both ways, since RC4 and AES-128 derive a
    // key per object from them.
    auto enciphered = encryption::encrypt_object(state, 9, 0, original);
    EXPECT_NE(enciphered.get("Title")->as_string(), "Report \xE9");
    EXPECT_EQ(enciphered.get("Kids")->as_array()[1], O::integer(3));
    EXPECT_EQ(enciphered.get("Kids")->as_array()[2], O::reference({4, 0}));
    EXPECT_EQ(encryption::decrypt_object(state, 9, 0, enciphered), original);
    EXPECT_EQ(encryption::decrypt_dict_strings(state, 9, 0, enciphered.as_dict()), original.as_dict());
    EXPECT_EQ(encryption::encrypt_dict_strings(state, 9, 0, original.as_dict()).size(),
              original.as_dict().size());
  }
}

TEST(ObjectWalk, SignatureContentsAreNeverEnciphered) {
  auto state = state_for(EncryptionAlgorithm::Aes256);
  std::string der("\x30\x82\x01\x00", 4);
  auto sig = O::dict({{"Type", O::name("Sig")}, {"Contents", O::string(der)}, {"Reason", O::string("ok")}});
  auto enciphered = encryption::encrypt_object(state, 5, 0, sig);
  EXPECT_EQ(enciphered.get("Contents")->as_string(), der);
  EXPECT_NE(enciphered.get("Reason")->as_string(), "ok");
  EXPECT_EQ(encryption::decrypt_object(state, 5, 0, enciphered), sig);
  // A signature dictionary nested inside a field, and an annotation beside it.
  auto field = O::dict({{"V", sig}, {"Contents", O::string("note")}});
  auto back = encryption::decrypt_object(state, 5, 0, encryption::encrypt_object(state, 5, 0, field));
  EXPECT_EQ(back, field);
  // /Contents is exempt by the dictionary it sits in: the signature has /Type /Sig and the outer
  // dictionary does not, so the outer /Contents is enciphered even with a signature beside it.
  EXPECT_NE(encryption::encrypt_object(state, 5, 0, field).get("Contents")->as_string(), "note");
}

TEST(ObjectWalk, BadStringIsKeptAsFoundWithAWarning) {
  auto state = state_for(EncryptionAlgorithm::Aes128);
  auto good = encryption::encrypt_object(state, 3, 0, O::string("fine"));
  // AES data begins with a 16-byte IV. "short" has 5 bytes and fails on length; sixteen x's give
  // an IV with no block after it and fail on padding. The good string between them must still
  // decipher, so one failure does not end the walk.
  auto object = O::array({O::string("short"), good, O::string(std::string(16, 'x'))});
  testing::WarningCapture warnings;
  auto back = encryption::decrypt_object(state, 3, 0, object);
  EXPECT_EQ(back.as_array()[0], O::string("short"));
  EXPECT_EQ(back.as_array()[1], O::string("fine"));
  EXPECT_EQ(back.as_array()[2], O::string(std::string(16, 'x')));
  EXPECT_TRUE(warnings.contains("object 3 0: a string that does not decipher is kept as found (AES ciphertext too short (need IV))"));
  EXPECT_TRUE(warnings.contains("AES-128 decryption/padding error"));
}

TEST(ObjectWalk, WarningsStopAfterTheLimit) {
  auto state = state_for(EncryptionAlgorithm::Aes256);
  ObjectTable table;
  for (std::uint64_t n = 1; n <= 50; ++n) table[{n, 0}] = O::string("bad");
  testing::WarningCapture warnings;
  // No encryption dictionary is named, so all 50 entries are tried. "bad" is shorter than the IV
  // and fails each time, which leaves the result equal to the input.
  auto out = encryption::decrypt_objects(state, table, std::nullopt);
  EXPECT_EQ(out, table);
  std::size_t kept = 0;
  // The closing message says "kept without a warning", not "kept as found", so the count covers
  // the individual warnings: 20 for the 50 failures.
  for (const auto& m : warnings.messages()) kept += m.find("kept as found") != std::string::npos;
  EXPECT_EQ(kept, 20u);
  EXPECT_TRUE(warnings.contains("further strings or streams that do not decipher are kept without a warning"));
}

TEST(ObjectWalk, StreamsDecipherAndLoseTheirCryptFilter) {
  auto state = state_for(EncryptionAlgorithm::Aes128);
  state.crypt_filters["Identity2"] = CryptMethod::None;
  Bytes body = to_bytes("q 1 0 0 1 0 0 cm Q");
  auto enciphered = encryption::encrypt_data(state, 7, 0, body, CryptMethod::AesV2);
  // The body has 18 bytes and its ciphertext 48, so 99 matches neither; deciphering must leave
  // /Length as it finds it. The /Name string is enciphered under the stream's own object number,
  // 7.
  auto stream = O::stream({{"Length", O::integer(99)},
                           {"Name", O::string(testing::text(encryption::encrypt_data(
                                        state, 7, 0, to_bytes("n"), CryptMethod::AesV2)))}},
                          enciphered);
  auto back = encryption::decrypt_object(state, 7, 0, stream);
  EXPECT_EQ(back.as_stream().data.bytes(), body);
  EXPECT_EQ(back.get("Name")->as_string(), "n");
  EXPECT_EQ(back.get_i64("Length"), 99);

  // Identity leaves the body alone. Removing Crypt from /Filter must also take out the parameters
  // at the same index, or the two arrays would no longer line up: [Crypt, FlateDecode] with [dict,
  // null] becomes [FlateDecode] with [null].
  auto plain_meta = O::stream({{"Filter", O::array({O::name("Crypt"), O::name("FlateDecode")})},
                               {"DecodeParms", O::array({O::dict({{"Name", O::name("Identity")}}), O::null()})}},
                              body);
  auto meta_back = encryption::decrypt_object(state, 7, 0, plain_meta);
  EXPECT_EQ(meta_back.as_stream().data.bytes(), body);
  EXPECT_EQ(*meta_back.get("Filter"), O::array({O::name("FlateDecode")}));
  EXPECT_EQ(*meta_back.get("DecodeParms"), O::array({O::null()}));
  auto only_crypt = encryption::decrypt_object(state, 7, 0, O::stream({{"Filter", O::name("Crypt")}}, body));
  EXPECT_FALSE(only_crypt.get("Filter"));

  // A stream that does not decipher is kept as found.
  testing::WarningCapture warnings;
  // After the 16-byte IV 4 bytes remain, which is no whole AES block.
  auto bad = O::stream({}, Bytes(20, 1));
  EXPECT_EQ(encryption::decrypt_object(state, 7, 0, bad), bad);
  EXPECT_TRUE(warnings.contains("a stream that does not decipher is kept as found"));
}

TEST(ObjectWalk, TableSkipsTheEncryptionDictionaryAndXrefStreams) {
  auto state = state_for(EncryptionAlgorithm::Rc4_128);
  ObjectTable table;
  table[{1, 0}] = encryption::encrypt_object(state, 1, 0, O::string("one"));
  // The call below names this object as the encryption dictionary. Its string was not enciphered,
  // and RC4 gives no error on such bytes, so without the skip it would be garbled silently.
  table[{2, 0}] = O::dict({{"O", O::string("kept")}});
  table[{3, 0}] = O::stream({{"Type", O::name("XRef")}}, to_bytes("xref bytes"));
  table[{4, 0}] =
      O::dict({{"Type", O::name("XRef")}, {"S", encryption::encrypt_object(state, 4, 0, O::string("s"))}});
  auto out = encryption::decrypt_objects(state, table, ObjectId{2, 0});
  EXPECT_EQ(out.at({1, 0}), O::string("one"));
  EXPECT_EQ(out.at({2, 0}), table.at({2, 0}));
  EXPECT_EQ(out.at({3, 0}), table.at({3, 0}));
  EXPECT_EQ(out.at({4, 0}).get("S")->as_string(), "s");  // a dictionary, not a stream
}

// ---- qpdf-made encryption dictionaries ----

TEST(QpdfDictionaries, EveryVariantOpensWithBothPasswords) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  auto plain = dir.file("plain.pdf");
  testing::run_command("qpdf --empty '" + plain.string() + "'");
  struct Case {
    std::vector<std::string> options;
    EncryptionAlgorithm algorithm;
    CryptMethod method;
  };
  // The algorithm follows the version and the method follows the crypt filter, so --force-V4 with
  // AES off gives Aes128 paired with RC4. Revision 5 is reported as Aes256, the same as revision
  // 6.
  const std::vector<Case> cases = {
      {{"40"}, EncryptionAlgorithm::Rc4_40, CryptMethod::Rc4},
      {{"128", "--use-aes=n"}, EncryptionAlgorithm::Rc4_128, CryptMethod::Rc4},
      {{"128", "--use-aes=n", "--force-V4"}, EncryptionAlgorithm::Aes128, CryptMethod::Rc4},
      {{"128", "--use-aes=y"}, EncryptionAlgorithm::Aes128, CryptMethod::AesV2},
      {{"128", "--use-aes=y", "--cleartext-metadata"}, EncryptionAlgorithm::Aes128, CryptMethod::AesV2},
      {{"256", "--force-R5"}, EncryptionAlgorithm::Aes256, CryptMethod::AesV3},
      {{"256"}, EncryptionAlgorithm::Aes256, CryptMethod::AesV3},
      {{"256", "--cleartext-metadata"}, EncryptionAlgorithm::Aes256, CryptMethod::AesV3},
  };
  std::vector<std::vector<std::vector<std::string>>> jobs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto out = dir.file("v" + std::to_string(i) + ".pdf");
    std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", "user", "owner"};
    args.insert(args.end(), cases[i].options.begin(), cases[i].options.end());
    args.insert(args.end(), {"--", plain.string(), out.string()});
    // The second call reads the file the first one writes. The calls of a job run in turn and the
    // result holds the last call's output, so that output is the JSON parsed below.
    jobs.push_back({args, testing::qpdf_values_args(out, "owner")});
  }
  auto results = testing::run_qpdf_jobs(dir.path(), jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].options.back());
    ASSERT_EQ(results[i].exit_code, 0) << results[i].output;
    auto e = testing::parse_qpdf_values(results[i].output);
    auto dict = testing::encryption_dict_of(e);
    auto trailer = testing::trailer_of(e);
    for (const char* password : {"user", "owner"}) {
      auto state = encryption::parse_encryption_dict(dict, trailer, as_bytes(password));
      // qpdf's own key is the reference, so the derivation is checked against an independent
      // implementation and not against the builder.
      EXPECT_EQ(hex(state.key), hex(e.key));
      EXPECT_EQ(state.algorithm, cases[i].algorithm);
      EXPECT_EQ(state.stream_method, cases[i].method);
      EXPECT_EQ(state.string_method, cases[i].method);
      EXPECT_EQ(state.encrypt_metadata, e.encrypt_metadata);
    }
    EXPECT_EQ(encryption_dict_error(dict, trailer, "User"), "Invalid password");
    // The owner check alone tells the two passwords apart.
    EXPECT_TRUE(encryption::is_owner_password(dict, trailer, as_bytes("owner")));
    EXPECT_FALSE(encryption::is_owner_password(dict, trailer, as_bytes("user")));
    EXPECT_FALSE(encryption::is_owner_password(dict, trailer, as_bytes("Owner")));
  }
}

TEST(QpdfDictionaries, RevisionSixPasswordsAreNormalised) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  auto plain = dir.file("plain.pdf");
  testing::run_command("qpdf --empty '" + plain.string() + "'");
  struct Case {
    std::string set;
    std::string typed;
  };
  // A soft hyphen is dropped and fullwidth letters map to ASCII ones, so each typed form reduces
  // to the password that was set.
  const std::vector<Case> cases = {
      {"password", "pass\u00ADword"}, {"secret", "\u00ADsecret"}, {"Pass", "\uFF30\uFF41\uFF53\uFF53"}};
  std::vector<std::vector<std::vector<std::string>>> jobs;
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto out = dir.file("n" + std::to_string(i) + ".pdf");
    jobs.push_back({{"--encrypt", cases[i].set, cases[i].set + "-owner", "256", "--", plain.string(), out.string()},
                    testing::qpdf_values_args(out, cases[i].set)});
  }
  auto results = testing::run_qpdf_jobs(dir.path(), jobs);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    ASSERT_EQ(results[i].exit_code, 0) << results[i].output;
    auto e = testing::parse_qpdf_values(results[i].output);
    // Opens with the typed form, while qpdf reported the key with the set form; equal keys show
    // that both lead to the same normalised password.
    auto state = encryption::parse_encryption_dict(testing::encryption_dict_of(e), testing::trailer_of(e),
                                                   as_bytes(cases[i].typed));
    EXPECT_EQ(hex(state.key), hex(e.key)) << i;
  }
}

}  // namespace
}  // namespace quira
