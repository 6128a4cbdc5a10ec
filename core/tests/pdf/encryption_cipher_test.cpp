/*
 * Checks the cryptography behind PDF encryption from the bottom up. The digests, RC4 and AES are
 * first compared with published vectors, then AES in the layout PDF uses, with the IV in front and
 * padding at the end, including the exact error texts. On top of that come the derivation of a key
 * per object and the choice of cipher by encryption method, where results are recomputed with the
 * lower-level functions tested earlier. The last test covers which dictionaries count as
 * signatures.
 */
#include <gtest/gtest.h>

#include <thread>

#include "encryption_fixtures.h"
#include "pdf/crypto/aes.h"
#include "pdf/crypto/digest.h"
#include "pdf/crypto/rc4.h"
#include "pdf/crypto/secure.h"
#include "pdf/encryption.h"
#include "pdf/error.h"

namespace quira {
namespace {

using testing::hex;
using testing::to_bytes;
using testing::unhex;

// Returns the message of the PdfError that body throws, and "no error" when it throws nothing, so
// a failure that doesn't happen shows up as a plain text mismatch. Other exception types pass
// through and fail the test.
std::string error_of(const std::function<void()>& body) {
  try {
    body();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Other);
    return e.message();
  }
  return "no error";
}

TEST(Digests, MatchPublishedVectors) {
  auto abc = to_bytes("abc");
  EXPECT_EQ(hex(crypto::md5(Bytes{})), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(hex(crypto::md5(abc)), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(hex(crypto::sha256(abc)), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(hex(crypto::sha384({abc})),
            "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7");
  EXPECT_EQ(hex(crypto::sha512({abc})),
            "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a"
            "2192992a274fc1a836ba3c23a3feebbd454d4423643ce80e2a9ac94fa54ca49f");
}

TEST(Digests, HashPartsAsOneMessage) {
  auto a = to_bytes("ab");
  auto c = to_bytes("c");
  // The empty part must add nothing, and the borders between parts must leave no trace in the
  // digest.
  EXPECT_EQ(crypto::md5({a, Bytes{}, c}), crypto::md5(to_bytes("abc")));
  EXPECT_EQ(crypto::sha256({a, c}), crypto::sha256(to_bytes("abc")));
}

TEST(Rc4, MatchesPublishedVectorsAndIsItsOwnInverse) {
  struct Case {
    const char* key;
    const char* plain;
    const char* cipher;
  };
  for (const Case& c : {Case{"Key", "Plaintext", "bbf316e8d940af0ad3"}, Case{"Wiki", "pedia", "1021bf0420"},
                        Case{"Secret", "Attack at dawn", "4543cb48deea40ac797757fb1333"}}) {
    auto enciphered = crypto::rc4(to_bytes(c.key), to_bytes(c.plain));
    EXPECT_EQ(hex(enciphered), c.cipher) << c.key;
    // RC4 XORs the data with a key stream that depends only on the key, so enciphering twice gives
    // back the plain text.
    EXPECT_EQ(crypto::rc4(to_bytes(c.key), enciphered), to_bytes(c.plain));
  }
  EXPECT_TRUE(crypto::rc4(to_bytes("k"), Bytes{}).empty());
}

// NIST SP 800-38A, F.1 and F.2.
const char* kNistKey128 = "2b7e151628aed2a6abf7158809cf4f3c";
const char* kNistKey256 = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
const char* kNistIv = "000102030405060708090a0b0c0d0e0f";
// Two blocks long, so the CBC results also depend on the first block being chained into the
// second.
const char* kNistPlain = "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51";

TEST(Aes, RawFormsMatchNistVectors) {
  auto plain = unhex(kNistPlain);
  EXPECT_EQ(hex(crypto::aes_cbc_encrypt_raw(unhex(kNistKey128), unhex(kNistIv), plain)),
            "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2");
  EXPECT_EQ(hex(crypto::aes_cbc_encrypt_raw(unhex(kNistKey256), unhex(kNistIv), plain)),
            "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d");
  EXPECT_EQ(crypto::aes_cbc_decrypt_raw(unhex(kNistKey256), unhex(kNistIv),
                                        unhex("f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d")),
            plain);
  // The single-block functions take no IV and do no chaining, so the same first block gives a
  // different result here than in CBC mode above.
  auto block = Bytes(plain.begin(), plain.begin() + 16);
  EXPECT_EQ(hex(crypto::aes_encrypt_block(unhex(kNistKey128), block)), "3ad77bb40d7a3660a89ecaf32466ef97");
  EXPECT_EQ(hex(crypto::aes_encrypt_block(unhex(kNistKey256), block)), "f3eed1bdb5d2a03c064b5a7e3db181f8");
  EXPECT_EQ(crypto::aes_decrypt_block(unhex(kNistKey256), unhex("f3eed1bdb5d2a03c064b5a7e3db181f8")), block);
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_encrypt_raw(unhex(kNistKey128), unhex(kNistIv), Bytes(15)); }),
            "AES data is not a whole number of blocks");
}

TEST(Aes, PdfLayoutHasIvInFrontAndPkcs7Padding) {
  auto key = unhex(kNistKey128);
  // The lengths lie on both sides of a block border, where the size of the padding jumps.
  for (std::size_t length : {0u, 1u, 15u, 16u, 17u, 100u}) {
    Bytes data(length, 0x5A);
    auto enciphered = crypto::aes_cbc_encrypt(key, data);
    // The IV takes 16 bytes, and padding is added even to whole blocks: 15 bytes give 32 in total,
    // but 16 give 48.
    EXPECT_EQ(enciphered.size(), 16 + 16 * (length / 16 + 1)) << length;
    // The padding block is visible once the IV is used by hand.
    auto raw = crypto::aes_cbc_decrypt_raw(key, ByteView(enciphered).first(16), ByteView(enciphered).subspan(16));
    // PKCS#7 fills up with bytes that hold their own count: 17 bytes of data need 15 more, and 16
    // need a full block of 16.
    std::size_t pad = 16 - length % 16;
    EXPECT_EQ(raw.back(), pad);
    EXPECT_EQ(crypto::aes_cbc_decrypt(key, enciphered), data) << length;
  }
}

TEST(Aes, FreshIvEachTime) {
  auto key = unhex(kNistKey256);
  auto data = to_bytes("same text");
  auto first = crypto::aes_cbc_encrypt(key, data);
  auto second = crypto::aes_cbc_encrypt(key, data);
  // Compares just the leading 16 bytes, the IVs, because the rest would differ as a consequence.
  EXPECT_NE(Bytes(first.begin(), first.begin() + 16), Bytes(second.begin(), second.begin() + 16));
}

TEST(Aes, DecryptFailuresHaveExactTexts) {
  auto key128 = unhex(kNistKey128);
  auto key256 = unhex(kNistKey256);
  for (std::size_t length = 0; length < 16; ++length)
    EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(key128, Bytes(length)); }),
              "AES ciphertext too short (need IV)");
  // Sixteen bytes are an IV with nothing after it. That passes the length check but lacks the
  // block that must hold the padding. In the next case 24 bytes follow the IV, which is not a
  // whole number of blocks.
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(key128, Bytes(16)); }), "AES-128 decryption/padding error");
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(key256, Bytes(40)); }), "AES-256 decryption/padding error");
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(Bytes(24), Bytes(32)); }), "Unsupported AES key length: 24");
  // A last plain byte outside 1..16, or padding bytes that disagree.
  for (std::uint8_t last : {0, 17, 200}) {
    // Starts from a block of valid padding, sixteen bytes of 16, so that the last byte alone makes
    // it wrong.
    Bytes block(16, 16);
    block[15] = last;
    auto c = crypto::aes_cbc_encrypt_raw(key256, Bytes(16), block);
    // Puts the zero IV used for enciphering in front, where aes_cbc_decrypt expects it. The raw
    // form adds no padding, which is what lets the test plant a faulty one.
    c.insert(c.begin(), 16, 0);
    EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(key256, c); }), "AES-256 decryption/padding error");
  }
  Bytes uneven(16, 3);
  // The last byte, 3, claims three padding bytes at positions 13 to 15, but position 13 holds 2.
  // Checking the last byte alone would miss this.
  uneven[13] = 2;
  auto c = crypto::aes_cbc_encrypt_raw(key128, Bytes(16), uneven);
  c.insert(c.begin(), 16, 0);
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_decrypt(key128, c); }), "AES-128 decryption/padding error");
  EXPECT_EQ(error_of([&] { crypto::aes_cbc_encrypt(Bytes(5), Bytes(3)); }), "AES key must be 16 or 32 bytes, got 5");
}

