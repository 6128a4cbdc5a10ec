// A serialised file waiting for its signature: the bytes with a /Contents
// placeholder of 32768 "0" digits and the real /ByteRange already written.
// Hashing covers exactly the bytes that filling the placeholder leaves as
// they are; nothing is serialised again after hashing.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "pdf/object.h"
#include "sign/external_signer.h"
#include "sign/timestamp.h"
#include "sign/utc_date_time.h"

namespace quira::signatures {

// Hexadecimal digits between the placeholder's angle brackets.
inline constexpr std::size_t kContentsDigits = 32768;

struct PreparedSignature {
  Bytes bytes;
  // First offset, first length, second offset, second length.
  std::array<std::uint64_t, 4> byte_range{};
  ObjectId signature_id{};

  // The two signed pieces as views into bytes; "Signature placeholder not
  // found" when one reaches past the end.
  std::array<ByteView, 2> signed_ranges() const;
  // SHA-256 over both pieces, hashed in place.
  Bytes compute_hash() const;
  // Hash, CMS through the signer (and the time-stamp transport, when one
  // is given), fill: the signed file.
  Bytes sign_with(cms::ExternalSigner& signer, const std::optional<cms::UtcDateTime>& signing_time,
                  const cms::TimestampTransport* transport = nullptr) &&;
  // Writes the CMS as upper-case hex over the placeholder, "0"-padded.
  // "Signature too large: {} bytes, max {} bytes" past 16384 bytes;
  // "Signature placeholder not found" unless "<", 32768 "0" and ">" stand
  // where the byte range says.
  Bytes finalize(ByteView cms) &&;
};

}  // namespace quira::signatures
