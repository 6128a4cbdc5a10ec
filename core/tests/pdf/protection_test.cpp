// A document opened with its password stays protected: every save enciphers
// it again under the same keys (qpdf reads the same revision, permission
// word and file key), until the protection is removed or replaced; the
// plain bytes for copies in memory are never enciphered.
#include <gtest/gtest.h>

#include <filesystem>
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

// Both passwords contain a space, which is why the shell commands in these tests put them in
// single quotes.
constexpr const char* kUser = "user pw";
constexpr const char* kOwner = "owner pw";

// Carries what the encryption options act on: a metadata stream (object 6) for the cleartext case,
// a string (/Title in object 7) and a page content stream (object 4). The highest number is 7, so
// /Size is 8, and any object added here must raise both the entries list and /Size.
std::string plain_pdf_with_metadata() {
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

// One way of encrypting with qpdf. The "--" closes the encryption options, so anything after it,
// such as --object-streams=generate, is a general option for the whole output file.
struct Revision {
  const char* name;
  std::vector<std::string> options;  // qpdf's key length and options, then "--"
};

// Built once and returned by reference, so a loop variable bound to an entry stays valid. The
// AES-256 R6 row has to stay last: two tests take it with back(), and one of them replaces it with
// a revision 4 protection to see the number change.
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

// Leaves plain.pdf and encrypted.pdf in the caller's folder as well as returning the bytes. Tests
// ask qpdf about encrypted.pdf afterwards, so the TempDir must outlive those calls. A failed run
// is reported with EXPECT, as ASSERT cannot be used in a function that returns a value.
std::string encrypt_revision(const testing::TempDir& dir, const Revision& revision) {
  testing::write_file(dir.file("plain.pdf"), plain_pdf_with_metadata());
  // Current qpdf refuses to write the RC4 revisions without the weak-crypto flag. The order is
  // fixed: user password, owner password, key length and options up to "--", then input and output
  // file.
  std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", kUser, kOwner};
  args.insert(args.end(), revision.options.begin(), revision.options.end());
  args.insert(args.end(), {dir.file("plain.pdf").string(), dir.file("encrypted.pdf").string()});
  auto made = testing::run_qpdf(dir.path(), args);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return testing::read_file(dir.file("encrypted.pdf"));
}

// A password that does not fit ends in a PdfError rather than a document that is still enciphered;
// the replacement test depends on that.
Document open_with(const std::string& bytes, const std::string& password) {
  Document doc = Document::from_bytes(as_bytes(bytes));
  doc.decrypt(password);
  return doc;
}

// Runs six revisions with two passwords each, twelve saves in all, and compares what qpdf reports
// about each saved file with what it reported about the source.
TEST(KeptProtection, EverySavedRevisionKeepsItsKeysAndPermissionsWithEitherPassword) {
  if (!testing::require_program("qpdf")) return;
  for (const Revision& revision : revisions()) {
    SCOPED_TRACE(revision.name);
    testing::TempDir dir;
    const std::string original = encrypt_revision(dir, revision);
    // The reference values come from the file qpdf made, before our code has touched it.
    const testing::QpdfEncryption before = testing::qpdf_encryption(dir.file("encrypted.pdf"), kUser);
    // Whichever password opens the document, the checks further down use the user password too.
    // Opening as owner must therefore carry the user's way in along with the owner's.
    for (const std::string password : {kUser, kOwner}) {
      SCOPED_TRACE(password);
      // Each pass opens the original bytes again, so the title set in the first pass cannot reach
      // the second.
      Document doc = open_with(original, password);
      EXPECT_TRUE(doc.is_protected());
      EXPECT_FALSE(doc.is_encrypted()) << "the objects in memory are plain";
      // The new title makes the save encipher a string that was not in the source, besides the
      // objects that were.
      doc.set_info("Title", "After");
      const auto saved = dir.file("saved.pdf");
      doc.save(saved);

      auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", saved.string()});
      EXPECT_EQ(check.exit_code, 0) << check.output;
      const testing::QpdfEncryption after = testing::qpdf_encryption(saved, kUser);
      EXPECT_EQ(after.r, before.r);
      EXPECT_EQ(after.p, before.p);
      EXPECT_EQ(after.key, before.key) << "enciphered under the file's own key";
      // The row with --cleartext-metadata is the one this line is for: there the metadata stream
      // stays readable, and a save must not lose that setting.
      EXPECT_EQ(after.encrypt_metadata, before.encrypt_metadata);
      // Opening the result as owner shows that the owner entry was carried over as well, not just
      // the user entry checked above.
      EXPECT_TRUE(testing::qpdf_encryption(saved, kOwner).owner_matched);
      // With --requires-password qpdf answers through its exit code: 0 when a password is needed
      // to open the file, 2 when the file is not encrypted at all.
      auto needs = testing::run_qpdf(dir.path(), {"--requires-password", saved.string()});
      EXPECT_EQ(needs.exit_code, 0) << "the saved file asks for a password";

      Document again = open_with(testing::read_file(saved), kUser);
      EXPECT_EQ(again.title(), "After");
      EXPECT_EQ(again.permissions, doc.permissions);
      // Compares the decoded page content, so a stream enciphered twice, or deciphered with the
      // wrong key, fails here even if the file structure is sound.
      EXPECT_EQ(again.collect_stream_data(*again.get_object(again.page_id(0))->get("Contents")),
                testing::to_bytes("BT /F1 12 Tf 20 100 Td (Hello protected) Tj ET"));
    }
  }
}

TEST(KeptProtection, PackedOutputIsEncipheredAsAWhole) {
  // Object streams are enciphered as streams, their members not one by
  // one: qpdf and we read the title and the page back with the password.
  if (!testing::require_program("qpdf")) return;
  // Rows whose source has no object streams are packed too, so the packed output is tried under
  // every revision in the list and not just where the input already used them.
  for (const Revision& revision : revisions()) {
    SCOPED_TRACE(revision.name);
    testing::TempDir dir;
    Document doc = open_with(encrypt_revision(dir, revision), kUser);
    // Reads the encrypted.pdf that encrypt_revision left behind, so it has to come after that
    // call.
    const testing::QpdfEncryption before = testing::qpdf_encryption(dir.file("encrypted.pdf"), kUser);
    doc.set_info("Title", "Packed");
    const auto packed = dir.file("packed.pdf");
    const Bytes bytes = doc.to_packed_bytes();
    testing::write_file(packed, std::string(bytes.begin(), bytes.end()));
    auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", packed.string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(testing::qpdf_encryption(packed, kUser).key, before.key);
    // pdfinfo brings a second, independent reader: the title sits in the Info dictionary, and
    // finding it means the container was deciphered once and its strings were then taken as they
    // are.
    auto title = testing::run_command("pdfinfo -upw '" + std::string(kUser) + "' '" + packed.string() + "'");
    EXPECT_NE(title.output.find("Packed"), std::string::npos) << title.output;
    Document again = open_with(testing::read_file(packed), kUser);
    EXPECT_EQ(again.title(), "Packed");
    EXPECT_EQ(again.collect_stream_data(*again.get_object(again.page_id(0))->get("Contents")),
              testing::to_bytes("BT /F1 12 Tf 20 100 Td (Hello protected) Tj ET"));
  }
}

// Follows one document through three states: copied to plain bytes, protected anew with other
// passwords, and with no protection at all. The order matters, since removal is tried on the
// replaced protection and not on the original one.
TEST(KeptProtection, PlainBytesRemovalAndReplacement) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  const std::string original = encrypt_revision(dir, revisions().back());
  Document doc = open_with(original, kUser);
  // Permissions are present while a protection is held; the end of this test expects them to be
  // empty once it is removed.
  ASSERT_TRUE(doc.permissions);

  // Copies held in memory read without a password, and keep nothing.
  Document copy = Document::from_bytes(doc.to_plain_bytes());
  EXPECT_FALSE(copy.is_encrypted());
  EXPECT_FALSE(copy.is_protected());
  EXPECT_EQ(copy.title(), "Before");
  // The protection moves from one document to another without a password being given again, and
  // the next to_bytes of the copy uses it.
  copy.set_protection(doc.protection());
  EXPECT_TRUE(Document::from_bytes(copy.to_bytes()).is_encrypted()) << "a carried protection enciphers";

  EncryptionConfig config;
  config.user_password = "new user";
  config.owner_password = "new owner";
  config.algorithm = EncryptionAlgorithm::Aes128;
  doc.protect(config);
  testing::write_file(dir.file("replaced.pdf"), testing::text(doc.to_bytes()));
  // The source was revision 6 and Aes128 gives revision 4, so the 4 shows that the new
  // configuration took the place of the old protection.
  EXPECT_EQ(testing::qpdf_encryption(dir.file("replaced.pdf"), "new user").r, 4);
  EXPECT_THROW(open_with(testing::read_file(dir.file("replaced.pdf")), kUser), PdfError) << "old password gone";

  doc.remove_protection();
  EXPECT_FALSE(doc.is_protected());
  EXPECT_FALSE(doc.permissions);
  testing::write_file(dir.file("removed.pdf"), testing::text(doc.to_bytes()));
  auto needs = testing::run_qpdf(dir.path(), {"--requires-password", dir.file("removed.pdf").string()});
  // Exit code 2 is stricter than "no password needed": it says the file holds no encryption, not
  // merely that it opens with an empty password.
  EXPECT_EQ(needs.exit_code, 2) << "not encrypted";
  // Opened without decrypt, so the title is readable only if its string was written in plain form.
  EXPECT_EQ(Document::from_bytes(as_bytes(testing::read_file(dir.file("removed.pdf")))).title(), "Before");
}

