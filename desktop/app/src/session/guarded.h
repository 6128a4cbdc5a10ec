// The session's locks: a value behind its own mutex with a poisoned mark.
// A C++ mutex does not notice a holder that failed, so the guard marks its
// Guarded poisoned when an exception leaves the scope that holds it. Callers
// either take a poisoned lock over (lock_or_recover, with a warning each
// time) or refuse it (lock_strict). The mark is never cleared.
#pragma once

#include <atomic>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <utility>

namespace quira::app {

// The failure of a strict lock site.
inline constexpr const char* kPoisonedLockText = "poisoned lock: another task failed inside";

class PoisonedLock : public std::runtime_error {
 public:
  PoisonedLock() : std::runtime_error(kPoisonedLockText) {}
};

template <class T>
class Guarded {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_entry_(other.exceptions_at_entry_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() {
      // More exceptions in flight than when the lock was taken: this scope
      // is being left by a failure, and the value may be half changed.
      if (owner_ && std::uncaught_exceptions() > exceptions_at_entry_)
        owner_->poisoned_.store(true, std::memory_order_relaxed);
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class Guarded;
    explicit Guard(Guarded& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {}

    Guarded* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_entry_;
  };

  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Locks whatever the mark says; the caller decides what poison means.
  Guard lock() { return Guard(*this); }
  // Read under the lock: a holder that failed marks the value before it
  // releases the mutex.
  bool poisoned() const { return poisoned_.load(std::memory_order_relaxed); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

// Takes the lock; a poisoned one is used as its failed holder left it, with
// the warning "Recovering poisoned lock" on every such lock.
void warn_recovering_poisoned_lock();

template <class T>
typename Guarded<T>::Guard lock_or_recover(Guarded<T>& guarded) {
  auto guard = guarded.lock();
  if (guarded.poisoned()) warn_recovering_poisoned_lock();
  return guard;
}

// Takes the lock or, when it is poisoned, releases it and throws PoisonedLock.
template <class T>
typename Guarded<T>::Guard lock_strict(Guarded<T>& guarded) {
  auto guard = guarded.lock();
  if (guarded.poisoned()) throw PoisonedLock();
  return guard;
}

}  // namespace quira::app
