// Shared helpers for the engine's tests: outside oracle programs, temporary
// folders and captured engine warnings.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace quira::testing {

// The system's python3: its modules are those the Debian packages of the
// install script provide (python-docx, openpyxl); another python3 earlier on
// PATH may lack them.
inline constexpr const char* kSystemPython = "/usr/bin/python3";

// Fails the current test loudly when the program is not on PATH.
bool require_program(const std::string& name);

struct CommandResult {
  int exit_code = -1;
  std::string output;  // stdout and stderr together
};
// Runs a command line through the shell and collects its output.
CommandResult run_command(const std::string& command_line);

// A fresh folder removed when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path file(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

void write_file(const std::filesystem::path& path, const std::string& bytes);
// Standard base64 (as qpdf --json writes stream data); other characters are skipped.
std::string base64_decode(std::string_view in);
std::string read_file(const std::filesystem::path& path);

// A font folder of the test's own in `dir`: the installed DejaVu Sans,
// Serif and Sans Mono and Droid Sans Fallback (scripts/install-deps.sh
// installs them), so that the faces a fallback finds there are the same
// whatever else the machine has. A missing one fails the test.
std::filesystem::path fallback_font_dir(const TempDir& dir);

// Collects the engine's warnings while alive.
class WarningCapture {
 public:
  WarningCapture();
  ~WarningCapture();
  WarningCapture(const WarningCapture&) = delete;
  WarningCapture& operator=(const WarningCapture&) = delete;
  std::vector<std::string> messages() const;
  bool contains(const std::string& fragment) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quira::testing
