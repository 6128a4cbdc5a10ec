// Output names that nothing holds: the preferred name, else "{stem} ({n}).{ext}"
// beside it, claimed by creating the file empty (O_CREAT|O_EXCL) so that no
// other writer takes it between the choice and the write.
#pragma once

#include <filesystem>
#include <string>

namespace quira::app {

// Numbered names tried before giving up.
inline constexpr int kMaxOutputNameTries = 10'000;

class ClaimedName {
 public:
  // FileWriteError with the system's text when a name cannot be created for
  // another reason than being taken; claimed() is false when every
  // numbered name is taken.
  ClaimedName(const std::filesystem::path& preferred, const std::string& stem, const std::string& extension);
  // The empty file is removed unless it was kept.
  ~ClaimedName();
  ClaimedName(const ClaimedName&) = delete;
  ClaimedName& operator=(const ClaimedName&) = delete;

  bool claimed() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  // The name without its extension: the stem, or "{stem} ({n})".
  const std::string& base() const { return base_; }
  void keep() { kept_ = true; }

 private:
  bool claim(const std::filesystem::path& candidate, const std::string& base);

  std::string path_;
  std::string base_;
  bool kept_ = false;
};

}  // namespace quira::app
