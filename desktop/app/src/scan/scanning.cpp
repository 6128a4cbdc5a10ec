/*
 * Drives the scanimage program as a child process and turns its output into device entries,
 * progress numbers and a finished PNG. A scan first claims a file name in the scan folder, then
 * runs the program with that path as its target, and keeps the file only if the run succeeded and
 * left data in it. Standard error is fed piece by piece to a progress reader, which holds an
 * unfinished line between pieces. A failed scan is an ordinary result with advice for the user,
 * while cancelling throws.
 */
#include "scan/scanning.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <system_error>
#include <utility>

#include "pdf/text_string.h"
#include "platform/claimed_name.h"
#include "platform/file_write.h"
#include "platform/private_dir.h"
#include "platform/url_opener.h"
#include "process/child_process.h"

namespace quira::app::scanner {
namespace {

namespace fs = std::filesystem;

// One device a line: name, vendor, model, split at tabs (SANE's names hold
// colons and slashes, never a tab).
constexpr const char* kListFormat = "%d\t%v\t%m%n";
// A progress report longer than this is no report; it is dropped.
constexpr std::size_t kMaxProgressLine = 256;

ScannerDevice default_device() { return {kDefaultDeviceId, "Default scanner", "sane"}; }

// Gives at least one piece, even for empty text, so callers may read the first without a check.
// Empty pieces are kept: "a\t\tb" gives "a", "" and "b", which holds the columns in place.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  for (;;) {
    const auto at = text.find(separator);
    pieces.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return pieces;
    text.remove_prefix(at + 1);
  }
}

std::string joined_name(std::string_view vendor, std::string_view model) {
  if (vendor.empty()) return std::string(model);
  if (model.empty()) return std::string(vendor);
  return fmt::format("{} {}", vendor, model);
}

std::string scan_file_stem() {
  const std::time_t now = std::time(nullptr);
  // time() answers -1 on failure, which would put a second sign in the name; it becomes "scan_0"
  // instead.
  return fmt::format("scan_{}", now < 0 ? 0 : static_cast<long long>(now));
}

// An empty file counts as no scan, and so does one whose size cannot be read.
bool holds_scan(const std::string& path) {
  std::error_code ec;
  const auto size = fs::file_size(path, ec);
  return !ec && size > 0;
}

void open_folder_for_user(const fs::path& folder) {
  try {
    platform::open_url(folder.string());
  } catch (const std::exception&) {
    // The message names the folder; the user can still go there.
  }
}

}  // namespace

