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

ByteView piece(const Bytes& bytes, std::uint64_t offset, std::uint64_t length) {
  if (offset > bytes.size() || length > bytes.size() - offset) placeholder_not_found();
  return ByteView(bytes).subspan(static_cast<std::size_t>(offset), static_cast<std::size_t>(length));
}

// The offset of the placeholder's "<" once it is known to be intact.
std::size_t intact_placeholder(const Bytes& bytes, const std::array<std::uint64_t, 4>& range) {
  const std::uint64_t p = range[0] + range[1];
  if (p < range[0] || p > bytes.size() || bytes.size() - p < kContentsDigits + 2) placeholder_not_found();
  const auto start = bytes.begin() + static_cast<std::ptrdiff_t>(p);
  const bool intact = start[0] == '<' && start[kContentsDigits + 1] == '>' &&
                      std::all_of(start + 1, start + 1 + kContentsDigits, [](std::uint8_t c) { return c == '0'; });
  if (!intact) placeholder_not_found();
  return static_cast<std::size_t>(p);
}

}  // namespace

std::array<ByteView, 2> PreparedSignature::signed_ranges() const {
  return {piece(bytes, byte_range[0], byte_range[1]), piece(bytes, byte_range[2], byte_range[3])};
}

Bytes PreparedSignature::compute_hash() const {
  const auto [first, second] = signed_ranges();
  return crypto::sha256({first, second});
}

Bytes PreparedSignature::sign_with(cms::ExternalSigner& signer, const std::optional<cms::UtcDateTime>& signing_time,
                                   const cms::TimestampTransport* transport) && {
  const Bytes digest = compute_hash();
  const Bytes cms = cms::build_detached_signature_internal(signer, digest, signing_time, transport);
  return std::move(*this).finalize(cms);
}

Bytes PreparedSignature::finalize(ByteView cms) && {
  if (cms.size() > cms::kMaxCmsBytes)
    throw PdfError::other(
        fmt::format("Signature too large: {} bytes, max {} bytes", cms.size(), cms::kMaxCmsBytes));
  const std::size_t p = intact_placeholder(bytes, byte_range);
  const std::string hex = cms::hex_upper(cms);
  std::copy(hex.begin(), hex.end(), bytes.begin() + static_cast<std::ptrdiff_t>(p + 1));
  return std::move(bytes);
}

}  // namespace quira::signatures
