// Every application test runs with a data folder of its own, so that a save
// (which records an audit entry) or a recent-files change never reaches the
// files of the user who runs the tests.
#include <cstdlib>

#include "support/test_support.h"

namespace {

struct PrivateDataHome {
  quira::testing::TempDir dir;
  PrivateDataHome() { ::setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1); }
};

const PrivateDataHome home;

}  // namespace
