#include "process/child_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/test_support.h"

namespace quira {
namespace {

process::ChildProcessResult run_shell(const std::string& script) {
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", script};
  return process::run_child_process(options);
}

TEST(ChildProcess, StatusTexts) {
  struct Case {
    const char* script;
    const char* status;
    bool succeeded;
  };
  const Case cases[] = {
      {"exit 0", "exit status: 0", true},
      {"exit 3", "exit status: 3", false},
      {"kill -9 $$", "signal: 9 (SIGKILL)", false},
      {"kill -15 $$", "signal: 15 (SIGTERM)", false},
  };
  for (const auto& c : cases) {
    const auto result = run_shell(c.script);
    EXPECT_EQ(result.status_text(), c.status) << c.script;
    EXPECT_EQ(result.succeeded(), c.succeeded) << c.script;
  }
}

TEST(ChildProcess, OutputEnvironmentFolderAndInput) {
  const testing::TempDir dir;
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", "printf '%s|' \"$@\"; pwd; printf \"$ADDED\" >&2; cat", "sh", "a b", "-x", "\xC3\xA9"};
  options.added_env = {{"ADDED", "err text"}, {"HOME", "/elsewhere"}};
  options.working_dir = dir.path();
  const auto result = process::run_child_process(options);
  EXPECT_TRUE(result.succeeded());
  EXPECT_EQ(result.out, "a b|-x|\xC3\xA9|" + std::filesystem::canonical(dir.path()).string() + "\n");  // stdin is empty
  EXPECT_EQ(result.err, "err text");

  options.argv = {"/bin/sh", "-c", "echo $HOME"};
  options.working_dir.reset();
  EXPECT_EQ(process::run_child_process(options).out, "/elsewhere\n");
}

TEST(ChildProcess, OutputIsCappedButDrained) {
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", "head -c 200000 /dev/zero; head -c 10 /dev/zero >&2"};
  options.max_output = 1000;
  const auto result = process::run_child_process(options);
  EXPECT_TRUE(result.succeeded());  // the program was not blocked on a full pipe
  EXPECT_EQ(result.out.size(), 1000u);
  EXPECT_TRUE(result.out_truncated);
  EXPECT_EQ(result.err.size(), 10u);
  EXPECT_FALSE(result.err_truncated);
}

// The watcher hears stderr while the program runs (the program waits for
// the file the watcher makes on the first piece), and hears all of it,
// also what max_output no longer keeps.
TEST(ChildProcess, StderrIsToldAsItArrives) {
  const testing::TempDir dir;
  const auto heard = dir.path() / "heard";
  std::string told;
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c",
                  "printf 'first\\r' >&2; while [ ! -e \"$0\" ]; do sleep 0.01; done; "
                  "head -c 5000 /dev/zero | tr '\\0' x >&2; echo out",
                  heard.string()};
  options.max_output = 100;
  options.timeout = std::chrono::seconds(20);
  options.on_stderr = [&](std::string_view piece) {
    if (told.empty()) testing::write_file(heard, "");
    told.append(piece);
  };
  const auto result = process::run_child_process(options);
  EXPECT_TRUE(result.succeeded()) << result.status_text();
  EXPECT_EQ(told, "first\r" + std::string(5000, 'x'));
  EXPECT_EQ(result.err, told.substr(0, 100));
  EXPECT_TRUE(result.err_truncated);
  EXPECT_EQ(result.out, "out\n");
}

TEST(ChildProcess, StartFailuresAndTimeOut) {
  process::ChildProcessOptions options;
  options.argv = {"no-such-program-here"};
  auto result = process::run_child_process(options);
  EXPECT_FALSE(result.started());
  EXPECT_EQ(result.start_error, "No such file or directory (os error 2)");
  options.argv = {};
  EXPECT_FALSE(process::run_child_process(options).started());

  // Closing its pipes does not end the wait for a program that lives on.
  options.argv = {"/bin/sh", "-c", "exec >/dev/null 2>&1; sleep 30"};
  options.timeout = std::chrono::milliseconds(200);
  result = process::run_child_process(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_EQ(result.status_text(), "signal: 9 (SIGKILL)");
}

// A cancel request ends the whole group, whether the program still writes
// to its pipes or has closed them, and a program that ends first is not
// reported as cancelled.
TEST(ChildProcess, CancelEndsTheGroup) {
  const testing::TempDir dir;
  const auto marker = dir.path() / "grandchild-lived";
  for (const char* script : {"sleep 30 & wait", "exec >/dev/null 2>&1; sleep 30"}) {
    std::atomic<bool> cancel{false};
    process::ChildProcessOptions options;
    options.argv = {"/bin/sh", "-c", script};
    options.cancel = &cancel;
    std::thread stopper([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      cancel = true;
    });
    const auto result = process::run_child_process(options);
    stopper.join();
    EXPECT_TRUE(result.cancelled) << script;
    EXPECT_FALSE(result.timed_out) << script;
    EXPECT_FALSE(result.succeeded()) << script;
    EXPECT_EQ(result.status_text(), "signal: 9 (SIGKILL)") << script;
  }
  // The background sleep was in the group: nothing is left to write the marker.
  std::atomic<bool> cancel{true};
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", "(sleep 0.3; touch \"$0\") & wait", marker.string()};
  options.cancel = &cancel;
  EXPECT_TRUE(process::run_child_process(options).cancelled);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::atomic<bool> never{false};
  options.argv = {"/bin/sh", "-c", "echo done"};
  options.cancel = &never;
  const auto finished = process::run_child_process(options);
  EXPECT_TRUE(finished.succeeded());
  EXPECT_FALSE(finished.cancelled);
  EXPECT_EQ(finished.out, "done\n");
}

// A program handed a long-lived job is left to it: not killed at the
// time-out, and still able to write after the wait ended.
TEST(ChildProcess, AProgramLeftRunningLivesOn) {
  const testing::TempDir dir;
  const auto marker = dir.path() / "lived";
  process::ChildProcessOptions options;
  options.argv = {"/bin/sh", "-c", "echo started; sleep 1; echo more; echo more >&2; touch \"$0\"",
                  marker.string()};
  options.timeout = std::chrono::milliseconds(200);
  options.leave_running_on_timeout = true;
  const auto result = process::run_child_process(options);
  EXPECT_TRUE(result.timed_out);
  EXPECT_TRUE(result.left_running);
  EXPECT_FALSE(result.succeeded());
  for (int i = 0; i < 250 && !std::filesystem::exists(marker); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::filesystem::exists(marker));

  options.argv = {"/bin/sh", "-c", "exit 4"};
  options.timeout = std::chrono::seconds(10);
  const auto quick = process::run_child_process(options);
  EXPECT_FALSE(quick.left_running);
  EXPECT_EQ(quick.exit_code, 4);
}

}  // namespace
}  // namespace quira
