// The signing commands through the dispatcher on a real multi-page file:
// edit, sign with two placements, save, then edit and save again; pdfsig,
// pdfinfo and qpdf judge the files. Also the placement rule as the audit
// records it, a wrong password leaving no undo step, the permission check
// before any key is touched, a SoftHSM token listed and signing, the token
// listing across modules, and secrets kept out of every file we write.
#include "signing/session_signing.h"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf/document.h"
#include "session/session_fixtures.h"
#include "settings/settings.h"
#include "support/ipc_harness.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace t = quira::testing;
namespace fs = std::filesystem;

// Gives the path as a JSON string with its quotes, escaped so that it can be pasted into
// hand-written arguments.
std::string quoted(const fs::path& p) { return nlohmann::json(p.string()).dump(); }

// The visible signature widgets of a saved file: page index and /Rect.
using Widget = std::pair<std::size_t, std::vector<double>>;
// Walks the pages in document order and each page's annotations in array order, so the result can
// be compared with a fixed list. Page indices count from 0, as in the placements.
std::vector<Widget> visible_signature_widgets(const fs::path& file) {
  const std::string bytes = t::read_file(file);
  const Document doc = Document::from_bytes(as_bytes(bytes));
  std::vector<Widget> out;
  const auto& pages = doc.collect_page_refs();
  for (std::size_t page = 0; page < pages.size(); ++page) {
    const PdfObject* annots = doc.get_object(pages[page])->as_dict().get("Annots");
    if (!annots) continue;
    // The annotation array and each of its entries may be direct or a reference; resolve handles
    // both.
    for (const PdfObject& annot : doc.resolve(*annots).as_array()) {
      const Dictionary& widget = doc.resolve(annot).as_dict();
      // The field type is looked up on the widget itself, not on a parent field, so links and
      // other annotations are passed over.
      const PdfObject* type = widget.get("FT");
      if (!type || !type->is_name("Sig")) continue;
      std::vector<double> rect;
      for (const PdfObject& n : widget.get("Rect")->as_array()) rect.push_back(n.as_number());
      // A rectangle without width or height marks an invisible signature and is left out.
      if (rect[2] != rect[0] && rect[3] != rect[1]) out.emplace_back(page, rect);
    }
  }
  return out;
}

class SigningCommands : public ::testing::Test {
 protected:
  void open(const fs::path& file) { ASSERT_TRUE(ipc.call("open_pdf", R"({"path":)" + quoted(file) + "}").ok); }
  // placement_args is raw JSON that begins with a comma and goes in before the closing brace; an
  // empty text leaves both placement keys out. The password is not escaped, so it must contain no
  // quote or backslash.
  std::string pfx_args(const std::string& password, const std::string& placement_args) const {
    return R"({"pfxPath":)" + quoted(t::signing_keys().rsa.pfx) + R"(,"pfxPassword":")" + password +
           R"(","signerName":"Ann","reason":"Approved","location":"Oslo")" + placement_args + "}";
  }
  t::TempDir dir;
  testing::IpcHarness ipc;
};

