/*
 * Finds the signer's certificate in a CMS blob and extracts its names for display. The blob is
 * unwrapped from ContentInfo to SignedData, the certificates are collected, and the first
 * SignerInfo's issuer and serial select one of them. Elements are views into the caller's blob,
 * which must outlive them; text is copied only into the final CertificateInfo. A missing or
 * misshapen element gives an empty result, except that an unusable signer identifier falls back to
 * the first certificate.
 */
#include "sign/pkcs7_info.h"

#include <algorithm>

#include "sign/ber.h"
#include "sign/certificate_summary.h"
#include "sign/der.h"

namespace quira::signatures {

namespace {

// The header length is what remains after content and trailer. For 30 80 04 01 41 00 00 that is 7
// - 3 - 2 = 2, the two zero bytes being the end marker of the indefinite form.
DerTlv from_node(const cms::BerNode& node) {
  const bool indefinite = node.encoded.size() >= 2 && node.encoded[1] == 0x80;
  const std::size_t trailer = indefinite ? 2 : 0;
  return {node.tag, node.content, node.encoded, node.encoded.size() - node.content.size() - trailer};
}

struct SignerId {
  ByteView issuer_raw;
  ByteView serial;
};

std::optional<SignerId> signer_id(const std::vector<DerTlv>& signed_data) {
  // The search runs backwards because SignedData holds two SETs with this tag: the digest
  // algorithms near the front and the signer infos at the end.
  const auto infos = std::find_if(signed_data.rbegin(), signed_data.rend(), [](const DerTlv& n) { return n.tag == 0x31; });
  if (infos == signed_data.rend()) return std::nullopt;
  const std::vector<DerTlv> first = der_children(infos->content);
  if (first.empty()) return std::nullopt;
  const std::vector<DerTlv> signer_info = der_children(first[0].content);
  // A signer named by subject key identifier has a different tag here, so no identifier is
  // returned and the caller keeps its first certificate.
  if (signer_info.size() < 2 || signer_info[1].tag != 0x30) return std::nullopt;
  const std::vector<DerTlv> issuer_serial = der_children(signer_info[1].content);
  if (issuer_serial.size() < 2) return std::nullopt;
  // The issuer is kept with its header and the serial without; matches must compare the same parts
  // of the certificate.
  return SignerId{issuer_serial[0].raw, issuer_serial[1].content};
}

// The TBSCertificate's children, and whether it has an explicit version.
std::optional<std::vector<DerTlv>> tbs_of(const DerTlv& certificate) {
  const auto tbs = parse_der_tlv_depth(certificate.content, 0);
  if (!tbs || tbs->tag != 0x30) return std::nullopt;
  return der_children(tbs->content);
}

// The version field is left out of version 1 certificates. With shift v the serial is at index v,
// the issuer at v + 2 and the subject at v + 4.
std::size_t version_shift(const std::vector<DerTlv>& tbs) { return !tbs.empty() && tbs[0].tag == 0xA0 ? 1 : 0; }

bool matches(const DerTlv& certificate, const SignerId& id) {
  const auto tbs = tbs_of(certificate);
  if (!tbs) return false;
  const std::size_t v = version_shift(*tbs);
  if (tbs->size() < v + 3) return false;
  // Names are compared byte for byte, so an issuer that reads the same but is encoded with another
  // string type does not match.
  return cms::same_bytes((*tbs)[v].content, id.serial) && cms::same_bytes((*tbs)[v + 2].raw, id.issuer_raw);
}

}  // namespace

std::optional<DerTlv> parse_der_tlv_depth(ByteView bytes, unsigned depth) {
  const auto node = cms::read_tlv_ber(bytes, depth);
  if (!node) return std::nullopt;
  return from_node(*node);
}

std::vector<DerTlv> der_children(ByteView content) {
  std::vector<DerTlv> out;
  for (const cms::BerNode& node : cms::children(content)) out.push_back(from_node(node));
  return out;
}

CertificateInfo parse_x509_name(ByteView name_content) {
  // Object identifiers differ in length, so size tells how many bytes of the fixed array count.
  struct Field {
    std::uint8_t oid[9];
    std::size_t size;
    std::string CertificateInfo::*member;
  };
  static const Field kFields[] = {
      {{0x55, 0x04, 0x03}, 3, &CertificateInfo::common_name},
      {{0x55, 0x04, 0x0A}, 3, &CertificateInfo::organization},
      {{0x55, 0x04, 0x0B}, 3, &CertificateInfo::organizational_unit},
      {{0x55, 0x04, 0x06}, 3, &CertificateInfo::country},
      {{0x55, 0x04, 0x08}, 3, &CertificateInfo::state},
      {{0x55, 0x04, 0x07}, 3, &CertificateInfo::locality},
      {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, &CertificateInfo::email},
  };
  CertificateInfo info;
  for (const DerTlv& rdn : der_children(name_content)) {
    if (rdn.tag != 0x31) continue;
    // One relative name may hold several type and value pairs, so each of them is looked at rather
    // than just the first.
    for (const DerTlv& entry : der_children(rdn.content)) {
      if (entry.tag != 0x30) continue;
      const std::vector<DerTlv> pair = der_children(entry.content);
      if (pair.size() < 2 || pair[0].tag != 0x06) continue;
      for (const Field& field : kFields)
        if (cms::same_bytes(pair[0].content, ByteView(field.oid, field.size)))
          info.*field.member = cms::decode_string(pair[1].tag, pair[1].content);
    }
  }
  return info;
}

std::optional<CertificateInfo> parse_pkcs7_certificate_info(ByteView blob) {
  const auto content_info = parse_der_tlv_depth(blob, 0);
  if (!content_info || content_info->tag != 0x30) return std::nullopt;
  const std::vector<DerTlv> c = der_children(content_info->content);
  if (c.size() < 2 || c[1].tag != 0xA0) return std::nullopt;
  const auto signed_data = parse_der_tlv_depth(c[1].content, 0);
  if (!signed_data || signed_data->tag != 0x30) return std::nullopt;
  const std::vector<DerTlv> sd = der_children(signed_data->content);

  const auto certificates = std::find_if(sd.begin(), sd.end(), [](const DerTlv& n) { return n.tag == 0xA0; });
  if (certificates == sd.end()) return std::nullopt;
  std::vector<DerTlv> candidates;
  for (const DerTlv& n : der_children(certificates->content))
    if (n.tag == 0x30) candidates.push_back(n);
  if (candidates.empty()) return std::nullopt;

  // Points into candidates, which must not change from here on.
  const DerTlv* chosen = &candidates.front();
  if (const auto id = signer_id(sd)) {
    const auto found = std::find_if(candidates.begin(), candidates.end(), [&](const DerTlv& n) { return matches(n, *id); });
    if (found != candidates.end()) chosen = &*found;
  }
  const auto tbs = tbs_of(*chosen);
  if (!tbs) return std::nullopt;
  const std::size_t v = version_shift(*tbs);
  // The subject is the last field used, so with an explicit version at least six children are
  // needed, and without one at least five.
  if (tbs->size() <= v + 4) return std::nullopt;
  CertificateInfo info = parse_x509_name((*tbs)[v + 4].content);
  const CertificateInfo issuer = parse_x509_name((*tbs)[v + 2].content);
  // The content octets are printed as stored, including a sign byte: 00 A1 gives "00A1".
  info.serial_number = cms::hex_upper((*tbs)[v].content);
  info.issuer_cn = issuer.common_name;
  info.issuer_org = issuer.organization;
  return info;
}

}  // namespace quira::signatures
