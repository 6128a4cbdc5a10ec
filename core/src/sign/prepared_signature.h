// A serialised file waiting for its signature: the bytes with a /Contents
// placeholder of 32768 "0" digits and the real /ByteRange already written.
// Hashing covers exactly the bytes that filling the placeholder leaves as
// they are; nothing is serialised again after hashing. A signature appended
// as an update leaves the opened file's bytes where they are (the head,
// shared) and holds only what it appends.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "pdf/object.h"
#include "sign/external_signer.h"
#include "sign/timestamp.h"
#include "sign/utc_date_time.h"

namespace quira::signatures {

// Hexadecimal digits between the placeholder's angle brackets.
inline constexpr std::size_t kContentsDigits = 32768;

struct PreparedSignature {
  // The bytes before `bytes` in the file (none for a full rewrite).
  std::shared_ptr<const Bytes> head;
  // The file after the head; the placeholder lies in it.
  Bytes bytes;
  // First offset, first length, second offset, second length, counted from
  // the start of the file (the head's first byte).
  std::array<std::uint64_t, 4> byte_range{};
  ObjectId signature_id{};

  std::uint64_t size() const { return head_size() + bytes.size(); }
  // The two signed ranges as views into the head and bytes, in file order:
  // a range crossing from the head into the bytes is two views, one lying
  // in either has an empty second. "Signature placeholder not found" when a
  // range reaches past the end.
  std::array<ByteView, 4> signed_pieces() const;
  // SHA-256 over both ranges, hashed in place.
  Bytes compute_hash() const;
  // Hash, CMS through the signer (and the time-stamp transport, when one
  // is given), fill: the signed file.
  Bytes sign_with(cms::ExternalSigner& signer, const std::optional<cms::UtcDateTime>& signing_time,
                  const cms::TimestampTransport* transport = nullptr) &&;
  // The same, leaving the signed file as head and bytes.
  void sign_in_place(cms::ExternalSigner& signer, const std::optional<cms::UtcDateTime>& signing_time,
                     const cms::TimestampTransport* transport = nullptr);
  // Writes the CMS as upper-case hex over the placeholder, "0"-padded.
  // "Signature too large: {} bytes, max {} bytes" past 16384 bytes;
  // "Signature placeholder not found" unless "<", 32768 "0" and ">" stand
  // where the byte range says.
  Bytes finalize(ByteView cms) &&;
  void fill(ByteView cms);
  // Head and bytes as one.
  Bytes joined() &&;

 private:
  std::uint64_t head_size() const { return head ? head->size() : 0; }
};

}  // namespace quira::signatures
