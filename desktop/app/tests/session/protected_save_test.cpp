// A document opened with its password stays protected through the session:
// the open answer says so, and after an edit, an undo or a tab switch every
// save is encrypted with the revision and permission word of the original
// (qpdf --show-encryption as the oracle), for each revision and for the user
// and the owner password; an undo past the removal of the password gives it
// back.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "session/session_harness.h"
#include "support/test_support.h"

namespace quira::app::testing {
namespace {

using nlohmann::json;

constexpr const char* kUser = "user pw";
constexpr const char* kOwner = "owner pw";

// The name becomes the file name of the encrypted copy in the test's directory, so the entries of
// one table need different names, and none may be "plain", or one file would overwrite another.
struct Revision {
  const char* name;
  const char* qpdf_options;  // key length and options, up to "--"
};

// Each entry withholds one thing, so its permission word differs from that of an unrestricted
// file, and a save that fell back to full permissions would show. The closing "--" ends qpdf's
// encryption options, so the paths encrypted_copy appends are read as input and output. Two tests
// pick R4 and R6 by position (2 and 4), so a new entry belongs at the end.
constexpr Revision kRevisions[] = {
    {"R2", "40 --print=n --"},
    {"R3", "128 --use-aes=n --assemble=n --"},
    {"R4", "128 --use-aes=y --extract=n --"},
    {"R5", "256 --force-R5 --annotate=n --"},
    {"R6", "256 --print=low --"},
};

// Without --allow-weak-crypto qpdf may refuse the RC4 entries. Paths and passwords stand in single
// quotes for the shell, so none may contain one. A failure is recorded but the path is still
// returned, because gtest's ASSERT macros need a void function.
std::string encrypted_copy(const std::string& plain, const Revision& revision, const TempDir& dir) {
  const std::string out = dir.file(std::string(revision.name) + ".pdf").string();
  const auto made = quira::testing::run_command("qpdf --allow-weak-crypto --encrypt '" + std::string(kUser) + "' '" +
                                                kOwner + "' " + revision.qpdf_options + " '" + plain + "' '" +
                                                out + "' 2>&1");
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return out;
}

// qpdf's "R = n" and "P = n" lines, read with the user password.
std::string revision_and_permissions(const std::string& file) {
  const auto shown =
      quira::testing::run_command("qpdf --show-encryption '--password=" + std::string(kUser) + "' '" + file + "' 2>&1");
  std::smatch r, p;
  // Output lacking either line, an error message of qpdf included, comes back whole behind "not
  // encrypted". Callers test for that prefix, so its wording must stay. P is printed as a signed
  // number, hence the optional minus.
  if (!std::regex_search(shown.output, r, std::regex("R = [0-9]+")) ||
      !std::regex_search(shown.output, p, std::regex("P = -?[0-9]+")))
    return "not encrypted: " + shown.output;
  return r.str() + ", " + p.str();
}

TEST(ProtectedSave, EverySaveKeepsTheRevisionAndPermissionsOfTheOpenedFile) {
  if (!quira::testing::require_program("qpdf")) return;
  SessionHarness h;
  const std::string plain = h.file("plain.pdf", 2, std::string("Plain"));
  for (const Revision& revision : kRevisions) {
    const std::string file = encrypted_copy(plain, revision, h.dir);
    // The expectation is read by qpdf from the file it made, before the application has touched
    // it, so both sides of the later comparison come from the same tool.
    const std::string expected = revision_and_permissions(file);
    // Whichever password opened the file, the saved copy is read with the user password, so the
    // owner round also proves that the user password survives a save.
    for (const char* password : {kUser, kOwner}) {
      SCOPED_TRACE(std::string(revision.name) + " opened with " + password);
      const Answer opened = h.call_with("open_pdf_with_password", {{"path", file}, {"password", password}});
      ASSERT_TRUE(opened.ok) << opened.text;
      EXPECT_EQ(json::parse(opened.text)["is_encrypted"], true);
      // An edit before the save makes the application write changed content, not just the file it
      // was given.
      ASSERT_TRUE(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Kept"}}).ok);
      const std::string saved = h.dir.file("saved.pdf").string();
      ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", saved}}).ok);
      EXPECT_EQ(revision_and_permissions(saved), expected);
      // The title can be read only if the new metadata was encrypted with keys that fit the user
      // password; matching R and P alone would not show that.
      const auto title = quira::testing::run_command("pdfinfo -upw '" + std::string(kUser) + "' '" + saved + "'");
      EXPECT_NE(title.output.find("Kept"), std::string::npos) << title.output;
      // Each round ends with its document closed, so the next password starts from a fresh open of
      // the same file.
      ASSERT_TRUE(h.call("close_document").ok);
    }
  }
}

TEST(ProtectedSave, UndoAndATabSwitchKeepTheProtection) {
  if (!quira::testing::require_program("qpdf")) return;
  SessionHarness h;
  // Index 4 is the R6 entry, with low-resolution printing as its restriction.
  const std::string file = encrypted_copy(h.file("plain.pdf", 2), kRevisions[4], h.dir);
  const std::string expected = revision_and_permissions(file);
  ASSERT_TRUE(h.call_with("open_pdf_with_password", {{"path", file}, {"password", kUser}}).ok);
  ASSERT_TRUE(h.call_with("set_metadata", {{"key", "Title"}, {"value", "Edited"}}).ok);
  ASSERT_TRUE(h.call("undo").ok);
  // The new document takes over as the active tab; switching back to "tab-1", the first one opened
  // in this harness, must bring back the protection along with the pages.
  ASSERT_TRUE(h.call("create_new").ok);
  ASSERT_TRUE(h.call_with("switch_tab", {{"tabId", "tab-1"}}).ok);
  const Answer info = h.call("get_doc_info");
  EXPECT_EQ(json::parse(info.text)["is_encrypted"], true) << info.text;
  const std::string saved = h.dir.file("after-undo.pdf").string();
  ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", saved}}).ok);
  EXPECT_EQ(revision_and_permissions(saved), expected);
}

// Undo and redo across an edit land on states that keep the file's keys:
// every save checks with the password and reads the text of the original.
TEST(ProtectedSave, EditUndoAndRedoSaveUnderTheSamePassword) {
  if (!quira::testing::require_program("qpdf") || !quira::testing::require_program("pdftotext")) return;
  SessionHarness h;
  const std::string plain = write_pdf(h.dir, "plain.pdf", text_pdf_bytes({"First page", "Second", "Third page"}));
  // The baseline comes from the file before encryption, so the later comparisons also show that
  // decrypted text is intact.
  const std::string original = quira::testing::run_command("pdftotext '" + plain + "' -").output;
  for (const Revision& revision : {kRevisions[2], kRevisions[4]}) {
    SCOPED_TRACE(revision.name);
    const std::string file = encrypted_copy(plain, revision, h.dir);
    const std::string expected = revision_and_permissions(file);
    // Opened with the owner password but checked below with the user password, so a save that kept
    // just the password typed in would fail.
    ASSERT_TRUE(h.call_with("open_pdf_with_password", {{"path", file}, {"password", kOwner}}).ok);
    ASSERT_TRUE(h.call_with("rotate_page", {{"pageIndex", 1}, {"angle", 90}}).ok);
    // Ending on an undo leaves the page unrotated and the file still protected, the state that the
    // removal below starts from and must return to.
    for (const char* step : {"undo", "redo", "undo"}) {
      SCOPED_TRACE(step);
      ASSERT_TRUE(h.call(step).ok);
      const std::string saved = h.dir.file(std::string(step) + ".pdf").string();
      ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", saved}}).ok);
      EXPECT_EQ(revision_and_permissions(saved), expected);
      const auto check =
          quira::testing::run_command("qpdf --check '--password=" + std::string(kUser) + "' '" + saved + "' 2>&1");
      EXPECT_EQ(check.exit_code, 0) << check.output;
      const auto text = quira::testing::run_command("pdftotext -upw '" + std::string(kUser) + "' '" + saved + "' -");
      // Rotating a page changes none of its words, so the redo step expects the same text as the
      // two undo steps.
      EXPECT_EQ(text.output, original);
    }
    // Undo past the removal of the password gives the opened file's back.
    ASSERT_TRUE(h.call_with("decrypt_pdf", {{"password", kOwner}}).ok);
    const std::string removed = h.dir.file("removed.pdf").string();
    ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", removed}}).ok);
    // A search from the end limited to position 0 can match only there, so this asks whether the
    // text starts with the prefix.
    EXPECT_EQ(revision_and_permissions(removed).rfind("not encrypted", 0), 0u);
    ASSERT_TRUE(h.call("undo").ok);
    const std::string restored = h.dir.file("restored.pdf").string();
    ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", restored}}).ok);
    EXPECT_EQ(revision_and_permissions(restored), expected);
    ASSERT_TRUE(h.call("close_document").ok);
  }
}

// Returns the printed report, not the exit code, since callers look for the sentence qpdf prints
// when it finds no errors. An empty password suits a file whose security was removed.
std::string qpdf_check(const std::string& file, const std::string& password) {
  return quira::testing::run_command("qpdf --check '--password=" + password + "' '" + file + "' 2>&1").output;
}

// A file that withholds permissions keeps them withheld: the user password
// opens it but cannot remove its security, and no copy of its pages leaves
// it unencrypted while it forbids assembly. The owner password lifts it all.
TEST(ProtectedSave, OnlyTheOwnerPasswordLiftsTheRestrictions) {
  ASSERT_TRUE(quira::testing::require_program("qpdf"));
  SessionHarness h;
  const std::string plain = write_pdf(h.dir, "plain.pdf", text_pdf_bytes({"First page", "Second"}));
  const std::string owner_needed =
      "This document restricts what may be done with it: removing its security needs the owner password.";
  const std::string no_assembly = "This document does not allow page assembly (insert/remove/reorder pages).";
  // The three entries with --modify=none withhold page assembly; the last one sets no restriction,
  // so there the user password is enough to remove the security.
  const struct {
    Revision revision;
    bool restricted;
  } cases[] = {
      {{"R3-none", "128 --use-aes=n --modify=none --"}, true},
      {{"R4-none", "128 --use-aes=y --modify=none --"}, true},
      {{"R6-none", "256 --modify=none --"}, true},
      {{"R6-all", "256 --"}, false},
  };
  for (const auto& c : cases) {
    const std::string file = encrypted_copy(plain, c.revision, h.dir);
    const std::string expected = revision_and_permissions(file);
    for (const char* opened_with : {kUser, kOwner}) {
      SCOPED_TRACE(std::string(c.revision.name) + " opened with " + opened_with);
      ASSERT_TRUE(h.call_with("open_pdf_with_password", {{"path", file}, {"password", opened_with}}).ok);
      const std::string copy = h.dir.file("copy.pdf").string();
      // A copy left by the previous round would make the existence check below pass or fail for
      // the wrong reason.
      std::filesystem::remove(copy);
      const Answer extracted = h.call_with("extract_pages", {{"indices", {0}}, {"savePath", copy}});
      const Answer split = h.call_with("split_pdf", {{"pageIndex", 1}, {"savePath", copy}});
      // The expected answer depends on the file alone, not on opened_with: even after opening with
      // the owner password, a restricted file yields no copies until decrypt_pdf has lifted the
      // security.
      EXPECT_EQ(extracted, c.restricted ? rejected(no_assembly) : ok("1"));
      EXPECT_EQ(split, c.restricted ? rejected(no_assembly) : ok("1"));
      EXPECT_EQ(std::filesystem::exists(copy), !c.restricted);

      EXPECT_EQ(h.call_with("decrypt_pdf", {{"password", "wrong"}}), rejected("Invalid password"));
      // What counts is the password handed to this call. In the owner round the user password is
      // refused for a restricted file just the same.
      const Answer by_user = h.call_with("decrypt_pdf", {{"password", kUser}});
      if (c.restricted) {
        EXPECT_EQ(by_user, rejected(owner_needed));
        const std::string saved = h.dir.file("saved.pdf").string();
        ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", saved}}).ok);
        // A refused removal must leave the protection as it was, so the save after it still shows
        // the original revision and permissions.
        EXPECT_EQ(revision_and_permissions(saved), expected);
        ASSERT_EQ(h.call_with("decrypt_pdf", {{"password", kOwner}}), ok("null"));
      } else {
        EXPECT_EQ(by_user, ok("null"));
      }
      // Security removed: a plain file, and copies of it may be made.
      const std::string lifted = h.dir.file("lifted.pdf").string();
      ASSERT_TRUE(h.call_with("save_pdf_and_wait", {{"path", lifted}}).ok);
      EXPECT_EQ(revision_and_permissions(lifted).rfind("not encrypted", 0), 0u);
      EXPECT_NE(qpdf_check(lifted, "").find("No syntax or stream encoding errors"), std::string::npos);
      // The same call that a restricted file rejected above now succeeds, in the same session and
      // without reopening.
      EXPECT_EQ(h.call_with("extract_pages", {{"indices", {0}}, {"savePath", copy}}), ok("1"));
      EXPECT_NE(qpdf_check(copy, "").find("No syntax or stream encoding errors"), std::string::npos);
      ASSERT_TRUE(h.call("close_document").ok);
    }
  }
}

}  // namespace
}  // namespace quira::app::testing
