/*
 * Records an opened file's objects as 64-bit keyed hashes and later tells which objects differ
 * from that record. At capture, each object is turned into a tagged byte stream, fed through one
 * reusable hasher and stored in table order beside its shared stream data. A later comparison
 * hashes the current objects the same way and looks at stream bytes only when the hashes agree, or
 * when a stream recorded encoded may since have been decoded. The order by id ties the parts
 * together, because both the lookup and the merge depend on it. A separate scan of the file's tail
 * classifies the last cross-reference section.
 */
#include "pdf/source_file.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string_view>

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "pdf/error.h"
#include "pdf/parser.h"

namespace quira {

namespace {

// startxref is looked for only this close to the end, as readers do.
constexpr std::size_t kLastStartxrefWindow = 2048;
constexpr std::string_view kStartxref = "startxref";
constexpr std::uint8_t kZeroKey[16] = {};

bool is_xref_space(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }

// The fetched algorithm is immutable and thread-safe to share.
EVP_MAC* siphash_algorithm() {
  // Fetched once, on the first call, and kept for the life of the process. A failed fetch is kept
  // too, so later calls throw again without retrying.
  static EVP_MAC* const mac = EVP_MAC_fetch(nullptr, "SIPHASH", nullptr);
  if (!mac) throw PdfError::other("SipHash is not available from the crypto library");
  return mac;
}

}  // namespace

// ---- SipHash ----

namespace source {

// The key is copied because restart() passes it to the library again for each new hash; the
// caller's array need not outlive the constructor.
SipHasher::SipHasher(const std::uint8_t (&key)[16], unsigned c_rounds, unsigned d_rounds)
    : ctx_(EVP_MAC_CTX_new(siphash_algorithm())), c_rounds_(c_rounds), d_rounds_(d_rounds) {
  if (!ctx_) throw PdfError::other("SipHash could not be set up");
  std::memcpy(key_, key, sizeof key_);
  restart();
}

SipHasher::SipHasher() : SipHasher(kZeroKey) {}

SipHasher::~SipHasher() { EVP_MAC_CTX_free(ctx_); }

// Begins a new hash with the same key and rounds and drops pending bytes. The size of 8 selects
// the 64-bit result, which finish() insists on; SipHash in OpenSSL otherwise yields 16 bytes.
void SipHasher::restart() {
  std::size_t size = 8;
  OSSL_PARAM params[] = {OSSL_PARAM_construct_size_t(OSSL_MAC_PARAM_SIZE, &size),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_C_ROUNDS, &c_rounds_),
                         OSSL_PARAM_construct_uint(OSSL_MAC_PARAM_D_ROUNDS, &d_rounds_), OSSL_PARAM_construct_end()};
  if (!EVP_MAC_init(ctx_, key_, sizeof key_, params)) throw PdfError::other("SipHash could not be set up");
  pending_size_ = 0;
}

void SipHasher::flush() {
  if (pending_size_ && !EVP_MAC_update(ctx_, pending_, pending_size_)) throw PdfError::other("SipHash failed");
  pending_size_ = 0;
}

// Input that fits in the free part of pending_ is only copied. Otherwise the pending bytes go to
// the library first, which keeps the stream in order, and the new piece is either buffered or,
// from 256 bytes up, passed on directly. With 250 bytes pending, a 10-byte piece exceeds the 6
// free, so the 250 are flushed and the 10 become the new pending content.
void SipHasher::update(ByteView bytes) {
  // Small pieces are gathered: one library call per piece would cost more
  // than the hashing itself.
  if (bytes.size() <= sizeof pending_ - pending_size_) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!bytes.empty()) std::memcpy(pending_ + pending_size_, bytes.data(), bytes.size());
    pending_size_ += bytes.size();
    return;
  }
  flush();
  if (bytes.size() < sizeof pending_) {
    std::memcpy(pending_, bytes.data(), bytes.size());
    pending_size_ = bytes.size();
  } else if (!EVP_MAC_update(ctx_, bytes.data(), bytes.size())) {
    throw PdfError::other("SipHash failed");
  }
}

