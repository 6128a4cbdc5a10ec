// Shell scripts that stand in for outside programs (a browser, xdg-email,
// xdg-open): written into a folder of their own that a test puts first on
// PATH, each recording what it was given into files beside it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quira::app::testing {

class StandInPrograms {
 public:
  StandInPrograms();
  // An executable `name` running `script` under /bin/sh, with $D naming
  // the folder of records and PATH the system's.
  void program(const std::string& name, const std::string& script) const;
  std::filesystem::path bin() const { return dir_.path() / "bin"; }
  std::filesystem::path record(const std::string& name) const { return dir_.path() / name; }

 private:
  quira::testing::TempDir dir_;
};

// The pieces of a NUL-separated record, as `printf '%s\0' "$@"` writes it.
std::vector<std::string> split_nul(const std::string& raw);

}  // namespace quira::app::testing
