// A document opened with its password stays protected: every save enciphers
// it again under the same keys (qpdf reads the same revision, permission
// word and file key), until the protection is removed or replaced; the
// plain bytes for copies in memory are never enciphered.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encryption_fixtures.h"
#include "parser_fixtures.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/error.h"

namespace quira {
namespace {

using testing::PdfBuilder;

constexpr const char* kUser = "user pw";
constexpr const char* kOwner = "owner pw";

std::string plain_pdf() {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R /Metadata 6 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
  pdf.stream(4, "", "BT /F1 12 Tf 20 100 Td (Hello protected) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.stream(6, "/Type /Metadata /Subtype /XML", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta/>");
  pdf.object(7, "<< /Title (Before) >>");
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4, 5, 6, 7}), "<< /Size 8 /Root 1 0 R /Info 7 0 R >>"));
  return pdf.bytes();
}

struct Revision {
  const char* name;
  std::vector<std::string> options;  // qpdf's key length and options, then "--"
};

const std::vector<Revision>& revisions() {
  static const std::vector<Revision> all = {
      {"R2 RC4-40", {"40", "--print=n", "--"}},
      {"R3 RC4-128", {"128", "--use-aes=n", "--print=low", "--"}},
      {"R4 AES-128 object streams", {"128", "--use-aes=y", "--modify=none", "--", "--object-streams=generate"}},
      {"R4 AES-128 cleartext metadata", {"128", "--use-aes=y", "--cleartext-metadata", "--"}},
      {"R5 AES-256", {"256", "--force-R5", "--extract=n", "--"}},
      {"R6 AES-256", {"256", "--annotate=n", "--", "--object-streams=generate"}},
  };
  return all;
}

std::string encrypt_with_qpdf(const testing::TempDir& dir, const Revision& revision) {
  testing::write_file(dir.file("plain.pdf"), plain_pdf());
  std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", kUser, kOwner};
  args.insert(args.end(), revision.options.begin(), revision.options.end());
  args.insert(args.end(), {dir.file("plain.pdf").string(), dir.file("encrypted.pdf").string()});
  auto made = testing::run_qpdf(dir.path(), args);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return testing::read_file(dir.file("encrypted.pdf"));
}

Document open_with(const std::string& bytes, const std::string& password) {
  Document doc = Document::from_bytes(as_bytes(bytes));
  doc.decrypt(password);
  return doc;
}

TEST(KeptProtection, EverySavedRevisionKeepsItsKeysAndPermissionsWithEitherPassword) {
  if (!testing::require_program("qpdf")) return;
  for (const Revision& revision : revisions()) {
    SCOPED_TRACE(revision.name);
    testing::TempDir dir;
    const std::string original = encrypt_with_qpdf(dir, revision);
    const testing::QpdfEncryption before = testing::qpdf_encryption(dir.file("encrypted.pdf"), kUser);
    for (const std::string password : {kUser, kOwner}) {
      SCOPED_TRACE(password);
      Document doc = open_with(original, password);
      EXPECT_TRUE(doc.is_protected());
      EXPECT_FALSE(doc.is_encrypted()) << "the objects in memory are plain";
      doc.set_info("Title", "After");
      const auto saved = dir.file("saved.pdf");
      doc.save(saved);

      auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", saved.string()});
      EXPECT_EQ(check.exit_code, 0) << check.output;
      const testing::QpdfEncryption after = testing::qpdf_encryption(saved, kUser);
      EXPECT_EQ(after.r, before.r);
      EXPECT_EQ(after.p, before.p);
      EXPECT_EQ(after.key, before.key) << "enciphered under the file's own key";
      EXPECT_EQ(after.encrypt_metadata, before.encrypt_metadata);
      EXPECT_TRUE(testing::qpdf_encryption(saved, kOwner).owner_matched);
      auto needs = testing::run_qpdf(dir.path(), {"--requires-password", saved.string()});
      EXPECT_EQ(needs.exit_code, 0) << "the saved file asks for a password";

      Document again = open_with(testing::read_file(saved), kUser);
      EXPECT_EQ(again.title(), "After");
      EXPECT_EQ(again.permissions, doc.permissions);
      EXPECT_EQ(again.collect_stream_data(*again.get_object(again.page_id(0))->get("Contents")),
                testing::to_bytes("BT /F1 12 Tf 20 100 Td (Hello protected) Tj ET"));
    }
  }
}

TEST(KeptProtection, PackedOutputIsEncipheredAsAWhole) {
  // Object streams are enciphered as streams, their members not one by
  // one: qpdf and we read the title and the page back with the password.
  if (!testing::require_program("qpdf")) return;
  for (const Revision& revision : revisions()) {
    SCOPED_TRACE(revision.name);
    testing::TempDir dir;
    Document doc = open_with(encrypt_with_qpdf(dir, revision), kUser);
    const testing::QpdfEncryption before = testing::qpdf_encryption(dir.file("encrypted.pdf"), kUser);
    doc.set_info("Title", "Packed");
    const auto packed = dir.file("packed.pdf");
    const Bytes bytes = doc.to_packed_bytes();
    testing::write_file(packed, std::string(bytes.begin(), bytes.end()));
    auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", packed.string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(testing::qpdf_encryption(packed, kUser).key, before.key);
    auto title = testing::run_command("pdfinfo -upw '" + std::string(kUser) + "' '" + packed.string() + "'");
    EXPECT_NE(title.output.find("Packed"), std::string::npos) << title.output;
    Document again = open_with(testing::read_file(packed), kUser);
    EXPECT_EQ(again.title(), "Packed");
    EXPECT_EQ(again.collect_stream_data(*again.get_object(again.page_id(0))->get("Contents")),
              testing::to_bytes("BT /F1 12 Tf 20 100 Td (Hello protected) Tj ET"));
  }
}

TEST(KeptProtection, PlainBytesRemovalAndReplacement) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  const std::string original = encrypt_with_qpdf(dir, revisions().back());
  Document doc = open_with(original, kUser);
  ASSERT_TRUE(doc.permissions);

  // Copies held in memory read without a password, and keep nothing.
  Document copy = Document::from_bytes(doc.to_plain_bytes());
  EXPECT_FALSE(copy.is_encrypted());
  EXPECT_FALSE(copy.is_protected());
  EXPECT_EQ(copy.title(), "Before");
  copy.set_protection(doc.protection());
  EXPECT_TRUE(Document::from_bytes(copy.to_bytes()).is_encrypted()) << "a carried protection enciphers";

  EncryptionConfig config;
  config.user_password = "new user";
  config.owner_password = "new owner";
  config.algorithm = EncryptionAlgorithm::Aes128;
  doc.protect(config);
  testing::write_file(dir.file("replaced.pdf"), testing::as_text(doc.to_bytes()));
  EXPECT_EQ(testing::qpdf_encryption(dir.file("replaced.pdf"), "new user").r, 4);
  EXPECT_THROW(open_with(testing::read_file(dir.file("replaced.pdf")), kUser), PdfError) << "old password gone";

  doc.remove_protection();
  EXPECT_FALSE(doc.is_protected());
  EXPECT_FALSE(doc.permissions);
  testing::write_file(dir.file("removed.pdf"), testing::as_text(doc.to_bytes()));
  auto needs = testing::run_qpdf(dir.path(), {"--requires-password", dir.file("removed.pdf").string()});
  EXPECT_EQ(needs.exit_code, 2) << "not encrypted";
  EXPECT_EQ(Document::from_bytes(as_bytes(testing::read_file(dir.file("removed.pdf")))).title(), "Before");
}

}  // namespace
}  // namespace quira
