/*
 * Splits encoded bytes into nodes that are views into the caller's buffer, so that buffer must
 * outlive them; only the slice copy owns its bytes. The element reader and the indefinite-length
 * scan call each other, one level deeper each time, while an element of definite length is
 * measured from its header and not entered. The child walk moves from sibling to sibling by
 * encoded length.
 */
#include "sign/ber.h"

namespace quira::cms {

namespace {

bool end_of_contents_at(ByteView bytes, std::size_t pos) {
  return pos + 2 <= bytes.size() && bytes[pos] == 0 && bytes[pos + 1] == 0;
}

// The length of an indefinite element's content: the children up to the
// end-of-contents octets, each read one level deeper.
std::optional<std::size_t> indefinite_content_length(ByteView content, unsigned depth) {
  std::size_t pos = 0;
  while (!end_of_contents_at(content, pos)) {
    auto child = read_tlv_ber(content.subspan(pos), depth + 1);
    if (!child) return std::nullopt;
    pos += child->total_length();
  }
  return pos;
}

}  // namespace

std::optional<BerNode> read_tlv_ber(ByteView bytes, unsigned depth) {
  if (bytes.size() < 2 || depth > kMaxBerDepth) return std::nullopt;
  const std::uint8_t tag = bytes[0];
  if ((tag & 0x1F) == 0x1F) return std::nullopt;
  const std::uint8_t first = bytes[1];

  std::size_t header = 2;
  std::size_t length = 0;
  if (first < 0x80) {
    length = first;
  } else if (first == 0x80) {
    // Children are read at depth + 1, so an indefinite element at the limit could hold none that
    // read.
    if ((tag & 0x20) == 0 || depth >= kMaxBerDepth) return std::nullopt;
    auto content_length = indefinite_content_length(bytes.subspan(2), depth);
    if (!content_length) return std::nullopt;
    // 30 80 02 01 05 00 00 gives three content bytes and seven encoded ones.
    return BerNode{bytes.subspan(2, *content_length), bytes.first(2 + *content_length + 2), tag};
  } else {
    const unsigned count = first - 0x80u;
    if (count > kMaxBerLengthBytes || bytes.size() < 2 + count) return std::nullopt;
    // Big-endian: 82 01 F4 gives length 500 and header 4.
    for (unsigned i = 0; i < count; ++i) length = (length << 8) | bytes[2 + i];
    header += count;
  }
  // The header is known to be present, so this subtraction cannot wrap.
  if (length > bytes.size() - header) return std::nullopt;
  return BerNode{bytes.subspan(header, length), bytes.first(header + length), tag};
}

std::vector<BerNode> children(ByteView content) {
  std::vector<BerNode> out;
  std::size_t pos = 0;
  while (pos < content.size() && !end_of_contents_at(content, pos)) {
    auto child = read_tlv_ber(content.subspan(pos));
    if (!child) break;
    pos += child->total_length();
    out.push_back(*child);
  }
  return out;
}

Bytes cert_der_slice(const BerNode& node) { return Bytes(node.encoded.begin(), node.encoded.end()); }

}  // namespace quira::cms
