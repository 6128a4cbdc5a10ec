/*
 * Starts this test program again under dbus-run-session, after unlocking a keyring with a password
 * piped to the daemon, and passes on a failing exit code with the whole output.
 */
#include "support/keyring_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>

#include "support/test_support.h"

namespace quira::app::testing {
namespace {

std::string own_program_path() {
  char path[PATH_MAX] = {};
  // readlink adds no terminating NUL, so the string is built from the returned length.
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string();
}

}  // namespace

void run_in_keyring_session(const std::string& gtest_filter) {
  ASSERT_TRUE(quira::testing::require_program("dbus-run-session"));
  ASSERT_TRUE(quira::testing::require_program("gnome-keyring-daemon"));
  // The program's path follows the sh script as an argument and so becomes its $0.
  const auto result = quira::testing::run_command(
      "dbus-run-session -- sh -c 'printf velora-test | gnome-keyring-daemon --unlock --components=secrets "
      ">/dev/null && exec \"$0\" --gtest_filter=" +
      gtest_filter + "' '" + own_program_path() + "' 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
}

}  // namespace quira::app::testing
