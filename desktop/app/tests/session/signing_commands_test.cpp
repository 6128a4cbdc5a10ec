// The signing commands through the dispatcher on a real multi-page file:
// edit, sign with two placements, save, then edit and save again; pdfsig,
// pdfinfo and qpdf judge the files. Also the placement rule as the audit
// records it, a wrong password leaving no undo step, the token listing
// across modules, and secrets kept out of the audit log.
#include "signing/session_signing.h"

#include <filesystem>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "pdf/document.h"
#include "settings/settings.h"
#include "support/ipc_harness.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app {
namespace {

namespace t = quira::testing;
namespace fs = std::filesystem;

std::string quoted(const fs::path& p) { return nlohmann::json(p.string()).dump(); }

fs::path three_pages(const t::TempDir& dir) {
  Document doc = Document::create();
  for (int i = 0; i < 3; ++i) doc.add_page(612, 792);
  const Bytes bytes = doc.to_bytes();
  t::write_file(dir.file("three.pdf"), std::string(bytes.begin(), bytes.end()));
  return dir.file("three.pdf");
}

std::string last_audit_line() {
  const std::string log = t::read_file(settings::app_data_dir() / "audit.jsonl");
  const auto end = log.find_last_not_of('\n');
  const auto start = log.rfind('\n', end);
  return log.substr(start == std::string::npos ? 0 : start + 1, end - (start == std::string::npos ? 0 : start + 1) + 1);
}

class SigningCommands : public ::testing::Test {
 protected:
  void open(const fs::path& file) { ASSERT_TRUE(ipc.call("open_pdf", R"({"path":)" + quoted(file) + "}").ok); }
  std::string pfx_args(const std::string& password, const std::string& placement_args) const {
    return R"({"pfxPath":)" + quoted(t::signing_keys().rsa.pfx) + R"(,"pfxPassword":")" + password +
           R"(","signerName":"Ann","reason":"Approved","location":"Oslo")" + placement_args + "}";
  }
  t::TempDir dir;
  testing::IpcHarness ipc;
};

TEST_F(SigningCommands, SignEditAndSaveKeepsEverySignatureValid) {
  open(three_pages(dir));
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"Edited title"})").ok);
  const testing::Answer signed_answer = ipc.call(
      "sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"sigRect":[1,2,3,4],"placements":[{"page_index":0,"rect":[72,72,272,132]},{"page_index":2,"rect":[300,300,400,350]}])"));
  ASSERT_TRUE(signed_answer.ok) << signed_answer.text;
  EXPECT_EQ(signed_answer.text, "\"Document signed with PFX certificate \u2014 use Save to write the signed file to disk\"");
  EXPECT_NE(last_audit_line().find(R"("placements":2)"), std::string::npos) << last_audit_line();

  const fs::path first = dir.file("first.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(first) + "}").ok);
  const std::string first_bytes = t::read_file(first);
  ASSERT_TRUE(t::require_program("pdfsig"));
  const std::string report = t::run_command("pdfsig -nocert -no-ocsp '" + first.string() + "'").output;
  EXPECT_NE(report.find("Signature is Valid."), std::string::npos) << report;
  EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
  EXPECT_NE(t::run_command("pdfinfo '" + first.string() + "'").output.find("Edited title"), std::string::npos);
  int widgets = 0;
  for (auto at = first_bytes.find("/FT /Sig"); at != std::string::npos; at = first_bytes.find("/FT /Sig", at + 1))
    ++widgets;
  EXPECT_EQ(widgets, 2);

  // Listed with our own verdict; one flipped byte in a signed range and it is gone.
  const auto listed = nlohmann::json::parse(ipc.call("get_signatures").text);
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]["name"], "Ann");
  EXPECT_EQ(listed[0]["cert_info"]["common_name"], "Test RSA Signer");
  EXPECT_EQ(listed[0]["verified"], true);
  EXPECT_EQ(ipc.call("has_signatures").text, "true");
  std::string damaged = first_bytes;
  damaged[12] = damaged[12] == 'x' ? 'y' : 'x';
  t::write_file(dir.file("damaged.pdf"), damaged);
  {
    testing::IpcHarness other;
    ASSERT_TRUE(other.call("open_pdf", R"({"path":)" + quoted(dir.file("damaged.pdf")) + "}").ok);
    EXPECT_EQ(nlohmann::json::parse(other.call("get_signatures").text)[0]["verified"], false);
  }

  // An edit after signing goes into an update after the signed bytes.
  ASSERT_TRUE(ipc.call("set_metadata", R"({"key":"Title","value":"Edited again"})").ok);
  const fs::path second = dir.file("second.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(second) + "}").ok);
  const std::string second_bytes = t::read_file(second);
  EXPECT_EQ(second_bytes.compare(0, first_bytes.size(), first_bytes), 0);
  const std::string again = t::run_command("pdfsig -nocert -no-ocsp '" + second.string() + "'").output;
  EXPECT_NE(again.find("Signature is Valid."), std::string::npos) << again;
  EXPECT_NE(again.find("Not total document signed"), std::string::npos) << again;
  const auto qpdf = t::run_command("qpdf --check '" + second.string() + "'");
  EXPECT_EQ(qpdf.exit_code, 0) << qpdf.output;

  // Undo twice: the unsigned document with its first edit.
  ASSERT_TRUE(ipc.call("undo").ok);
  ASSERT_TRUE(ipc.call("undo").ok);
  const fs::path unsigned_file = dir.file("unsigned.pdf");
  ASSERT_TRUE(ipc.call("save_pdf_and_wait", R"({"path":)" + quoted(unsigned_file) + "}").ok);
  EXPECT_EQ(t::read_file(unsigned_file).find("/Type /Sig"), std::string::npos);
  EXPECT_NE(t::run_command("pdfinfo '" + unsigned_file.string() + "'").output.find("Edited title"), std::string::npos);
}

