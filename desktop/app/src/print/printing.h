// Printing through the CUPS command-line programs: `lpstat` lists the queues
// and the default one, `lp` submits a PDF file with the job's settings as
// options. The print system turns the file into pages; nothing is rendered
// here. Which document goes into the file is the print job's.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace quira::app::print {

inline constexpr std::chrono::seconds kLpstatTimeout{15};
inline constexpr std::chrono::seconds kLpTimeout{120};
// Output kept of each program; a queue list longer than this is cut.
inline constexpr std::size_t kMaxProgramOutput = std::size_t{1} << 20;

struct PrinterInfo {
  std::string name;
  bool is_default = false;
  friend bool operator==(const PrinterInfo&, const PrinterInfo&) = default;
};

struct PrintJobOptions {
  std::string printer;  // blank: the system's default queue
  std::uint16_t copies = 1;
  bool grayscale = false;
  std::vector<std::uint64_t> page_indices;  // empty: all pages
  std::string scale_mode;                   // "fit", "shrink", "custom"; else the print system's
  double custom_scale = 100;
  bool duplex = false;
  bool flip_short_edge = false;
  std::string orientation;  // "portrait", "landscape"; else the print system's
};

class PrintError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `lpstat -a` and `lpstat -d` (with LC_ALL=C); the default queue first, the
// others by name. Throws PrintError.
std::vector<PrinterInfo> list_printers();
// The queues of `lpstat -a` output, marked and sorted by the default queue
// that `lpstat -d` output names (none when it holds no ":").
std::vector<PrinterInfo> read_printers(std::string_view queues, std::optional<std::string_view> default_line);

// lp's arguments after the program name, the file last.
std::vector<std::string> lp_arguments(const PrintJobOptions& options, const std::string& file);
// Runs lp; throws PrintError ("Failed to start lp: {}", "lp failed: {}").
void print_pdf_file(const std::string& file, const PrintJobOptions& options);

}  // namespace quira::app::print
