/*
 * Checks encryption from both ends: the dictionary and key state that build_encryption_dict makes,
 * then whole documents passed through encrypt and decrypt. The dictionary tests compare entries
 * and sizes for four algorithms, open the Perms block, and check which values change between two
 * calls. The document tests start from sample_document and mostly compare objects by number with a
 * copy taken before encryption. They therefore rely on the order in which sample_document adds its
 * objects.
 */
#include <gtest/gtest.h>

#include "encryption_fixtures.h"
#include "pdf/crypto/aes.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::encryption_config;
using testing::to_bytes;

TEST(EncryptionDictWritten, EntriesByAlgorithm) {
  struct Case {
    EncryptionAlgorithm algorithm;
    // The dictionary's Length counts bits while cf_length, the crypt filter's own Length, counts
    // bytes: AESV2 has 128 and 16, AESV3 has 256 and 32.
    std::int64_t v, r, length;
    // O and U are 32 bytes up to revision 4; in revision 6 each is a 32-byte hash followed by two
    // 8-byte salts, which makes 48.
    std::size_t ou_bytes;
    const char* cfm;  // nullptr: no crypt filters
    std::int64_t cf_length;
  };
  const std::vector<Case> cases = {
      {EncryptionAlgorithm::Rc4_40, 1, 2, 40, 32, nullptr, 0},
      {EncryptionAlgorithm::Rc4_128, 2, 3, 128, 32, nullptr, 0},
      {EncryptionAlgorithm::Aes128, 4, 4, 128, 32, "AESV2", 16},
      {EncryptionAlgorithm::Aes256, 5, 6, 256, 48, "AESV3", 32},
  };
  for (const auto& c : cases) {
    auto [dict, state] = encryption::build_encryption_dict(encryption_config(c.algorithm, "u", "o", -3904),
                                                           encryption::generate_file_id());
    SCOPED_TRACE(c.v);
    EXPECT_EQ(*dict.get("Filter"), O::name("Standard"));
    EXPECT_EQ(*dict.get("V"), O::integer(c.v));
    EXPECT_EQ(*dict.get("R"), O::integer(c.r));
    EXPECT_EQ(*dict.get("Length"), O::integer(c.length));
    EXPECT_EQ(*dict.get("P"), O::integer(-3904));
    EXPECT_EQ(dict.get("O")->as_string().size(), c.ou_bytes);
    EXPECT_EQ(dict.get("U")->as_string().size(), c.ou_bytes);
    bool r6 = c.r == 6;
    EXPECT_EQ(dict.contains("OE"), r6);
    EXPECT_EQ(dict.contains("UE"), r6);
    EXPECT_EQ(dict.contains("Perms"), r6);
    EXPECT_EQ(dict.contains("EncryptMetadata"), r6);
    if (r6) {
      EXPECT_EQ(dict.get("OE")->as_string().size(), 32u);
      EXPECT_EQ(dict.get("UE")->as_string().size(), 32u);
      EXPECT_EQ(dict.get("Perms")->as_string().size(), 16u);
      EXPECT_EQ(*dict.get("EncryptMetadata"), O::boolean(true));
    }
    if (c.cfm) {
      EXPECT_EQ(*dict.get("CF"), O::dict({{"StdCF", O::dict({{"Type", O::name("CryptFilter")},
                                                             {"CFM", O::name(c.cfm)},
                                                             {"AuthEvent", O::name("DocOpen")},
                                                             {"Length", O::integer(c.cf_length)}})}}));
      EXPECT_EQ(*dict.get("StmF"), O::name("StdCF"));
      EXPECT_EQ(*dict.get("StrF"), O::name("StdCF"));
    } else {
      EXPECT_FALSE(dict.contains("CF") || dict.contains("StmF") || dict.contains("StrF"));
    }
    // The key is counted in bytes: 40 bits give 5, 128 give 16 and 256 give 32.
    EXPECT_EQ(state.key.size(), static_cast<std::size_t>(c.length / 8));
    EXPECT_EQ(state.algorithm, c.algorithm);
    EXPECT_EQ(state.p, -3904);
    EXPECT_TRUE(state.encrypt_metadata);
    EXPECT_EQ(state.oe.empty(), !r6);
  }
}

