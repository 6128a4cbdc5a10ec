// The system certificate store on Linux: an NSS database made in the test
// (certutil, pk12util) with a CA identity and a signing leaf, one without
// and one with a database password answered through the prompt.
#include "signing/keychain/keychain_signer.h"

#include <algorithm>
#include <ctime>
#include <set>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/error.h"
#include "platform/identity_store.h"
#include "session/command_error.h"
#include "sign/ber.h"
#include "sign/der.h"
#include "signing/sign_document.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app::signing::keychain {
namespace {

namespace t = quira::testing;

// std::tolower is undefined for most negative values, which a plain char can hold, so each
// character goes through unsigned char first.
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// A leaf certificate (no CA, digitalSignature) issued by the RSA test CA,
// its PKCS#12 file (password "pw"), and NSS databases holding both.
class SystemStore : public ::testing::Test {
 protected:
  // Runs once for the suite, so the leaf files and the databases open, locked and empty are
  // shared, and tests open their own stores over them. The steps build on each other: request,
  // certificate, PKCS#12 file, databases.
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
    // Both databases get the same two identities and differ only in the password: for locked,
    // certutil reads it from the file dbpass and pk12util takes it by -K, while -W opens the
    // PKCS#12 file being imported.
    for (const std::string db : {"open", "locked"}) {
      std::filesystem::create_directory(file(db));
      const std::string password = db == "open" ? " --empty-password" : " -f '" + file("dbpass") + "'";
      const std::string key_password = db == "open" ? " -K ''" : " -K dbpass";
      run("certutil -N -d 'sql:" + file(db) + "'" + password);
      run("pk12util -i '" + leaf + ".p12' -d 'sql:" + file(db) + "' -W pw" + key_password);
      // The CA comes with its private key too, so NSS holds a second identity that the listing has
      // to leave out.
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
  // Worked out from the DER file openssl wrote, so the expected value does not come from the store
  // under test.
  static std::string leaf_thumbprint() {
    return cms::CertificateSummary::parse(t::read_bytes(file("leaf.der"))).sha1_thumbprint;
  }

  static t::TempDir* folder_;
};
t::TempDir* SystemStore::folder_ = nullptr;

// Turns the outcome of body into one string that a table can hold: the text of a CommandError or
// PdfError, or a fixed marker when nothing was thrown. Other exceptions pass through to the test.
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
  // Passes the thumbprint in lower case, where the password test passes it as parsed: both
  // spellings have to find the leaf.
  KeychainSigner leaf = KeychainSigner::by_thumbprint(*nss, lower(leaf_thumbprint()));
  // The chain holds the issuer alone, without the leaf itself; the CA certificate is there because
  // SetUpTestSuite imported it into the same database.
  EXPECT_EQ(std::vector<Bytes>(leaf.chain_der().begin(), leaf.chain_der().end()), std::vector<Bytes>{keys.rsa.cert_der});
  const Bytes signed_file = sign_one_page(leaf);
  t::TempDir dir;
  t::write_file(dir.file("signed.pdf"), std::string(signed_file.begin(), signed_file.end()));
  // pdfsig skips the certificate check and OCSP, so the test CA need not be trusted; the line
  // searched for speaks of the signature over the bytes only.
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
  // An empty optional stands for the user cancelling, which has to give its own message, apart
  // from that of a wrong password.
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
    // Lookup and signing share one body, as the password may be needed at either step and the
    // table asks only for the final outcome.
    const std::string outcome = failure([&] {
      KeychainSigner signer = KeychainSigner::by_thumbprint(*nss, leaf_thumbprint());
      sign_one_page(signer);
    });
    EXPECT_EQ(outcome, c.outcome) << c.what;
    // At least once, not exactly: how often NSS asks is left open, but an outcome reached without
    // asking would prove nothing about the prompt.
    EXPECT_GE(asked, 1) << c.what;
  }
}

// A certificate of its own (serial, subject "CN=Signer {n}") over a given
// public key: NSS counts each one whose key it holds as an identity, so
// many identities cost one key. The signature is filler; nothing checks it
// on import or listing.
Bytes certificate_over_key(ByteView spki, unsigned n) {
  // Only the contents of the identifier, to which der_tlv adds tag and length; kVersion3 and
  // kExtensions are whole elements that go in as they stand.
  static const std::uint8_t kCommonName[] = {0x55, 0x04, 0x03};
  static const std::uint8_t kSha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};
  static const std::uint8_t kVersion3[] = {0xA0, 0x03, 0x02, 0x01, 0x02};
  // basicConstraints (empty: no CA) and keyUsage digitalSignature.
  static const std::uint8_t kExtensions[] = {0xA3, 0x1A, 0x30, 0x18, 0x30, 0x09, 0x06, 0x03, 0x55, 0x1D,
                                             0x13, 0x04, 0x02, 0x30, 0x00, 0x30, 0x0B, 0x06, 0x03, 0x55,
                                             0x1D, 0x0F, 0x04, 0x04, 0x03, 0x02, 0x07, 0x80};
  static const std::uint8_t kSignature[] = {0x00, 0x01};
  auto name = [&](const std::string& common_name) {
    const Bytes attribute = cms::der_tlv(
        0x30, cms::concat({cms::der_tlv(0x06, kCommonName), cms::der_tlv(0x0C, as_bytes(common_name))}));
    return cms::der_tlv(0x30, cms::der_tlv(0x31, attribute));
  };
  // Two bytes, high one first, keep serials apart up to 65535: n = 300 gives 0x01, 0x2C.
  const std::uint8_t serial[] = {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  const cms::UtcDateTime now = cms::UtcDateTime::from_unix_seconds(std::time(nullptr));
  const cms::UtcDateTime later = cms::UtcDateTime::from_unix_seconds(std::time(nullptr) + 30 * 86400);
  // X.509 fixes this order. The key goes in as the complete element that subject_public_key_info
  // cuts out, so each certificate matches the leaf's private key.
  const Bytes tbs = cms::der_tlv(
      0x30, cms::concat({kVersion3, cms::der_uint(serial), cms::alg_id_null(kSha256WithRsa),
                         name("Many Signers CA"),
                         cms::der_tlv(0x30, cms::concat({now.to_der_time(), later.to_der_time()})),
                         name(fmt::format("Signer {}", n)), spki, kExtensions}));
  return cms::der_tlv(0x30,
                      cms::concat({tbs, cms::alg_id_null(kSha256WithRsa), cms::der_tlv(0x03, kSignature)}));
}

