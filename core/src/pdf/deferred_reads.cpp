#include "pdf/deferred_reads.h"

#include <algorithm>

#include "pdf/parser.h"

namespace quira {

void DeferredReads::take_from(ParsedPdf& parsed) {
  std::lock_guard lock(mutex_);
  streams_ = {parsed.deferred.begin(), parsed.deferred.end()};
  members_ = std::move(parsed.pending);
  parsed.pending.clear();
  member_read_ = std::make_unique<std::atomic<bool>[]>(members_.size());
  decode_budget_ = parsed.decode_budget_left;
  values_budget_ = parsed.values_budget_left;
  streams_left_.store(streams_.size(), std::memory_order_release);
  members_left_.store(members_.size(), std::memory_order_release);
}

DeferredReads::DeferredReads(const DeferredReads& other) { *this = other; }

DeferredReads& DeferredReads::operator=(const DeferredReads& other) {
  if (this == &other) return *this;
  std::scoped_lock lock(mutex_, other.mutex_);
  streams_ = other.streams_;
  members_ = other.members_;
  member_read_ = std::make_unique<std::atomic<bool>[]>(members_.size());
  for (std::size_t i = 0; i < members_.size(); ++i)
    member_read_[i].store(other.member_read_[i].load(std::memory_order_relaxed), std::memory_order_relaxed);
  decode_budget_ = other.decode_budget_;
  values_budget_ = other.values_budget_;
  streams_left_.store(other.streams_left_.load(std::memory_order_relaxed), std::memory_order_release);
  members_left_.store(other.members_left_.load(std::memory_order_relaxed), std::memory_order_release);
  return *this;
}

std::optional<std::size_t> DeferredReads::member_index(ObjectId id) const {
  auto it = std::lower_bound(members_.begin(), members_.end(), id,
                             [](const PendingMember& member, ObjectId wanted) { return member.id < wanted; });
  if (it == members_.end() || it->id != id) return std::nullopt;
  return static_cast<std::size_t>(it - members_.begin());
}

void DeferredReads::settle(ObjectId id, PdfObject& object) const {
  if (objects_waiting() != 0) {
    if (auto index = member_index(id)) {
      if (member_read_[*index].load(std::memory_order_acquire)) return;
      std::lock_guard lock(mutex_);
      read_member_locked(*index, object);
      return;
    }
  }
  // A waiting stream stays a stream while it is decoded, so looking at the
  // object's kind here races with nothing.
  if (streams_waiting() == 0 || !object.is_stream()) return;
  std::lock_guard lock(mutex_);
  decode_stream_locked(id, object);
}

void DeferredReads::settle_members_locked(ObjectTable& objects) const {
  // Both are ordered by id: one merge walk, no lookup per member.
  auto it = objects.begin();
  for (std::size_t i = 0; i < members_.size(); ++i) {
    while (it != objects.end() && it->first < members_[i].id) ++it;
    if (it != objects.end() && it->first == members_[i].id)
      read_member_locked(i, it->second);
    else
      mark_read_locked(i);
  }
}

namespace {

// Held as plain Flate: its bytes as found are what a save of its decoded
// form writes, so a save copies them.
bool is_plain_flate(const Stream& stream) {
  const PdfObject* filter = stream.dict.get("Filter");
  return filter && filter->is_name("FlateDecode") && !stream.dict.contains("DecodeParms") &&
         !stream.dict.contains("DP");
}

}  // namespace

void DeferredReads::settle_for_writing(ObjectTable& objects) const {
  if (none_waiting()) return;
  std::lock_guard lock(mutex_);
  settle_members_locked(objects);
  std::vector<ObjectId> to_decode;
  for (ObjectId id : streams_) {
    auto it = objects.find(id);
    const Stream* stream = it == objects.end() ? nullptr : it->second.stream_if();
    if (stream && !is_plain_flate(*stream)) to_decode.push_back(id);
  }
  for (ObjectId id : to_decode) decode_stream_locked(id, objects.find(id)->second);
}

void DeferredReads::settle_all(ObjectTable& objects) const {
  if (none_waiting()) return;
  std::lock_guard lock(mutex_);
  settle_members_locked(objects);
  for (auto& [id, object] : objects)
    if (object.is_stream()) decode_stream_locked(id, object);
  streams_.clear();
  streams_left_.store(0, std::memory_order_release);
}

void DeferredReads::settle_holding(std::string_view needle, ObjectTable& objects) const {
  if (objects_waiting() == 0) return;
  std::lock_guard lock(mutex_);
  for (std::size_t i = 0; i < members_.size(); ++i) {
    const PendingMember& where = members_[i];
    if (as_chars(where.bytes.view().subspan(where.offset, where.length)).find(needle) == std::string_view::npos)
      continue;
    if (auto it = objects.find(members_[i].id); it != objects.end()) read_member_locked(i, it->second);
  }
}

bool DeferredReads::stream_waits(ObjectId id) const {
  if (streams_waiting() == 0) return false;
  std::lock_guard lock(mutex_);
  return streams_.count(id) != 0;
}

void DeferredReads::forget(ObjectId id) {
  if (none_waiting()) return;
  std::lock_guard lock(mutex_);
  if (streams_.erase(id) != 0) streams_left_.store(streams_.size(), std::memory_order_release);
  if (auto index = member_index(id)) mark_read_locked(*index);
}

void DeferredReads::mark_read_locked(std::size_t index) const {
  if (member_read_[index].load(std::memory_order_relaxed)) return;
  member_read_[index].store(true, std::memory_order_release);
  members_left_.fetch_sub(1, std::memory_order_acq_rel);
}

// Read as the open would have: on the budgets the file's read left over, a
// stream among the members (which no valid file has) decoded at once.
void DeferredReads::read_member_locked(std::size_t index, PdfObject& object) const {
  if (member_read_[index].load(std::memory_order_relaxed)) return;
  const PendingMember& where = members_[index];
  parser::ReadLimits limits;
  limits.max_decoded_bytes = decode_budget_;
  limits.max_values = values_budget_;
  Parser reader(where.bytes.view().subspan(where.offset, where.length), limits);
  try {
    object = reader.parse_object_limited(0);
  } catch (const PdfError&) {
  }
  decode_budget_ = reader.decode_budget_left();
  values_budget_ = reader.values_budget_left();
  // Only now, so that a reader finding it read finds the object.
  mark_read_locked(index);
}

void DeferredReads::decode_stream_locked(ObjectId id, PdfObject& object) const {
  if (streams_.erase(id) == 0) return;
  // A reader of no bytes carries the budget the file's read left over.
  parser::ReadLimits limits;
  limits.max_decoded_bytes = decode_budget_;
  Parser reader({}, limits);
  reader.decode_at_load(object.as_stream());
  decode_budget_ = reader.decode_budget_left();
  // Only now, so that a reader finding nothing waiting finds it decoded.
  streams_left_.store(streams_.size(), std::memory_order_release);
}

}  // namespace quira
