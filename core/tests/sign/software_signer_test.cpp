// The key-file signer: RFC 6979 nonces and signatures against the RFC's
// vectors, key stores read in a fixed order, each refusal with its text,
// and signatures that openssl verifies.
#include "sign/software_signer.h"

#include <gtest/gtest.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "sign/der.h"
#include "sign/rfc6979.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::signing {
namespace {

namespace t = quira::testing;

// Takes the digits in pairs, so "C9AF" gives the bytes C9 and AF. The bound i + 1 < size drops a
// lone last digit, and a pair that does not begin with a number makes std::stoi throw.
Bytes unhex(std::string_view text) {
  Bytes out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2)
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(text.substr(i, 2)), nullptr, 16)));
  return out;
}

// Turns a refusal into text a test can compare whole. Anything other than a PdfError passes
// through and fails the test, and a body that returns normally gives "(no error)", which matches
// no expected message.
std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PdfError& e) {
    return e.message();
  }
  return "(no error)";
}

TEST(Rfc6979, NoncesAndSignaturesOfTheRfcVectorsWithSha256) {
  const std::string p256_key = "C9AFA9D845BA75166B5C215767B1D6934E50C3DB36E89B127B8A622B120F6721";
  const std::string p384_key =
      "6B9D3DAD2E1B8C1C05B19875B6659F4DE23C3B667BF297BA9AA47740787137D896D5724E4C70A825F872C9EA60D2EDF5";
  // Both curves sign a SHA-256 digest. For P-384 that means a 32-byte digest with 48-byte numbers,
  // so those rows also cover a digest shorter than the group order.
  const struct {
    EcCurve curve;
    const std::string* key;
    std::string message, k, r, s;
  } cases[] = {
      {EcCurve::P256, &p256_key, "sample", "A6E3C57DD01ABE90086538398355DD4C3B17AA873382B0F24D6129493D8AAD60",
       "EFD48B2AACB6A8FD1140DD9CD45E81D69D2C877B56AAF991C34D0EA84EAF3716",
       "F7CB1C942D657C41D436C7A1B6E29F65F3E900DBB9AFF4064DC4AB2F843ACDA8"},
      {EcCurve::P256, &p256_key, "test", "D16B6AE827F17175E040871A1C7EC3500192C4C92677336EC2537ACAEE0008E0",
       "F1ABB023518351CD71D881567B1EA663ED3EFCF6C5132B354F28D3B0B7D38367",
       "019F4113742A2B14BD25926B49C649155F267E60D3814B4C0CC84250E46F0083"},
      {EcCurve::P384, &p384_key, "sample",
       "180AE9F9AEC5438A44BC159A1FCB277C7BE54FA20E7CF404B490650A8ACC414E375572342863C899F9F2EDF9747A9B60",
       "21B13D1E013C7FA1392D03C5F99AF8B30C570C6F98D4EA8E354B63A21D3DAA33BDE1E888E63355D92FA2B3C36D8FB2CD",
       "F3AA443FB107745BF4BD77CB3891674632068A10CA67E3D45DB2266FA7D1FEEBEFDC63ECCD1AC42EC0CB8668A4FA0AB0"},
      {EcCurve::P384, &p384_key, "test",
       "0CFAC37587532347DC3389FDC98286BBA8C73807285B184C83E62E26C401C0FAA48DD070BA79921A3457ABFF2D630AD7",
       "6D6DEFAC9AB64DABAFE36C6BF510352A4CC27001263638E5B16D9BB51D451559F918EEDAF2293BE5B475CC8F0188636B",
       "2D46F3BECBCC523D5F1A1256BF0C9B024D879BA9E838144C8BA6BAEB4B53B47D51AB373F9845C0514EEFB14024787265"},
  };
  for (const auto& c : cases) {
    const Bytes key = unhex(*c.key);
    const Bytes digest = crypto::sha256(as_bytes(c.message));
    // The nonce is compared before the signature made from it: a wrong k points at the derivation,
    // while a right k with a wrong r or s points at the curve arithmetic. The second vector's s
    // starts with 01, so the hex must keep its leading zero digit.
    EXPECT_EQ(cms::hex_upper(rfc6979_nonce(c.curve, key, digest)), c.k) << c.message;
    const EcdsaSignature signature = ecdsa_sign_deterministic(c.curve, key, digest);
    EXPECT_EQ(cms::hex_upper(signature.r), c.r) << c.message;
    EXPECT_EQ(cms::hex_upper(signature.s), c.s) << c.message;
  }
}

// A root, an intermediate and a leaf, the leaf's key in a store with the
// other two (and repeats) as stand-alone certificates.
struct ChainStore {
  // Holds each file the openssl commands read or write. It lives as long as the fixture, so
  // store() can still use the keys and certificates after construction.
  t::TempDir dir;
  Bytes leaf, intermediate, root;

