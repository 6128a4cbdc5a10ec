// PKCS#11 against a real SoftHSM token made in the test (RSA-2048 and
// P-256 keys with their certificates): the module table, which modules
// may load, the certificate listing with and without a PIN, signing
// through the token (pdfsig and openssl cms verify the result), and the
// opening's refusals.
#include "signing/pkcs11/certificate_list.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>

#include <gtest/gtest.h>

#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/certificate_summary.h"
#include "signing/pkcs11/signer.h"
#include "signing/sign_document.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::app::signing::pkcs11 {
namespace {

namespace t = quira::testing;

// Command-line tools build one SoftHSM token for the suite, and the tests then drive the module
// loader, the certificate listing and the signer against it. Two certificates have their keys on
// the token and two do not, which is what the listing cases tell apart. Refusals are compared as
// text, through a helper that turns exceptions into strings. The fault tests go through a shim
// library that forwards to the same SoftHSM token, so a slot number found through one module is
// valid in the other.
constexpr const char* kSoftHsm = "/usr/lib/softhsm/libsofthsm2.so";

// One token "t" (user PIN 1234) for the whole suite, in a private store.
class SoftHsmToken : public ::testing::Test {
 protected:
  // The order matters: the store directory and configuration must exist and SOFTHSM2_CONF must be
  // set before the first tool runs, because both the tools and the library loaded later in this
  // process find the token through that variable.
  static void SetUpTestSuite() {
    ASSERT_TRUE(t::require_program("softhsm2-util"));
    ASSERT_TRUE(t::require_program("pkcs11-tool"));
    store_ = new t::TempDir();
    std::filesystem::create_directory(store_->file("tokens"));
    t::write_file(store_->file("softhsm2.conf"),
                  "directories.tokendir = " + store_->file("tokens").string() + "\nobjectstore.backend = file\n");
    ::setenv("SOFTHSM2_CONF", store_->file("softhsm2.conf").string().c_str(), 1);
    const auto& keys = t::signing_keys();
    run("softhsm2-util --init-token --free --label t --so-pin 12345678 --pin 1234");
    // Key and certificate are written under the same id, which is how the two are paired on the
    // token.
    const struct {
      const t::KeyPair* pair;
      const char* id;
    } imports[] = {{&keys.rsa, "01"}, {&keys.p256, "02"}};
    for (const auto& import : imports) {
      run("softhsm2-util --import '" + import.pair->key_pem.string() + "' --token t --label k" + import.id +
          " --id " + import.id + " --pin 1234");
      // One file name serves both imports: each certificate is written to the token before the
      // next pass overwrites the file.
      t::write_file(store_->file("cert.der"), std::string(import.pair->cert_der.begin(), import.pair->cert_der.end()));
      run(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label t --login --pin 1234 --write-object '" +
          store_->file("cert.der").string() + "' --type cert --id " + import.id + " --label c" + import.id);
    }
    // Certificates without a key on the token: a leaf and a CA below the RSA one.
    const struct {
      const char* cn;
      const char* constraints;
      const char* id;
    } keyless[] = {{"Keyless Leaf", "CA:FALSE", "03"}, {"Keyless Sub CA", "critical,CA:TRUE", "04"}};
    for (const auto& k : keyless) {
      // For id 03 the stem yields 03.ext, 03.key, 03.csr and 03.der in the store directory. Only
      // the .der file goes to the token; the new key stays on disk, which makes the certificate
      // keyless.
      const std::string stem = store_->file(k.id).string();
      t::write_file(stem + ".ext", std::string("basicConstraints=") + k.constraints + "\n");
      run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + stem + ".key' -out '" + stem +
          ".csr' -subj '/CN=" + k.cn + "'");
      run("openssl x509 -req -in '" + stem + ".csr' -CA '" + keys.rsa.cert_pem.string() + "' -CAkey '" +
          keys.rsa.key_pem.string() + "' -set_serial 9 -days 30 -extfile '" + stem + ".ext' -outform DER -out '" +
          stem + ".der'");
      run(std::string("pkcs11-tool --module ") + kSoftHsm + " --token-label t --login --pin 1234 --write-object '" +
          stem + ".der' --type cert --id " + k.id + " --label c" + k.id);
    }
  }
  static void TearDownTestSuite() {
    delete store_;
    store_ = nullptr;
  }
  // ASSERT_EQ needs a function returning void, and a failure leaves this function only, so the
  // caller continues with its next command.
  static void run(const std::string& command) {
    const auto result = t::run_command(command);
    ASSERT_EQ(result.exit_code, 0) << command << "\n" << result.output;
  }
  // The initialised token's slot, from the listing.
  static unsigned long token_slot() {
    // SoftHSM picks the slot number when it initialises the token, so it has to be looked up. An
    // empty listing records a failure and yields 0 instead of reading the front of an empty
    // vector.
    const CertificateListResult listed = list_certificates(kSoftHsm, std::string("1234"), nullptr);
    EXPECT_FALSE(listed.certificates.empty());
    return listed.certificates.empty() ? 0 : *listed.certificates.front().slot_id;
  }

