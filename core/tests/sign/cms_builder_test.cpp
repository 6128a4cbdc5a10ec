// The CMS SignedData built around a recording signer: the order of the
// signer's calls, the exact signed attributes, the signer identifier, the
// algorithms and the certificate set.
#include "sign/cms_builder.h"

#include <gtest/gtest.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "sign/ber.h"
#include "sign/certificate_summary.h"
#include "sign/der.h"
#include "support/signing_keys.h"

namespace quira::cms {
namespace {

using testing::CertificateFields;
using testing::RecordingSigner;
using testing::synthetic_certificate;

// Has the 32 octets the builder demands. It is not the hash of anything in the test, so finding it
// in messageDigest shows that the caller's digest was copied through.
const Bytes kDigest(32, 0xD1);
// Unix second 1706709909 is 2024-01-31 14:05:09 UTC, which the signing-time check expects as
// "240131140509Z".
const UtcDateTime kTime = UtcDateTime::from_unix_seconds(1706709909);

// The nodes are read out of der, so the bytes are stored beside them and must stay unchanged while
// the nodes are in use. Tests index both vectors by the field positions listed here.
struct Parsed {
  Bytes der;
  std::vector<BerNode> signed_data;  // version, digestAlgorithms, encapContentInfo, certificates, signerInfos
  std::vector<BerNode> signer_info;  // version, sid, digestAlgorithm, signedAttrs, signatureAlgorithm, signature
};

// Unwraps ContentInfo, a SEQUENCE of the content type and an explicit [0] around SignedData, and
// then the single SignerInfo. It uses EXPECT because gtest's ASSERT macros need a function that
// returns void.
Parsed parse(Bytes der) {
  Parsed p;
  p.der = std::move(der);
  const auto content_info = read_tlv_ber(p.der);
  EXPECT_TRUE(content_info);
  const auto parts = children(content_info->content);
  EXPECT_EQ(parts.size(), 2u);
  EXPECT_EQ(Bytes(parts[0].content.begin(), parts[0].content.end()), Bytes(std::begin(oid::kSignedData), std::end(oid::kSignedData)));
  const auto signed_data = read_tlv_ber(parts[1].content);
  p.signed_data = children(signed_data->content);
  // Five fields means that certificates are present and the optional revocation lists are not.
  // With another count, the index 4 used for signerInfos would be wrong.
  EXPECT_EQ(p.signed_data.size(), 5u);
  // signerInfos is a SET, so the inner call lists the signers and [0] picks the only one expected.
  // The outer call then splits that signer into its fields.
  p.signer_info = children(children(p.signed_data[4].content)[0].content);
  return p;
}

Bytes bytes_of(ByteView view) { return Bytes(view.begin(), view.end()); }

TEST(CmsBuilder, WrongDigestLengthFailsBeforeAskingTheSigner) {
  // One octet below and one above the 32 of SHA-256, so the length check has to be exact.
  for (std::size_t length : {31u, 33u}) {
    RecordingSigner signer(synthetic_certificate({}));
    try {
      build_detached_signature_internal(signer, Bytes(length, 1), kTime);
      ADD_FAILURE() << length;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.message(), "CMS message digest must be a SHA-256 value");
    }
    // An empty call list proves that the length is checked before the signer is asked even for its
    // certificate.
    EXPECT_TRUE(signer.calls.empty()) << length;
  }
}

TEST(CmsBuilder, AsksCertificateThenSignatureThenChainAndSignsTheAttributeSet) {
  RecordingSigner signer(synthetic_certificate({}));
  const Parsed p = parse(build_detached_signature_internal(signer, kDigest, kTime));
  EXPECT_EQ(signer.calls, (std::vector<std::string>{"cert", "sign", "chain"}));
  ASSERT_FALSE(signer.signed_input.empty());
  // CMS signs the attributes as a SET OF, tag 31, but stores them in SignerInfo under the implicit
  // tag A0. Length and content are identical, so swapping the first octet must reproduce the
  // stored field exactly. If they differed anywhere else, a verifier would check the signature
  // over other bytes.
  EXPECT_EQ(signer.signed_input[0], 0x31);
  Bytes implicit = signer.signed_input;
  implicit[0] = 0xA0;
  EXPECT_EQ(bytes_of(p.signer_info[3].encoded), implicit);
  EXPECT_EQ(bytes_of(p.signer_info[5].content), Bytes(256, 0x5A));
}

TEST(CmsBuilder, SignedAttributesInEncodingOrder) {
  const Bytes certificate = synthetic_certificate({});
  for (bool with_time : {false, true}) {
    RecordingSigner signer(certificate);
    // Without a time the signing-time attribute is left out altogether, which moves messageDigest
    // from index 2 to index 1.
    const auto time = with_time ? std::optional<UtcDateTime>(kTime) : std::nullopt;
    const Parsed p = parse(build_detached_signature_internal(signer, kDigest, time));
    const auto attributes = children(p.signer_info[3].content);
    ASSERT_EQ(attributes.size(), with_time ? 4u : 3u);
    std::vector<std::uint8_t> lengths;
    // Every attribute here is shorter than 128 octets, so its length is the single octet after the
    // tag. DER orders a SET OF by encoding, and as all start with 30, the length decides: 18
    // content type, 1C signing time, 2F message digest, 37 the ESS certificate attribute.
    for (const BerNode& a : attributes) lengths.push_back(a.encoded[1]);
    EXPECT_EQ(lengths, with_time ? (std::vector<std::uint8_t>{0x18, 0x1C, 0x2F, 0x37})
                                 : (std::vector<std::uint8_t>{0x18, 0x2F, 0x37}));
    // messageDigest carries the digest; the ESS hash is SHA-256 of the
    // certificate (openssl 3.0 would accept a zero hash here, so look).
    const BerNode& digest = attributes[with_time ? 2 : 1];
    // An attribute is a SEQUENCE of its type and a SET of values, so [1] is the SET and the
    // following [0] its only value, the OCTET STRING with the digest.
    EXPECT_EQ(bytes_of(children(children(digest.content)[1].content)[0].content), kDigest);
    const BerNode& ess = attributes.back();
    const auto ess_value = children(children(ess.content)[1].content)[0];
    // The ESS value nests once more: its first child is the list of certificate identifiers, and
    // the first entry of that list is the signer's.
    const auto cert_id = children(children(ess_value.content)[0].content)[0];
    EXPECT_EQ(cert_id.tag, 0x30);
    const auto hash = children(cert_id.content);
    ASSERT_EQ(hash.size(), 1u);  // no hashAlgorithm, no issuerSerial
    EXPECT_EQ(bytes_of(hash[0].content), crypto::sha256(certificate));
    if (with_time) {
      const auto value = children(children(attributes[1].content)[1].content)[0];
      // 17 is the UTCTime tag, which has a two-digit year.
      EXPECT_EQ(value.tag, 0x17);
      EXPECT_EQ(std::string(value.content.begin(), value.content.end()), "240131140509Z");
    }
  }
}

TEST(CmsBuilder, FixedFieldsAndSignerIdentifier) {
  CertificateFields fields;
  fields.serial_content = {0x00, 0xC3, 0x05};
  const Bytes certificate = synthetic_certificate(fields);
  RecordingSigner signer(certificate);
  const Parsed p = parse(build_detached_signature_internal(signer, kDigest, kTime));
  // Version 1 goes with plain data content and a signer identified by issuer and serial.
  EXPECT_EQ(bytes_of(p.signed_data[0].encoded), (Bytes{0x02, 0x01, 0x01}));
  EXPECT_EQ(bytes_of(p.signed_data[1].encoded), der_set_of({alg_id(oid::kSha256)}));
  // The content info holds only the object identifier for data, 2 + 9 = 11 = 0B octets, and no
  // content field. That absence is what makes the signature detached.
  EXPECT_EQ(bytes_of(p.signed_data[2].encoded),
            (Bytes{0x30, 0x0B, 0x06, 0x09, 0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01}));
  EXPECT_EQ(p.signed_data[3].tag, 0xA0);
  const CertificateSummary summary = CertificateSummary::parse(certificate);
  // Both parts must be octet-for-octet copies from the certificate, leading 00 of the serial
  // included, because verifiers use them to find the signer's certificate.
  EXPECT_EQ(bytes_of(p.signer_info[1].content), concat({summary.issuer_der, summary.serial_der}));
  EXPECT_EQ(bytes_of(p.signer_info[2].encoded), alg_id(oid::kSha256));
  // The RSA identifier carries an explicit NULL parameter, while the SHA-256 identifiers above
  // have no parameters at all.
  EXPECT_EQ(bytes_of(p.signer_info[4].encoded), alg_id_null(oid::kRsaEncryption));
}

TEST(CmsBuilder, EveryCurveGetsEcdsaWithSha256WithoutParameters) {
  // P-256 and a curve the summary reports as EcdsaOther. The signature algorithm follows the
  // SHA-256 digest, not the size or name of the curve.
  for (Bytes curve : {Bytes{0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07}, Bytes{0x2B, 0x81, 0x04, 0x00, 0x0A}}) {
    CertificateFields fields;
    fields.spki_algorithm = concat({Bytes{0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01}, der_tlv(0x06, curve)});
    RecordingSigner signer(synthetic_certificate(fields));
    const Parsed p = parse(build_detached_signature_internal(signer, kDigest, kTime));
    EXPECT_EQ(bytes_of(p.signer_info[4].encoded), alg_id(oid::kEcdsaWithSha256));
  }
}

TEST(CmsBuilder, CertificatesOnceEachSortedByEncoding) {
  // The padding sets the total sizes, so that the two encodings first differ in the third octet,
  // the high length byte. The leaf has 05 there and the other certificate 04, so sorting must put
  // the leaf second even though it is the signer's own.
  CertificateFields long_spec, short_spec;
  long_spec.padding = 1200;  // 30 82 05 ..
  short_spec.padding = 900;  // 30 82 04 ..
  const Bytes leaf = synthetic_certificate(long_spec);
  const Bytes other = synthetic_certificate(short_spec);
  // These two checks pin the assumption behind the expected order. If the synthetic certificate's
  // size changes, they fail here and not in a confusing comparison below.
  ASSERT_EQ(leaf[2], 0x05);
  ASSERT_EQ(other[2], 0x04);
  const struct {
    const char* what;
    // What the signer returns as its chain. The leaf is included even when this is empty, and is
    // not repeated when the chain contains it too.
    std::vector<Bytes> chain;
    std::vector<Bytes> expected;
  } cases[] = {{"empty chain", {}, {leaf}},
               {"chain repeats the leaf and itself", {leaf, other, other}, {other, leaf}}};
  for (const auto& c : cases) {
    RecordingSigner signer(leaf, c.chain);
    const Parsed p = parse(build_detached_signature_internal(signer, kDigest, kTime));
    std::vector<Bytes> certificates;
    for (const BerNode& n : children(p.signed_data[3].content)) certificates.push_back(bytes_of(n.encoded));
    EXPECT_EQ(certificates, c.expected) << c.what;
  }
}

// Still answers the certificate request like its base class, so the build gets as far as signing
// before it fails.
class FailingSigner : public RecordingSigner {
 public:
  using RecordingSigner::RecordingSigner;
  Bytes sign_sha256(ByteView) override { throw PdfError::other("Token signing failed: busy"); }
};

TEST(CmsBuilder, SignerFailuresPassThroughAndEmptySignaturesFail) {
  FailingSigner failing(synthetic_certificate({}));
  try {
    build_detached_signature_internal(failing, kDigest, kTime);
    ADD_FAILURE();
  } catch (const PdfError& e) {
    // The signer's own message must arrive unchanged, without being wrapped or replaced by the
    // builder.
    EXPECT_EQ(e.message(), "Token signing failed: busy");
  }
  // The arguments after the certificate are an empty chain and an empty signature. The signer
  // reports no error here, so the builder itself has to notice that there is nothing to embed.
  RecordingSigner empty(synthetic_certificate({}), {}, Bytes{});
  try {
    build_detached_signature_internal(empty, kDigest, kTime);
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Signer returned an empty signature");
  }
}

}  // namespace
}  // namespace quira::cms