// Three pages of text; qpdf compresses the content streams when it writes
// it, so an opened copy holds them as plain Flate.
std::string three_page_pdf() {
  // Pages are objects 3 to 5, their contents 6 to 8, and all three share font 9.
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R 4 0 R 5 0 R] /Count 3 >>");
  for (int page = 0; page < 3; ++page) {
    const int id = 3 + page;
    // A page's content stream is numbered three above the page itself: page 0 is object 3 and
    // points to 6, page 2 is object 5 and points to 8.
    pdf.object(id, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents " + std::to_string(id + 3) +
                       " 0 R /Resources << /Font << /F1 9 0 R >> >> >>");
  }
  pdf.stream(6, "", "BT /F1 12 Tf 20 100 Td (First page of the report) Tj ET");
  pdf.stream(7, "", "BT /F1 12 Tf 20 100 Td (Second page, with figures 12345) Tj ET");
  pdf.stream(8, "", "BT /F1 12 Tf 20 100 Td (Third and last page) Tj ET");
  pdf.object(9, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4, 5, 6, 7, 8, 9}), "<< /Size 10 /Root 1 0 R >>"));
  return pdf.bytes();
}

// Runs pdftotext with the option placed unquoted in the command line, so a password inside it has
// to bring its own quotes. The final "-" sends the text to standard output, which is what gets
// returned.
std::string page_texts(const std::filesystem::path& file, const std::string& option) {
  EXPECT_TRUE(testing::require_program("pdftotext"));
  return testing::run_command("pdftotext " + option + " '" + file.string() + "' -").output;
}

