// The streams of an opened file whose load-time decoding waits until the
// document first hands them out: opening inflates only what the file's
// structure needs, and a page's streams are decoded when the page is read.
// A waiting stream is kept in the object table exactly as found in the file.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <unordered_set>
#include <vector>

#include "pdf/parsed_pdf.h"

namespace quira {

class DeferredStreams {
 public:
  DeferredStreams() = default;
  DeferredStreams(const std::vector<ObjectId>& ids, std::uint64_t decode_budget);
  DeferredStreams(const DeferredStreams& other);
  DeferredStreams& operator=(const DeferredStreams& other);

  // Decodes the object stored under `id` in place when it is a stream still
  // waiting. Safe to call from several threads on one table: each stream is
  // decoded once, under the lock, before anyone is handed it.
  void settle(ObjectId id, PdfObject& object) const;
  // Decodes every stream still waiting; after it the table is as a full
  // load-time decoding leaves it.
  void settle_all(ObjectTable& objects) const;
  // The table's entry was replaced or removed: it no longer waits.
  void forget(ObjectId id);
  std::size_t waiting() const { return waiting_.load(std::memory_order_acquire); }

 private:
  bool none_waiting() const { return waiting() == 0; }
  void settle_locked(ObjectId id, PdfObject& object) const;

  mutable std::mutex mutex_;
  mutable std::unordered_set<ObjectId> ids_;  // guarded by mutex_
  mutable std::uint64_t budget_ = 0;          // guarded by mutex_
  mutable std::atomic<std::size_t> waiting_{0};
};

}  // namespace quira
