// Poisoning: a failure that leaves a held scope marks the lock; recovering
// sites go on with a warning each time, strict sites refuse with the fixed
// text, and expected command failures never poison.
#include "session/guarded.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "session/app_state.h"
#include "session/file_open.h"
#include "session/session_fixtures.h"
#include "support/event_recorder.h"

namespace quira::app {
namespace {

using testing::SessionWarnings;

template <class T>
void fail_while_holding(Guarded<T>& guarded) {
  try {
    auto guard = guarded.lock();
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(Guarded, FailureInsideHeldScopePoisonsAndRecoveringSitesWarnEveryTime) {
  SessionWarnings warnings;
  Guarded<int> value(1);
  try {
    auto guard = value.lock();
    *guard = 7;  // half-done work that the failed holder leaves behind
    throw std::runtime_error("task failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_TRUE(value.poisoned());
  EXPECT_EQ(*lock_or_recover(value), 7);
  EXPECT_EQ(*lock_or_recover(value), 7);
  EXPECT_EQ(warnings.count("Recovering poisoned lock"), 2u);
  EXPECT_TRUE(value.poisoned());

  try {
    lock_strict(value);
    FAIL() << "a strict site took a poisoned lock";
  } catch (const PoisonedLock& e) {
    EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
  }
  // The strict site released the mutex: another thread can still take it.
  std::thread([&] { EXPECT_EQ(*lock_or_recover(value), 7); }).join();
}

TEST(Guarded, CleanScopesAndFailuresOutsideTheLockDoNotPoison) {
  SessionWarnings warnings;
  Guarded<int> value(1);
  auto take = [&] { return lock_strict(value); };
  { *take() = 2; }  // a guard moved out of a function and released normally
  try {
    { auto guard = value.lock(); }
    throw std::runtime_error("failed after the lock was released");
  } catch (const std::runtime_error&) {
  }
  // A lock taken while another failure is already unwinding, and released
  // before that unwinding ends, is no failure of its holder.
  struct LocksWhileUnwinding {
    Guarded<int>& v;
    ~LocksWhileUnwinding() { *v.lock() = 3; }
  };
  try {
    LocksWhileUnwinding probe{value};
    throw std::runtime_error("unrelated");
  } catch (const std::runtime_error&) {
  }
  EXPECT_FALSE(value.poisoned());
  EXPECT_EQ(*lock_strict(value), 3);
  EXPECT_EQ(warnings.count("Recovering poisoned lock"), 0u);
}

TEST(Guarded, PoisonedStartupSlotFailsTheStrictReadAndKeepsTheRequest) {
  ipc::AppHandle app;
  testing::EventRecorder events(app);
  auto state = std::make_shared<AppState>();
  app.register_state(state);
  dispatch_file_open(app, {"open", {"a.pdf"}}, std::chrono::milliseconds(0));
  fail_while_holding(*state->startup);

  EXPECT_THROW(
      {
        try {
          get_startup_file(*state);
        } catch (const PoisonedLock& e) {
          EXPECT_STREQ(e.what(), "poisoned lock: another task failed inside");
          throw;
        }
      },
      PoisonedLock);
  // A new request is not stored in the poisoned slot but is still announced.
  dispatch_file_open(app, {"open", {"b.pdf"}}, std::chrono::milliseconds(0));
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(events.wait_for("file-open-request", std::chrono::seconds(5)));
  EXPECT_EQ(lock_or_recover(*state->startup)->value(), (StartupPayload{"open", {"a.pdf"}}));
}

}  // namespace
}  // namespace quira::app