TEST_F(SigningCommands, SignEditAndSaveKeepsEverySignatureValid) {
  open(testing::three_page_file(dir));
  // Made before signing, so this title belongs to the signed content and is what must remain after
  // the two undos at the end.
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"Edited title"})").ok);
  // Both ways of placing are given at once, with a sigRect that would show up in the widget list
  // if it were used.
  const testing::Answer signed_answer = ipc.call(
      "sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"sigRect":[1,2,3,4],"placements":[{"page_index":0,"rect":[72,72,272,132]},{"page_index":2,"rect":[300,300,400,350]}])"));
  ASSERT_TRUE(signed_answer.ok) << signed_answer.text;
  EXPECT_EQ(signed_answer.text, "\"Document signed with PFX certificate \u2014 use Save to write the signed file to disk\"");
  EXPECT_NE(testing::last_audit_line().find(R"("placements":2)"), std::string::npos)
      << testing::last_audit_line();

  const fs::path first = dir.file("first.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(first) + "}").ok);
  // Kept as the reference for the damaged copy and for the prefix check after the second save.
  const std::string first_bytes = t::read_file(first);
  ASSERT_TRUE(t::require_program("pdfsig"));
  // Certificate validation and OCSP are switched off because the signer is a test key; the verdict
  // is then about the signature itself.
  const std::string report = t::run_command("pdfsig -nocert -no-ocsp '" + first.string() + "'").output;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  // The signature covers the file to its end. The capital T matters, since "Not total document
  // signed" does not contain this phrase.
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  EXPECT_NE(t::run_command("pdfinfo '" + first.string() + "'").output.find("Edited title"), std::string::npos);
  int widgets = 0;
  // Counts in the raw bytes, so it relies on the signature fields being written uncompressed and
  // with this spacing.
  for (auto at = first_bytes.find("/FT /Sig"); at != std::string::npos; at = first_bytes.find("/FT /Sig", at + 1))
    ++widgets;
  EXPECT_EQ(widgets, 2);
  // The two placements, where they were asked for; sigRect is ignored.
  EXPECT_EQ(visible_signature_widgets(first),
            (std::vector<Widget>{{0, {72, 72, 272, 132}}, {2, {300, 300, 400, 350}}}));

  // Listed with our own verdict; one flipped byte in a signed range and it is gone.
  const auto listed = nlohmann::json::parse(ipc.call("get_signatures").text);
  // Two widgets but one signature: the listing counts signatures, not the places where they are
  // shown.
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Ann");
  EXPECT_EQ(listed[0]["cert_info"]["common_name"], "Test RSA Signer");
  EXPECT_EQ(listed[0]["verified"], true);
  EXPECT_EQ(ipc.call("has_signatures").text, "true");
  std::string damaged = first_bytes;
  // The swap changes the byte even if it already is an 'x'. It lies near the start of the file,
  // inside the first signed range, and the file must still open for the verdict to be read.
  damaged[12] = damaged[12] == 'x' ? 'y' : 'x';
  t::write_file(dir.file("damaged.pdf"), damaged);
  {
    // A second session opens the copy, so the first one keeps its document and its undo history
    // for the steps below.
    testing::IpcHarness other;
    ASSERT_TRUE(other.call("open_pdf", R"({"path":)" + quoted(dir.file("damaged.pdf")) + "}").ok);
    EXPECT_EQ(nlohmann::json::parse(other.call("get_signatures").text)[0]["verified"], false);
  }

  // An edit after signing goes into an update after the signed bytes.
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"Edited again"})").ok);
  const fs::path second = dir.file("second.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(second) + "}").ok);
  const std::string second_bytes = t::read_file(second);
  // The whole first file must be the beginning of the second, because a signature holds only while
  // the bytes it covers stay the same.
  EXPECT_EQ(second_bytes.compare(0, first_bytes.size(), first_bytes), 0);
  const std::string again = t::run_command("pdfsig -nocert -no-ocsp '" + second.string() + "'").output;
  EXPECT_NE(again.find("Signature is Valid."), std::string::npos) << again;
  // The signature is still valid but no longer reaches the end of the file, as the new title comes
  // after its range.
  EXPECT_NE(again.find("Not total document signed"), std::string::npos) << again;
  const auto qpdf = t::run_command("qpdf --check '" + second.string() + "'");
  EXPECT_EQ(qpdf.exit_code, 0) << qpdf.output;
  {
    // Checks the verdict from the saved file alone, without what the signing session still has in
    // memory.
    testing::IpcHarness reopened;
    ASSERT_TRUE(reopened.call("open_pdf", R"({"path":)" + quoted(second) + "}").ok);
    EXPECT_EQ(nlohmann::json::parse(reopened.call("get_signatures").text)[0]["verified"], true);
  }

  // Undo twice: the unsigned document with its first edit.
  ASSERT_TRUE(ipc.call("undo").ok);
  ASSERT_TRUE(ipc.call("undo").ok);
  const fs::path unsigned_file = dir.file("unsigned.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(unsigned_file) + "}").ok);
  EXPECT_EQ(t::read_file(unsigned_file).find("/Type /Sig"), std::string::npos);
  EXPECT_NE(t::run_command("pdfinfo '" + unsigned_file.string() + "'").output.find("Edited title"), std::string::npos);
}