TEST(EncryptionDictWritten, PermsBlockHoldsThePermissions) {
  auto [dict, state] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes256, "u", "o", -3904), {});
  const std::string& perms = dict.get("Perms")->as_string();
  auto block = crypto::aes_decrypt_block(state.key, as_bytes(perms));
  // As unsigned, -3904 is 0xFFFFF0C0, so the low-byte-first order below expects C0 F0 FF FF. Only
  // 12 of the 16 bytes are compared, as the last four are random filler.
  auto p = static_cast<std::uint32_t>(-3904);
  EXPECT_EQ(Bytes(block.begin(), block.begin() + 12),
            (Bytes{static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), static_cast<std::uint8_t>(p >> 16),
                   static_cast<std::uint8_t>(p >> 24), 0xFF, 0xFF, 0xFF, 0xFF, 'T', 'a', 'd', 'b'}));
}

TEST(EncryptionDictWritten, RandomnessWhereTheStandardWantsIt) {
  auto a = encryption::generate_file_id();
  auto b = encryption::generate_file_id();
  EXPECT_EQ(a.size(), 16u);
  EXPECT_NE(a, b);
  // Both calls get the same identifier and passwords, so a difference can only come from the fresh
  // random key and salts.
  auto [d1, s1] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes256, "u", "o"), a);
  auto [d2, s2] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes256, "u", "o"), a);
  for (const char* key : {"O", "U", "OE", "UE", "Perms"}) EXPECT_NE(*d1.get(key), *d2.get(key)) << key;
  EXPECT_NE(s1.key, s2.key);
  // Revisions 2 to 4 are deterministic in the identifier and passwords.
  auto [r1, k1] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes128, "u", "o"), a);
  auto [r2, k2] =
      encryption::build_encryption_dict(encryption_config(EncryptionAlgorithm::Aes128, "u", "o"), a);
  EXPECT_EQ(r1, r2);
  EXPECT_EQ(k1.key, k2.key);
}

// The four objects added directly get numbers 5 to 8, which the tests below use as literals;
// adding an object before them would shift those numbers. Each takes a different path through
// encrypt: a stream worth compressing, one too short to gain, one that already has a filter, and a
// signature dictionary.
Document sample_document() {
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.set_info("Title", "Quarterly report");
  std::string repeated;
  for (int i = 0; i < 200; ++i) repeated += "BT /F1 12 Tf 72 700 Td (line) Tj ET\n";
  doc.add_object(O::stream({{"Length", O::integer(1)}}, to_bytes(repeated)));              // shrinks
  doc.add_object(O::stream({}, to_bytes("xy")));                                            // does not
  doc.add_object(O::stream({{"Filter", O::name("DCTDecode")}}, to_bytes("\xFF\xD8 jpeg")));  // keeps data
  doc.add_object(O::dict({{"Type", O::name("Sig")}, {"Contents", O::string(std::string("\x30\x82\x05", 3))},
                          {"M", O::string("D:20240101")}}));
  return doc;
}

TEST(DocumentEncrypt, AddsDictionaryIdAndEnciphersEveryObject) {
  Document doc = sample_document();
  const Document before = doc;
  std::uint64_t n = doc.next_id;
  doc.encrypt(encryption_config(EncryptionAlgorithm::Aes128, "u", "o", -4));

  EXPECT_TRUE(doc.is_encrypted());
  EXPECT_EQ(doc.next_id, n + 1);
  EXPECT_EQ(*doc.trailer.get("Encrypt"), O::reference({n, 0}));
  const auto& id = doc.trailer.get("ID")->as_array();
  ASSERT_EQ(id.size(), 2u);
  EXPECT_EQ(id[0].as_string().size(), 16u);
  EXPECT_EQ(id[0], id[1]);
  EXPECT_FALSE(doc.permissions);
  const PdfObject* dict = doc.get_object({n, 0});
  ASSERT_TRUE(dict && dict->is_dict());
  EXPECT_EQ(dict->get("O")->as_string().size(), 32u);  // stored as built, not enciphered
  // A revision 4 dictionary reopens from what was written.
  EXPECT_NO_THROW(encryption::parse_encryption_dict(dict->as_dict(), doc.trailer, as_bytes("u")));

  const std::uint64_t title_id = before.trailer.get("Info")->as_reference().id;
  EXPECT_NE(doc.get_object({title_id, 0})->get("Title")->as_string(), "Quarterly report");
  // The 7200 bytes of repeated text are compressed before they are enciphered; the other order
  // would gain nothing, since ciphertext does not shrink.
  const auto& shrinking = doc.get_object({5, 0})->as_stream();
  EXPECT_EQ(*shrinking.dict.get("Filter"), O::name("FlateDecode"));
  EXPECT_EQ(*shrinking.dict.get("Length"), O::integer(1));  // the writer sets it
  const auto& small = doc.get_object({6, 0})->as_stream();
  EXPECT_FALSE(small.dict.contains("Filter"));
  EXPECT_EQ(small.data.size(), 32u);  // IV and one padded block
  const auto& image = doc.get_object({7, 0})->as_stream();
  EXPECT_EQ(*image.dict.get("Filter"), O::name("DCTDecode"));
  // An existing filter stops recompression but not enciphering, so the data still differs.
  EXPECT_NE(image.data, before.get_object({7, 0})->as_stream().data);
  const PdfObject* sig = doc.get_object({8, 0});
  // The signature value is exempt from encryption, while M in the same dictionary is not.
  EXPECT_EQ(sig->get("Contents")->as_string(), std::string("\x30\x82\x05", 3));
  EXPECT_NE(sig->get("M")->as_string(), "D:20240101");
  EXPECT_EQ(*doc.get_object({2, 0})->get("Pages"), *before.get_object({2, 0})->get("Pages"));
}

