/*
 * Checks a detached CMS signature against the file that carries it. The two signed ranges are
 * hashed, the blob is walked down through nested BER nodes to its first SignerInfo, and the hash
 * is compared with the messageDigest attribute stored there. That attribute ties the file to the
 * signed attributes, and the signature over those is then verified with the key of the embedded
 * certificate the signer names. A step that finds something missing or unequal ends the check with
 * false.
 */
#include "sign/signature_verify.h"

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <algorithm>
#include <memory>

#include "pdf/crypto/digest.h"
#include "sign/ber.h"
#include "sign/der.h"

namespace quira::signatures {

namespace {

using cms::BerNode;

std::optional<Bytes> range_digest(ByteView file, const std::array<std::int64_t, 4>& r) {
  // The array is offset, length, offset, length. Negative values must go before the casts below,
  // which would turn them into huge unsigned numbers.
  for (std::int64_t n : r)
    if (n < 0) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(file.size());
  const auto a = static_cast<std::uint64_t>(r[0]), b = static_cast<std::uint64_t>(r[1]);
  const auto c = static_cast<std::uint64_t>(r[2]), d = static_cast<std::uint64_t>(r[3]);
  // Subtracting instead of adding keeps offset plus length from wrapping, and testing the offset
  // first keeps the subtraction from going below zero. With 100 bytes, offset 90 and length 20, 20
  // > 10 refuses the range.
  if (a > size || b > size - a || c > size || d > size - c) return std::nullopt;
  return crypto::sha256({file.subspan(a, b), file.subspan(c, d)});
}

// The value of the signed attribute with this type, if present once.
std::optional<ByteView> attribute_value(ByteView attributes, ByteView oid) {
  for (const BerNode& attribute : cms::children(attributes)) {
    const auto parts = cms::children(attribute.content);
    if (parts.size() < 2 || !cms::same_bytes(parts[0].content, oid)) continue;
    const auto values = cms::children(parts[1].content);
    // A matching attribute with no value or several is passed over and the search goes on.
    if (values.size() == 1) return values[0].content;
  }
  return std::nullopt;
}

// The subjectPublicKeyInfo of the certificate the SignerInfo names.
std::optional<ByteView> signer_key(const std::vector<BerNode>& certificates, const BerNode& sid) {
  const auto id = cms::children(sid.content);
  if (id.size() < 2) return std::nullopt;
  for (const BerNode& certificate : certificates) {
    const auto tbs = cms::read_tlv_ber(certificate.content);
    if (!tbs) continue;
    const auto t = cms::children(tbs->content);
    // The optional [0] version shifts the later fields by one: serial, issuer and key sit at 1, 3
    // and 6 with it, at 0, 2 and 5 without.
    const std::size_t v = !t.empty() && t[0].tag == 0xA0 ? 1 : 0;
    if (t.size() <= v + 5) continue;
    // The sid holds issuer, then serial, the reverse of their order in the certificate. Whole
    // encodings are compared, tags included.
    if (cms::same_bytes(t[v].encoded, id[1].encoded) && cms::same_bytes(t[v + 2].encoded, id[0].encoded))
      return t[v + 5].encoded;
  }
  return std::nullopt;
}

bool verify_with_key(ByteView spki, ByteView signed_attributes, ByteView signature) {
  const unsigned char* cursor = spki.data();
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(spki.size())),
                                                           EVP_PKEY_free);
  if (!key) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // OpenSSL hashes the message itself here, so the attributes go in whole, not as a digest.
  return ctx && EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key.get()) == 1 &&
         EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), signed_attributes.data(),
                          signed_attributes.size()) == 1;
}

}  // namespace

bool verify_signature(ByteView file, const SignatureField& signature) {
  if (!signature.byte_range) return false;
  const auto digest = range_digest(file, *signature.byte_range);
  const auto content_info = cms::read_tlv_ber(signature.contents);
  if (!digest || !content_info) return false;
  const auto c = cms::children(content_info->content);
  if (c.size() < 2 || !cms::same_bytes(c[0].content, cms::oid::kSignedData)) return false;
  const auto signed_data = cms::read_tlv_ber(c[1].content);
  if (!signed_data) return false;
  const auto sd = cms::children(signed_data->content);
  const auto certs = std::find_if(sd.begin(), sd.end(), [](const BerNode& n) { return n.tag == 0xA0; });
  // Searched from the back because the digestAlgorithms near the front are a SET with the same
  // tag.
  const auto infos = std::find_if(sd.rbegin(), sd.rend(), [](const BerNode& n) { return n.tag == 0x31; });
  if (certs == sd.end() || infos == sd.rend()) return false;
  const auto signer_infos = cms::children(infos->content);
  if (signer_infos.empty()) return false;
  const auto si = cms::children(signer_infos[0].content);
  // version, sid, digestAlgorithm, [0] signedAttrs, signatureAlgorithm, signature
  if (si.size() < 6 || si[3].tag != 0xA0 || si[5].tag != 0x04) return false;
  const auto digest_algorithm = cms::children(si[2].content);
  if (digest_algorithm.empty() || !cms::same_bytes(digest_algorithm[0].content, cms::oid::kSha256))
    return false;
  const auto message_digest = attribute_value(si[3].content, cms::oid::kMessageDigest);
  if (!message_digest || !cms::same_bytes(*message_digest, *digest)) return false;
  const auto key = signer_key(cms::children(certs->content), si[1]);
  if (!key) return false;
  // Copied so that the tag can change; length and content are the same in both forms.
  Bytes signed_attributes(si[3].encoded.begin(), si[3].encoded.end());
  signed_attributes[0] = 0x31;  // the SET OF form is what was signed
  return verify_with_key(*key, signed_attributes, si[5].content);
}

}  // namespace quira::signatures
