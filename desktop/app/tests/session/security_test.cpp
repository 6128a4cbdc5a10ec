// Password protection through the dispatcher: the encrypted file as qpdf and
// poppler read it, the permission word, the refusals with their exact texts,
// the protection kept for the tab's later saves, dropped by decrypt_pdf as
// an edit that undo takes back.
#include "session/security.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "session/session_harness.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;
using quira::testing::run_command;

// Encrypts a small text PDF through the dispatcher and lets external tools judge the file on disk.
// Encrypting rewrites the document's file but leaves the open document unencrypted; the protection
// is remembered with the tab, and later saves apply it again. Tests therefore follow a pattern of
// command, save, then a look at the file through show_encryption or requires_password. Setting a
// password adds no undo step, while removing one does, and the undo tests rest on that difference.
// The last test checks the permission word directly, without a session or a file.
json all_permissions(bool value) {
  return {{"print", value},      {"modify", value},  {"copy", value},     {"annotate", value},
          {"fill_forms", value}, {"extract", value}, {"assemble", value}, {"print_high_quality", value}};
}

// The "R = " and "P = " lines of qpdf's report, opened with the password.
struct ShownEncryption {
  std::string revision, word;
  bool operator==(const ShownEncryption&) const = default;
};

// If a line is not found, for example because the password was refused, both fields get qpdf's
// whole output. The comparison then fails and shows the reason.
ShownEncryption show_encryption(const std::string& path, const std::string& password) {
  EXPECT_TRUE(quira::testing::require_program("qpdf"));
  const auto shown = run_command("qpdf --show-encryption --password='" + password + "' '" + path + "'");
  // The matches point into shown.output, so their text is copied out before it goes away.
  std::smatch r, p;
  std::regex_search(shown.output, r, std::regex("R = (\\S+)"));
  std::regex_search(shown.output, p, std::regex("P = (\\S+)"));
  return {r.size() > 1 ? r[1].str() : shown.output, p.size() > 1 ? p[1].str() : shown.output};
}

// qpdf answers with its exit code: 0 when a password is needed to open the file, 2 when the file
// is not encrypted, 3 when it is encrypted but opens without a password.
int requires_password(const std::string& path) {
  return run_command("qpdf --requires-password '" + path + "'").exit_code;
}

// The final "-" sends the text to standard output, where run_command collects it. An empty
// password is passed for a plain file.
std::string pdftotext(const std::string& path, const std::string& password) {
  EXPECT_TRUE(quira::testing::require_program("pdftotext"));
  return run_command("pdftotext -upw '" + password + "' '" + path + "' -").output;
}

class Protection : public ::testing::Test {
 protected:
  void SetUp() override {
    attach_app_handle(*h.state, h.app);
    path = write_pdf(h.dir, "doc.pdf", text_pdf_bytes({"Quarterly figures"}));
    ASSERT_TRUE(h.open(path).ok);
  }
  // Passes permissions on unchanged, so a test can send an object, an array or a value of the
  // wrong type.
  Answer encrypt(const std::string& algorithm, const json& permissions) {
    return h.call_with("encrypt_with_permissions", {{"algorithm", algorithm},
                                                     {"userPassword", "u"},
                                                     {"ownerPassword", "o"},
                                                     {"permissions", permissions}});
  }
  // encrypt_pdf takes no permissions and grants them all, which gives the word -4.
  Answer encrypt_all(const std::string& algorithm) {
    return h.call_with("encrypt_pdf", {{"algorithm", algorithm}, {"userPassword", "u"}, {"ownerPassword", "o"}});
  }

  SessionHarness h;
  // The file of tab-1. Encrypting and saving both overwrite it, so anything to compare with must
  // be read beforehand.
  std::string path;
};

// The word starts at -3904 with nothing allowed, and each permission adds its bit. Print adds 4
// and copy 16, so both give -3884; all eight add 3900 and give -4. The array row sets the first
// and third entries and must match the object with print and copy, which fixes the order of the
// fields.
TEST_F(Protection, PermissionWordsAndAlgorithmsAsQpdfShowsThem) {
  json print_copy = all_permissions(false);
  print_copy["print"] = print_copy["copy"] = true;
  const struct {
    std::string algorithm;
    json permissions;  // null: encrypt_pdf
    ShownEncryption shown;
  } cases[] = {
      {"aes-256", all_permissions(false), {"6", "-3904"}},
      {"aes-256", print_copy, {"6", "-3884"}},
      {"aes-256", all_permissions(true), {"6", "-4"}},
      {"aes-256", json::array({true, false, true, false, false, false, false, false}), {"6", "-3884"}},
      {"rc4-40", nullptr, {"2", "-4"}},
      {"rc4-128", nullptr, {"3", "-4"}},
      {"aes-128", nullptr, {"4", "-4"}},
      {"aes-256", nullptr, {"6", "-4"}},
  };
  // One open document is encrypted again for each row. This works because the document in memory
  // stays plain and each call replaces the file.
  for (const auto& c : cases) {
    const Answer answer = c.permissions.is_null() ? encrypt_all(c.algorithm) : encrypt(c.algorithm, c.permissions);
    ASSERT_EQ(answer, ok("null")) << c.algorithm << " " << c.permissions;
    EXPECT_EQ(show_encryption(path, "u"), c.shown) << c.algorithm << " " << c.permissions;
  }
}

