/*
 * Points the process environment into a temporary folder and puts it back on destruction: every
 * change goes through set, which remembers a variable's first value, and the destructor replays
 * that record.
 */
#include "settings/settings_env.h"

#include <cstdlib>

namespace quira::app::testing {

SettingsEnv::SettingsEnv() {
  std::filesystem::create_directories(dir_.path() / "run");
  std::filesystem::permissions(dir_.path() / "run", std::filesystem::perms::owner_all);
  set("HOME", dir_.path().string());
  set("XDG_DATA_HOME", (dir_.path() / "data").string());
  set("XDG_RUNTIME_DIR", (dir_.path() / "run").string());
  set("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (dir_.path() / "no-bus").string());
}

SettingsEnv::~SettingsEnv() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

void SettingsEnv::set(const std::string& name, const std::optional<std::string>& value) {
  // Only the first change of a name is recorded, so repeated overrides still restore the value
  // from before the object; nullopt records a variable that was unset.
  if (!saved_.count(name)) {
    const char* old = std::getenv(name.c_str());
    saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
  }
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace quira::app::testing