  // The single quotes are for the shell only. Code that opens a file itself uses dir.file(), since
  // quotes would become part of the name.
  std::string path(const std::string& name) const { return "'" + dir.file(name).string() + "'"; }
  // ASSERT_EQ needs a function returning void and leaves only this one: after a failed command the
  // test is marked failed, but the caller goes on to its next step.
  void openssl(const std::string& arguments) const {
    const auto result = t::run_command("openssl " + arguments);
    ASSERT_EQ(result.exit_code, 0) << arguments << "\n" << result.output;
  }
  // The issuer's .pem and .key are read from the directory, so an issuer has to be issued before
  // anything below it. An empty issuer makes a self-signed root.
  void issue(const std::string& name, const std::string& issuer) const {
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout " + path(name + ".key");
    if (issuer.empty()) {
      openssl("req -x509" + ec + " -out " + path(name + ".pem") + " -days 30 -subj /CN=" + name);
      return;
    }
    openssl("req" + ec + " -out " + path(name + ".csr") + " -subj /CN=" + name);
    // Both the intermediate and the leaf get serial 7. Their issuers differ, so the pair of issuer
    // and serial still tells them apart.
    openssl("x509 -req -in " + path(name + ".csr") + " -CA " + path(issuer + ".pem") + " -CAkey " +
            path(issuer + ".key") + " -set_serial 7 -days 30 -out " + path(name + ".pem"));
  }
  // Converts the very certificate that goes into the store, so the result can be compared byte for
  // byte with what the signer hands back.
  Bytes der(const std::string& name) const {
    openssl("x509 -in " + path(name + ".pem") + " -outform DER -out " + path(name + ".der"));
    return t::read_bytes(dir.file(name + ".der"));
  }
  // Builds from the root down, as each step signs with the files of the one before. If openssl is
  // not found the three certificates stay empty.
  ChainStore() {
    if (!t::require_program("openssl")) return;
    issue("Root", "");
    issue("Intermediate", "Root");
    issue("Leaf", "Intermediate");
    leaf = der("Leaf");
    intermediate = der("Intermediate");
    root = der("Root");
  }
  // A store of the leaf's key and certificate with these extra certificates.
  Bytes store(const std::vector<std::string>& extras, bool with_key = true) const {
    // The extras are joined in the order given, repeats included, which lets a test choose the
    // order and the duplicates openssl is asked to store. Without the key they are the only input,
    // so that form needs at least one name.
    std::string bundle;
    for (const auto& name : extras) bundle += t::read_file(dir.file(name + ".pem"));
    t::write_file(dir.file("extras.pem"), bundle);
    const std::string certfile = extras.empty() ? "" : " -certfile " + path("extras.pem");
    const std::string key = with_key ? " -inkey " + path("Leaf.key") + " -in " + path("Leaf.pem") + certfile
                                     : " -nokeys -in " + path("extras.pem");
    // Each call overwrites extras.pem and store.p12. The store is returned as bytes, so one made
    // earlier stays usable after the next call.
    openssl("pkcs12 -export" + key + " -out " + path("store.p12") + " -passout pass:pw");
    return t::read_bytes(dir.file("store.p12"));
  }
};

// The signing certificate is reported apart from the chain. The second row lists the intermediate
// twice and the leaf once more, yet expects only the intermediate and the root, in the order of
// first appearance.
TEST(SoftwareSigner, KeyStoreOrderLeafFirstThenStandAloneOnce) {
  const ChainStore chain;
  const struct {
    const char* what;
    std::vector<std::string> extras;
    std::vector<Bytes> expected;
  } cases[] = {
      {"chain order", {"Intermediate", "Root"}, {chain.intermediate, chain.root}},
      {"repeats of the chain and the leaf", {"Intermediate", "Root", "Intermediate", "Leaf"},
       {chain.intermediate, chain.root}},
      {"no chain", {}, {}},
  };
  for (const auto& c : cases) {
    const SoftwareSigner signer = SoftwareSigner::from_pkcs12(chain.store(c.extras), "pw");
    EXPECT_EQ(Bytes(signer.certificate_der().begin(), signer.certificate_der().end()), chain.leaf) << c.what;
    EXPECT_EQ(std::vector<Bytes>(signer.chain_der().begin(), signer.chain_der().end()), c.expected) << c.what;
    EXPECT_EQ(signer.key(), SoftwareKey::P256);
  }
  // The password is right and the store opens, but it holds just the root certificate, so the
  // refusal is about the missing key and not about opening.
  EXPECT_EQ(failure([&] { SoftwareSigner::from_pkcs12(chain.store({"Root"}, false), "pw"); }),
            "PFX does not contain a private key with a certificate");
}

