// The headless batch line: decided by the first command-line argument alone,
// before any part of the windowed application exists. It OCRs or converts
// the files it is given, one at a time, and stops at the first failure.
#pragma once

#include <signal.h>

#include <atomic>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace quira::app::batch_cli {

// Runs the batch request that `args` (the arguments after the program name)
// make, writing output paths to `out` and the usage text or the one error
// line to `err`. None when the first argument names no batch request;
// otherwise the exit status (0 done, 1 failed). A set `cancel` stops the run
// before the next page or file with "Cancelled"; what was written stays,
// and no half-written file is left.
std::optional<int> run_batch(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                             const std::atomic<bool>* cancel = nullptr);

// While it lives, SIGINT and SIGTERM set its flag instead of ending the
// process; the handlers before it come back at its end. One at a time.
class CancelOnSignals {
 public:
  CancelOnSignals();
  ~CancelOnSignals();
  CancelOnSignals(const CancelOnSignals&) = delete;
  CancelOnSignals& operator=(const CancelOnSignals&) = delete;
  const std::atomic<bool>& flag() const;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

// Start-up's first step: false when no batch was asked for (nothing printed);
// true when a batch request was handled completely. A failed request ends the
// process with status 1 and never returns.
bool try_run_batch_cli(int argc, char** argv);

}  // namespace quira::app::batch_cli
