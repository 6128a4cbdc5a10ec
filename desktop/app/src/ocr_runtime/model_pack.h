// The optional OCR model pack (detection and recognition models and their
// dictionary) in the data folder's "paddle-ocr": whether its files are there
// and match their pins, and its download. Each file comes whole from the
// first of its sources that passes every check (status, size, pin or
// structure) and lands through a temporary file, so a cut download leaves
// nothing behind. Its engine is refused in this build.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "settings/settings.h"

namespace quira::app::ocr_runtime {

inline constexpr const char* kPaddlePackFiles[] = {"det.onnx", "rec.onnx", "dict.txt"};
// A body this short is an error page, not a pack file.
inline constexpr std::size_t kMinPackFileBytes = 1024;
inline constexpr std::size_t kMaxPackFileBytes = std::size_t{256} << 20;
// The optional pins beside the pack: sha256sum lines by source file name.
inline constexpr const char* kPackPinFileName = "sources.sha256";
inline constexpr std::size_t kMaxPinFileBytes = 64u << 10;
// A dictionary holds one character per line; a longer line is another file.
inline constexpr std::size_t kMaxDictionaryLineBytes = 64;

// A source's expected content; the size is not checked when zero.
struct PackPin {
  std::uint64_t size = 0;
  std::string sha256;  // lower-case hex
};

struct PackSource {
  std::string url;
  std::optional<PackPin> pin;
};

enum class PackContent { OnnxModel, Dictionary };

struct PackFile {
  std::string name;
  PackContent content = PackContent::OnnxModel;
  std::vector<PackSource> sources;  // in the order tried
};

// The three files and their two sources each, under the settings' bases.
std::vector<PackFile> paddle_pack_files(const settings::AppSettings& settings);

struct PaddleOcrPackStatus {
  bool installed = false;
  std::string models_dir;
  std::vector<std::string> missing;
  std::string message;
  // Every file present matches a pin of one of its sources.
  bool pinned = false;
};

// An entry of any kind counts as present; one that cannot be checked does not.
PaddleOcrPackStatus paddle_pack_status(const std::filesystem::path& folder, const std::vector<PackFile>& files);
// Compact JSON, keys in field order.
std::string to_json_text(const PaddleOcrPackStatus& status);

// One GET of a source: the final reply's status and, for a success, its
// whole body (at most kMaxPackFileBytes).
struct FetchedBody {
  int status = 0;
  std::string status_text;  // "404 Not Found"
  std::string body;
};

// No reply, or a reply whose body broke off or ran past the cap
// (`body_started`: the source answered, so no other one is tried).
class FetchError : public std::runtime_error {
 public:
  FetchError(const std::string& text, bool body_started) : std::runtime_error(text), body_started_(body_started) {}
  bool body_started() const { return body_started_; }

 private:
  bool body_started_;
};

using PackFetch = std::function<FetchedBody(const std::string& url)>;

inline constexpr const char* kPackUserAgent = "Velora/1.0 (Paddle OCR pack downloader)";
inline constexpr std::chrono::seconds kPackRequestTimeout{600};
// The application's HTTP client, redirects followed (https only, at most
// five), the body capped at `max_body` bytes.
PackFetch http_pack_fetch(std::size_t max_body = kMaxPackFileBytes);
// 1-based file number, file count, file name: before each file.
using PackProgress = std::function<void(unsigned current, unsigned total, const std::string& name)>;

class PackDownloadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr const char* kPackDownloadRunning = "A Paddle OCR pack download is already running.";

// The files installed without a pin (checked for their structure only).
struct PackDownloadResult {
  std::vector<std::string> unpinned;
};

// Creates the folder and stores every file, one after another; files stored
// before a failure stay. One download at a time in the process; a second one
// throws kPackDownloadRunning at once. Throws PackDownloadError.
PackDownloadResult download_paddle_pack(const std::filesystem::path& folder, const std::vector<PackFile>& files,
                                        const PackFetch& fetch, const PackProgress& progress);

// The command's result: null when every file was pinned, else a sentence
// naming the files that were not.
std::string to_json_text(const PackDownloadResult& result);
// The event "paddle-ocr-download": "downloading" (current, total, file) or
// "done" (all zero and empty).
std::string download_event_json(unsigned current, unsigned total, const std::string& file);

}  // namespace quira::app::ocr_runtime
