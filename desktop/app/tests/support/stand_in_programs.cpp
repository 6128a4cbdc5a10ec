/*
 * Writes executable shell scripts into a folder of the test's own and splits the NUL-separated
 * records they leave.
 */
#include "support/stand_in_programs.h"

namespace quira::app::testing {

namespace fs = std::filesystem;

StandInPrograms::StandInPrograms() { fs::create_directories(bin()); }

void StandInPrograms::program(const std::string& name, const std::string& script) const {
  const fs::path file = bin() / name;
  quira::testing::write_file(file,
                             "#!/bin/sh\nPATH=/usr/bin:/bin\nD='" + dir_.path().string() + "'\n" + script);
  fs::permissions(file, fs::perms::owner_all);
}

std::vector<std::string> split_nul(const std::string& raw) {
  std::vector<std::string> out;
  for (std::size_t start = 0; start < raw.size();) {
    const std::size_t end = raw.find('\0', start);
    // At the last unterminated piece end is npos, and substr stops at the end of the text. "a\0\0"
    // gives "a" and an empty piece.
    out.push_back(raw.substr(start, end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return out;
}

}  // namespace quira::app::testing
