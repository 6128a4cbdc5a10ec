/*
 * Decodes streams left raw at open, singly or all together, when a caller is about to use them.
 * The ids and the decode budget change under the mutex, while an atomic count mirrors the size of
 * the id set so that calls return without locking once nothing waits.
 */
#include "pdf/deferred_streams.h"

#include "pdf/parser.h"

namespace quira {

DeferredStreams::DeferredStreams(const std::vector<ObjectId>& ids, std::uint64_t decode_budget)
    : ids_(ids.begin(), ids.end()), budget_(decode_budget), waiting_(ids_.size()) {}

DeferredStreams::DeferredStreams(const DeferredStreams& other) { *this = other; }

DeferredStreams& DeferredStreams::operator=(const DeferredStreams& other) {
  if (this == &other) return *this;
  // Both mutexes are taken together, so two threads assigning in opposite directions cannot
  // deadlock.
  std::scoped_lock lock(mutex_, other.mutex_);
  ids_ = other.ids_;
  budget_ = other.budget_;
  waiting_.store(ids_.size(), std::memory_order_release);
  return *this;
}

void DeferredStreams::settle(ObjectId id, PdfObject& object) const {
  if (none_waiting() || !object.is_stream()) return;
  std::lock_guard lock(mutex_);
  settle_locked(id, object);
}

void DeferredStreams::settle_all(ObjectTable& objects) const {
  if (none_waiting()) return;
  std::lock_guard lock(mutex_);
  for (auto& [id, object] : objects)
    if (object.is_stream()) settle_locked(id, object);
  // Ids without a stream in the table are dropped too, so the set agrees with the zero count.
  ids_.clear();
  waiting_.store(0, std::memory_order_release);
}

void DeferredStreams::forget(ObjectId id) {
  if (none_waiting()) return;
  std::lock_guard lock(mutex_);
  ids_.erase(id);
  waiting_.store(ids_.size(), std::memory_order_release);
}

void DeferredStreams::settle_locked(ObjectId id, PdfObject& object) const {
  // Another thread may have decoded the stream between the unlocked check and this lock.
  if (ids_.erase(id) == 0) return;
  // A reader of no bytes carries the budget the file's read left over.
  parser::ReadLimits limits;
  limits.max_decoded_bytes = budget_;
  Parser reader({}, limits);
  reader.decode_at_load(object.as_stream());
  budget_ = reader.decode_budget_left();
  // Only now, so that a reader finding nothing waiting finds it decoded.
  waiting_.store(ids_.size(), std::memory_order_release);
}

}  // namespace quira
