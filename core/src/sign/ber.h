// The BER/DER reader of the signature code: one element at a time, with
// definite short and long lengths and constructed indefinite lengths, and
// the walk over an element's children. Certificates, time-stamp replies
// and signature blobs from files and peers all come through here.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "pdf/object.h"

namespace quira::cms {

// Nesting of indefinite-length elements followed before giving up.
inline constexpr unsigned kMaxBerDepth = 32;
// Length fields of more bytes than this are refused (lengths fit 32 bits).
inline constexpr unsigned kMaxBerLengthBytes = 4;

struct BerNode {
  ByteView content;  // the content octets, without end-of-contents
  ByteView encoded;  // tag to the end of the content (and end-of-contents)
  std::uint8_t tag = 0;
  std::size_t total_length() const { return encoded.size(); }
  bool constructed() const { return (tag & 0x20) != 0; }
};

// The element at the start of the bytes, or nothing when it does not read:
// fewer than two bytes, depth past kMaxBerDepth, a high tag number, a length
// field longer than kMaxBerLengthBytes, an indefinite length on a primitive
// element, or content reaching past the end.
std::optional<BerNode> read_tlv_ber(ByteView bytes, unsigned depth = 0);
// The elements one after another from the start, each read at depth 0,
// until end-of-contents octets or the first element that does not read.
std::vector<BerNode> children(ByteView content);
// A copy of the node's complete encoding.
Bytes cert_der_slice(const BerNode& node);
// Byte-for-byte equality of two contents: identifiers, serials, digests.
inline bool same_bytes(ByteView a, ByteView b) { return std::equal(a.begin(), a.end(), b.begin(), b.end()); }

}  // namespace quira::cms
