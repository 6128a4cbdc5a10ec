/*
 * Makes key material for signature tests in two ways: by running openssl in temporary folders, and
 * by assembling certificate bytes with DER helpers. Function-local statics hold the openssl keys
 * and the time-stamp authority, so each set is made on first use and shared by later callers, and
 * openssl_ts_reply gets its authority that way. Synthetic certificates carry fixed signature bits
 * rather than a computed signature, so they serve for reading fields and not for verification.
 */
#include "support/signing_keys.h"

#include <memory>

#include <gtest/gtest.h>

#include "sign/der.h"
#include "support/test_support.h"

namespace quira::testing {

namespace {

bool run_openssl(const std::string& arguments) {
  const CommandResult result = run_command("openssl " + arguments);
  EXPECT_EQ(result.exit_code, 0) << "openssl " << arguments << "\n" << result.output;
  return result.exit_code == 0;
}

KeyPair make_pair(const std::filesystem::path& folder, const std::string& stem, const std::string& key_options,
                  const std::string& subject, const std::string& pfx_options) {
  KeyPair pair;
  pair.key_pem = folder / (stem + ".key");
  pair.cert_pem = folder / (stem + ".pem");
  pair.pfx = folder / (stem + ".pfx");
  const std::string key = "'" + pair.key_pem.string() + "'";
  const std::string cert = "'" + pair.cert_pem.string() + "'";
  // This step must come first, since the three conversions below read the key and certificate it
  // writes. -nodes leaves the key unencrypted, so they need no passphrase.
  run_openssl("req -x509 " + key_options + " -nodes -keyout " + key + " -out " + cert + " -days 30 -subj '" +
              subject + "'");
  run_openssl("pkcs12 -export " + pfx_options + " -inkey " + key + " -in " + cert + " -out '" +
              pair.pfx.string() + "' -passout pass:" + kPfxPassword);
  run_openssl("x509 -in " + cert + " -outform DER -out '" + (folder / (stem + ".der")).string() + "'");
  run_openssl("pkcs8 -topk8 -nocrypt -in " + key + " -outform DER -out '" + (folder / (stem + ".p8")).string() +
              "'");
  pair.cert_der = read_bytes(folder / (stem + ".der"));
  pair.key_der = read_bytes(folder / (stem + ".p8"));
  return pair;
}

SigningKeys make_keys() {
  // The returned records hold paths into this folder, so it must outlive their users.
  static TempDir folder;  // lives as long as the test binary
  SigningKeys keys;
  keys.folder = folder.path();
  // Without openssl the folder is set but the key pairs stay empty, and the test has already been
  // marked as failed.
  if (!require_program("openssl")) return keys;
  keys.rsa = make_pair(folder.path(), "rsa", "-newkey rsa:2048", "/CN=Test RSA Signer/O=Velora Tests", "");
  keys.p256 = make_pair(folder.path(), "p256", "-newkey ec -pkeyopt ec_paramgen_curve:P-256",
                        "/CN=Test P-256 Signer", "-legacy");
  keys.p384 = make_pair(folder.path(), "p384", "-newkey ec -pkeyopt ec_paramgen_curve:P-384",
                        "/CN=Test P-384 Signer", "");
  return keys;
}

TimestampAuthority make_authority(const std::filesystem::path& folder) {
  TimestampAuthority tsa{folder / "tsa.key", folder / "tsa.pem", folder / "tsa.cnf"};
  run_openssl("req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout '" + tsa.key_pem.string() +
              "' -out '" + tsa.cert_pem.string() +
              "' -days 30 -subj '/CN=Test Time-Stamp Authority' -addext 'extendedKeyUsage=critical,timeStamping'");
  // Replies take their serial number from this file, which openssl raises for each one, so the
  // folder has to stay writable.
  write_file(folder / "tsaserial", "01\n");
  // openssl expands $dir itself, so the names after it must match the key, certificate and serial
  // files made above.
  write_file(tsa.config, "[ tsa ]\ndefault_tsa = tsa_config1\n[ tsa_config1 ]\ndir = " + folder.string() +
                             "\nserial = $dir/tsaserial\nsigner_cert = $dir/tsa.pem\nsigner_key = $dir/tsa.key\n"
                             "signer_digest = sha256\ndefault_policy = 1.2.3.4.1\ndigests = sha256\n"
                             "accuracy = secs:1\ness_cert_id_alg = sha256\n");
  return tsa;
}

Bytes seq(std::initializer_list<ByteView> parts) { return cms::der_tlv(0x30, cms::concat(parts)); }

}  // namespace

const SigningKeys& signing_keys() {
  static const SigningKeys keys = make_keys();
  return keys;
}

const TimestampAuthority& timestamp_authority() {
  // Declared before the authority so that it exists when make_authority writes into it. Being
  // static, it also keeps the key and configuration on disk for later replies.
  static TempDir folder;
  static const TimestampAuthority tsa = require_program("openssl") ? make_authority(folder.path()) : TimestampAuthority{};
  return tsa;
}

Bytes openssl_ts_reply(ByteView request) {
  const TimestampAuthority& tsa = timestamp_authority();
  // Holds one request and its reply. The reply is read into the returned bytes before the
  // destructor removes the folder.
  TempDir dir;
  write_file(dir.file("query.tsq"), std::string(as_chars(request)));
  const CommandResult result = run_command("openssl ts -reply -config '" + tsa.config.string() + "' -queryfile '" +
                                           dir.file("query.tsq").string() + "' -out '" +
                                           dir.file("reply.tsr").string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  return read_bytes(dir.file("reply.tsr"));
}

Bytes read_bytes(const std::filesystem::path& path) {
  const std::string text = read_file(path);
  return Bytes(text.begin(), text.end());
}

Bytes name_attribute(Bytes oid, std::uint8_t tag, std::string value) {
  return cms::der_tlv(0x31, seq({cms::der_tlv(0x06, oid), cms::der_tlv(tag, as_bytes(value))}));
}

Bytes extension(Bytes oid, Bytes value_der) {
  return seq({cms::der_tlv(0x06, oid), cms::der_tlv(0x04, value_der)});
}

Bytes synthetic_certificate(const CertificateFields& fields) {
  static const Bytes kCommonName = {0x55, 0x04, 0x03};
  static const Bytes kUnlisted = {0x55, 0x04, 0x2A};
  static const Bytes kRsaAlgorithm = {0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01, 0x05, 0x00};
  static const Bytes kVersion3 = {0xA0, 0x03, 0x02, 0x01, 0x02};
  static const std::uint8_t kSha256WithRsa[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B};

  Bytes subject = fields.subject.empty() ? name_attribute(kCommonName, 0x0C, "Synthetic") : fields.subject;
  // Appends a second attribute to the subject. The padding counts only the characters of its
  // value, so the subject grows by more than that: a padding of 10 adds 21 bytes once the OID and
  // the tag and length bytes are included.
  if (fields.padding > 0) {
    const Bytes extra = name_attribute(kUnlisted, 0x0C, std::string(fields.padding, 'p'));
    subject.insert(subject.end(), extra.begin(), extra.end());
  }
  const Bytes issuer = fields.issuer.empty() ? name_attribute(kCommonName, 0x0C, "Synthetic CA") : fields.issuer;
  // A missing date is written as a DER NULL, so the validity sequence still has two elements and a
  // test can present a certificate without a usable date.
  auto time = [](const std::optional<cms::UtcDateTime>& t) { return t ? t->to_der_time() : Bytes{0x05, 0x00}; };
  const Bytes validity = seq({time(fields.not_before), time(fields.not_after)});
  const Bytes algorithm = fields.spki_algorithm.empty() ? kRsaAlgorithm : fields.spki_algorithm;
  static const std::uint8_t kKeyBits[] = {0x00, 0x30, 0x03, 0x02, 0x01, 0x01};
  const Bytes spki = seq({cms::der_tlv(0x30, algorithm), cms::der_tlv(0x03, kKeyBits)});
  Bytes extensions;
  // With no extensions the bytes stay empty and add nothing to the certificate body, so the
  // optional field is absent rather than present with an empty list.
  if (!fields.extensions.empty()) {
    Bytes list;
    for (const Bytes& e : fields.extensions) list.insert(list.end(), e.begin(), e.end());
    extensions = cms::der_tlv(0xA3, cms::der_tlv(0x30, list));
  }
  // The order of the fields is fixed by X.509. The temporaries made by der_tlv live until the end
  // of this full expression, so the views in the list stay valid while seq joins them.
  const Bytes tbs = seq({fields.with_version ? ByteView(kVersion3) : ByteView(), cms::der_tlv(0x02, fields.serial_content),
                         cms::alg_id_null(kSha256WithRsa), cms::der_tlv(0x30, issuer), validity,
                         cms::der_tlv(0x30, subject), spki, extensions});
  static const std::uint8_t kSignatureBits[] = {0x00, 0x01};
  return seq({tbs, cms::alg_id_null(kSha256WithRsa), cms::der_tlv(0x03, kSignatureBits)});
}

}  // namespace quira::testing