// Streams a save copies as the file held them are still enciphered under
// the kept protection, and a save without it is plain: for an encrypted
// file, and for a plain one protected later (its streams never decoded).
TEST(KeptProtection, SavedPagesReadAsTheOriginalWithAndWithoutTheProtection) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("source.pdf"), three_page_pdf());
  // This extra pass through qpdf matters: the builder writes the streams uncompressed, and the
  // test needs streams that arrive with a Flate filter.
  auto made = testing::run_qpdf(dir.path(), {dir.file("source.pdf").string(), dir.file("flate.pdf").string()});
  ASSERT_EQ(made.exit_code, 0) << made.output;
  const std::string original = page_texts(dir.file("flate.pdf"), "");
  // Guards the comparisons below: if extraction gave nothing at all, empty output would equal
  // empty output and the test would prove nothing.
  ASSERT_NE(original.find("figures 12345"), std::string::npos) << original;

  EncryptionConfig config;
  config.user_password = kUser;
  config.owner_password = kOwner;
  config.algorithm = EncryptionAlgorithm::Aes256;
  // An empty qpdf_encryption list selects the branch that opens the plain file and calls protect;
  // the other rows let qpdf encrypt first and open the result with the password.
  const struct {
    const char* name;
    std::vector<std::string> qpdf_encryption;  // none: the plain file, protected after opening
  } sources[] = {
      {"RC4-128 file", {"--encrypt", kUser, kOwner, "128", "--use-aes=n", "--"}},
      {"AES-256 file", {"--encrypt", kUser, kOwner, "256", "--"}},
      {"plain file protected later", {}},
  };
  for (const auto& source : sources) {
    SCOPED_TRACE(source.name);
    Document doc;
    if (source.qpdf_encryption.empty()) {
      doc = Document::from_bytes(as_bytes(testing::read_file(dir.file("flate.pdf"))));
      // One waiting stream for each of the three pages: opening has not decoded them yet.
      ASSERT_EQ(doc.streams_waiting(), 3u);
      doc.protect(config);
    } else {
      std::vector<std::string> args = {"--allow-weak-crypto"};
      args.insert(args.end(), source.qpdf_encryption.begin(), source.qpdf_encryption.end());
      args.insert(args.end(), {dir.file("flate.pdf").string(), dir.file("encrypted.pdf").string()});
      made = testing::run_qpdf(dir.path(), args);
      ASSERT_EQ(made.exit_code, 0) << made.output;
      doc = open_with(testing::read_file(dir.file("encrypted.pdf")), kUser);
    }
    doc.save(dir.file("kept.pdf"));
    if (source.qpdf_encryption.empty()) EXPECT_EQ(doc.streams_waiting(), 3u) << "copied as the file held them";
    auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", dir.file("kept.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(page_texts(dir.file("kept.pdf"), "-upw '" + std::string(kUser) + "'"), original);
    EXPECT_EQ(page_texts(dir.file("kept.pdf"), "-opw '" + std::string(kOwner) + "'"), original);
    // The counterpart of the two lines above; without it, a save that forgot to encipher would
    // pass them if the reader ignored a needless password.
    EXPECT_NE(page_texts(dir.file("kept.pdf"), ""), original) << "no page reads without the password";

    // Goes on with the document that was just saved, so this also shows that enciphering worked on
    // the output and left the streams in memory as they were.
    doc.remove_protection();
    doc.save(dir.file("removed.pdf"));
    check = testing::run_qpdf(dir.path(), {"--check", dir.file("removed.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    EXPECT_EQ(testing::run_qpdf(dir.path(), {"--requires-password", dir.file("removed.pdf").string()}).exit_code, 2);
    EXPECT_EQ(page_texts(dir.file("removed.pdf"), ""), original);
  }
}

// A record keeps the protection it began with: undo across an edit of a
// protected file, or across the removal of its password, saves it
// enciphered under the same keys.
TEST(KeptProtection, ARestoredRecordGivesTheProtectionBack) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  const std::string original = encrypt_revision(dir, revisions().back());
  const testing::QpdfEncryption before = testing::qpdf_encryption(dir.file("encrypted.pdf"), kUser);
  Document doc = open_with(original, kUser);
  // Captures doc by reference, so each call saves the document in its state at that moment,
  // overwrites saved.pdf and returns the key qpdf finds in it.
  const auto saved_keys = [&] {
    doc.save(dir.file("saved.pdf"));
    auto check = testing::run_qpdf(dir.path(), {"--password=" + std::string(kUser), "--check", dir.file("saved.pdf").string()});
    EXPECT_EQ(check.exit_code, 0) << check.output;
    return testing::qpdf_encryption(dir.file("saved.pdf"), kUser).key;
  };
  // Recording has to start before the first edit. Taking the changes does not end it: the removal
  // below lands in a second record without another start.
  doc.start_recording();
  doc.set_info("Title", "Edited");
  ChangeRecord edit_back = doc.take_changes();
  doc.remove_protection();
  ChangeRecord removal_back = doc.take_changes();
  ASSERT_FALSE(doc.is_protected());

  // Undo runs newest first, so the removal goes back before the edit. Restoring is itself
  // recorded, and the take_changes that follows each restore yields the record for the opposite
  // direction.
  doc.restore(std::move(removal_back));
  ChangeRecord removal_forward = doc.take_changes();
  EXPECT_TRUE(doc.is_protected());
  // Permissions are compared with a fresh opening of the source, as the removal had cleared them.
  EXPECT_EQ(doc.permissions, open_with(original, kUser).permissions);
  EXPECT_EQ(saved_keys(), before.key);
  doc.restore(std::move(edit_back));
  ChangeRecord edit_forward = doc.take_changes();
  EXPECT_EQ(saved_keys(), before.key);
  EXPECT_EQ(doc.title(), "Before");
  // Redo of the edit. The protection must not move with it, which the next key check confirms.
  doc.restore(std::move(edit_forward));
  (void)doc.take_changes();
  EXPECT_EQ(saved_keys(), before.key);
  EXPECT_EQ(doc.title(), "Edited");
  // Applied only after the edit is back, because this record was taken while the title was
  // "Edited".
  doc.restore(std::move(removal_forward));
  EXPECT_FALSE(doc.is_protected());
  EXPECT_FALSE(doc.permissions);
  doc.save(dir.file("plain.pdf"));
  EXPECT_EQ(testing::run_qpdf(dir.path(), {"--requires-password", dir.file("plain.pdf").string()}).exit_code, 2);
}

}  // namespace
}  // namespace quira