std::vector<ScannerDevice> read_scanner_list(std::string_view listing) {
  std::vector<ScannerDevice> devices;
  for (std::string_view line : split(listing, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const auto fields = split(line, '\t');
    const std::string id = utf8_lossy(fields[0]);
    if (id.empty()) continue;
    const std::string vendor = fields.size() > 1 ? utf8_lossy(fields[1]) : "";
    const std::string model = fields.size() > 2 ? utf8_lossy(fields[2]) : "";
    const std::string name = joined_name(vendor, model);
    // The line "test:0\tNoname\tflatbed" gives id "test:0", name "Noname flatbed" and backend
    // "test". Without a colon find answers npos, and the backend is the whole id.
    devices.push_back({id, name.empty() ? id : name, id.substr(0, id.find(':'))});
  }
  return devices;
}

std::vector<ScannerDevice> list_scanners() {
  process::ChildProcessOptions options;
  options.argv = {"scanimage", "-f", kListFormat};
  options.added_env = {{"LC_ALL", "C"}};
  options.timeout = kListTimeout;
  options.max_output = kMaxProgramOutput;
  const auto result = process::run_child_process(options);
  std::vector<ScannerDevice> devices;
  if (result.succeeded()) devices = read_scanner_list(result.out);
  // Also covers a run that succeeded but listed nothing, so callers always get at least one entry.
  if (devices.empty()) devices.push_back(default_device());
  return devices;
}

fs::path scan_temp_dir() {
  fs::path folder;
  try {
    folder = private_dir() / "scans";
  } catch (const PrivateDirError& e) {
    throw ScanError(e.what());
  }
  if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
    throw ScanError(fmt::format("scan folder {}: {}", folder.string(), std::strerror(errno)));
  // EEXIST only says that the name is taken, perhaps by a file or a link. lstat does not follow
  // links, so a link to a folder is refused as well.
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
    throw ScanError(fmt::format("scan folder {}: is not a folder", folder.string()));
  return folder;
}

std::vector<std::string> scanimage_arguments(const std::optional<std::string>& device_id, std::uint32_t dpi,
                                             const std::string& target) {
  std::vector<std::string> args;
  // The joined form: a device name can never be read as another option.
  if (device_id && !device_id->empty() && *device_id != kDefaultDeviceId)
    args.push_back("--device-name=" + *device_id);
  args.push_back("--format=png");
  args.push_back(fmt::format("--resolution={}", dpi));
  args.push_back("--output-file=" + target);
  args.push_back("--progress");
  return args;
}

std::string fallback_message(const fs::path& folder) {
  return fmt::format(
      "Could not scan with scanimage (SANE). Save scans to:\n{}\n\nThen use Import Scan, or install "
      "sane-utils "
      "for direct scanning.",
      utf8_lossy(folder.string()));
}

ScanResult scan_pages(const std::optional<std::string>& device_id, std::uint32_t dpi,
                      const ScanControl& control) {
  const fs::path folder = scan_temp_dir();
  const std::string stem = scan_file_stem();
  // An optional, so the claim can be made inside the try block and still live until the function
  // returns.
  std::optional<ClaimedName> target;
  try {
    target.emplace(folder / (stem + ".png"), stem, "png");
  } catch (const FileWriteError& e) {
    throw ScanError(fmt::format("Could not create a scan file in {}: {}", folder.string(), e.what()));
  }
  if (!target->claimed()) throw ScanError(fmt::format("No free scan file name in {}", folder.string()));

  // The callback below holds a reference to this reader, so it has to outlive the run of the child
  // process.
  ProgressReader progress(control.progress);
  process::ChildProcessOptions options;
  options.argv = {"scanimage"};
  const auto args = scanimage_arguments(device_id, dpi, target->path());
  options.argv.insert(options.argv.end(), args.begin(), args.end());
  options.added_env = {{"LC_ALL", "C"}};  // "12.7%", never "12,7%"
  options.timeout = kScanTimeout;
  options.max_output = kMaxProgramOutput;
  options.cancel = control.cancel;
  if (control.progress) options.on_stderr = [&progress](std::string_view piece) { progress.feed(piece); };
  const auto result = process::run_child_process(options);
  // A cancelled or failed scan's partial file goes with the claimed name.
  if (result.cancelled) throw ScanError(kScanCancelled);
  // A clean exit is not enough: without data in the file the scan is treated as failed.
  if (result.succeeded() && holds_scan(target->path())) {
    target->keep();
    return {{utf8_lossy(target->path())}, kScanned};
  }
  open_folder_for_user(folder);
  return {{}, fallback_message(folder)};
}

// Either line end closes a report, because scanimage redraws its progress with a bare carriage
// return. The pieces "Progress: 12" and ".7%\r" make one report, and text without a line end waits
// for the next call.
void ProgressReader::feed(std::string_view piece) {
  for (const char c : piece) {
    if (c == '\r' || c == '\n') {
      finish_line();
    } else if (line_.size() < kMaxProgressLine) {
      line_.push_back(c);
    } else {
      overlong_ = true;
    }
  }
}

void ProgressReader::finish_line() {
  constexpr std::string_view kPrefix = "Progress: ";
  const std::string line = std::exchange(line_, {});
  // Both the line and the flag are reset before any return, so a dropped line cannot spoil the
  // next one.
  if (std::exchange(overlong_, false)) return;
  if (line.size() <= kPrefix.size() || line.compare(0, kPrefix.size(), kPrefix) != 0 || line.back() != '%')
    return;
  // In "Progress: 12.7%" the number runs from index 10 up to the percent sign at 14, so from_chars
  // sees "12.7".
  const char* first = line.data() + kPrefix.size();
  const char* last = line.data() + line.size() - 1;
  double percent = 0;
  const auto [end, error] = std::from_chars(first, last, percent);
  // Parsing must stop exactly at the percent sign, which turns away "12,7%". from_chars also
  // accepts "nan", and that would slip past both range comparisons, hence the finite test.
  if (error != std::errc() || end != last || !std::isfinite(percent) || percent < 0 || percent > 100) return;
  // Drops a repeat of the last value. Before the first report last_ is empty and equals no number,
  // so an initial 0 is still passed on.
  if (last_ == percent) return;
  last_ = percent;
  if (report_) report_(percent);
}

}  // namespace quira::app::scanner