// A signed file opened by its path keeps its bytes for the update after
// them, across a tab switch, and when saved over itself.
TEST_F(SigningCommands, ASignedFileOpenedByPathSavesAsAnUpdateAfterItsBytes) {
  open(testing::three_page_file(dir));
  const std::string placement = R"(,"placements":[{"page_index":1,"rect":[72,72,272,132]}])";
  ASSERT_TRUE(ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, placement)).ok);
  const fs::path signed_file = dir.file("signed.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(signed_file) + "}").ok);
  // Read before the file is saved over, as the path holds different content afterwards.
  const std::string signed_bytes = t::read_file(signed_file);

  open(signed_file);
  // This third tab takes the focus, so switch_tab has to bring the signed document, the second one
  // opened, back with its bytes.
  open(testing::three_page_file(dir));
  ASSERT_TRUE(ipc.call("switch_tab", R"({"tabId":"tab-2"})").ok);
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"After signing"})").ok);
  // The target is the file the document came from, so the signed bytes must survive being both
  // source and destination.
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(signed_file) + "}").ok);
  const std::string updated = t::read_file(signed_file);
  // The growth is checked first because an unchanged file would pass the prefix check as well.
  ASSERT_GT(updated.size(), signed_bytes.size());
  EXPECT_EQ(updated.compare(0, signed_bytes.size(), signed_bytes), 0) << "the signed bytes were rewritten";
  ASSERT_TRUE(t::require_program("pdfsig"));
  const std::string report = t::run_command("pdfsig -nocert -no-ocsp '" + signed_file.string() + "'").output;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Not total document signed"), std::string::npos) << report;
  // Shows that the appended update is the one readers take the title from.
  EXPECT_NE(t::run_command("pdfinfo '" + signed_file.string() + "'").output.find("After signing"),
            std::string::npos);
}

TEST_F(SigningCommands, PlacementRuleAsTheAuditRecordsIt) {
  open(testing::three_page_file(dir));
  // An empty placement list falls back to sigRect and counts as one placement; with neither given
  // the signature is invisible and counts as none.
  const struct {
    const char* args;
    const char* audit;
  } cases[] = {{R"(,"placements":[],"sigRect":[72,72,272,132])", R"("placements":1)"},
               {"", R"("placements":0)"}};
  // Both cases sign the same open document, so the second file carries two signatures and still a
  // single visible widget.
  for (const auto& c : cases) {
    const testing::Answer answer = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, c.args));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(testing::last_audit_line().find(c.audit), std::string::npos) << testing::last_audit_line();
    EXPECT_NE(testing::last_audit_line().find(R"("method":"pfx")"), std::string::npos);
    // One stamp on page 0 from sigRect alone; the invisible signature adds none.
    const fs::path saved = dir.file("rule.pdf");
    ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(saved) + "}").ok);
    EXPECT_EQ(visible_signature_widgets(saved), (std::vector<Widget>{{0, {72, 72, 272, 132}}})) << c.audit;
  }
  // A placement without its page is an error for the whole call, not an entry to be skipped.
  const testing::Answer bad = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"placements":[{"rect":[1,2,3,4]}])"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("missing field `page_index`"), std::string::npos) << bad.text;
  // A rectangle needs four numbers; three are refused instead of being filled up.
  const testing::Answer short_rect = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"sigRect":[1,2,3])"));
  EXPECT_FALSE(short_rect.ok);
  // Neither the password nor anything like it reaches the audit log.
  EXPECT_EQ(t::read_file(settings::app_data_dir() / "audit.jsonl").find(t::kPfxPassword), std::string::npos);
}