void SipHasher::update_byte(std::uint8_t byte) {
  if (pending_size_ == sizeof pending_) flush();
  pending_[pending_size_++] = byte;
}

void SipHasher::update_u64(std::uint64_t value) {
  std::uint8_t le[8];
  // Shifting fixes the byte order whatever the host's is: 0x0102 is fed as 02 01 followed by six
  // zero bytes.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<std::uint8_t>(value >> (8 * i));
  update(le);
}

// Pending bytes must reach the library before the final call, and the restart leaves the hasher
// ready for the next object. That is why callers can pass one hasher through a whole loop.
std::uint64_t SipHasher::finish() {
  flush();
  std::uint8_t out[8];
  std::size_t out_size = 0;
  if (!EVP_MAC_final(ctx_, out, &out_size, sizeof out) || out_size != sizeof out)
    throw PdfError::other("SipHash failed");
  restart();
  std::uint64_t value = 0;
  // out[0] is the least significant byte, so the loop runs from the last byte down.
  for (int i = 7; i >= 0; --i) value = (value << 8) | out[i];
  return value;
}

// ---- canonical stream ----

namespace {

// The 0xFF byte marks where the key ends, in place of a length.
void hash_key(std::string_view key, SipHasher& hasher) {
  hasher.update(as_bytes(key));
  hasher.update_byte(0xFF);
}

// The count comes first, so the end of a nested dictionary is fixed in the stream. Entries are fed
// in iteration order, which makes the hash depend on that order.
void hash_entries(const Dictionary& dict, SipHasher& hasher) {
  hasher.update_u64(dict.size());
  for (const auto& entry : dict) {
    hash_key(entry.key, hasher);
    hash_object(entry.value, hasher);
  }
}

}  // namespace

// Each kind starts with its own tag byte, and strings, arrays, dictionaries and stream data carry
// a length or count, so neighbouring values cannot run together. The array [1 2] becomes 06, the
// count 2, then 02 with 1 and 02 with 2, the numbers as eight bytes each. Changing a tag or the
// order changes the fingerprints.
void hash_object(const PdfObject& object, SipHasher& hasher) {
  struct Visitor {
    SipHasher& h;
    void operator()(PdfObject::Null) const { h.update_byte(0x00); }
    void operator()(bool b) const {
      h.update_byte(0x01);
      h.update_byte(b ? 0x01 : 0x00);
    }
    void operator()(std::int64_t i) const {
      h.update_byte(0x02);
      h.update_u64(static_cast<std::uint64_t>(i));
    }
    void operator()(double d) const {
      h.update_byte(0x03);
      // The bit pattern is hashed, so 0.0 and -0.0 differ although they compare equal.
      h.update_u64(std::bit_cast<std::uint64_t>(d));
    }
    void operator()(const PdfObject::String& s) const {
      h.update_byte(0x04);
      h.update_u64(s.bytes.size());
      h.update(as_bytes(s.bytes));
    }
    void operator()(const PdfObject::Name& n) const {
      h.update_byte(0x05);
      hash_key(n.text, h);
    }
    void operator()(const PdfObject::Array& a) const {
      h.update_byte(0x06);
      h.update_u64(a.size());
      for (const auto& element : a) hash_object(element, h);
    }
    void operator()(const Dictionary& d) const {
      h.update_byte(0x07);
      hash_entries(d, h);
    }
    void operator()(const Stream& s) const {
      h.update_byte(0x08);
      hash_entries(s.dict, h);
      h.update_u64(s.data.size());
      h.update(s.data.view());
    }
    void operator()(ObjectId id) const {
      // A reference is hashed by its numbers and not followed, so objects that refer to each other
      // cause no endless recursion.
      h.update_byte(0x09);
      h.update_u64(id.id);
      h.update_byte(static_cast<std::uint8_t>(id.gen & 0xFF));
      h.update_byte(static_cast<std::uint8_t>(id.gen >> 8));
    }
  };
  std::visit(Visitor{hasher}, object.value());
}