TEST(SoftwareSigner, Refusals) {
  const auto& keys = t::signing_keys();
  const Bytes rsa_store = t::read_bytes(keys.rsa.pfx);
  const std::string wrong = failure([&] { SoftwareSigner::from_pkcs12(rsa_store, "wrong"); });
  // rfind with position 0 can match only at the start, so it returns 0 for the right prefix and
  // npos otherwise. The rest of the message may vary; for a wrong password it must still mention
  // the MAC.
  EXPECT_EQ(wrong.rfind("Cannot open PFX: ", 0), 0u) << wrong;
  EXPECT_NE(wrong.find("MAC"), std::string::npos) << wrong;
  EXPECT_EQ(failure([] { SoftwareSigner::from_pkcs12(as_bytes("not a store"), ""); }).rfind("Cannot open PFX: ", 0),
            0u);

  auto pkcs8 = [](const Bytes& key, const Bytes& cert) {
    return failure([&] { SoftwareSigner::from_pkcs8_der(key, cert, {}); });
  };
  // The certificate decides how the key is read: an EC key beside an RSA certificate is reported
  // as a bad RSA key, and a P-256 key beside a P-384 certificate as a bad P-384 key.
  EXPECT_EQ(pkcs8(keys.p256.key_der, keys.rsa.cert_der).rfind("Invalid RSA private key: ", 0), 0u);
  EXPECT_EQ(pkcs8(keys.rsa.key_der, keys.p256.cert_der).rfind("Invalid P-256 key: ", 0), 0u);
  EXPECT_EQ(pkcs8(keys.p256.key_der, keys.p384.cert_der).rfind("Invalid P-384 key: ", 0), 0u);
  EXPECT_EQ(pkcs8(Bytes{1, 2, 3}, keys.rsa.cert_der).rfind("Invalid RSA private key: ", 0),
            0u);
  // The first synthetic certificate puts a curve after the EC algorithm, the second stops at the
  // algorithm. The refusal therefore names P-521 in one case and plain ECDSA in the other.
  const Bytes ec = {0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
  t::CertificateFields p521, other;
  p521.spki_algorithm = cms::concat({ec, cms::der_tlv(0x06, Bytes{0x2B, 0x81, 0x04, 0x00, 0x23})});
  other.spki_algorithm = ec;
  EXPECT_EQ(pkcs8(keys.p256.key_der, t::synthetic_certificate(p521)),
            "Unsupported key type for software signing: ECDSA P-521");
  EXPECT_EQ(pkcs8(keys.p256.key_der, t::synthetic_certificate(other)),
            "Unsupported key type for software signing: ECDSA");
}

TEST(SoftwareSigner, SignaturesVerifyWithOpensslAndEcdsaIsDeterministic) {
  const auto& keys = t::signing_keys();
  t::TempDir dir;
  const std::string data = "signed attributes stand-in";
  t::write_file(dir.file("data"), data);
  const struct {
    const t::KeyPair* pair;
    SoftwareKey key;
  } cases[] = {{&keys.rsa, SoftwareKey::Rsa}, {&keys.p256, SoftwareKey::P256}, {&keys.p384, SoftwareKey::P384}};
  for (const auto& c : cases) {
    SoftwareSigner signer = SoftwareSigner::from_pkcs12(t::read_bytes(c.pair->pfx), t::kPfxPassword);
    EXPECT_EQ(signer.key(), c.key);
    const Bytes signature = signer.sign_sha256(as_bytes(data));
    if (c.key != SoftwareKey::Rsa) {
      EXPECT_EQ(signer.sign_sha256(as_bytes(data)), signature);
      // Upper bounds of a DER signature. For P-256 each INTEGER has up to 33 content bytes and a
      // 2-byte header, so 2 * 35 plus the SEQUENCE header of 2 is 72; for P-384 it is 2 * 51 + 2 =
      // 104. Leading zero bytes in r or s make it shorter, hence no exact size.
      EXPECT_LE(signature.size(), c.key == SoftwareKey::P256 ? 72u : 104u);
    } else {
      // An RSA signature is as long as the modulus: 256 bytes for the 2048-bit test key.
      EXPECT_EQ(signature.size(), 256u);
    }
    t::write_file(dir.file("sig"), std::string(signature.begin(), signature.end()));
    // The public key comes from the certificate, so success also shows that the store's private
    // key belongs to it. openssl hashes the data file itself, which means sign_sha256 has to take
    // the unhashed data.
    const auto result = t::run_command("openssl x509 -in '" + c.pair->cert_pem.string() + "' -pubkey -noout > '" +
                                       dir.file("pub.pem").string() + "' && openssl dgst -sha256 -verify '" +
                                       dir.file("pub.pem").string() + "' -signature '" + dir.file("sig").string() +
                                       "' '" + dir.file("data").string() + "'");
    EXPECT_NE(result.output.find("Verified OK"), std::string::npos) << result.output;
  }
}

}  // namespace
}  // namespace quira::signing
