// Scanning paper through SANE's `scanimage`: the scanners it lists, one
// scan into a PNG file of the scan folder, and the folder itself (in the
// private folder, where no other user can read or plant a scan). When the
// program cannot scan, the folder is opened for the user to save scans in
// by hand. Turning scans into a document is the scan import's.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace quira::app::scanner {

inline constexpr std::chrono::seconds kListTimeout{10};
// A flatbed at 1200 dpi takes minutes; past this the scan counts as failed.
inline constexpr std::chrono::minutes kScanTimeout{15};
// Output kept of each program; a device list longer than this is cut.
inline constexpr std::size_t kMaxProgramOutput = std::size_t{1} << 20;

// What the list offers when SANE names no scanner: the program's own default.
inline constexpr const char* kDefaultDeviceId = "default";
inline constexpr const char* kScanned = "Scanned via scanimage (SANE).";
inline constexpr const char* kScanCancelled = "Scan cancelled";

struct ScannerDevice {
  std::string id;  // the SANE device name
  std::string name;
  std::string backend;
  friend bool operator==(const ScannerDevice&, const ScannerDevice&) = default;
};

struct ScanResult {
  std::vector<std::string> paths;
  std::string message;
};

struct ScanControl {
  // Read while scanimage runs; once true the scan ends with kScanCancelled.
  const std::atomic<bool>* cancel = nullptr;
  // Told each new percentage scanimage reports.
  std::function<void(double)> progress;
};

class ScanError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// `scanimage -f` within kListTimeout; the one default entry when it names
// none, fails or is missing. Never fails.
std::vector<ScannerDevice> list_scanners();
// The entries of list_scanners' formatted output.
std::vector<ScannerDevice> read_scanner_list(std::string_view listing);

// The scan folder, created when missing. ScanError when the private folder
// is refused (a symbolic link, another user's).
std::filesystem::path scan_temp_dir();

// One scan at `dpi` into a new "scan_{seconds}.png" (a name another scan
// took gets " (n)"), from the device named unless it is kDefaultDeviceId.
// A scan that fails or times out gives no paths and the instructions for
// scanning by hand, and the scan folder is opened. ScanError for a cancel
// (no file left) or when no scan file can be made.
ScanResult scan_pages(const std::optional<std::string>& device_id, std::uint32_t dpi,
                      const ScanControl& control);

// scanimage's arguments after the program name.
std::vector<std::string> scanimage_arguments(const std::optional<std::string>& device_id, std::uint32_t dpi,
                                             const std::string& target);
// The text shown when scanimage could not scan.
std::string fallback_message(const std::filesystem::path& folder);

// Reads the "Progress: 12.7%" reports of `scanimage --progress` from its
// stderr pieces, which may cut a report anywhere.
class ProgressReader {
 public:
  explicit ProgressReader(std::function<void(double)> report) : report_(std::move(report)) {}
  void feed(std::string_view piece);

 private:
  void finish_line();
  std::function<void(double)> report_;
  std::string line_;
  bool overlong_ = false;
  std::optional<double> last_;
};

}  // namespace quira::app::scanner