TEST(Aes, FullPaddingBlockDecipheresToEmpty) {
  auto key = unhex(kNistKey128);
  auto iv = unhex(kNistIv);
  // A block of sixteen 16s is padding throughout, so valid input can decipher to no data at all,
  // and that must not be reported as an error.
  auto c = crypto::aes_cbc_encrypt_raw(key, iv, Bytes(16, 16));
  c.insert(c.begin(), iv.begin(), iv.end());
  ASSERT_EQ(c.size(), 32u);
  EXPECT_TRUE(crypto::aes_cbc_decrypt(key, c).empty());
}

TEST(RandomBytes, AreFreshAndOfTheAskedLength) {
  auto a = crypto::random_bytes(32);
  auto b = crypto::random_bytes(32);
  EXPECT_EQ(a.size(), 32u);
  // Two equal runs of 32 random bytes are too unlikely to make this test unreliable.
  EXPECT_NE(a, b);
  EXPECT_TRUE(crypto::random_bytes(0).empty());
}

TEST(ObjectKey, LengthsAndLowBytesOfTheNumber) {
  Bytes key5(5, 0x11);
  Bytes key16(16, 0x22);
  // The derived key is five bytes longer than the file key but never over 16: 5 gives 10, while 16
  // stays at 16.
  EXPECT_EQ(encryption::derive_object_key(key5, 7, 0, false).size(), 10u);
  EXPECT_EQ(encryption::derive_object_key(key16, 7, 0, false).size(), 16u);
  EXPECT_EQ(encryption::derive_object_key(key16, 7, 0, true).size(), 16u);
  // Only the low three bytes of the object number enter the key, so 2^24 + 7 and 7 give the same
  // one.
  EXPECT_EQ(encryption::derive_object_key(key16, (1ull << 24) + 7, 3, false),
            encryption::derive_object_key(key16, 7, 3, false));
  EXPECT_NE(encryption::derive_object_key(key16, 7, 0, true), encryption::derive_object_key(key16, 7, 0, false));
  EXPECT_NE(encryption::derive_object_key(key16, 7, 1, false), encryption::derive_object_key(key16, 7, 0, false));
  // Algorithm 1 by hand: MD5(key, 07 00 00, 00 00, "sAlT").
  Bytes input = key16;
  // Object number 7 in three bytes with the lowest first, generation 0 in two, then the four salt
  // bytes that the AES form adds.
  for (std::uint8_t b : {7, 0, 0, 0, 0, 0x73, 0x41, 0x6C, 0x54}) input.push_back(b);
  EXPECT_EQ(encryption::derive_object_key(key16, 7, 0, true), crypto::md5(input));
}