TEST(DocumentEncrypt, RefusesAnEncryptedDocument) {
  Document doc = sample_document();
  doc.encrypt(encryption_config(EncryptionAlgorithm::Aes256, "u", "o"));
  // A refused encrypt must change nothing; this copy shows that objects and trailer stay as the
  // first call left them.
  const Document once = doc;
  try {
    doc.encrypt(encryption_config(EncryptionAlgorithm::Aes256, "u", "o"));
    // FAIL records the failure and returns from the test rather than throwing, so the handler
    // below cannot swallow it.
    FAIL();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Other);
    EXPECT_EQ(e.message(), "Document is already encrypted; decrypt it first");
  }
  EXPECT_EQ(doc.objects(), once.objects());
  EXPECT_EQ(doc.trailer, once.trailer);
}

TEST(DocumentEncrypt, RoundTripsWithEitherPasswordForEveryAlgorithm) {
  for (auto algorithm : {EncryptionAlgorithm::Rc4_40, EncryptionAlgorithm::Rc4_128, EncryptionAlgorithm::Aes128,
                         EncryptionAlgorithm::Aes256}) {
    for (const char* password : {"user pw", "owner pw"}) {
      SCOPED_TRACE(std::string(password) + " " + std::to_string(static_cast<int>(algorithm)));
      const Document original = sample_document();
      Document doc = original;
      doc.encrypt(encryption_config(algorithm, "user pw", "owner pw", -3904));
      // Read before decrypt, after which the trailer no longer leads to the encryption dictionary.
      const std::uint64_t encrypt_number = doc.trailer.get("Encrypt")->as_reference().id;
      // Either password yields the stored P, -3904 read as 32 unsigned bits; the owner password
      // does not widen it.
      EXPECT_EQ(doc.decrypt(password), 0xFFFFF0C0u);
      EXPECT_EQ(doc.permissions, 0xFFFFF0C0u);
      EXPECT_FALSE(doc.is_encrypted());
      EXPECT_TRUE(doc.get_object({encrypt_number, 0}));  // stays, unreferenced
      // Walking the original's objects leaves out the encryption dictionary, which has no
      // counterpart there.
      for (const auto& [id, object] : original.objects()) {
        const PdfObject* back = doc.get_object(id);
        ASSERT_TRUE(back);
        if (id.id == 5) {  // compressed on the way
          // encrypt gave this stream a FlateDecode filter that decrypt leaves on, so the decoded
          // data is what can match.
          EXPECT_EQ(filters::decode_flate(back->as_stream().data.view()), object.as_stream().data.bytes());
        } else {
          EXPECT_EQ(*back, object) << id.id;
        }
      }
      try {
        doc.decrypt(password);
        FAIL();
      } catch (const PdfError& e) {
        EXPECT_EQ(e.message(), "Document is not encrypted");
      }
    }
  }
}

TEST(DocumentEncrypt, EmptyPasswords) {
  Document open = sample_document();
  open.encrypt(encryption_config(EncryptionAlgorithm::Aes256, "", "owner"));
  EXPECT_NO_THROW(open.decrypt(""));
  Document closed = sample_document();
  // An empty owner password must not become a password of its own. If O were built from the empty
  // string, decrypt("") would open the file as its owner; by the standard's rule the user password
  // takes its place.
  closed.encrypt(encryption_config(EncryptionAlgorithm::Rc4_128, "user", ""));
  EXPECT_THROW(closed.decrypt(""), PdfError);
  EXPECT_NO_THROW(closed.decrypt("user"));
}

}  // namespace
}  // namespace quira