  // Held by pointer because it is created in SetUpTestSuite and shared by every test of the suite
  // until TearDownTestSuite deletes it.
  static t::TempDir* store_;
};
t::TempDir* SoftHsmToken::store_ = nullptr;

// Gives the text of either error type, or "(no error)" when the body returns. Exceptions of other
// types pass through and fail the test.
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

TEST_F(SoftHsmToken, InstalledModulesListDebiansOnceAndSkipTheTrustModule) {
  const std::vector<ModuleInfo> modules = installed_modules();
  int softhsm = 0;
  for (const ModuleInfo& m : modules) {
    EXPECT_EQ(m.path.find("p11-kit-trust"), std::string::npos) << m.path;
    EXPECT_EQ(m.path.find("p11-kit-proxy"), std::string::npos) << m.path;
    if (m.path.find("softhsm") != std::string::npos) ++softhsm;
  }
  EXPECT_EQ(softhsm, 1);  // the registration and Debian's path name one library
}

TEST_F(SoftHsmToken, OnlyInstalledOrPickedModulesLoad) {
  t::TempDir dir;
  const std::string stray = dir.file("stray.so").string();
  t::write_file(stray, "not a library");
  EXPECT_EQ(failure([&] { load_module(dir.file("missing.so").string(), nullptr); }),
            "PKCS#11 module not found: " + dir.file("missing.so").string());
  // A directory exists but is no module file, and it gets the same text as a missing path.
  EXPECT_EQ(failure([&] { load_module(dir.path().string(), nullptr); }), "PKCS#11 module not found: " + dir.path().string());
  EXPECT_EQ(failure([&] { load_module(stray, nullptr); }),
            "Cannot load PKCS#11 module " + stray + ": not an installed module or one chosen in this session");
  // A callback that refuses the path must give the same text as having no callback at all.
  EXPECT_EQ(failure([&] { load_module(stray, [](const std::string&) { return false; }); }),
            "Cannot load PKCS#11 module " + stray + ": not an installed module or one chosen in this session");
  // Picked in the open dialog: loaded, and the loader's own error comes back.
  const std::string picked = failure([&] { load_module(stray, [&](const std::string& p) { return p == stray; }); });
  // Only the start is compared, since the rest of the text comes from the system's loader. rfind
  // with position 0 is a prefix test.
  EXPECT_EQ(picked.rfind("Cannot load PKCS#11 module " + stray + ": ", 0), 0u) << picked;
  EXPECT_EQ(picked.find("not an installed module"), std::string::npos) << picked;
  // A registration in the user's configuration makes a module installed.
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because the setenv below may invalidate the pointer getenv returned. Afterwards saved
  // is only tested for null, to tell an unset variable from an empty one.
  const std::string restore = saved ? saved : "";
  std::filesystem::create_directories(dir.file("config/pkcs11/modules"));
  t::write_file(dir.file("config/pkcs11/modules/stray.module"), "module: " + stray + "\n");
  ::setenv("XDG_CONFIG_HOME", dir.file("config").string().c_str(), 1);
  bool listed = false;
  for (const ModuleInfo& m : installed_modules()) listed |= m.path == stray && m.label == "stray";
  EXPECT_TRUE(listed);
  if (saved) ::setenv("XDG_CONFIG_HOME", restore.c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
  // Loading twice shares one initialised module.
  EXPECT_EQ(load_module(kSoftHsm, nullptr), load_module(kSoftHsm, nullptr));
}

TEST_F(SoftHsmToken, ListingWithAndWithoutAPin) {
  // The signing keys' certificates are self-signed CAs (openssl req -x509);
  // without a PIN their keys are not visible.
  const struct {
    const char* what;
    std::optional<std::string> pin;
    std::vector<std::string> shown;  // "CN:has_private_key"
    std::optional<std::string> warning;
  } cases[] = {
      {"no PIN", std::nullopt, {"Test RSA Signer:1", "Test P-256 Signer:1", "Keyless Leaf:1"}, std::nullopt},
      {"right PIN", "1234", {"Test RSA Signer:1", "Test P-256 Signer:1"}, std::nullopt},
      {"wrong PIN", "9999", {"Keyless Leaf:0"}, "PIN rejected: t: incorrect PIN"},
  };
  // Without a PIN the keyless leaf is listed as if it had a key, since its absence cannot be known
  // before a login. The right PIN shows that there is none and the leaf drops out. A rejected PIN
  // lists the leaf with no key, leaves out the two signers and sets the warning. The keyless CA is
  // expected in none of the three.
  for (const auto& c : cases) {
    // A wrong PIN is reported in the result's warning and does not throw, unlike in
    // Pkcs11Signer::open.
    const CertificateListResult result = list_certificates(kSoftHsm, c.pin, nullptr);
    EXPECT_EQ(result.warning, c.warning) << c.what;
    // The free slot SoftHSM always adds is not initialised: one reader.
    EXPECT_EQ(result.readers, std::vector<std::string>{"t (SoftHSM project SoftHSM v2)"}) << c.what;
    std::vector<std::string> shown;
    for (const CertificateInfo& info : result.certificates) {
      // Cuts the common name out of the subject: 3 skips "CN=" and the comma ends it. For
      // "CN=Keyless Leaf" find returns npos, the count stays huge and substr stops at the end of
      // the string, giving "Keyless Leaf".
      shown.push_back(info.subject.substr(3, info.subject.find(',') - 3) + ":" + (info.has_private_key ? "1" : "0"));
      EXPECT_EQ(info.store, std::optional<std::string>("t")) << c.what;
      EXPECT_EQ(info.module_path, std::optional<std::string>(kSoftHsm)) << c.what;
      EXPECT_TRUE(info.on_token && info.login_required) << c.what;
      EXPECT_EQ(info.source, "pkcs11");
      // A one-byte id is written as two hex digits, such as "01".
      EXPECT_TRUE(info.key_id && info.key_id->size() == 2) << c.what;
    }
    std::sort(shown.begin(), shown.end());  // the token's own search order
    std::vector<std::string> expected = c.shown;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(shown, expected) << c.what;
  }
}

TEST_F(SoftHsmToken, SignsWithTheTokenKeys) {
  const auto& keys = t::signing_keys();
  const unsigned long slot = token_slot();
  const struct {
    const char* what;
    // The first case selects by key id alone. The second has the id "0G", which is not hex, so the
    // match must come from the thumbprint.
    Pkcs11Signer::Choice choice;
    const t::KeyPair* pair;
  } cases[] = {
      {"RSA by key id", {kSoftHsm, slot, "1234", "01", std::nullopt}, &keys.rsa},
      {"P-256 by lower-case thumbprint, a bad key id ignored",
       {kSoftHsm, slot, "1234", "0G",
        [] {
          std::string tp = cms::CertificateSummary::parse(t::signing_keys().p256.cert_der).sha1_thumbprint;
          // The cast matters because tolower is undefined for negative char values. Lowering the
          // digits shows that the thumbprint comparison ignores case.
          for (char& ch : tp) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
          return std::optional<std::string>(tp);
        }()},
       &keys.p256},
  };
  t::TempDir dir;
  for (const auto& c : cases) {
    Pkcs11Signer signer = Pkcs11Signer::open(c.choice, nullptr);
    // Shows that the intended certificate was picked; a valid signature alone would also pass with
    // the other key.
    EXPECT_EQ(Bytes(signer.certificate_der().begin(), signer.certificate_der().end()), c.pair->cert_der) << c.what;
    Document doc = Document::create();
    doc.add_page(612, 792);
    const Bytes signed_file = sign_document(doc, "", "", "", {}, signer);
    t::write_file(dir.file("signed.pdf"), std::string(signed_file.begin(), signed_file.end()));
    // -nocert skips the validation of the certificate, which is self-signed here, and -no-ocsp
    // avoids online lookups. What remains is the check of the signature over the file.
    const auto report = t::run_command("pdfsig -nocert -no-ocsp '" + dir.file("signed.pdf").string() + "'");
    EXPECT_NE(report.output.find("Signature is Valid."), std::string::npos) << c.what << report.output;
  }
}

TEST_F(SoftHsmToken, OpeningRefusals) {
  const unsigned long slot = token_slot();
  const struct {
    const char* what;
    // For the unknown certificate both selectors must miss: no object has id 7F, and forty letters
    // A are a well-formed SHA-1 thumbprint in hex that matches nothing on the token.
    Pkcs11Signer::Choice choice;
    std::string message;
  } cases[] = {
      {"wrong PIN", {kSoftHsm, slot, "9999", "01", std::nullopt}, "Incorrect token PIN."},
      {"unknown certificate", {kSoftHsm, slot, "1234", "7F", std::string(40, 'A')},
       "The selected certificate was not found on the token."},
      {"slot gone", {kSoftHsm, 987654321ul, "1234", "01", std::nullopt},
       "The token is no longer present in that slot. Re-plug it and refresh."},
  };
  for (const auto& c : cases) EXPECT_EQ(failure([&] { Pkcs11Signer::open(c.choice, nullptr); }), c.message) << c.what;
}

// The fault-injecting module, registered as the user's own so that it
// counts as installed; its counters are read from the same library.
class ShimModule {
 public:
  // Must run before the shim's path is first loaded, since the registration written here is what
  // admits it. The directory passed in has to outlive this object, so tests declare it first.
  explicit ShimModule(const t::TempDir& dir) {
    std::filesystem::create_directories(dir.file("config/pkcs11/modules"));
    t::write_file(dir.file("config/pkcs11/modules/shim.module"), std::string("module: ") + QUIRA_PKCS11_SHIM_PATH + "\n");
    const char* saved = std::getenv("XDG_CONFIG_HOME");
    saved_ = saved ? std::optional<std::string>(saved) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", dir.file("config").string().c_str(), 1);
    // dlopen returns the library already in the process when the same path is opened again, so
    // this handle and the one used by the code under test share one set of counters.
    library_ = ::dlopen(QUIRA_PKCS11_SHIM_PATH, RTLD_LOCAL | RTLD_NOW);
    EXPECT_TRUE(library_) << ::dlerror();
  }
  // Faults and configuration are process-wide, so both are undone here; otherwise later tests
  // would inherit them.
  ~ShimModule() {
    ::unsetenv("QUIRA_PKCS11_SHIM_FAULT");
    if (saved_) ::setenv("XDG_CONFIG_HOME", saved_->c_str(), 1); else ::unsetenv("XDG_CONFIG_HOME");
    if (library_) ::dlclose(library_);
  }
  long open_sessions() const { return reinterpret_cast<long (*)()>(::dlsym(library_, "quira_shim_open_sessions"))(); }
  long take_handed_out() const { return reinterpret_cast<long (*)()>(::dlsym(library_, "quira_shim_take_handed_out"))(); }

 private:
  void* library_ = nullptr;
  // Without a value when the variable was unset, so the destructor removes it again instead of
  // leaving it empty.
  std::optional<std::string> saved_;
};

TEST_F(SoftHsmToken, TokenFaultsAndTheFallbackToRawRsa) {
  t::TempDir dir;
  const ShimModule shim(dir);
  // Asked of the real SoftHSM module before any fault is set, so the lookup is not disturbed.
  const unsigned long slot = token_slot();
  // The first two faults take away the combined SHA-256 and RSA mechanism, once from the list and
  // once at C_SignInit, and signing must still succeed by raw RSA. The other cases must end in
  // their own message. ec-key runs on the RSA certificate so that the reported key type
  // contradicts it.
  const struct {
    const char* fault;
    const char* key_id;
    std::string outcome;
  } cases[] = {
      {"no-sha256-rsa", "01", "signed"},
      {"mechanism-invalid", "01", "signed"},
      {"cancel", "01", "Signing failed: Signing was cancelled on the token."},
      {"long-signature", "02", "Signing failed: Token signing failed: signature length 16385 out of range"},
      {"pin-locked", "01", "The token PIN is locked. Unlock it with the vendor's token tool."},
      {"ec-key", "01", "The token's private key does not match the certificate's key type."},
      {"many-objects", "01", "The selected certificate was not found on the token."},
  };
  for (const auto& c : cases) {
    ::setenv("QUIRA_PKCS11_SHIM_FAULT", c.fault, 1);
    const std::string outcome = failure([&] {
      Pkcs11Signer signer = Pkcs11Signer::open({QUIRA_PKCS11_SHIM_PATH, slot, "1234", c.key_id, std::nullopt}, nullptr);
      Document doc = Document::create();
      doc.add_page(612, 792);
      const Bytes signed_file = sign_document(doc, "", "", "", {}, signer);
      t::write_file(dir.file("signed.pdf"), std::string(signed_file.begin(), signed_file.end()));
      const auto report = t::run_command("pdfsig -nocert -no-ocsp '" + dir.file("signed.pdf").string() + "'");
      // An invalid signature is thrown as an error, so failure() returns the pdfsig report and the
      // comparison below shows it.
      if (report.output.find("Signature is Valid.") == std::string::npos) throw PdfError::other(report.output);
    });
    EXPECT_EQ(outcome, c.outcome == "signed" ? "(no error)" : c.outcome) << c.fault;
    EXPECT_EQ(shim.open_sessions(), 0) << c.fault;  // every path closes its session
    // Drained in every case, not just the one that checks it, so the count read for many-objects
    // holds that case's handles alone.
    const long handed_out = shim.take_handed_out();
    if (std::string_view(c.fault) == "many-objects") {
      EXPECT_EQ(handed_out, 10'000) << "the search stops at its bound";
    }
  }
}

TEST_F(SoftHsmToken, ListingOfAnOddToken) {
  t::TempDir dir;
  const ShimModule shim(dir);
  ::setenv("QUIRA_PKCS11_SHIM_FAULT", "blank-label", 1);
  const CertificateListResult blank = list_certificates(QUIRA_PKCS11_SHIM_PATH, std::string("1234"), nullptr);
  // A label of blanks is replaced by "Token", both in the reader's name and in the store of each
  // certificate.
  EXPECT_EQ(blank.readers, std::vector<std::string>{"Token (SoftHSM project SoftHSM v2)"});
  ASSERT_FALSE(blank.certificates.empty());
  EXPECT_EQ(blank.certificates.front().store, std::optional<std::string>("Token"));

  // A value past the attribute bound is not fetched: its certificate is left out.
  ::setenv("QUIRA_PKCS11_SHIM_FAULT", "huge-value", 1);
  const CertificateListResult huge = list_certificates(QUIRA_PKCS11_SHIM_PATH, std::string("1234"), nullptr);
  // The token itself still counts as a reader; only the certificates, whose bytes are in
  // CKA_VALUE, are lost.
  EXPECT_EQ(huge.readers.size(), 1u);
  EXPECT_TRUE(huge.certificates.empty());
  EXPECT_EQ(shim.open_sessions(), 0);
}

TEST(CertificateInfo, FromSummaryAloneWritesNullsAndEmptyDates) {
  t::CertificateFields fields;
  // A single byte 0x0A must print as "0A", with its leading zero.
  fields.serial_content = {0x0A};
  const cms::CertificateSummary summary = cms::CertificateSummary::parse(t::synthetic_certificate(fields));
  const CertificateInfo info = CertificateInfo::from_summary(summary, "pkcs11");
  EXPECT_EQ(info.to_json(),
            "{\"subject\":\"CN=Synthetic\",\"issuer\":\"CN=Synthetic CA\",\"serial\":\"0A\",\"thumbprint\":\"" +
                summary.sha1_thumbprint +
                "\",\"not_before\":\"\",\"not_after\":\"\",\"has_private_key\":true,\"store\":null,\"on_token\":false,"
                "\"source\":\"pkcs11\",\"key_algorithm\":\"RSA\",\"module_path\":null,\"slot_id\":null,"
                "\"token_label\":null,\"key_id\":null,\"login_required\":false}");
  CertificateListResult result;
  result.certificates.push_back(info);
  result.certificates.back().slot_id = 7;
  result.readers.push_back("t (\"ACME\" X)");
  // The comma is part of the search, so a longer number starting with 7 would not match.
  EXPECT_NE(result.to_json().find("\"slot_id\":7,"), std::string::npos);
  // 44 is the length of the expected tail, with each escaping backslash counted. A change to the
  // label or the warning changes this number too.
  EXPECT_EQ(result.to_json().substr(result.to_json().size() - 44), "\"readers\":[\"t (\\\"ACME\\\" X)\"],\"warning\":null}");
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ((ModuleInfo{"SoftHSM", "/usr/lib/softhsm/libsofthsm2.so"}.to_json()),
            "{\"label\":\"SoftHSM\",\"path\":\"/usr/lib/softhsm/libsofthsm2.so\"}");
}

}  // namespace
}  // namespace quira::app::signing::pkcs11