// Sets only the algorithm and the file key; the remaining fields keep their defaults, which is
// enough for the object ciphers tested here.
EncryptionState state_with(EncryptionAlgorithm algorithm, Bytes key) {
  EncryptionState s;
  s.algorithm = algorithm;
  s.key = std::move(key);
  return s;
}

TEST(ObjectCipher, EveryMethodRoundTrips) {
  struct Case {
    EncryptionAlgorithm algorithm;
    std::size_t key_length;
  };
  auto data = to_bytes("BT /F1 12 Tf (Hello) Tj ET");
  for (Case c : {Case{EncryptionAlgorithm::Rc4_40, 5}, Case{EncryptionAlgorithm::Rc4_128, 16},
                 Case{EncryptionAlgorithm::Aes128, 16}, Case{EncryptionAlgorithm::Aes256, 32}}) {
    auto state = state_with(c.algorithm, crypto::random_bytes(c.key_length));
    // The method is derived from the algorithm, so the test also covers that the two fit together.
    auto method = encryption::default_crypt_method(c.algorithm);
    auto enciphered = encryption::encrypt_data(state, 12, 0, data, method);
    EXPECT_NE(enciphered, data);
    EXPECT_EQ(encryption::decrypt_data(state, 12, 0, enciphered, method), data);
  }
  auto state = state_with(EncryptionAlgorithm::Aes128, Bytes(16, 1));
  // With the method None the data passes through unchanged in both directions, whatever key the
  // state holds.
  EXPECT_EQ(encryption::encrypt_data(state, 1, 0, data, CryptMethod::None), data);
  EXPECT_EQ(encryption::decrypt_data(state, 1, 0, data, CryptMethod::None), data);
}

