// A private home for the settings tests: HOME, XDG_DATA_HOME and
// XDG_RUNTIME_DIR point into a temporary folder while the object lives, and
// the session bus address leads nowhere unless a test sets one, so nothing
// touches the real user's files or secrets.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "support/test_support.h"

namespace quira::app::testing {

class SettingsEnv {
 public:
  SettingsEnv();
  ~SettingsEnv();
  SettingsEnv(const SettingsEnv&) = delete;
  SettingsEnv& operator=(const SettingsEnv&) = delete;

  void set(const std::string& name, const std::optional<std::string>& value);
  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path data_dir() const { return dir_.path() / "data" / "quira"; }

 private:
  quira::testing::TempDir dir_;
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace quira::app::testing
