// The record of a signed, unencrypted file as it was opened: its bytes, a
// fingerprint of every object as loaded, the signed signature ids and the
// kind of its last cross-reference section. The save policy compares the
// current objects with it; appending the update is the writer's job.
// A stream's fingerprint leaves its data out: the record keeps the data
// itself (shared, not copied), so that telling whether a stream changed
// costs no pass over every stream's bytes at open and at save. A stream
// recorded as the file holds it, still encoded, counts as unchanged when
// the document has decoded it since: opening a signed file inflates nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "pdf/object.h"
#include "pdf/parsed_pdf.h"

struct evp_mac_ctx_st;

namespace quira {

struct Changes {
  std::vector<ObjectId> changed;  // new, or fingerprint differs; ascending
  std::vector<ObjectId> deleted;  // fingerprinted but gone; ascending
};

struct SourceFile {
  struct Recorded {
    ObjectId id;
    std::uint64_t fingerprint = 0;
    StreamData data;  // a stream's bytes as loaded; empty for other objects
    // A stream recorded still encoded: its dictionary as the file has it.
    std::optional<Dictionary> found_dict;
  };
  std::shared_ptr<const Bytes> bytes;
  // Ordered by id; one entry per object of the table at capture.
  std::vector<Recorded> fingerprints;
  std::vector<ObjectId> signed_ids;
  bool last_xref_is_stream = false;

  // `objects` as a save writes them (Document::objects_to_write).
  static SourceFile capture(ByteView bytes, const ObjectTable& objects, std::vector<ObjectId> signed_ids);
  static SourceFile capture(std::shared_ptr<const Bytes> bytes, const ObjectTable& objects,
                            std::vector<ObjectId> signed_ids);
  const Recorded* recorded(ObjectId id) const;
  std::optional<std::uint64_t> fingerprint_of(ObjectId id) const;
  // At least one signed signature dictionary is as it was opened.
  bool signatures_intact(const ObjectTable& objects) const;
  Changes changes(const ObjectTable& objects) const;
};

namespace source {

// SipHash with a 64-bit result, fed in pieces. The fingerprints use
// SipHash-1-3 with the all-zero key; other round counts exist for the
// published SipHash-2-4 test vectors.
class SipHasher {
 public:
  explicit SipHasher(const std::uint8_t (&key)[16], unsigned c_rounds = 1, unsigned d_rounds = 3);
  SipHasher();  // SipHash-1-3, zero key
  ~SipHasher();
  SipHasher(const SipHasher&) = delete;
  SipHasher& operator=(const SipHasher&) = delete;

  void update(ByteView bytes);
  void update_byte(std::uint8_t byte);
  void update_u64(std::uint64_t value);  // little-endian
  // The result; the hasher starts afresh afterwards.
  std::uint64_t finish();

 private:
  void flush();
  void restart();

  evp_mac_ctx_st* ctx_;
  std::uint8_t key_[16];
  unsigned c_rounds_, d_rounds_;
  std::uint8_t pending_[256];
  std::size_t pending_size_ = 0;
};

// Feeds the canonical byte stream of one object.
void hash_object(const PdfObject& object, SipHasher& hasher);
// SipHash-1-3 (zero key) of the canonical stream of one object.
std::uint64_t fingerprint(const PdfObject& object);
// The record's fingerprint: a stream's dictionary and length, not its data.
std::uint64_t record_fingerprint(const PdfObject& object, SipHasher& hasher);
// Whether a stream's data is the recorded data (always for other objects).
bool same_data(const StreamData& recorded, const PdfObject& object);
// The object is what was recorded: the same fingerprint and data, or the
// decoded form of a stream recorded still encoded.
bool unchanged(const SourceFile::Recorded& entry, const PdfObject& object, SipHasher& hasher);

// Offset named by the last startxref in the file's last 2048 bytes, when it
// lies inside the file.
std::optional<std::uint64_t> last_startxref(ByteView bytes);
bool last_xref_is_stream(ByteView bytes);

}  // namespace source
}  // namespace quira