TEST_F(Protection, TheFileNeedsItsPasswordAndReadsAsTheOriginal) {
  const std::string original = pdftotext(path, "");
  // Without this check, two empty outputs from a failing pdftotext would count as equal below.
  ASSERT_NE(original.find("Quarterly figures"), std::string::npos);
  ASSERT_EQ(encrypt_all("aes-256"), ok("null"));
  EXPECT_EQ(requires_password(path), 0);
  const auto check = run_command("qpdf --password=u --check '" + path + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  EXPECT_EQ(pdftotext(path, "u"), original);
  // The open document is as it was: not dirty, no undo step, not encrypted.
  EXPECT_EQ(h.call("is_document_dirty"), ok("false"));
  EXPECT_EQ(h.call("can_undo"), ok("false"));
  EXPECT_EQ(h.call("get_page_count"), ok("1"));
}

TEST_F(Protection, RefusalsWithTheirTextsWriteNothing) {
  // An edit comes first, so that the dirty flag and the undo step are there to be kept.
  ASSERT_EQ(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Edited"}}), ok("null"));
  const Bytes before = read_bytes(path);
  json missing = all_permissions(true);
  missing.erase("assemble");
  json number = all_permissions(true);
  number["print"] = 1;
  json extra = all_permissions(false);
  extra["unknown"] = true;
  const std::string prefix = "invalid args `permissions` for command `encrypt_with_permissions`: ";
  // The commands run while this table is built, before the first comparison, so one look at the
  // file afterwards covers all the refusals.
  const struct {
    Answer answer;
    Answer expected;
  } cases[] = {
      {encrypt_all("AES-256"), rejected("Unknown algorithm: AES-256")},
      {encrypt("AES-256", all_permissions(true)), rejected("Unknown algorithm: AES-256")},
      {encrypt("aes-256", json::array({true, true, true, true, true, true, true})),
       rejected(prefix + "invalid length 7, expected struct PermissionsDto with 8 elements")},
      {encrypt("aes-256", json::array({true, true, true, true, true, true, true, true, true})),
       rejected(prefix + "invalid length 9, expected fewer elements in array")},
      {encrypt("aes-256", missing), rejected(prefix + "missing field `assemble`")},
      {encrypt("aes-256", number), rejected(prefix + "invalid type: integer `1`, expected a boolean")},
      {encrypt("aes-256", "all"), rejected(prefix + "invalid type: string, expected struct PermissionsDto")},
  };
  for (const auto& c : cases) EXPECT_EQ(c.answer, c.expected) << c.answer.text;
  EXPECT_EQ(read_bytes(path), before);
  // An extra key is ignored.
  EXPECT_EQ(encrypt("aes-256", extra), ok("null"));
  EXPECT_EQ(show_encryption(path, "u").word, "-3904");
  // The encrypted file has been written, but that does not count as a save: the edit is still
  // marked as unsaved.
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_EQ(h.call("can_undo"), ok("true"));

  // A document without a file: refused once the copy is encrypted, no file.
  SessionHarness fresh;
  ASSERT_TRUE(fresh.call("create_new").ok);
  EXPECT_EQ(fresh.call_with("encrypt_pdf", {{"algorithm", "aes-256"}, {"userPassword", "u"}, {"ownerPassword", "o"}}),
            rejected("No file path \u2014 save the document first"));
  EXPECT_TRUE(std::filesystem::is_empty(fresh.dir.path()));
  EXPECT_EQ(fresh.call_with("decrypt_pdf", {{"password", "x"}}), rejected("Document is not encrypted"));
  EXPECT_EQ(fresh.call("can_undo"), ok("false"));
  SessionHarness empty;
  // The algorithm is unknown too, yet the missing document is what gets reported, so that is
  // checked first.
  EXPECT_EQ(empty.call_with("encrypt_pdf", {{"algorithm", "x"}, {"userPassword", "u"}, {"ownerPassword", "o"}}),
            rejected("No document open"));
}

TEST_F(Protection, LaterSavesKeepItUntilDecryptDropsIt) {
  json print_only = all_permissions(false);
  print_only["print"] = true;
  ASSERT_EQ(encrypt("aes-128", print_only), ok("null"));
  const ShownEncryption protected_shown = show_encryption(path, "u");
  // Only print is allowed: -3904 + 4 = -3900. Comparing with fixed values here keeps the later
  // checks from matching two equally wrong reports.
  ASSERT_EQ(protected_shown, (ShownEncryption{"4", "-3900"}));

  ASSERT_EQ(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Second draft"}}), ok("null"));
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(requires_password(path), 0);
  EXPECT_EQ(show_encryption(path, "u"), protected_shown);
  const auto info = run_command("pdfinfo -upw u '" + path + "'");
  EXPECT_NE(info.output.find("Second draft"), std::string::npos) << info.output;

  // A second tab and back: the protection travels with its tab.
  ASSERT_TRUE(h.open(write_pdf(h.dir, "other.pdf", text_pdf_bytes({"Other"}))).ok);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  // The new tab has no protection of its own, so 2 shows that tab-1's did not leak into its save.
  EXPECT_EQ(requires_password(h.dir.file("other.pdf").string()), 2);
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(show_encryption(path, "u"), protected_shown);

  // Counted just before the refused call, since the edits and saves above have sent the same
  // event.
  const auto changes = h.events.named("document-changed").size();
  EXPECT_EQ(h.call_with("decrypt_pdf", {{"password", "x"}}), rejected("Invalid password"));
  EXPECT_EQ(h.events.named("document-changed").size(), changes);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  // A wrong password must leave the protection in place for the next save.
  EXPECT_EQ(requires_password(path), 0);

  // The owner password is accepted here, although the tools above open the file with the user
  // password.
  ASSERT_EQ(h.call_with("decrypt_pdf", {{"password", "o"}}), ok("null"));
  EXPECT_EQ(h.call("is_document_dirty"), ok("true"));
  EXPECT_GT(h.events.named("document-changed").size(), changes);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(requires_password(path), 2);
  EXPECT_EQ(h.call_with("decrypt_pdf", {{"password", "o"}}), rejected("Document is not encrypted"));

  // Removing the password is an edit: undo gives it back, redo takes it away.
  ASSERT_TRUE(h.call("undo").ok);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(show_encryption(path, "u"), protected_shown);
  ASSERT_TRUE(h.call("redo").ok);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(requires_password(path), 2);
  // Past the metadata edit, to the state the encryption left.
  ASSERT_TRUE(h.call("undo").ok);
  // The first undo takes back the decryption, the second the title. The protection was set before
  // the title edit, so the state reached here still has it.
  ASSERT_TRUE(h.call("undo").ok);
  ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
  EXPECT_EQ(show_encryption(path, "u"), protected_shown);
  EXPECT_EQ(run_command("pdfinfo -upw u '" + path + "'").output.find("Second draft"), std::string::npos);
}

TEST_F(Protection, APasswordSetAfterAnEditStaysThroughUndoAndRedo) {
  ASSERT_EQ(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Draft"}}), ok("null"));
  ASSERT_EQ(encrypt_all("aes-128"), ok("null"));
  const ShownEncryption shown = show_encryption(path, "u");
  ASSERT_EQ(shown, (ShownEncryption{"4", "-4"}));
  // Undo returns to a state older than the password. The protection must hold there too, so it
  // cannot simply come back with the old state.
  for (const char* step : {"undo", "redo", "undo"}) {
    SCOPED_TRACE(step);
    ASSERT_TRUE(h.call(step).ok);
    ASSERT_TRUE(h.call("save_pdf_and_wait").ok);
    EXPECT_EQ(show_encryption(path, "u"), shown);
    // Checks the whole file, because the right encryption entries alone do not show that the
    // contents can be decrypted.
    const auto check = run_command("qpdf --password=u --check '" + path + "'");
    EXPECT_EQ(check.exit_code, 0) << check.output;
  }
  EXPECT_NE(pdftotext(path, "u").find("Quarterly figures"), std::string::npos);
}

TEST(ProtectionRecord, PermissionWordFromTheFlags) {
  EXPECT_EQ(permission_word({}), -3904);
  EXPECT_EQ(permission_word({true, true, true, true, true, true, true, true}), -4);
  // Copy adds 16 and assemble 1024: -3904 + 1040 = -2864, which is 0xFFFFF4D0 in 32 bits. The
  // literal is unsigned, so the cast turns it into the signed value being compared.
  EXPECT_EQ(permission_word({.copy = true, .assemble = true}), static_cast<std::int32_t>(0xFFFFF4D0));
}

}  // namespace
}  // namespace quira::app::testing
