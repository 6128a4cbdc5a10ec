/*
 * Drives Document::decrypt and encryption::unpack_object_streams over documents and object tables
 * built in memory. A decrypt test makes a document, encrypts it with user password "u" and owner
 * password "o", alters objects or the trailer before or after that, and then checks the error text
 * or the deciphered result. A failed call must leave the document as it was, which is checked
 * against a copy taken just before it. The later tests cover objects packed in object streams,
 * which decrypting unpacks.
 */
#include <gtest/gtest.h>

#include "encryption_fixtures.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::encryption_config;
using testing::to_bytes;

// Turns the outcome into a string, so that an unexpected success shows up as "no error" in the
// comparison. The document comes in by reference because callers inspect its state after the
// failure.
std::string decrypt_error(Document& doc, std::string_view password) {
  try {
    doc.decrypt(password);
  } catch (const PdfError& e) {
    return e.message();
  }
  return "no error";
}

Document encrypted_sample(EncryptionAlgorithm algorithm = EncryptionAlgorithm::Aes256) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.set_info("Title", "Hello");
  doc.encrypt(encryption_config(algorithm, "u", "o"));
  return doc;
}

TEST(DocumentDecrypt, FailuresHaveExactTextsAndChangeNothing) {
  struct Case {
    std::function<void(Document&)> damage;
    const char* message;
  };
  // The password tried below is wrong in each case, so the messages other than the first also show
  // that those checks come before the password check. The Aes256 sample has R=6, hence the pair
  // V=3, R=6 once V is overwritten.
  const std::vector<Case> cases = {
      {[](Document&) {}, "Invalid password"},
      {[](Document& d) { d.trailer.set("Encrypt", O::integer(5)); }, "Invalid /Encrypt entry"},
      {[](Document& d) { d.trailer.set("Encrypt", O::reference({999, 0})); }, "Invalid /Encrypt reference"},
      {[](Document& d) { d.set_object(d.trailer.get("Encrypt")->as_reference(), O::integer(1)); },
       "Invalid /Encrypt reference"},
      {[](Document& d) { d.get_object_mut(d.trailer.get("Encrypt")->as_reference())->as_dict().set("V", O::integer(3)); },
       "Unsupported encryption: V=3, R=6"},
      {[](Document& d) { d.trailer.remove("Encrypt"); }, "Document is not encrypted"},
  };
  for (const auto& c : cases) {
    Document doc = encrypted_sample();
    c.damage(doc);
    // Copied after the damage, so a difference found below can come only from decrypt.
    const Document before = doc;
    EXPECT_EQ(decrypt_error(doc, "wrong"), c.message);
    EXPECT_EQ(doc.objects(), before.objects());
    EXPECT_EQ(doc.trailer, before.trailer);
    EXPECT_FALSE(doc.permissions);
  }
}

TEST(DocumentDecrypt, FailureAfterDecipheringLeavesNoHalfDecipheredState) {
  // No catalog and no page tree anywhere: the failure comes after every
  // object is deciphered.
  Document doc = encrypted_sample(EncryptionAlgorithm::Rc4_128);
  // Both must go: with the page tree still present, a missing catalog is made anew and decrypting
  // succeeds.
  doc.remove_object(doc.pages_dict().first);
  doc.remove_object(doc.root());
  const Document before = doc;
  EXPECT_EQ(decrypt_error(doc, "u"),
            "Invalid or corrupted PDF structure: Missing /Root in trailer and no catalog object found");
  EXPECT_EQ(doc.objects(), before.objects());
  EXPECT_TRUE(doc.is_encrypted());
  EXPECT_FALSE(doc.permissions);
}

TEST(DocumentDecrypt, LostCatalogIsMadeOverThePageTree) {
  Document doc = encrypted_sample(EncryptionAlgorithm::Aes128);
  const std::size_t pages = doc.page_count();
  const ObjectId tree = doc.pages_dict().first;
  doc.remove_object(doc.root());
  doc.decrypt("u");
  EXPECT_EQ(doc.pages_dict().first, tree);
  EXPECT_EQ(doc.page_count(), pages);
  EXPECT_EQ(doc.trailer.get("Root")->as_reference(), doc.root());
  // The new catalog's number must lie below next_id, or the next object added could be given the
  // same number.
  EXPECT_LT(doc.root().id, doc.next_id);
}

TEST(DocumentDecrypt, DirectEncryptDictionary) {
  Document doc = encrypted_sample(EncryptionAlgorithm::Aes128);
  ObjectId id = doc.trailer.get("Encrypt")->as_reference();
  doc.trailer.set("Encrypt", *doc.get_object(id));
  // The former dictionary object is now an ordinary object and is
  // deciphered like the others; its strings were never enciphered, so
  // they fail to decipher and are kept.
  testing::WarningCapture warnings;
  doc.decrypt("o");
  EXPECT_EQ(doc.title(), "Hello");
  EXPECT_TRUE(warnings.contains("object " + std::to_string(id.id) + " 0: a string that does not decipher"));
}

TEST(DocumentDecrypt, PermissionWordIsTheSameForBothPasswords) {
  for (const char* password : {"u", "o"}) {
    Document doc = Document::create();
    EncryptionConfig c = encryption_config(EncryptionAlgorithm::Rc4_40, "u", "o");
    // As an unsigned 32-bit word, -3904 is 2^32 - 3904 = 0xFFFFF0C0, the value decrypt returns.
    c.permissions = -3904;
    doc.encrypt(c);
    EXPECT_EQ(doc.decrypt(password), 0xFFFFF0C0u);
  }
  Document doc = encrypted_sample(EncryptionAlgorithm::Rc4_128);
  doc.get_object_mut(doc.trailer.get("Encrypt")->as_reference())->as_dict().remove("P");
  // P takes part in the key, so without it only the key of -4 works: the
  // sample was written with -4.
  EXPECT_EQ(doc.decrypt("u"), 0xFFFFFFFCu);
}