TEST_F(SigningCommands, PlacementRuleAsTheAuditRecordsIt) {
  open(three_pages(dir));
  const struct {
    const char* args;
    const char* audit;
  } cases[] = {{R"(,"placements":[],"sigRect":[72,72,272,132])", R"("placements":1)"},
               {"", R"("placements":0)"}};
  for (const auto& c : cases) {
    const testing::Answer answer = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, c.args));
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_NE(last_audit_line().find(c.audit), std::string::npos) << last_audit_line();
    EXPECT_NE(last_audit_line().find(R"("method":"pfx")"), std::string::npos);
  }
  const testing::Answer bad = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"placements":[{"rect":[1,2,3,4]}])"));
  EXPECT_FALSE(bad.ok);
  EXPECT_NE(bad.text.find("missing field `page_index`"), std::string::npos) << bad.text;
  const testing::Answer short_rect = ipc.call("sign_with_pfx", pfx_args(t::kPfxPassword, R"(,"sigRect":[1,2,3])"));
  EXPECT_FALSE(short_rect.ok);
  // Neither the password nor anything like it reaches the audit log.
  EXPECT_EQ(t::read_file(settings::app_data_dir() / "audit.jsonl").find(t::kPfxPassword), std::string::npos);
}

TEST_F(SigningCommands, WrongPasswordChangesNothing) {
  open(three_pages(dir));
  const testing::Answer answer = ipc.call("sign_with_pfx", pfx_args("wrong", ""));
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "Cannot open PFX: wrong password or unsupported encryption.");
  EXPECT_EQ(ipc.call("can_undo").text, "false");
  EXPECT_EQ(ipc.call("is_document_dirty").text, "false");
  const testing::Answer missing = ipc.call(
      "sign_with_pfx", R"({"pfxPath":"/nonexistent/x.pfx","pfxPassword":"","signerName":"","reason":"","location":""})");
  EXPECT_EQ(missing.text.rfind("Cannot read PFX file: ", 0), 0u) << missing.text;
  EXPECT_EQ(ipc.call("sign_with_pfx", R"({"pfxPath":"/x","pfxPassword":"","signerName":"","reason":"","location":""})")
                .text.rfind("Cannot read PFX file: ", 0),
            0u);
}

TEST_F(SigningCommands, ListingWithoutADocument) {
  for (const char* command : {"get_signatures", "has_signatures", "has_any_signatures"})
    EXPECT_EQ(ipc.call(command).text, "No document open") << command;
  open(three_pages(dir));
  EXPECT_EQ(ipc.call("get_signatures").text, "[]");
  EXPECT_EQ(ipc.call("has_any_signatures").text, "false");
}

TEST_F(SigningCommands, TokenListingAcrossModules) {
  t::TempDir config;
  // A path that is no installed module warns with the refusal and loads nothing.
  const fs::path stray = dir.file("signature.png");
  t::write_file(stray, "\x89PNG");
  const auto listed = nlohmann::json::parse(
      ipc.call("list_pkcs11_certificates", R"({"modulePath":)" + quoted(stray) + "}").text);
  EXPECT_EQ(listed["warning"], "Cannot load PKCS#11 module " + stray.string() +
                                   ": not an installed module or one chosen in this session");
  // Two equal failures give the warning once.
  AppState state;
  const std::string missing = dir.file("missing.so").string();
  const auto result = session_signing::list_pkcs11_certificates(state, missing, std::nullopt);
  EXPECT_EQ(result.warning, "PKCS#11 module not found: " + missing);
}

}  // namespace
}  // namespace quira::app