TEST(ObjectCipher, Rc4UsesTheObjectKeyAndAes256TheFileKey) {
  auto data = to_bytes("secret text");
  auto rc4_state = state_with(EncryptionAlgorithm::Rc4_128, Bytes(16, 9));
  EXPECT_EQ(encryption::encrypt_data(rc4_state, 4, 2, data, CryptMethod::Rc4),
            crypto::rc4(encryption::derive_object_key(rc4_state.key, 4, 2, false), data));
  auto aes_state = state_with(EncryptionAlgorithm::Aes256, crypto::random_bytes(32));
  auto enciphered = encryption::encrypt_data(aes_state, 4, 2, data, CryptMethod::AesV3);
  EXPECT_EQ(crypto::aes_cbc_decrypt(aes_state.key, enciphered), data);
  // AES-256 uses the file key directly, so neither the object number nor the generation affects
  // the result: data enciphered for 4 2 deciphers under any of these numbers with generation 7.
  for (std::uint64_t number : {1u, 99u, 123456u})
    EXPECT_EQ(encryption::decrypt_data(aes_state, number, 7, enciphered, CryptMethod::AesV3), data);
  auto aes128 = state_with(EncryptionAlgorithm::Aes128, Bytes(16, 5));
  auto e128 = encryption::encrypt_data(aes128, 4, 2, data, CryptMethod::AesV2);
  // AES-128 does go through the object key, and with the salt, hence true here where the RC4 case
  // above passes false.
  EXPECT_EQ(crypto::aes_cbc_decrypt(encryption::derive_object_key(aes128.key, 4, 2, true), e128), data);
}

TEST(SignatureDictionary, IsRecognisedByTypeOrByteRange) {
  using O = PdfObject;
  auto contents = O::string("\x30\x82");
  EXPECT_TRUE(encryption::is_signature_dictionary({{"Type", O::name("Sig")}, {"Contents", contents}}));
  EXPECT_TRUE(encryption::is_signature_dictionary({{"Type", O::name("DocTimeStamp")}, {"Contents", contents}}));
  // Without a /Type the presence of /ByteRange is enough, even as an empty array.
  EXPECT_TRUE(encryption::is_signature_dictionary(
      {{"Filter", O::name("Adobe.PPKLite")}, {"ByteRange", O::array({})}, {"Contents", contents}}));
  // An annotation's /Contents is text and is enciphered.
  EXPECT_FALSE(encryption::is_signature_dictionary({{"Type", O::name("Annot")}, {"Contents", contents}}));
  EXPECT_FALSE(encryption::is_signature_dictionary({{"Contents", contents}}));
  // The type alone does not suffice: /Contents must be a string, and an array there rules the
  // dictionary out.
  EXPECT_FALSE(encryption::is_signature_dictionary({{"Type", O::name("Sig")}, {"Contents", O::array({})}}));
}

}  // namespace
}  // namespace quira