std::uint64_t fingerprint(const PdfObject& object) {
  SipHasher hasher;
  hash_object(object, hasher);
  return hasher.finish();
}

// Uses the same tag and dictionary form as hash_object but stops after the data length. For a
// stream the result therefore differs in kind from fingerprint(); for other objects the two agree.
// The hasher must hold no earlier input, which finish() ensures between calls.
std::uint64_t record_fingerprint(const PdfObject& object, SipHasher& hasher) {
  if (const Stream* stream = object.stream_if()) {
    hasher.update_byte(0x08);
    hash_entries(stream->dict, hasher);
    hasher.update_u64(stream->data.size());
  } else {
    hash_object(object, hasher);
  }
  return hasher.finish();
}

// Answers true for a non-stream even if a stream was recorded, so it is meaningful only after the
// fingerprints have matched.
bool same_data(const StreamData& recorded, const PdfObject& object) {
  const Stream* stream = object.stream_if();
  if (!stream) return true;
  // Data still shared with the record is the data recorded; data replaced
  // since is compared byte by byte.
  return stream->data == recorded;
}

// The recorded bytes, decoded as a deferred read decodes them, are the
// stream's present form (`fingerprint` is the present form's).
bool decodes_to(const SourceFile::Recorded& entry, const Stream& now, std::uint64_t fingerprint,
                SipHasher& hasher) {
  if (now.dict.contains("Filter")) return false;
  // The caller must have checked that found_dict is set. Decoding works on a temporary stream,
  // leaving the record as it was.
  PdfObject found(PdfObject::Value(Stream{*entry.found_dict, entry.data}));
  Parser({}).decode_at_load(found.as_stream());
  const Stream& decoded = found.as_stream();
  if (decoded.dict.contains("Filter")) return false;  // the bytes do not decode
  return record_fingerprint(found, hasher) == fingerprint && std::ranges::equal(decoded.data.view(), now.data.view());
}

// A stream recorded with a Filter and decoded since has another dictionary and usually another
// length, so the first test fails and the recorded bytes are decoded for comparison. The
// fingerprint is computed once and handed on.
bool unchanged(const SourceFile::Recorded& entry, const PdfObject& object, SipHasher& hasher) {
  const std::uint64_t fingerprint = record_fingerprint(object, hasher);
  if (fingerprint == entry.fingerprint && same_data(entry.data, object)) return true;
  const Stream* stream = object.stream_if();
  return stream && entry.found_dict && decodes_to(entry, *stream, fingerprint, hasher);
}

// ---- the last cross-reference section ----

std::optional<std::uint64_t> last_startxref(ByteView bytes) {
  // For a 5000-byte file the window starts at 2952; a file of 2048 bytes or less is searched
  // whole.
  const std::size_t window_start =
      bytes.size() > kLastStartxrefWindow ? bytes.size() - kLastStartxrefWindow : 0;
  std::string_view window = as_chars(bytes.subspan(window_start));
  std::size_t at = window.rfind(kStartxref);
  if (at == std::string_view::npos) return std::nullopt;
  std::size_t pos = window_start + at + kStartxref.size();
  while (pos < bytes.size() && is_xref_space(bytes[pos])) ++pos;
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (; pos < bytes.size() && bytes[pos] >= '0' && bytes[pos] <= '9'; ++pos, ++digits) {
    std::uint64_t digit = bytes[pos] - '0';
    // Tests before multiplying, so value * 10 + digit cannot wrap. After 1844674407370955161 a
    // digit 5 still fits, while 6 is refused.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  // The digit count tells a missing number from a written 0.
  if (digits == 0 || value >= bytes.size()) return std::nullopt;
  return value;
}

// Decides by exclusion: whatever stands at the offset, unless it begins with "xref", counts as a
// stream. Without a usable startxref the answer is false.
bool last_xref_is_stream(ByteView bytes) {
  auto offset = last_startxref(bytes);
  if (!offset) return false;
  std::size_t pos = static_cast<std::size_t>(*offset);
  while (pos < bytes.size() && is_xref_space(bytes[pos])) ++pos;
  std::string_view rest = as_chars(bytes.subspan(pos, std::min<std::size_t>(8, bytes.size() - pos)));
  return !rest.starts_with("xref");
}

}  // namespace source

