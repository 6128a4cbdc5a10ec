// The files and folders the user picked in this run's dialogs: the only
// paths the page may read. Paths are compared in canonical form, so "..",
// symbolic links and doubled slashes cannot reach past a pick. Dialogs add
// on the main thread while commands ask from theirs.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace quira::app::shell {

class PickedPaths {
 public:
  void add_file(const std::string& path);
  void add_folder(const std::string& path);
  // True for a picked file, or a file inside a picked folder.
  bool may_read(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> files_, folders_;
};

}  // namespace quira::app::shell
