/*
 * Assembles a detached CMS signature from the inside out, since each DER element needs its
 * finished content before its length is known. The signed attributes carry the document digest and
 * bind the certificate; the signer signs their encoding, and an optional time-stamp then covers
 * the resulting signature value. Signer info, certificates and algorithm identifiers are wrapped
 * last. The order is fixed: attributes, signature, retagging, time-stamp, outer layers.
 */
#include "sign/cms_builder.h"

#include <algorithm>
#include <vector>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "sign/certificate_summary.h"
#include "sign/der.h"

namespace quira::cms {

namespace {

// A complete INTEGER element of value 1, used for both the signed data and the signer info.
constexpr std::uint8_t kVersion1[] = {0x02, 0x01, 0x01};

// SigningCertificateV2 { certs { ESSCertIDv2 { certHash } } }: the hash
// algorithm is the default SHA-256, issuerSerial and policies are left out.
Bytes signing_certificate_v2(ByteView certificate) {
  return der_tlv(0x30, der_tlv(0x30, der_tlv(0x30, der_tlv(0x04, crypto::sha256(certificate)))));
}

// The digest goes in as given, not hashed again. Without a signing time that attribute is left out
// altogether.
Bytes signed_attributes(ByteView certificate, ByteView digest, const std::optional<UtcDateTime>& signing_time) {
  std::vector<Bytes> attributes;
  attributes.push_back(attribute(oid::kContentType, der_tlv(0x06, oid::kData)));
  attributes.push_back(attribute(oid::kMessageDigest, der_tlv(0x04, digest)));
  attributes.push_back(attribute(oid::kSigningCertificateV2, signing_certificate_v2(certificate)));
  if (signing_time) attributes.push_back(attribute(oid::kSigningTime, signing_time->to_der_time()));
  return der_set_of(std::move(attributes));
}

// The signer's certificate, then each chain entry not already present.
std::vector<Bytes> certificate_list(ByteView certificate, std::span<const Bytes> chain) {
  std::vector<Bytes> list{Bytes(certificate.begin(), certificate.end())};
  for (const Bytes& entry : chain)
    if (std::find(list.begin(), list.end(), entry) == list.end()) list.push_back(entry);
  return list;
}

// Implicit tagging replaces the identifier byte and leaves length and content alone. The encoding
// must not be empty and must have a one-byte tag.
Bytes implicit(std::uint8_t tag, Bytes encoding) {
  encoding[0] = tag;
  return encoding;
}

// unsignedAttrs [1] IMPLICIT with the authority's token over the signature value.
Bytes timestamp_attribute(const TimestampTransport& transport, ByteView signature) {
  const Bytes imprint = crypto::sha256(signature);
  const Bytes request = TimestampRequest{std::nullopt, imprint, true}.encode_der();
  const Bytes response = transport(request);
  const TimestampToken token = parse_timestamp_response(response, ByteView(imprint));
  return implicit(0xA1, der_set_of({attribute(oid::kTimeStampToken, token.token_der)}));
}

}  // namespace

Bytes build_detached_signature_internal(ExternalSigner& signer, ByteView digest,
                                        const std::optional<UtcDateTime>& signing_time,
                                        const TimestampTransport* transport) {
  if (digest.size() != 32) throw PdfError::other("CMS message digest must be a SHA-256 value");
  const ByteView view = signer.certificate_der();
  // An own copy, so the later steps do not depend on the signer's view staying valid across its
  // other calls.
  const Bytes certificate(view.begin(), view.end());
  const CertificateSummary summary = CertificateSummary::parse(certificate);

  Bytes signed_attrs = signed_attributes(certificate, digest, signing_time);
  // CMS signs the attributes under their SET tag, so this must come before the retagging below;
  // signing the A0 form would give a signature that does not verify.
  const Bytes signature = signer.sign_sha256(signed_attrs);
  if (signature.empty()) throw PdfError::other("Signer returned an empty signature");
  signed_attrs[0] = 0xA0;  // [0] IMPLICIT signedAttrs

  const Bytes signature_algorithm = summary.key_algorithm == KeyAlgorithm::Rsa
                                        ? alg_id_null(oid::kRsaEncryption)
                                        : alg_id(oid::kEcdsaWithSha256);
  // Issuer and serial are the certificate's own encodings, so the identifier matches it byte for
  // byte.
  const Bytes sid = der_tlv(0x30, concat({summary.issuer_der, summary.serial_der}));
  const Bytes unsigned_attrs = transport ? timestamp_attribute(*transport, signature) : Bytes{};
  const Bytes signer_info = der_tlv(0x30, concat({kVersion1, sid, alg_id(oid::kSha256), signed_attrs,
                                                  signature_algorithm, der_tlv(0x04, signature), unsigned_attrs}));

  const Bytes certificates = implicit(0xA0, der_set_of(certificate_list(certificate, signer.chain_der())));
  // The inner content info names the data type but carries no content, which makes the signature
  // detached.
  const Bytes signed_data =
      der_tlv(0x30, concat({kVersion1, der_set_of({alg_id(oid::kSha256)}), der_tlv(0x30, der_tlv(0x06, oid::kData)),
                            certificates, der_set_of({signer_info})}));
  return der_tlv(0x30, concat({der_tlv(0x06, oid::kSignedData), der_tlv(0xA0, signed_data)}));
}

}  // namespace quira::cms