// ---- the record ----

SourceFile SourceFile::capture(ByteView bytes, const ObjectTable& objects, std::vector<ObjectId> signed_ids) {
  return capture(std::make_shared<const Bytes>(bytes.begin(), bytes.end()), objects, std::move(signed_ids));
}

// bytes must not be null. The entries are not sorted here, so the table has to iterate in
// ascending id order for recorded() and changes() to work.
SourceFile SourceFile::capture(std::shared_ptr<const Bytes> bytes, const ObjectTable& objects,
                               std::vector<ObjectId> signed_ids) {
  SourceFile record;
  record.fingerprints.reserve(objects.size());
  source::SipHasher hasher;
  for (const auto& [id, object] : objects) {
    const Stream* stream = object.stream_if();
    record.fingerprints.push_back({id, source::record_fingerprint(object, hasher),
                                   stream ? stream->data : StreamData(),
                                   stream && stream->dict.contains("Filter")
                                       ? std::optional<Dictionary>(stream->dict)
                                       : std::nullopt});
  }
  std::sort(signed_ids.begin(), signed_ids.end());
  record.signed_ids = std::move(signed_ids);
  // Has to come before bytes is moved into the record, since the move leaves the pointer null.
  record.last_xref_is_stream = source::last_xref_is_stream(*bytes);
  record.bytes = std::move(bytes);
  return record;
}

// Binary search by id. The pointer refers into fingerprints and is valid only while that vector is
// unmodified; an unknown id gives null.
const SourceFile::Recorded* SourceFile::recorded(ObjectId id) const {
  auto it = std::lower_bound(fingerprints.begin(), fingerprints.end(), id,
                             [](const Recorded& entry, ObjectId key) { return entry.id < key; });
  return it == fingerprints.end() || it->id != id ? nullptr : &*it;
}

std::optional<std::uint64_t> SourceFile::fingerprint_of(ObjectId id) const {
  const Recorded* entry = recorded(id);
  if (!entry) return std::nullopt;
  return entry->fingerprint;
}

// One unchanged signature is enough. Ids missing from the table or the record are skipped, and
// with no signed ids the result is false.
bool SourceFile::signatures_intact(const ObjectTable& objects) const {
  source::SipHasher hasher;
  for (ObjectId id : signed_ids) {
    auto found = objects.find(id);
    const Recorded* entry = recorded(id);
    if (found == objects.end() || !entry) continue;
    if (source::unchanged(*entry, found->second, hasher)) return true;
  }
  return false;
}

// Walks the record and the table side by side, both ascending by id. With 1, 2, 4 recorded and 1,
// 3, 4 present, 2 is deleted, 3 is new and listed as changed, and 1 and 4 are compared.
Changes SourceFile::changes(const ObjectTable& objects) const {
  Changes result;
  source::SipHasher hasher;
  auto recorded = fingerprints.begin();
  for (const auto& [id, object] : objects) {
    for (; recorded != fingerprints.end() && recorded->id < id; ++recorded)
      result.deleted.push_back(recorded->id);
    if (recorded != fingerprints.end() && recorded->id == id) {
      if (!source::unchanged(*recorded, object, hasher)) result.changed.push_back(id);
      ++recorded;
    } else {
      result.changed.push_back(id);
    }
  }
  // Whatever is left in the record lies beyond the table's last id, so it is gone.
  for (; recorded != fingerprints.end(); ++recorded) result.deleted.push_back(recorded->id);
  return result;
}

}  // namespace quira
