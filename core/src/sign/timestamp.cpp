/*
 * Encodes time stamp requests and reads what an authority sends back. A response is first told
 * apart from a bare token; either way the token bytes go to parse_timestamp_token, which descends
 * from the CMS SignedData to the TSTInfo inside its OCTET STRING. The imprint, serial and time are
 * taken from there, and the imprint is compared with the expected one if the caller gave it.
 * Problems with the form are thrown as PdfError, so a returned token has passed these checks.
 */
#include "sign/timestamp.h"

#include <algorithm>

#include "pdf/error.h"
#include "sign/ber.h"
#include "sign/der.h"

namespace quira::cms {

namespace {

// Content octets only, without tag and length, because they are compared with a node's content.
constexpr std::uint8_t kTstInfo[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};

[[noreturn]] void fail(const char* text) { throw PdfError::other(text); }

}  // namespace

Bytes TimestampRequest::encode_der() const {
  static constexpr std::uint8_t kVersion1[] = {0x02, 0x01, 0x01};
  static constexpr std::uint8_t kTrue[] = {0x01, 0x01, 0xFF};
  Bytes content = concat({kVersion1, der_tlv(0x30, concat({alg_id_null(oid::kSha256), der_tlv(0x04, message_imprint)}))});
  if (nonce) {
    std::uint8_t big_endian[8];
    // The first round shifts by 56 and takes the top byte, the last shifts by 0 and takes the
    // lowest.
    for (int i = 0; i < 8; ++i) big_endian[i] = static_cast<std::uint8_t>(*nonce >> (56 - 8 * i));
    const Bytes integer = der_uint(big_endian);
    content.insert(content.end(), integer.begin(), integer.end());
  }
  // A false value is left out, since DER omits a field that equals its default.
  if (cert_req) content.insert(content.end(), std::begin(kTrue), std::end(kTrue));
  return der_tlv(0x30, content);
}

std::optional<Bytes> read_octet_bytes_inner(std::uint8_t tag, ByteView content, unsigned depth) {
  // Bounds the recursion on nested input: depths 0 to 16 are followed, 17 is refused.
  if (depth > kMaxOctetStringDepth) return std::nullopt;
  if (tag == 0x04) return Bytes(content.begin(), content.end());
  if (tag != 0x24) return std::nullopt;
  Bytes out;
  // The pieces of a constructed string are joined in order. One unreadable piece fails the whole,
  // while a string with no pieces gives empty bytes.
  for (const BerNode& part : children(content)) {
    auto bytes = read_octet_bytes_inner(part.tag, part.content, depth + 1);
    if (!bytes) return std::nullopt;
    out.insert(out.end(), bytes->begin(), bytes->end());
  }
  return out;
}

TimestampToken parse_timestamp_token(ByteView token, std::optional<ByteView> expected_imprint) {
  const auto outer = read_tlv_ber(token);
  if (!outer) fail("RFC 3161: malformed TimeStampToken");
  const std::vector<BerNode> k = children(outer->content);
  if (k.size() < 2 || !same_bytes(k[0].content, oid::kSignedData) || k[1].tag != 0xA0)
    fail("RFC 3161: TimeStampToken is not CMS SignedData");
  const auto signed_data = read_tlv_ber(k[1].content);
  if (!signed_data) fail("RFC 3161: malformed SignedData");
  const std::vector<BerNode> s = children(signed_data->content);
  if (s.size() < 3) fail("RFC 3161: missing encapContentInfo");
  // The third element is encapContentInfo, after version and digestAlgorithms.
  const std::vector<BerNode> e = children(s[2].content);
  if (e.empty() || !same_bytes(e[0].content, kTstInfo))
    fail("RFC 3161: encapContentInfo is not id-ct-TSTInfo");
  if (e.size() < 2) fail("RFC 3161: missing TSTInfo eContent");
  // The eContent sits in an explicit tag, so its content is a complete OCTET STRING with its own
  // header.
  const auto wrapped = read_tlv_ber(e[1].content);
  if (!wrapped) fail("RFC 3161: malformed TSTInfo OCTET STRING");
  const auto octets = read_octet_bytes_inner(wrapped->tag, wrapped->content, 0);
  if (!octets) fail("RFC 3161: invalid TSTInfo octets");
  const auto tst_info = read_tlv_ber(*octets);
  if (!tst_info) fail("RFC 3161: malformed TSTInfo SEQUENCE");
  const std::vector<BerNode> t = children(tst_info->content);
  // Indices 2, 3 and 4 are messageImprint, serialNumber and genTime, so at least five elements are
  // needed.
  if (t.size() <= 4) fail("RFC 3161: truncated TSTInfo");
  const std::vector<BerNode> m = children(t[2].content);
  if (m.size() < 2) fail("RFC 3161: missing imprint octets");
  if (expected_imprint && !same_bytes(m[1].content, *expected_imprint))
    fail("RFC 3161: TSTInfo messageImprint does not match signature digest");
  const auto gen_time = UtcDateTime::from_der_time(t[4].tag, t[4].content);
  if (!gen_time) fail("RFC 3161: invalid TSTInfo genTime");
  return {Bytes(token.begin(), token.end()), Bytes(m[1].content.begin(), m[1].content.end()),
          hex_upper(t[3].content), *gen_time};
}

TimestampToken parse_timestamp_response(ByteView response, std::optional<ByteView> expected_imprint) {
  if (response.empty() || response.size() > kMaxTimestampResponseBytes)
    fail("RFC 3161 timestamp response is empty or exceeds 4 MiB limit");
  const auto outer = read_tlv_ber(response);
  if (!outer) fail("RFC 3161: malformed outer TLV");
  if (outer->tag != 0x30) fail("RFC 3161: expected SEQUENCE");
  const std::vector<BerNode> c = children(outer->content);
  if (c.empty()) fail("RFC 3161: missing PKIStatusInfo");
  // A bare token starts with an object identifier, a full response with the status SEQUENCE, so
  // the first child's tag decides.
  if (c[0].tag == 0x06) return parse_timestamp_token(outer->encoded, expected_imprint);
  const std::vector<BerNode> status_info = children(c[0].content);
  // A missing or empty status counts as 2, a rejection. Only 0 (granted) and 1 (granted with
  // modifications) go on to the token.
  const unsigned status =
      status_info.empty() || status_info[0].content.empty() ? 2u : status_info[0].content[0];
  if (status >= 2) throw PdfError::other("RFC 3161: TSA rejected request with status " + std::to_string(status));
  if (c.size() < 2) fail("RFC 3161: response contains no TimeStampToken");
  return parse_timestamp_token(c[1].encoded, expected_imprint);
}

}  // namespace quira::cms
