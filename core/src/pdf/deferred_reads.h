// What an opened file leaves for the document to read on first use: streams
// whose load-time decoding waits, and objects of object streams not parsed
// yet. Opening then inflates only what the file's structure needs and parses
// only what it reads; a page's objects are read when the page is.
// A waiting stream is kept in the object table exactly as found in the file;
// a waiting object is a null entry.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pdf/parsed_pdf.h"

namespace quira {

class DeferredReads {
 public:
  DeferredReads() = default;
  DeferredReads(const DeferredReads& other);
  DeferredReads& operator=(const DeferredReads& other);

  // Takes over what the read of `parsed` left waiting, and its budgets.
  void take_from(ParsedPdf& parsed);
  // Reads the object stored under `id` in place when it still waits. Safe to
  // call from several threads on one table: each is read once, under the
  // lock, before anyone is handed it; what no longer waits costs no lock.
  void settle(ObjectId id, PdfObject& object) const;
  // Reads everything still waiting; after it the table is as a full read
  // at open leaves it (an object of an object stream that does not parse
  // stays null).
  void settle_all(ObjectTable& objects) const;
  // What a save needs, in one pass under one lock: every waiting object of
  // an object stream read, every waiting stream decoded but those held as
  // plain Flate, which the save copies as found.
  void settle_for_writing(ObjectTable& objects) const;
  // Reads the waiting objects whose bytes hold `needle`.
  void settle_holding(std::string_view needle, ObjectTable& objects) const;
  // A stream whose decoding still waits.
  bool stream_waits(ObjectId id) const;
  // The table's entry was replaced or removed: it no longer waits.
  void forget(ObjectId id);
  std::size_t streams_waiting() const { return streams_left_.load(std::memory_order_acquire); }
  std::size_t objects_waiting() const { return members_left_.load(std::memory_order_acquire); }

 private:
  bool none_waiting() const { return streams_waiting() == 0 && objects_waiting() == 0; }
  // The member's index; the list is fixed once taken over, so no lock.
  std::optional<std::size_t> member_index(ObjectId id) const;
  void read_member_locked(std::size_t index, PdfObject& object) const;
  void settle_members_locked(ObjectTable& objects) const;
  void mark_read_locked(std::size_t index) const;
  void decode_stream_locked(ObjectId id, PdfObject& object) const;

  mutable std::mutex mutex_;
  PendingMembers members_;                            // by id
  std::unique_ptr<std::atomic<bool>[]> member_read_;  // one per member; set under mutex_
  mutable std::unordered_set<ObjectId> streams_;      // guarded by mutex_
  mutable std::uint64_t decode_budget_ = 0;           // guarded by mutex_
  mutable std::uint64_t values_budget_ = 0;           // guarded by mutex_
  mutable std::atomic<std::size_t> streams_left_{0};
  mutable std::atomic<std::size_t> members_left_{0};
};

}  // namespace quira