// An object stream holding objects 10 and 11, the first with a string: the
// stream is enciphered as a whole, its objects never one by one.
PdfObject two_object_stream(std::string body_a, std::string body_b) {
  // Pairs of object number and offset, counted from /First. The second body starts one past the
  // first because of the separating space: "(old ten)" has 9 bytes, giving "10 0 11 10 ", and
  // /First is that header's 11 bytes.
  std::string header = "10 0 11 " + std::to_string(body_a.size() + 1) + " ";
  std::string data = header + body_a + " " + body_b;
  // /Filter is not set here though the data is compressed, so callers add FlateDecode before the
  // stream is read.
  return O::stream({{"Type", O::name("ObjStm")}, {"N", O::integer(2)},
                    {"First", O::integer(static_cast<std::int64_t>(header.size()))}},
                   filters::encode_flate(to_bytes(data)));
}

TEST(DocumentDecrypt, UnpacksObjectStreamsWithoutDecipheringTheirStringsAgain) {
  // The two ciphers reveal a second deciphering in different ways: RC4 accepts bytes of any length
  // and would garble the strings silently, which the value checks catch, while AES would reject
  // "en-GB" as shorter than its 16-byte IV and give a warning.
  for (auto algorithm : {EncryptionAlgorithm::Rc4_128, EncryptionAlgorithm::Aes256}) {
    Document doc = Document::create();
    ObjectId catalog = doc.root();
    doc.set_object({20, 0},
                   two_object_stream("<</Type /Catalog /Pages 1 0 R /Lang (en-GB)>>", "(plain text)"));
    doc.get_object_mut({20, 0})->as_stream().dict.set("Filter", O::name("FlateDecode"));
    doc.remove_object(catalog);  // only the packed copy remains
    doc.next_id = 21;
    doc.encrypt(encryption_config(algorithm, "u", "o"));
    testing::WarningCapture warnings;
    doc.decrypt("u");
    EXPECT_EQ(doc.root(), (ObjectId{10, 0}));
    EXPECT_EQ(*doc.trailer.get("Root"), O::reference({10, 0}));
    EXPECT_EQ(doc.get_object({10, 0})->get("Lang")->as_string(), "en-GB");
    EXPECT_EQ(*doc.get_object({11, 0}), O::string("plain text"));
    EXPECT_EQ(doc.page_count(), 0u);
    EXPECT_FALSE(warnings.contains("does not decipher"));
  }
}

TEST(DocumentDecrypt, CatalogNamedByTheTrailerMayBePacked) {
  Document doc = Document::create();
  doc.set_object({20, 0}, two_object_stream("<</Type /Catalog /Pages 1 0 R>>", "null"));
  doc.get_object_mut({20, 0})->as_stream().dict.set("Filter", O::name("FlateDecode"));
  doc.remove_object(doc.root());
  // Object 10 is not in the table at this point; it appears when stream 20 is unpacked, so the
  // catalog can be resolved only after that.
  doc.trailer.set("Root", O::reference({10, 0}));
  doc.next_id = 21;
  doc.encrypt(encryption_config(EncryptionAlgorithm::Aes128, "u", "o"));
  doc.decrypt("o");
  EXPECT_EQ(doc.root(), (ObjectId{10, 0}));
}

TEST(UnpackObjectStreams, NewerStreamWinsAndDirectObjectsStay) {
  ObjectTable table;
  auto decoded = [](std::string a, std::string b) {
    PdfObject s = two_object_stream(a, b);
    s.as_stream().dict.set("Filter", O::name("FlateDecode"));
    return s;
  };
  table[{30, 0}] = decoded("(old ten)", "(old eleven)");
  table[{31, 0}] = decoded("(new ten)", "(new eleven)");
  table[{11, 0}] = O::string("direct eleven");
  // One object is added: 10 counts once although both streams hold it, and 11 is already in the
  // table as a direct object.
  EXPECT_EQ(encryption::unpack_object_streams(table, 1 << 20), 1u);
  EXPECT_EQ(table.at({10, 0}), O::string("new ten"));
  EXPECT_EQ(table.at({11, 0}), O::string("direct eleven"));
  // The streams stay in the table (the writers leave them out).
  EXPECT_TRUE(table.at({30, 0}).is_stream());
}

TEST(UnpackObjectStreams, StopsAtTheDecodedByteLimit) {
  ObjectTable table;
  table[{30, 0}] = two_object_stream("(a)", "(b)");
  table[{30, 0}].as_stream().dict.set("Filter", O::name("FlateDecode"));
  table[{31, 0}] = O::stream({{"Type", O::name("ObjStm")}, {"Filter", O::name("FlateDecode")}}, to_bytes("not zlib"));
  testing::WarningCapture warnings;
  // Stream 30 decodes to "10 0 11 4 (a) (b)", 17 bytes against a limit of 5. Stream 31 gets its
  // own warning in the same pass.
  EXPECT_EQ(encryption::unpack_object_streams(table, 5), 0u);
  EXPECT_TRUE(warnings.contains("object streams decode to more than 5 bytes; the rest stay packed"));
  EXPECT_TRUE(warnings.contains("object stream 31 0 does not decode"));
  EXPECT_FALSE(table.count({10, 0}));
}

}  // namespace
}  // namespace quira