TEST_F(SigningCommands, WrongPasswordChangesNothing) {
  open(testing::three_page_file(dir));
  // One edit undone: the redo stack holds it, and a failed signing keeps it there.
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"Kept for redo"})").ok);
  ASSERT_TRUE(ipc.call("undo").ok);
  // Taken after the undo and compared later, so the test does not depend on whether an undone edit
  // counts as dirty.
  const std::string dirty = ipc.call("is_document_dirty").text;
  const testing::Answer answer = ipc.call("sign_with_pfx", pfx_args("wrong", ""));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Cannot open PFX: wrong password or unsupported encryption.");
  // Signing must not record an undo step until it has succeeded. A step taken too early would show
  // here and would also have emptied the redo stack.
  EXPECT_EQ(ipc.call("can_undo").text, "false");
  EXPECT_EQ(ipc.call("can_redo").text, "true");
  EXPECT_EQ(ipc.call("is_document_dirty").text, dirty);
  // A file that cannot be read gives a different message from a wrong password; only the prefix is
  // compared, as the rest names the cause.
  const testing::Answer missing = ipc.call(
      "sign_with_pfx", R"({"pfxPath":"/nonexistent/x.pfx","pfxPassword":"","signerName":"","reason":"","location":""})");
  EXPECT_EQ(missing.text.rfind("Cannot read PFX file: ", 0), 0u) << missing.text;
  EXPECT_EQ(ipc.call("sign_with_pfx", R"({"pfxPath":"/x","pfxPassword":"","signerName":"","reason":"","location":""})")
                .text.rfind("Cannot read PFX file: ", 0),
            0u);
}

TEST_F(SigningCommands, ListingWithoutADocument) {
  // Without a document the three commands answer with the same refusal, not with an empty list or
  // false.
  for (const char* command : {"get_signatures", "has_signatures", "has_any_signatures"})
    EXPECT_EQ(ipc.call(command).text, "No document open") << command;
  open(testing::three_page_file(dir));
  EXPECT_EQ(ipc.call("get_signatures").text, "[]");
  EXPECT_EQ(ipc.call("has_any_signatures").text, "false");
}

TEST_F(SigningCommands, RefusedWithoutTheRightToModifyBeforeAnyKeyIsRead) {
  ASSERT_TRUE(t::require_program("qpdf"));
  const fs::path locked = dir.file("locked.pdf");
  // The file forbids modification to whoever opens it with the user password. It is opened that
  // way below because the owner password would give full rights.
  const auto made = t::run_command("qpdf --encrypt user owner 256 --modify=none -- '" +
                                   testing::three_page_file(dir) + "' '" + locked.string() + "'");
  ASSERT_EQ(made.exit_code, 0) << made.output;
  ASSERT_TRUE(ipc.call("open_pdf_with_password", R"({"path":)" + quoted(locked) + R"(,"password":"user"})").ok);
  constexpr const char* kRefusal = "This document does not allow content modification.";
  // The key file does not exist, so a signing that looked for it first would answer "Cannot read
  // PFX file". Getting the refusal proves that the permission check comes first; the token call
  // below does the same with a module path.
  EXPECT_EQ(ipc.call("sign_with_pfx", R"({"pfxPath":"/nonexistent/x.pfx","pfxPassword":"","signerName":"","reason":"","location":""})")
                .text,
            kRefusal);
  EXPECT_EQ(ipc.call("sign_with_pkcs11", R"({"modulePath":"/nonexistent/x.so","pin":"","signerName":"","reason":"","location":""})")
                .text,
            kRefusal);
  EXPECT_EQ(ipc.call("can_undo").text, "false");
}

TEST_F(SigningCommands, TokenListingAcrossModules) {
  // A path that is no installed module warns with the refusal and loads nothing.
  const fs::path stray = dir.file("signature.png");
  // The file is really there, so the warning comes from the rule about allowed modules and not
  // from a missing path.
  t::write_file(stray, "\x89PNG");
  const auto listed = nlohmann::json::parse(
      ipc.call("list_pkcs11_certificates", R"({"modulePath":)" + quoted(stray) + "}").text);
  EXPECT_EQ(listed["warning"], "Cannot load PKCS#11 module " + stray.string() +
                                   ": not an installed module or one chosen in this session");
  EXPECT_TRUE(listed["certificates"].empty());
  // Two equal failures in a row give the warning once; no module gives the hint.
  AppState state;
  const std::string missing = dir.file("missing.so").string(), other = dir.file("other.so").string();
  // A path of blanks counts as none given, so the candidates in the last argument are tried. Both
  // fail with the same text, which is reported once.
  EXPECT_EQ(session_signing::list_pkcs11_certificates(state, "  ", std::nullopt, {missing, missing}).warning,
            "PKCS#11 module not found: " + missing);
  // Different failures are joined by a space in the order tried; the third repeats the second and
  // adds nothing.
  EXPECT_EQ(session_signing::list_pkcs11_certificates(state, std::nullopt, std::nullopt, {missing, other, other}).warning,
            "PKCS#11 module not found: " + missing + " PKCS#11 module not found: " + other);
  // With no candidate at all there is no failure to report, so the hint takes its place.
  const auto none = session_signing::list_pkcs11_certificates(state, std::nullopt, std::nullopt, {});
  EXPECT_EQ(none.warning, "No PKCS#11 module found. Install the token vendor's driver, or browse to its PKCS#11 "
                          "library (.dll / .dylib / .so).");
  EXPECT_TRUE(none.certificates.empty());
  EXPECT_TRUE(none.readers.empty());
}

