/*
 * Completes a prepared PDF by hashing its signed ranges, obtaining a CMS and writing it as hex
 * over a zero-filled placeholder. The file may be split into an optional shared head and the bytes
 * that follow it; byte_range counts across both, as if they were joined. Hashing reads the two
 * parts as views, and they are copied together only in joined. Every path writes through fill,
 * which checks size and placeholder before it changes a byte.
 */
#include "sign/prepared_signature.h"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "sign/cms_builder.h"
#include "sign/der.h"

namespace quira::signatures {

namespace {

[[noreturn]] void placeholder_not_found() { throw PdfError::other("Signature placeholder not found"); }

// A range of the file as views into the head and the rest.
std::array<ByteView, 2> range_views(ByteView head, ByteView rest, std::uint64_t offset,
                                    std::uint64_t length) {
  // Subtracting after the offset has been checked avoids the overflow that adding offset and
  // length could cause.
  if (offset > head.size() + rest.size() || length > head.size() + rest.size() - offset)
    placeholder_not_found();
  std::array<ByteView, 2> views{};
  // With a head of 100 bytes, offset 90 and length 30, the first view covers head bytes 90 to 99
  // and the second covers bytes 0 to 19 of the rest. A range within one part leaves the other view
  // empty.
  if (offset < head.size()) {
    const std::uint64_t in_head = std::min<std::uint64_t>(length, head.size() - offset);
    views[0] = head.subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(in_head));
    offset += in_head;
    length -= in_head;
  }
  if (length > 0)
    views[1] = rest.subspan(static_cast<std::size_t>(offset - head.size()), static_cast<std::size_t>(length));
  return views;
}

// The offset in bytes of the placeholder's "<" once it is known to be
// intact; the placeholder never lies in the head.
std::size_t intact_placeholder(const Bytes& bytes, std::uint64_t head_size,
                               const std::array<std::uint64_t, 4>& range) {
  // The first signed range ends right where the placeholder begins. A sum smaller than its first
  // term means the addition wrapped around.
  const std::uint64_t p = range[0] + range[1];
  if (p < range[0] || p < head_size || p - head_size > bytes.size()) placeholder_not_found();
  const std::uint64_t at = p - head_size;
  if (bytes.size() - at < kContentsDigits + 2) placeholder_not_found();
  const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(at);
  // A slot already holding a CMS, whose hex starts with 30, fails this test, so a second signature
  // cannot overwrite the first.
  const bool intact = start[0] == '<' && start[kContentsDigits + 1] == '>' &&
                      std::all_of(start + 1, start + 1 + kContentsDigits, [](std::uint8_t c) { return c == '0'; });
  if (!intact) placeholder_not_found();
  return static_cast<std::size_t>(at);
}

}  // namespace

std::array<ByteView, 4> PreparedSignature::signed_pieces() const {
  const ByteView head_bytes = head ? ByteView(*head) : ByteView();
  const auto first = range_views(head_bytes, bytes, byte_range[0], byte_range[1]);
  const auto second = range_views(head_bytes, bytes, byte_range[2], byte_range[3]);
  // The hash depends on this order, which is file order within each range.
  return {first[0], first[1], second[0], second[1]};
}

Bytes PreparedSignature::compute_hash() const {
  const auto pieces = signed_pieces();
  return crypto::sha256({pieces[0], pieces[1], pieces[2], pieces[3]});
}

void PreparedSignature::sign_in_place(cms::ExternalSigner& signer,
                                      const std::optional<cms::UtcDateTime>& signing_time,
                                      const cms::TimestampTransport* transport) {
  // If the signer or the time-stamp transport throws, fill is not reached and the placeholder
  // remains usable for another attempt.
  const Bytes digest = compute_hash();
  fill(cms::build_detached_signature_internal(signer, digest, signing_time, transport));
}

Bytes PreparedSignature::sign_with(cms::ExternalSigner& signer, const std::optional<cms::UtcDateTime>& signing_time,
                                   const cms::TimestampTransport* transport) && {
  sign_in_place(signer, signing_time, transport);
  return std::move(*this).joined();
}

Bytes PreparedSignature::finalize(ByteView cms) && {
  fill(cms);
  return std::move(*this).joined();
}

void PreparedSignature::fill(ByteView cms) {
  if (cms.size() > cms::kMaxCmsBytes)
    throw PdfError::other(
        fmt::format("Signature too large: {} bytes, max {} bytes", cms.size(), cms::kMaxCmsBytes));
  const std::size_t p = intact_placeholder(bytes, head_size(), byte_range);
  const std::string hex = cms::hex_upper(cms);
  // Digits after the hex stay "0" as padding; the length inside the CMS tells a reader where it
  // ends.
  std::copy(hex.begin(), hex.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 1));
}

Bytes PreparedSignature::joined() && {
  // Without a head the buffer is handed over with no copy. Either way the object gives up its
  // contents, so it can be called only on an rvalue.
  if (!head) return std::move(bytes);
  Bytes out;
  out.reserve(head->size() + bytes.size());
  out.assign(head->begin(), head->end());
  out.insert(out.end(), bytes.begin(), bytes.end());
  head.reset();
  bytes.clear();
  return out;
}

}  // namespace quira::signatures