// The public key of a certificate: the seventh element of its TBS part.
Bytes subject_public_key_info(ByteView certificate) {
  // Each level that can't be read becomes an empty list, so a bad certificate ends in empty Bytes,
  // which the caller asserts against, rather than in an index out of range.
  const auto outer = cms::read_tlv_ber(certificate);
  const auto parts = outer ? cms::children(outer->content) : std::vector<cms::BerNode>{};
  const auto tbs = parts.empty() ? std::vector<cms::BerNode>{} : cms::children(parts[0].content);
  // Index 6 counts the explicit version field as 0, which the leaf has because its extensions make
  // it a version 3 certificate.
  return tbs.size() > 6 ? cms::cert_der_slice(tbs[6]) : Bytes{};
}

std::string pem_certificate(ByteView der) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string base64;
  // Three bytes make a 24-bit group, cut into four digits of 6 bits. With left bytes remaining,
  // left + 1 digits carry data and = fills the rest: the single byte 0x4D gives T, Q, then two =.
  for (std::size_t i = 0; i < der.size(); i += 3) {
    const std::size_t left = std::min<std::size_t>(3, der.size() - i);
    std::uint32_t group = static_cast<std::uint32_t>(der[i]) << 16;
    if (left > 1) group |= static_cast<std::uint32_t>(der[i + 1]) << 8;
    if (left > 2) group |= der[i + 2];
    for (std::size_t k = 0; k < 4; ++k) base64 += k <= left ? kDigits[(group >> (18 - 6 * k)) & 0x3F] : '=';
  }
  std::string pem = "-----BEGIN CERTIFICATE-----\n";
  for (std::size_t i = 0; i < base64.size(); i += 64) pem += base64.substr(i, 64) + "\n";
  return pem + "-----END CERTIFICATE-----\n";
}

// 501 identities, made cheap: one key, the leaf and 500 more certificates
// over it, imported in one PKCS#12 file. The store hands out 500 of them.
TEST_F(SystemStore, ReadsNoMoreThanFiveHundredIdentities) {
  const Bytes spki = subject_public_key_info(t::read_bytes(file("leaf.der")));
  ASSERT_FALSE(spki.empty());
  t::TempDir dir;
  std::string others;
  // Counts from 1 up to the limit inclusive; with the leaf itself that makes one identity more
  // than the store may return.
  for (unsigned n = 1; n <= platform::kMaxStoreIdentities; ++n)
    others += pem_certificate(certificate_over_key(spki, n));
  const std::string many = dir.file("many").string();
  t::write_file(many + ".pem", others);
  run("openssl pkcs12 -export -inkey '" + file("leaf.key") + "' -in '" + file("leaf.pem") + "' -certfile '" +
      many + ".pem' -out '" + many + ".p12' -passout pass:pw");
  std::filesystem::create_directory(many);
  run("certutil -N -d 'sql:" + many + "' --empty-password");
  run("pk12util -i '" + many + ".p12' -d 'sql:" + many + "' -W pw -K ''");
  // The oracle: NSS itself holds 501 certificates with their key.
  const auto listed = t::run_command("certutil -L -d 'sql:" + many + "'");
  // certutil prints u in the trust columns of a certificate whose private key the database holds,
  // so u,u,u is counted once a row.
  std::size_t with_key = 0;
  for (std::size_t at = listed.output.find("u,u,u"); at != std::string::npos;
       at = listed.output.find("u,u,u", at + 1))
    ++with_key;
  // One above the limit is needed: with exactly the limit, a store without a cap would pass as
  // well.
  ASSERT_EQ(with_key, platform::kMaxStoreIdentities + 1) << listed.output;

  auto nss = platform::nss_identity_store(many, {});
  const std::vector<Bytes> identities = nss->identities();
  EXPECT_EQ(identities.size(), platform::kMaxStoreIdentities);
  // A set drops duplicates, so equal sizes show that no identity was handed out twice to fill the
  // limit.
  EXPECT_EQ(std::set<Bytes>(identities.begin(), identities.end()).size(), identities.size());
  EXPECT_EQ(list_identities(*nss).certificates.size(), platform::kMaxStoreIdentities);
}

}  // namespace
}  // namespace quira::app::signing::keychain
