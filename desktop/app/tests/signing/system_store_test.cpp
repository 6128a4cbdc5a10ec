// The system certificate store on Linux: an NSS database made in the test
// (certutil, pk12util) with a CA identity and a signing leaf, one without
// and one with a database password answered through the prompt.
#include "signing/keychain/keychain_signer.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "pdf/error.h"
#include "session/command_error.h"
#include "signing/sign_document.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app::signing::keychain {
namespace {

namespace t = quira::testing;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A leaf certificate (no CA, digitalSignature) issued by the RSA test CA,
// its PKCS#12 file (password "pw"), and NSS databases holding both.
class SystemStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    ASSERT_TRUE(t::require_program("certutil"));
    ASSERT_TRUE(t::require_program("pk12util"));
    folder_ = new t::TempDir();
    const auto& keys = t::signing_keys();
    const std::string leaf = file("leaf");
    t::write_file(leaf + ".ext", "basicConstraints=CA:FALSE\nkeyUsage=digitalSignature\n");
    run("openssl req -newkey rsa:2048 -nodes -keyout '" + leaf + ".key' -out '" + leaf + ".csr' -subj '/CN=System Leaf'");
    run("openssl x509 -req -in '" + leaf + ".csr' -CA '" + keys.rsa.cert_pem.string() + "' -CAkey '" +
        keys.rsa.key_pem.string() + "' -set_serial 11 -days 30 -extfile '" + leaf + ".ext' -out '" + leaf + ".pem'");
    run("openssl pkcs12 -export -inkey '" + leaf + ".key' -in '" + leaf + ".pem' -out '" + leaf +
        ".p12' -passout pass:pw");
    run("openssl x509 -in '" + leaf + ".pem' -outform DER -out '" + leaf + ".der'");
    t::write_file(file("dbpass"), "dbpass\n");
    for (const std::string db : {"open", "locked"}) {
      std::filesystem::create_directory(file(db));
      const std::string password = db == "open" ? " --empty-password" : " -f '" + file("dbpass") + "'";
      const std::string key_password = db == "open" ? " -K ''" : " -K dbpass";
      run("certutil -N -d 'sql:" + file(db) + "'" + password);
      run("pk12util -i '" + leaf + ".p12' -d 'sql:" + file(db) + "' -W pw" + key_password);
      run("pk12util -i '" + keys.rsa.pfx.string() + "' -d 'sql:" + file(db) + "' -W " + t::kPfxPassword + key_password);
    }
    std::filesystem::create_directory(file("empty"));
    run("certutil -N -d 'sql:" + file("empty") + "' --empty-password");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static std::string file(const std::string& name) { return folder_->file(name).string(); }
  static void run(const std::string& command) {
    const auto result = t::run_command(command);
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  }
  static std::unique_ptr<platform::IdentityStore> store(const std::string& db, platform::PasswordPrompt prompt = {}) {
    return platform::nss_identity_store(file(db), std::move(prompt));
  }
  static std::string leaf_thumbprint() {
    return cms::CertificateSummary::parse(t::read_bytes(file("leaf.der"))).sha1_thumbprint;
  }

  static t::TempDir* folder_;
};
t::TempDir* SystemStore::folder_ = nullptr;

std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const CommandError& e) {
    return e.what();
  } catch (const PdfError& e) {
    return e.message();
  }
  return "(no error)";
}

Bytes sign_one_page(cms::ExternalSigner& signer) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  return sign_document(doc, "", "", "", {}, signer);
}

TEST_F(SystemStore, ListsSigningIdentitiesOnly) {
  const CertificateListResult result = list_identities(*store("open"));
  ASSERT_EQ(result.certificates.size(), 1u);  // the CA identity is left out
  EXPECT_EQ(result.certificates[0].subject, "CN=System Leaf");
  EXPECT_EQ(result.certificates[0].store, std::optional<std::string>("System certificates"));
  EXPECT_EQ(result.certificates[0].source, "keychain");
  EXPECT_EQ(result.certificates[0].thumbprint, leaf_thumbprint());
  EXPECT_FALSE(result.warning);
  const CertificateListResult none = list_identities(*store("empty"));
  EXPECT_TRUE(none.certificates.empty());
  EXPECT_EQ(none.warning, std::optional<std::string>(
                              "No signing identities in the system certificate store. Import your certificate (.p12) "
                              "with your browser's certificate manager, or use the token's PKCS#11 module."));
}

TEST_F(SystemStore, FindsByThumbprintAndSigns) {
  const auto& keys = t::signing_keys();
  auto nss = store("open");
  KeychainSigner leaf = KeychainSigner::by_thumbprint(*nss, lower(leaf_thumbprint()));
  EXPECT_EQ(std::vector<Bytes>(leaf.chain_der().begin(), leaf.chain_der().end()), std::vector<Bytes>{keys.rsa.cert_der});
  const Bytes signed_file = sign_one_page(leaf);
  t::TempDir dir;
  t::write_file(dir.file("signed.pdf"), std::string(signed_file.begin(), signed_file.end()));
  const auto report = t::run_command("pdfsig -nocert -no-ocsp '" + dir.file("signed.pdf").string() + "'");
  EXPECT_NE(report.output.find("Signature is Valid."), std::string::npos) << report.output;
  EXPECT_NE(report.output.find("System Leaf"), std::string::npos) << report.output;
  // Not listed, but found: the CA identity.
  const std::string ca = cms::CertificateSummary::parse(keys.rsa.cert_der).sha1_thumbprint;
  EXPECT_EQ(failure([&] { KeychainSigner::by_thumbprint(*nss, ca); }), "(no error)");
  EXPECT_EQ(failure([&] { KeychainSigner::by_thumbprint(*nss, std::string(40, 'A')); }),
            "The selected certificate is no longer in the system certificate store (or its token was removed).");
}

TEST_F(SystemStore, DatabasePasswordThroughThePrompt) {
  const struct {
    const char* what;
    std::optional<std::string> answer;
    std::string outcome;
  } cases[] = {{"right password", "dbpass", "(no error)"},
               {"wrong password", "nope", "Signing failed: Authentication failed (wrong PIN or password)."},
               {"cancelled", std::nullopt, "Signing failed: Signing was cancelled."}};
  for (const auto& c : cases) {
    int asked = 0;
    auto nss = store("locked", [&](const std::string&) {
      ++asked;
      return c.answer;
    });
    const std::string outcome = failure([&] {
      KeychainSigner signer = KeychainSigner::by_thumbprint(*nss, leaf_thumbprint());
      sign_one_page(signer);
    });
    EXPECT_EQ(outcome, c.outcome) << c.what;
    EXPECT_GE(asked, 1) << c.what;
  }
}

}  // namespace
}  // namespace quira::app::signing::keychain
