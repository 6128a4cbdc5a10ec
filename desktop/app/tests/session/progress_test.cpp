// "command-progress" events of one run: their payloads in order, the last
// step always sent, the interval bounding the count, nothing without a
// handle.
#include "session/progress.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "session/app_state.h"
#include "support/event_recorder.h"

namespace quira::app {
namespace {

std::vector<std::string> payloads(const testing::EventRecorder& events) {
  std::vector<std::string> out;
  for (const auto& e : events.named("command-progress")) out.push_back(e.payload);
  return out;
}

TEST(Progress, EveryStepWithoutAnIntervalInOrder) {
  ipc::AppHandle app;
  testing::EventRecorder events(app);
  AppState state;
  attach_app_handle(state, app);
  ProgressReporter progress(state, "compress_pdf", 3, std::chrono::milliseconds(0));
  progress.advance();
  progress.advance();
  progress.report(3);
  EXPECT_EQ(payloads(events), (std::vector<std::string>{R"({"command":"compress_pdf","current":1,"total":3})",
                                                        R"({"command":"compress_pdf","current":2,"total":3})",
                                                        R"({"command":"compress_pdf","current":3,"total":3})"}));
}

TEST(Progress, AnIntervalLeavesTheFirstAndTheLastStepOfAFastRun) {
  ipc::AppHandle app;
  testing::EventRecorder events(app);
  AppState state;
  attach_app_handle(state, app);
  // No run of a thousand steps lasts an hour: only the bounds get through.
  ProgressReporter progress(state, "split_pdf_all_pages", 1000, std::chrono::hours(1));
  for (int i = 0; i < 1000; ++i) progress.advance();
  EXPECT_EQ(payloads(events),
            (std::vector<std::string>{R"({"command":"split_pdf_all_pages","current":1,"total":1000})",
                                      R"({"command":"split_pdf_all_pages","current":1000,"total":1000})"}));
}

TEST(Progress, NothingWithoutAnAttachedHandle) {
  ipc::AppHandle app;
  testing::EventRecorder events(app);
  AppState state;
  ProgressReporter progress(state, "compress_pdf", 2, std::chrono::milliseconds(0));
  progress.advance();
  progress.advance();
  EXPECT_TRUE(events.events().empty());
}

}  // namespace
}  // namespace quira::app
