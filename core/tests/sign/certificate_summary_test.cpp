// Certificate summaries: real certificates against openssl's own reading,
// synthetic ones for each naming, serial, key and extension rule.
#include "sign/certificate_summary.h"

#include <cstdio>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "pdf/error.h"
#include "sign/der.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::cms {
namespace {

using testing::CertificateFields;
using testing::name_attribute;
using testing::synthetic_certificate;

const Bytes kCn = {0x55, 0x04, 0x03};
const Bytes kO = {0x55, 0x04, 0x0A};
const Bytes kOu = {0x55, 0x04, 0x0B};
const Bytes kGivenName = {0x55, 0x04, 0x2A};

// Takes everything after the first '=' of openssl's "name=value" line, so the option must select a
// single field. The hex flag strips the colons that openssl puts between fingerprint octets. Dates
// must pass false, because their times need the colons. A failed command is recorded as a test
// failure, but its output is still returned.
std::string openssl_field(const std::filesystem::path& pem, const std::string& option, bool hex = true) {
  const auto result = testing::run_command("openssl x509 -noout " + option + " -in '" + pem.string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  std::string value = result.output.substr(result.output.find('=') + 1);
  while (!value.empty() && value.back() == '\n') value.pop_back();
  if (hex) std::erase(value, ':');
  return value;
}

// openssl's "Jan  2 03:04:05 2030 GMT" as ISO 8601.
std::string openssl_date_as_iso(const std::string& text) {
  static const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  int month = 0;
  for (int i = 0; i < 12; ++i)
    if (text.compare(0, 3, kMonths[i]) == 0) month = i + 1;
  int day = 0, hour = 0, minute = 0, second = 0, year = 0;
  // The scan starts after the month's three letters. %d skips the padding before a one-digit day
  // and %*c consumes each colon, so "Jan  2 03:04:05 2030 GMT" gives 2030-01-02T03:04:05Z. An
  // unknown month name stays 0 and shows up as "-00-" in the comparison.
  std::sscanf(text.c_str() + 3, "%d %d%*c%d%*c%d %d", &day, &hour, &minute, &second, &year);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", year, month, day, hour, minute, second);
}

TEST(CertificateSummary, MatchesOpensslOnRealCertificates) {
  const auto& keys = testing::signing_keys();
  const struct {
    const testing::KeyPair* pair;
    KeyAlgorithm algorithm;
    std::string display_name;
  } cases[] = {{&keys.rsa, KeyAlgorithm::Rsa, "Test RSA Signer"},
               {&keys.p256, KeyAlgorithm::EcdsaP256, "Test P-256 Signer"},
               {&keys.p384, KeyAlgorithm::EcdsaP384, "Test P-384 Signer"}};
  for (const auto& c : cases) {
    // The summary is parsed from the DER form while openssl reads the PEM form of the same key
    // pair, so the two readings are independent of each other.
    const CertificateSummary s = CertificateSummary::parse(c.pair->cert_der);
    const auto& pem = c.pair->cert_pem;
    EXPECT_EQ(s.key_algorithm, c.algorithm);
    EXPECT_EQ(s.display_name, c.display_name);
    // openssl prints the serial without the DER sign octet.
    std::string serial = s.serial;
    // DER puts 00 before a serial whose top bit is set, to keep it positive, and the summary keeps
    // that octet. "00C305" becomes "C305" here, while the size check leaves a serial that is just
    // "00" alone.
    if (serial.size() > 2 && serial.compare(0, 2, "00") == 0) serial.erase(0, 2);
    EXPECT_EQ(serial, openssl_field(pem, "-serial"));
    EXPECT_EQ(s.sha1_thumbprint, openssl_field(pem, "-fingerprint -sha1"));
    EXPECT_EQ(s.sha256_thumbprint, openssl_field(pem, "-fingerprint -sha256"));
    // Both dates are optional, so this has to stop the test before the lines below dereference
    // them.
    ASSERT_TRUE(s.not_before && s.not_after);
    EXPECT_EQ(s.not_before->to_iso8601(), openssl_date_as_iso(openssl_field(pem, "-startdate", false)));
    EXPECT_EQ(s.not_after->to_iso8601(), openssl_date_as_iso(openssl_field(pem, "-enddate", false)));
    EXPECT_TRUE(s.can_sign);
    EXPECT_TRUE(s.is_ca);  // openssl req -x509 marks its certificates as CAs
  }
  EXPECT_EQ(CertificateSummary::parse(keys.rsa.cert_der).subject, "CN=Test RSA Signer, O=Velora Tests");
}

// The subject text joins the listed attributes in the order they are encoded. The display name is
// chosen separately: the last CN wins when there are two, the organization serves when there is no
// CN, and an attribute type left out of the text can still supply it, as "Given" does beside an
// empty subject.
TEST(CertificateSummary, NamesRenderInCertificateOrder) {
  // The second argument of name_attribute is the string's tag: 0C UTF8String, 13 PrintableString,
  // 1E BMPString. BMPString holds two octets per character, so 00 EB becomes C3 AB in UTF-8 and a
  // leftover odd octet is dropped. The explicit lengths 6 and 3 are needed because the text
  // contains zero octets. An invalid UTF-8 octet turns into U+FFFD, EF BF BD.
  const struct {
    const char* what;
    Bytes subject;
    std::string text, display_name;
  } cases[] = {
      {"two CNs", concat({name_attribute(kCn, 0x0C, "a"), name_attribute(kCn, 0x0C, "b")}), "CN=a, CN=b", "b"},
      {"O before OU", concat({name_attribute(kO, 0x13, "Org"), name_attribute(kOu, 0x0C, "Unit")}),
       "O=Org, OU=Unit", "Org"},
      {"an unlisted type only", name_attribute(kGivenName, 0x0C, "Given"), "", "Given"},
      {"BMPString", name_attribute(kCn, 0x1E, std::string("\x00\x5A\x00\x6F\x00\xEB", 6)), "CN=Zo\xC3\xAB",
       "Zo\xC3\xAB"},
      {"odd BMPString", name_attribute(kCn, 0x1E, std::string("\x00\x5A\x00", 3)), "CN=Z", "Z"},
      {"invalid UTF-8", name_attribute(kCn, 0x0C, "a\xFF"), "CN=a\xEF\xBF\xBD", "a\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    CertificateFields fields;
    fields.subject = c.subject;
    const CertificateSummary s = CertificateSummary::parse(synthetic_certificate(fields));
    EXPECT_EQ(s.subject, c.text) << c.what;
    EXPECT_EQ(s.display_name, c.display_name) << c.what;
    // Only the subject was replaced, so an issuer that changes here would mean the two names are
    // being mixed up.
    EXPECT_EQ(s.issuer, "CN=Synthetic CA") << c.what;
  }
}

TEST(CertificateSummary, SerialVersionAndIssuerEncodings) {
  // The version is an optional leading field of the certificate body. Without it the serial,
  // issuer and later fields move up one place, and both layouts must give the same results.
  for (bool with_version : {true, false}) {
    CertificateFields fields;
    fields.with_version = with_version;
    // C3 has its top bit set, so the leading 00 is part of the correct encoding and has to survive
    // in both serial forms.
    fields.serial_content = {0x00, 0xC3, 0x05};
    const CertificateSummary s = CertificateSummary::parse(synthetic_certificate(fields));
    EXPECT_EQ(s.serial, "00C305");
    // serial_der is the whole INTEGER, tag 02 and length 03 included, and issuer_der below is
    // likewise the whole SEQUENCE. The CMS builder's signer identifier is these two encodings
    // joined, so neither may be cut down to its content.
    EXPECT_EQ(s.serial_der, (Bytes{0x02, 0x03, 0x00, 0xC3, 0x05}));
    EXPECT_EQ(s.issuer_der, der_tlv(0x30, name_attribute(kCn, 0x0C, "Synthetic CA")));
  }
}

TEST(CertificateSummary, KeyKindsAndExtensions) {
  // This is the complete encoding of id-ecPublicKey, 1.2.840.10045.2.1. with_curve appends the
  // named curve as a second object identifier. In 2B 81 04 00 22, 2B is 1*40 + 3, 81 04 is 128 + 4
  // = 132 and 22 is 34, giving 1.3.132.0.34, which is P-384. An unrecognized or absent curve still
  // counts as an EC key and is not refused.
  const Bytes ec = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  auto with_curve = [&](Bytes curve) { return concat({ec, der_tlv(0x06, curve)}); };
  const struct {
    const char* what;
    Bytes algorithm;
    KeyAlgorithm expected;
  } kinds[] = {{"P-256", with_curve({0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}), KeyAlgorithm::EcdsaP256},
               {"P-384", with_curve({0x2B, 0x81, 0x04, 0x00, 0x22}), KeyAlgorithm::EcdsaP384},
               {"P-521", with_curve({0x2B, 0x81, 0x04, 0x00, 0x23}), KeyAlgorithm::EcdsaP521},
               {"other curve", with_curve({0x2B, 0x81, 0x04, 0x00, 0x0A}), KeyAlgorithm::EcdsaOther},
               {"no curve", ec, KeyAlgorithm::EcdsaOther}};
  for (const auto& k : kinds) {
    CertificateFields fields;
    fields.spki_algorithm = k.algorithm;
    EXPECT_EQ(CertificateSummary::parse(synthetic_certificate(fields)).key_algorithm, k.expected) << k.what;
  }

  const Bytes key_usage = {0x55, 0x1D, 0x0F};
  const Bytes basic = {0x55, 0x1D, 0x13};
  // A key usage value is a BIT STRING whose first content octet counts the unused bits, and bits
  // are numbered from the left. So 80 is bit 0, digitalSignature, 40 is bit 1, nonRepudiation, and
  // 04 is bit 5, keyCertSign. Either of the first two allows signing, keyCertSign alone does not,
  // and a missing extension or one without any usage octet leaves signing allowed.
  const struct {
    const char* what;
    std::vector<Bytes> extensions;
    // When basic constraints appear twice, the later one decides. An empty SEQUENCE means cA takes
    // its default of FALSE, so it undoes the TRUE before it.
    bool can_sign, is_ca;
  } flags[] = {
      {"none", {}, true, false},
      {"keyCertSign only", {testing::extension(key_usage, {0x03, 0x02, 0x01, 0x04})}, false, false},
      {"digitalSignature", {testing::extension(key_usage, {0x03, 0x02, 0x07, 0x80})}, true, false},
      {"nonRepudiation", {testing::extension(key_usage, {0x03, 0x02, 0x06, 0x40})}, true, false},
      {"short bit string", {testing::extension(key_usage, {0x03, 0x01, 0x00})}, true, false},
      {"cA TRUE", {testing::extension(basic, {0x30, 0x03, 0x01, 0x01, 0xFF})}, true, true},
      {"cA TRUE then an empty one",
       {testing::extension(basic, {0x30, 0x03, 0x01, 0x01, 0xFF}), testing::extension(basic, {0x30, 0x00})},
       true,
       false},
  };
  for (const auto& f : flags) {
    CertificateFields fields;
    fields.extensions = f.extensions;
    const CertificateSummary s = CertificateSummary::parse(synthetic_certificate(fields));
    EXPECT_EQ(s.can_sign, f.can_sign) << f.what;
    EXPECT_EQ(s.is_ca, f.is_ca) << f.what;
  }
}

TEST(CertificateSummary, RefusesMalformedAndUnsupported) {
  // This algorithm is well formed but not supported, so it must produce its own message and not
  // the one for malformed input.
  CertificateFields ed25519;
  ed25519.spki_algorithm = {0x06, 0x03, 0x2B, 0x65, 0x70};
  // Serves as the base for the truncated case: with the last five octets gone, the outer length
  // points past the end of the input.
  const Bytes valid = synthetic_certificate({});
  const struct {
    const char* what;
    Bytes input;
    std::string message;
  } cases[] = {
      {"Ed25519", synthetic_certificate(ed25519), "Certificate uses an unsupported public-key algorithm"},
      {"empty", {}, "Malformed X.509 certificate"},
      {"not a SEQUENCE", {0x31, 0x00}, "Malformed X.509 certificate"},
      {"empty certificate", {0x30, 0x00}, "Malformed X.509 certificate"},
      {"too few fields", der_tlv(0x30, der_tlv(0x30, Bytes{0x02, 0x01, 0x01})), "Malformed X.509 certificate"},
      {"truncated", Bytes(valid.begin(), valid.end() - 5), "Malformed X.509 certificate"},
  };
  for (const auto& c : cases) {
    try {
      CertificateSummary::parse(c.input);
      // Reached only when parse returns normally, so a case that is wrongly accepted fails by
      // name.
      ADD_FAILURE() << c.what;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), c.message) << c.what;
    }
  }
}

// The default synthetic certificate yields no validity dates, and parsing still succeeds. Code
// that uses a summary therefore has to test both optionals before reading them.
TEST(CertificateSummary, MissingDatesAreAbsentNotErrors) {
  const CertificateSummary s = CertificateSummary::parse(synthetic_certificate({}));
  EXPECT_FALSE(s.not_before);
  EXPECT_FALSE(s.not_after);
}

}  // namespace
}  // namespace quira::cms
