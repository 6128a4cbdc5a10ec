// The Secret Service tests run themselves again inside a private session
// bus with an unlocked gnome-keyring, so that no real user's keyring is
// touched.
#pragma once

#include <string>

namespace quira::app::testing {

// Runs this test program again on the tests `gtest_filter` names, inside
// such a session, with the caller's environment; the calling test fails
// when that run does.
void run_in_keyring_session(const std::string& gtest_filter);

}  // namespace quira::app::testing