// The token tests need SoftHSM installed at exactly this path.
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";
// An unusual text, so that a match in a written file points to the PIN and not to chance.
constexpr const char* kTokenPin = "pin-5f1e9c";

// A SoftHSM token holding the RSA test key and its certificate, in a
// private store named by SOFTHSM2_CONF for this test.
class TokenSigning : public SigningCommands {
 protected:
  void SetUp() override {
    ASSERT_TRUE(t::require_program("softhsm2-util"));
    ASSERT_TRUE(t::require_program("pkcs11-tool"));
    // The token folder has to exist before the configuration names it and the first token is
    // initialised.
    fs::create_directory(store.file("tokens"));
    t::write_file(store.file("softhsm2.conf"),
                  "directories.tokendir = " + store.file("tokens").string() + "\nobjectstore.backend = file\n");
    // The text is copied at once, because the pointer from getenv may no longer be valid after
    // setenv.
    const char* previous = std::getenv("SOFTHSM2_CONF");
    saved_conf = previous ? std::optional<std::string>(previous) : std::nullopt;
    ::setenv("SOFTHSM2_CONF", store.file("softhsm2.conf").string().c_str(), 1);
    const auto& rsa = t::signing_keys().rsa;
    t::write_file(store.file("cert.der"), std::string(rsa.cert_der.begin(), rsa.cert_der.end()));
    // The order is fixed: the token must exist before the key and the certificate go into it. Both
    // get id 0a, which ties the certificate to its private key. The tools inherit SOFTHSM2_CONF
    // from this process, so they work on the private store.
    for (const std::string& command :
         {"softhsm2-util --init-token --free --label sig --so-pin 87654321 --pin " + std::string(kTokenPin),
          "softhsm2-util --import '" + rsa.key_pem.string() + "' --token sig --label k --id 0a --pin " + kTokenPin,
          std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label sig --login --pin " + kTokenPin +
              " --write-object '" + store.file("cert.der").string() + "' --type cert --id 0a --label c"}) {
      const auto result = t::run_command(command);
      // Each step needs the one before it, so the first failure ends the set-up and shows that
      // tool's output.
      ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
    }
  }
  void TearDown() override {
    // A variable that was not set before is removed again, since an empty value would not be the
    // same as none.
    if (saved_conf) ::setenv("SOFTHSM2_CONF", saved_conf->c_str(), 1); else ::unsetenv("SOFTHSM2_CONF");
  }
  // As in pfx_args, the extra text is raw JSON with a leading comma.
  std::string token_args(const std::string& extra) const {
    return std::string(R"({"modulePath":")") + kSoftHsm + R"(","pin":")" + kTokenPin +
           R"(","signerName":"Ann","reason":"Approved","location":"Oslo")" + extra + "}";
  }
  // Separate from the inherited folder, which holds the PDFs.
  t::TempDir store;
  std::optional<std::string> saved_conf;
};

// Every file under the folder, read whole, joined.
std::string all_files_under(const fs::path& folder) {
  // The error code keeps a missing folder from throwing: the walk then ends at once and the result
  // is empty. A caller that checks for the absence of a text must therefore also look for one that
  // has to be there.
  std::string all;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_regular_file()) all += t::read_file(it->path());
  return all;
}

