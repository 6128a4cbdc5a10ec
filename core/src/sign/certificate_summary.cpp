/*
 * Walks a certificate's element tree by position and tag and gathers the results into one summary.
 * The outer sequence and the fixed run of fields inside it must be there, or parsing throws;
 * validity times and extensions that are absent leave the summary's defaults in place. Names go
 * through one renderer for subject and issuer, which labels the attributes it knows and picks a
 * display name. Nodes are views into the input, so whatever the summary keeps is copied or
 * converted before parsing returns.
 */
#include "sign/certificate_summary.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "sign/ber.h"
#include "sign/der.h"

namespace quira::cms {

namespace {

constexpr std::uint8_t kEcPublicKey[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01};
constexpr std::uint8_t kSecp384r1[] = {0x2B, 0x81, 0x04, 0x00, 0x22};
constexpr std::uint8_t kSecp521r1[] = {0x2B, 0x81, 0x04, 0x00, 0x23};
constexpr std::uint8_t kPrime256v1[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr std::uint8_t kBasicConstraints[] = {0x55, 0x1D, 0x13};
constexpr std::uint8_t kKeyUsage[] = {0x55, 0x1D, 0x0F};

// Identifiers are the content octets without tag and length. Shorter ones are zero-padded to the
// array's nine bytes, so size says how many count in a comparison.
struct NameLabel {
  std::array<std::uint8_t, 9> oid;
  std::size_t size;
  std::string_view label;
};
constexpr NameLabel kNameLabels[] = {
    {{0x55, 0x04, 0x03}, 3, "CN"},
    {{0x55, 0x04, 0x05}, 3, "SERIALNUMBER"},
    {{0x55, 0x04, 0x06}, 3, "C"},
    {{0x55, 0x04, 0x07}, 3, "L"},
    {{0x55, 0x04, 0x08}, 3, "ST"},
    {{0x55, 0x04, 0x0A}, 3, "O"},
    {{0x55, 0x04, 0x0B}, 3, "OU"},
    {{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01}, 9, "E"},
};

[[noreturn]] void malformed() { throw PdfError::other("Malformed X.509 certificate"); }
[[noreturn]] void unsupported_key() {
  throw PdfError::other("Certificate uses an unsupported public-key algorithm");
}

// Empty for an identifier outside the table; render_name then leaves the attribute out of the
// text.
std::string_view label_of(ByteView oid) {
  for (const NameLabel& entry : kNameLabels)
    if (same_bytes(oid, ByteView(entry.oid.data(), entry.size))) return entry.label;
  return {};
}

// The first child of the key info is the algorithm sequence: its identifier, then parameters,
// which for an elliptic-curve key name the curve. A missing or unlisted curve still counts as
// ECDSA; an identifier that is neither elliptic-curve nor RSA throws.
KeyAlgorithm key_algorithm_of(const BerNode& public_key_info) {
  const std::vector<BerNode> spki = children(public_key_info.content);
  if (spki.empty()) malformed();
  const std::vector<BerNode> algorithm = children(spki[0].content);
  if (algorithm.empty()) unsupported_key();
  const ByteView id = algorithm[0].content;
  if (same_bytes(id, kEcPublicKey)) {
    if (algorithm.size() < 2) return KeyAlgorithm::EcdsaOther;
    const ByteView curve = algorithm[1].content;
    if (same_bytes(curve, kSecp384r1)) return KeyAlgorithm::EcdsaP384;
    if (same_bytes(curve, kSecp521r1)) return KeyAlgorithm::EcdsaP521;
    if (same_bytes(curve, kPrime256v1)) return KeyAlgorithm::EcdsaP256;
    return KeyAlgorithm::EcdsaOther;
  }
  if (same_bytes(id, oid::kRsaEncryption)) return KeyAlgorithm::Rsa;
  unsupported_key();
}

// Extensions sit in an explicit [3] wrapper, found by tag because optional fields may come before
// it. An extension that does not read is skipped, so can_sign stays true and is_ca false unless a
// matching extension says otherwise.
void read_extensions(const std::vector<BerNode>& tbs, CertificateSummary& summary) {
  auto wrapper = std::find_if(tbs.begin(), tbs.end(), [](const BerNode& n) { return n.tag == 0xA3; });
  if (wrapper == tbs.end()) return;
  auto extensions = read_tlv_ber(wrapper->content);
  if (!extensions) return;
  for (const BerNode& extension : children(extensions->content)) {
    const std::vector<BerNode> parts = children(extension.content);
    if (parts.empty()) continue;
    // Searched by tag, since an optional critical flag may stand between the identifier and the
    // octet string that holds the value.
    auto value = std::find_if(parts.begin(), parts.end(), [](const BerNode& n) { return n.tag == 0x04; });
    if (value == parts.end()) continue;
    auto inner = read_tlv_ber(value->content);
    if (!inner) continue;
    if (same_bytes(parts[0].content, kBasicConstraints)) {
      const std::vector<BerNode> flags = children(inner->content);
      // DER encodes true as FF and omits the flag when false, so an empty sequence gives false.
      summary.is_ca = std::any_of(flags.begin(), flags.end(), [](const BerNode& n) {
        return n.tag == 0x01 && !n.content.empty() && n.content[0] == 0xFF;
      });
    } else if (same_bytes(parts[0].content, kKeyUsage) && inner->content.size() >= 2) {
      // The first content byte of a bit string counts its unused bits; the second starts the usage
      // bits. At or above 0x40 means digitalSignature (0x80) or nonRepudiation (0x40) is set: A0
      // passes, while 06, certificate and CRL signing, does not.
      summary.can_sign = inner->content[1] >= 0x40;
    }
  }
}

}  // namespace

std::string_view key_algorithm_text(KeyAlgorithm algorithm) {
  switch (algorithm) {
    case KeyAlgorithm::Rsa: return "RSA";
    case KeyAlgorithm::EcdsaP256: return "ECDSA P-256";
    case KeyAlgorithm::EcdsaP384: return "ECDSA P-384";
    case KeyAlgorithm::EcdsaP521: return "ECDSA P-521";
    case KeyAlgorithm::EcdsaOther: return "ECDSA";
  }
  return "ECDSA";
}

std::string decode_string(std::uint8_t tag, ByteView content) {
  // UTF-16 needs whole pairs, so an odd last byte is dropped: five bytes decode as four.
  if (tag == 0x1E) return utf16be_to_utf8(as_chars(content.first(content.size() & ~std::size_t{1})));
  return utf8_lossy(as_chars(content));
}

// Goes through the name's sets and the identifier and value pairs in each, skipping anything of
// another shape. A name with nothing readable gives two empty strings.
RenderedName render_name(ByteView name_content) {
  std::vector<std::string> parts;
  std::string common_name;
  std::optional<std::string> fallback;
  for (const BerNode& rdn : children(name_content)) {
    if (rdn.tag != 0x31) continue;
    for (const BerNode& entry : children(rdn.content)) {
      const std::vector<BerNode> pair = children(entry.content);
      if (pair.size() < 2 || pair[0].tag != 0x06) continue;
      std::string value = decode_string(pair[1].tag, pair[1].content);
      // Taken before the label check, so an attribute without a label can still supply the display
      // name.
      if (!fallback || fallback->empty()) fallback = value;
      const std::string_view label = label_of(pair[0].content);
      if (label.empty()) continue;
      parts.push_back(fmt::format("{}={}", label, value));
      if (label == "CN") common_name = std::move(value);
    }
  }
  RenderedName out;
  out.text = fmt::format("{}", fmt::join(parts, ", "));
  out.display_name = !common_name.empty() ? common_name : fallback.value_or("");
  return out;
}

CertificateSummary CertificateSummary::parse(ByteView der) {
  auto certificate = read_tlv_ber(der);
  if (!certificate || certificate->tag != 0x30) malformed();
  auto tbs_node = read_tlv_ber(certificate->content);
  if (!tbs_node) malformed();
  const std::vector<BerNode> tbs = children(tbs_node->content);
  // The explicit [0] version is left out of version 1 certificates. With it, the serial is at
  // index 1 and the key info at 6, so at least seven elements are needed; without it, six. The
  // skipped index v + 1 is the signature algorithm.
  const std::size_t v = !tbs.empty() && tbs[0].tag == 0xA0 ? 1 : 0;
  if (tbs.size() <= v + 5) malformed();
  const BerNode& serial = tbs[v];
  const BerNode& issuer = tbs[v + 2];
  const BerNode& validity = tbs[v + 3];
  const BerNode& subject = tbs[v + 4];

  CertificateSummary summary;
  const std::vector<BerNode> times = children(validity.content);
  if (!times.empty()) summary.not_before = UtcDateTime::from_der_time(times[0].tag, times[0].content);
  if (times.size() > 1) summary.not_after = UtcDateTime::from_der_time(times[1].tag, times[1].content);
  summary.key_algorithm = key_algorithm_of(tbs[v + 5]);
  read_extensions(tbs, summary);

  RenderedName subject_name = render_name(subject.content);
  summary.subject = std::move(subject_name.text);
  summary.display_name = std::move(subject_name.display_name);
  summary.issuer = render_name(issuer.content).text;
  // Thumbprints are taken over the input as passed in, not over a re-encoding.
  summary.sha1_thumbprint = hex_upper(crypto::sha1(der));
  summary.sha256_thumbprint = hex_upper(crypto::sha256(der));
  // Issuer and serial keep tag and length here, because the CMS signer identifier embeds them
  // unchanged. For a serial encoded 02 01 05, serial_der holds all three bytes and the hex text
  // covers only 05.
  summary.issuer_der = cert_der_slice(issuer);
  summary.serial_der = cert_der_slice(serial);
  summary.serial = hex_upper(serial.content);
  return summary;
}

}  // namespace quira::cms
