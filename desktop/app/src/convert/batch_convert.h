// Converting a list of files into one target format, one file after
// another, each into a file of its own under a name nothing held: PDF from
// other kinds, or a PDF exported or drawn as PNG pages (its pending
// redaction marks applied first). Reports each file's
// progress, goes on past a file that fails, and stops between files and
// pages when asked. Touches no session state.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace quira::app {

struct BatchProgress {
  std::size_t current = 0;  // 1-based position in the list
  std::size_t total = 0;
  std::string file;
  std::string status;  // "converting", "done", "error" or "cancelled"
  std::optional<std::string> message;
  std::optional<std::string> output;
};

struct BatchResult {
  std::size_t succeeded = 0;
  std::size_t failed = 0;
  std::vector<std::string> outputs;
  std::vector<std::string> errors;  // "{label}: {error}"
};

using BatchEvents = std::function<void(const BatchProgress&)>;

// CommandError "No files selected" (no event), or "Batch cancelled" once
// `cancel` is seen before a file or a page: the file in hand is dropped,
// the outputs of the files before it stay. `cancel` is cleared first.
BatchResult batch_convert(const std::vector<std::string>& paths, const std::string& format,
                          const std::optional<std::string>& output_dir, const BatchEvents& events,
                          std::atomic<bool>& cancel);

}  // namespace quira::app