TEST_F(TokenSigning, ListsAndSignsThroughTheToken) {
  // The module is named once and left blank once; the blank form has to find the same library
  // among the installed ones.
  for (const std::string& module : {std::string(kSoftHsm), std::string("   ")}) {
    const auto listed = nlohmann::json::parse(ipc.call("list_pkcs11_certificates",
        nlohmann::json{{"modulePath", module}, {"pin", kTokenPin}}.dump()).text);
    ASSERT_EQ(listed["certificates"].size(), 1u) << module << listed.dump();
    EXPECT_EQ(listed["warning"], nullptr);
  }
  // No PIN is given here, so the certificate and its thumbprint must be readable without logging
  // in to the token.
  const std::string thumbprint = nlohmann::json::parse(ipc.call("list_pkcs11_certificates",
      nlohmann::json{{"modulePath", kSoftHsm}}.dump()).text)["certificates"][0]["thumbprint"];
  open(testing::three_page_file(dir));
  // Empty keyId and thumbprint mean "absent": nothing names a certificate.
  EXPECT_EQ(ipc.call("sign_with_pkcs11", token_args(R"(,"keyId":"","thumbprint":"")")).text,
            "The selected certificate was not found on the token.");
  EXPECT_EQ(ipc.call("can_undo").text, "false");
  // The thumbprint chooses, an empty keyId is no choice; the audit keeps the
  // thumbprint as given, and null only when it is absent.
  const testing::Answer first = ipc.call(
      "sign_with_pkcs11", token_args(R"(,"keyId":"","thumbprint":")" + thumbprint + R"(","sigRect":[72,72,272,132])"));
  ASSERT_TRUE(first.ok) << first.text;
  EXPECT_EQ(first.text, "\"Document signed with the token certificate \u2014 use Save to write the signed file to disk\"");
  EXPECT_NE(testing::last_audit_line().find(R"("thumbprint":")" + thumbprint + "\""), std::string::npos)
      << testing::last_audit_line();
  EXPECT_NE(testing::last_audit_line().find(std::string(R"("module":")") + kSoftHsm), std::string::npos)
      << testing::last_audit_line();
  EXPECT_NE(testing::last_audit_line().find(R"("placements":1)"), std::string::npos)
      << testing::last_audit_line();
  // Now the key id chooses, and the empty thumbprint is no choice but still reaches the audit as
  // an empty text.
  const testing::Answer by_key = ipc.call("sign_with_pkcs11", token_args(R"(,"keyId":"0a","thumbprint":"")"));
  ASSERT_TRUE(by_key.ok) << by_key.text;
  EXPECT_NE(testing::last_audit_line().find(R"("thumbprint":"")"), std::string::npos)
      << testing::last_audit_line();
  // The same choice with the thumbprint key left out, which the audit must show as null so that
  // the two cases can be told apart.
  const testing::Answer absent = ipc.call("sign_with_pkcs11", token_args(R"(,"keyId":"0a")"));
  ASSERT_TRUE(absent.ok) << absent.text;
  EXPECT_NE(testing::last_audit_line().find(R"("thumbprint":null)"), std::string::npos)
      << testing::last_audit_line();
  EXPECT_NE(testing::last_audit_line().find(R"("placements":0)"), std::string::npos)
      << testing::last_audit_line();

  const fs::path out = dir.file("token.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(out) + "}").ok);
  const std::string report = t::run_command("pdfsig -nocert -no-ocsp '" + out.string() + "'").output;
  // Three calls signed, one by thumbprint and two by key id; the refused one left no signature
  // behind.
  EXPECT_NE(report.find("Signature #3"), std::string::npos) << report;
  // One valid signature would satisfy the next check alone, so the report must also contain no
  // invalid one.
  EXPECT_EQ(report.find("Signature is Invalid"), std::string::npos) << report;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  const auto listed = nlohmann::json::parse(ipc.call("get_signatures").text);
  ASSERT_EQ(listed.size(), 3u);
  // Our own verdict has to agree with pdfsig for each of the three.
  for (const auto& one : listed) EXPECT_EQ(one["verified"], true) << one.dump();
  // Neither the PIN nor the key file's password is in any file we wrote.
  const std::string written = all_files_under(settings::data_home());
  // Proves that the audit log was really read; without it the two absence checks below would pass
  // on an empty text.
  EXPECT_NE(written.find("document_signed"), std::string::npos);
  EXPECT_EQ(written.find(kTokenPin), std::string::npos);
  EXPECT_EQ(written.find(t::kPfxPassword), std::string::npos);
}

}  // namespace
}  // namespace quira::app
