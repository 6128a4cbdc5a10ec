/*
 * DER is built from the inside out: each helper returns a finished buffer, which a caller nests as
 * content of the next record. Lengths are computed in der_tlv from content that is already
 * complete, so inner records have to be built first. The helpers read their inputs and share no
 * state.
 */
#include "sign/der.h"

#include <algorithm>

#include "pdf/error.h"

namespace quira::cms {

Bytes concat(std::initializer_list<ByteView> parts) {
  std::size_t size = 0;
  for (ByteView part : parts) size += part.size();
  Bytes out;
  out.reserve(size);
  for (ByteView part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

Bytes der_tlv(std::uint8_t tag, ByteView content) {
  Bytes out;
  // Ten extra bytes cover the largest header: the tag, the length-count byte and up to eight
  // length bytes.
  out.reserve(content.size() + 10);
  out.push_back(tag);
  const std::uint64_t length = content.size();
  if (length < 0x80) {
    out.push_back(static_cast<std::uint8_t>(length));
  } else {
    // A content of 300 bytes (0x012C) needs two length bytes, so the header after the tag is 82 01
    // 2C.
    int count = 0;
    for (std::uint64_t rest = length; rest != 0; rest >>= 8) ++count;
    out.push_back(static_cast<std::uint8_t>(0x80 + count));
    for (int i = count - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(length >> (8 * i)));
  }
  out.insert(out.end(), content.begin(), content.end());
  return out;
}

Bytes der_set_of(std::vector<Bytes> elements) {
  // Lexicographic order of unsigned bytes, the shorter of a prefix pair first.
  std::stable_sort(elements.begin(), elements.end());
  Bytes content;
  for (const Bytes& element : elements) content.insert(content.end(), element.begin(), element.end());
  return der_tlv(0x31, content);
}

Bytes der_uint(ByteView magnitude) {
  std::size_t first = 0;
  while (first < magnitude.size() && magnitude[first] == 0) ++first;
  Bytes content;
  // INTEGER is signed, so a magnitude with its top bit set needs a zero in front: 00 80 is
  // stripped to 80 and written as 02 02 00 80. Zero or empty input becomes 02 01 00.
  if (first == magnitude.size() || (magnitude[first] & 0x80) != 0) content.push_back(0);
  content.insert(content.end(), magnitude.begin() + static_cast<std::ptrdiff_t>(first), magnitude.end());
  return der_tlv(0x02, content);
}

Bytes alg_id(ByteView oid) { return der_tlv(0x30, der_tlv(0x06, oid)); }

Bytes alg_id_null(ByteView oid) {
  static constexpr std::uint8_t kNull[] = {0x05, 0x00};
  return der_tlv(0x30, concat({der_tlv(0x06, oid), kNull}));
}

Bytes attribute(ByteView oid, ByteView value) {
  return der_tlv(0x30, concat({der_tlv(0x06, oid), der_set_of({Bytes(value.begin(), value.end())})}));
}

Bytes ecdsa_raw_to_der(ByteView raw) {
  // Nothing in the raw form marks where r ends, so both halves must have the same width, padded
  // with zeros that der_uint strips again.
  if (raw.empty() || raw.size() % 2 != 0)
    throw PdfError::other("ECDSA signature must be an even-length r||s pair");
  const std::size_t half = raw.size() / 2;
  return der_tlv(0x30, concat({der_uint(raw.first(half)), der_uint(raw.subspan(half))}));
}

Bytes sha256_digest_info(ByteView digest) {
  return der_tlv(0x30, concat({alg_id_null(oid::kSha256), der_tlv(0x04, digest)}));
}

std::string hex_upper(ByteView bytes) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    out.push_back(kDigits[b >> 4]);
    out.push_back(kDigits[b & 0x0F]);
  }
  return out;
}

}  // namespace quira::cms
