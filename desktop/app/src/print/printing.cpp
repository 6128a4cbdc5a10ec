/*
 * Runs lpstat and lp as child processes with a time limit and an output cap, and turns the results
 * into a printer list or a PrintError. list_printers gathers the text and leaves parsing to
 * read_printers, while print_pdf_file takes its arguments from lp_arguments; those two helpers
 * start no process. Where a failure is reported, a start error is checked first, then the timeout,
 * then the exit code, so the message names the earliest cause.
 */
#include "print/printing.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "pdf/text_string.h"
#include "process/child_process.h"

namespace quira::app::print {
namespace {

// lpstat's words are localised; its parsing needs the C locale's.
process::ChildProcessResult run_lpstat(const char* flag) {
  process::ChildProcessOptions options;
  options.argv = {"lpstat", flag};
  options.added_env = {{"LC_ALL", "C"}};
  options.timeout = kLpstatTimeout;
  options.max_output = kMaxProgramOutput;
  return process::run_child_process(options);
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// Returns a view into the caller's text, which must outlive it; text of nothing but white space
// gives an empty view.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\n\v\f\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\n\v\f\r");
  return text.substr(first, last - first + 1);
}

// The first run of characters that are not white space.
std::string_view first_word(std::string_view line) {
  const auto start = line.find_first_not_of(" \t\n\v\f\r");
  if (start == std::string_view::npos) return {};
  const auto end = line.find_first_of(" \t\n\v\f\r", start);
  return line.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Takes what stands between the first colon and the next, if there is one: "system default
// destination: Office" gives Office. A missing colon or a blank name gives none.
std::optional<std::string> default_queue(std::string_view line) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(colon + 1);
  rest = rest.substr(0, rest.find(':'));
  const std::string_view name = trimmed(rest);
  if (name.empty()) return std::nullopt;
  return std::string(name);
}

std::string timed_out(std::chrono::seconds limit) {
  return fmt::format("timed out after {} s", limit.count());
}

// "scaling={}" from a percentage: rounded half away from zero, at least 1.
std::string scaling_option(double percent) {
  const double rounded = std::isfinite(percent) ? std::round(percent) : 1;
  // 99.5 gives 100, while 0.4 rounds to 0 and is raised to 1; NaN and infinity were already turned
  // into 1. The upper limit keeps the cast in range, as converting too large a double is
  // undefined.
  const long long value = rounded < 1 ? 1 : rounded > 1e9 ? 1'000'000'000 : static_cast<long long>(rounded);
  return fmt::format("scaling={}", value);
}

}  // namespace

std::vector<PrinterInfo> read_printers(std::string_view queues,
                                       std::optional<std::string_view> default_line) {
  const std::optional<std::string> chosen = default_line ? default_queue(*default_line) : std::nullopt;
  std::vector<PrinterInfo> printers;
  std::size_t start = 0;
  // With <=, text ending in a newline yields one last empty line, which has no first word and so
  // adds no printer.
  while (start <= queues.size()) {
    const auto end = queues.find('\n', start);
    std::string_view line =
        queues.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (const std::string_view word = first_word(line); !word.empty())
      printers.push_back({std::string(word), chosen && *chosen == word});
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  std::stable_sort(printers.begin(), printers.end(), [](const PrinterInfo& a, const PrinterInfo& b) {
    // The flag is compared before the name, so the default queue leads. Names compare by character
    // code: "Zeta" sorts before "alpha".
    if (a.is_default != b.is_default) return a.is_default;
    return a.name < b.name;
  });
  return printers;
}

std::vector<PrinterInfo> list_printers() {
  const auto queues = run_lpstat("-a");
  if (!queues.started()) throw PrintError("Failed to list printers (lpstat): " + queues.start_error);
  if (queues.timed_out) throw PrintError("lpstat failed: " + timed_out(kLpstatTimeout));
  if (queues.exit_code != 0) throw PrintError("lpstat failed: " + utf8_lossy(queues.err));
  // Failing to learn the default is no error: the printers are still listed, with none marked.
  const auto chosen = run_lpstat("-d");
  std::optional<std::string> default_line;
  if (chosen.succeeded()) default_line = utf8_lossy(chosen.out);
  return read_printers(utf8_lossy(queues.out), default_line);
}

// Each option and its value are separate elements, so a printer name with spaces needs no quoting.
std::vector<std::string> lp_arguments(const PrintJobOptions& options, const std::string& file) {
  std::vector<std::string> args;
  if (!is_blank(options.printer)) args.insert(args.end(), {"-d", options.printer});
  // A count of 0 is raised to 1.
  args.insert(args.end(), {"-n", std::to_string(std::max<unsigned>(1, options.copies))});
  const char* sides = !options.duplex           ? "sides=one-sided"
                      : options.flip_short_edge ? "sides=two-sided-short-edge"
                                                : "sides=two-sided-long-edge";
  args.insert(args.end(), {"-o", sides});
  if (options.grayscale) args.insert(args.end(), {"-o", "ColorModel=Gray"});
  // Both modes give the same option; a mode other than these and "custom" adds none.
  if (options.scale_mode == "fit" || options.scale_mode == "shrink")
    args.insert(args.end(), {"-o", "fit-to-page"});
  if (options.scale_mode == "custom") args.insert(args.end(), {"-o", scaling_option(options.custom_scale)});
  if (options.orientation == "portrait" || options.orientation == "landscape")
    args.insert(args.end(), {"-o", options.orientation});
  args.push_back(file);
  return args;
}

void print_pdf_file(const std::string& file, const PrintJobOptions& options) {
  process::ChildProcessOptions run;
  run.argv = {"lp"};
  const auto args = lp_arguments(options, file);
  run.argv.insert(run.argv.end(), args.begin(), args.end());
  run.timeout = kLpTimeout;
  run.max_output = kMaxProgramOutput;
  const auto result = process::run_child_process(run);
  if (!result.started()) throw PrintError("Failed to start lp: " + result.start_error);
  if (result.timed_out) throw PrintError("lp failed: " + timed_out(kLpTimeout));
  // trimmed returns a view, so the text is copied while the result of utf8_lossy is still alive.
  if (result.exit_code != 0) throw PrintError("lp failed: " + std::string(trimmed(utf8_lossy(result.err))));
}

}  // namespace quira::app::print
