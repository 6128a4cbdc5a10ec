/*
 * Downloads a set of files into one folder and reports whether they are there and match known
 * SHA-256 digests. A download takes the process-wide slot, makes the folder, reads the pin file
 * once and passes each file to store_file, which walks the sources in order until a body passes
 * the checks. The status call reads the pin file anew and hashes the stored files, but only when
 * none is missing. PinFileError and FileFailed are internal: the download rethrows them as
 * PackDownloadError, and the status turns an unusable pin file into "not pinned".
 */
#include "ocr_runtime/model_pack.h"

#include <atomic>
#include <fstream>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/http_client.h"
#include "ocr/onnx_structure.h"
#include "pdf/crypto/digest.h"
#include "pdf/text_string.h"
#include "platform/file_write.h"

namespace quira::app::ocr_runtime {

namespace {

namespace fs = std::filesystem;

// Digests by source file name.
using PinTable = std::map<std::string, std::string, std::less<>>;

// Means a pin file that is there but cannot be used. It stops a download before the first fetch,
// while the status only reports pinned as false.
class PinFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Base "a" or "a/" with path "b" gives "a/b"; an empty base gives "b" without a leading slash.
std::string joined(const std::string& base, std::string_view path) {
  return base + (base.empty() || base.back() == '/' ? "" : "/") + std::string(path);
}

std::string hex(const Bytes& digest) {
  std::string out;
  for (std::uint8_t b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// Upper-case digits are refused because digests are later compared as text with the lower-case
// output of hex().
bool is_hex_digest(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// The whole file when it is a regular file of at most `max` bytes.
std::optional<std::string> read_whole(const fs::path& path, std::uintmax_t max) {
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  // The size is tested before the buffer is allocated, so an oversized file is never loaded.
  const auto size = fs::file_size(path, ec);
  if (ec || size > max) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  // This also catches a failed open and a file that shrank after its size was taken. An empty file
  // reads as an empty string, not as a failure.
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

// The sha256sum format: 64 lower-case hex digits, a blank, a blank or "*",
// the name. No file means no pins; a file of any other form is refused.
PinTable read_pin_file(const fs::path& folder) {
  const fs::path path = folder / kPackPinFileName;
  std::error_code ec;
  if (!fs::exists(path, ec)) return {};
  const auto read = read_whole(path, kMaxPinFileBytes);
  if (!read) throw PinFileError(fmt::format("{} is not readable or too large", path.string()));
  const std::string& text = *read;
  PinTable pins;
  std::size_t number = 0;
  // The counter advances in the loop header, so blank lines count too and the number in the error
  // text matches the file.
  for (std::size_t start = 0; start < text.size(); ++number) {
    // Without a final line feed, find returns npos and the minimum gives the end of the text. The
    // next start then lies past the end and the loop stops.
    const std::size_t end = std::min(text.find('\n', start), text.size());
    std::string_view line = std::string_view(text).substr(start, end - start);
    start = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    // 64 digits and two separators make 66 characters, so more than 66 means the name has at least
    // one. The length test comes first and guards the two index reads.
    const bool framed = line.size() > 66 && line[64] == ' ' && (line[65] == ' ' || line[65] == '*');
    if (!framed || !is_hex_digest(line.substr(0, 64)))
      throw PinFileError(fmt::format("{} line {} is not in sha256sum format", path.string(), number + 1));
    // A name listed twice keeps its last digest.
    pins[std::string(line.substr(66))] = std::string(line.substr(0, 64));
  }
  return pins;
}

// The last path segment of the address, without query or fragment.
std::string source_file_name(const std::string& url) {
  // "m/det.onnx?x=1" gives "det.onnx". Without any slash, npos + 1 wraps to 0 and the whole text
  // is the name.
  const std::string path = url.substr(0, url.find_first_of("?#"));
  return path.substr(path.rfind('/') + 1);
}

// A pin set on the source itself wins over the pin file. One from the pin file has size 0, so only
// its digest is compared. No result means the source has no pin, which is not an error.
std::optional<PackPin> pin_of(const PackSource& source, const PinTable& pins) {
  if (source.pin) return source.pin;
  const auto found = pins.find(source_file_name(source.url));
  if (found == pins.end()) return std::nullopt;
  return PackPin{0, found->second};
}

bool matches(std::string_view body, const PackPin& pin) {
  // The cheap size test runs first, so a body of the wrong length is not hashed.
  return (pin.size == 0 || body.size() == pin.size) && hex(crypto::sha256(as_bytes(body))) == pin.sha256;
}

// Valid UTF-8 lines, no control character but the line ends and tabs, no
// line longer than a dictionary entry.
bool is_dictionary(std::string_view body) {
  // Text that comes back unchanged needed no repair and is therefore valid UTF-8.
  if (utf8_lossy(body) != body) return false;
  std::size_t line = 0;
  for (const char c : body) {
    if (c == '\n') {
      line = 0;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    // The count is in bytes, not characters, and includes tabs and carriage returns. A line of 64
    // bytes passes and the 65th byte fails, so 64 bytes of text followed by CR LF are refused.
    if ((byte < 0x20 && c != '\t' && c != '\r') || byte == 0x7F || ++line > kMaxDictionaryLineBytes) return false;
  }
  return true;
}

// Gives the reason for refusal, or none when the body has the expected form.
std::optional<std::string> structure_error(PackContent content, std::string_view body, const std::string& url) {
  if (content == PackContent::OnnxModel && !ocr::is_onnx_model(as_bytes(body)))
    return fmt::format("Download from {} is not an ONNX model", url);
  if (content == PackContent::Dictionary && !is_dictionary(body))
    return fmt::format("Download from {} is not a dictionary of UTF-8 lines", url);
  return std::nullopt;
}

// A failure that ends the file at once, other sources untried.
class FileFailed : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Stores the file from the first source that passes; true when that source
// was pinned. Throws FileFailed with the reason.
bool store_file(const PackFile& file, const fs::path& target, const PackFetch& fetch, const PinTable& pins) {
  // Only the latest reason is kept, so when all sources fail the user sees the one from the last
  // source.
  std::string last_error;
  for (const PackSource& source : file.sources) {
    FetchedBody reply;
    try {
      reply = fetch(source.url);
    } catch (const FetchError& e) {
      if (e.body_started()) throw FileFailed(e.what());
      last_error = fmt::format("Request failed for {}: {}", source.url, e.what());
      continue;
    }
    if (reply.status < 200 || reply.status > 299) {
      last_error = fmt::format("HTTP {} from {}", reply.status_text, source.url);
      continue;
    }
    // A body of 1023 bytes is refused and one of 1024 goes on to the next check.
    if (reply.body.size() < kMinPackFileBytes) {
      last_error = fmt::format("Download from {} was too small ({} bytes)", source.url, reply.body.size());
      continue;
    }
    const auto pin = pin_of(source, pins);
    // A mismatch rules out this source only; the next may still deliver the pinned content. A
    // source without a pin goes straight on to the structure check.
    if (pin && !matches(reply.body, *pin)) {
      last_error = fmt::format("SHA-256 mismatch for {}", source.url);
      continue;
    }
    // Pinned bodies pass through this check too, so a matching digest does not replace it.
    if (auto error = structure_error(file.content, reply.body, source.url)) {
      last_error = *std::move(error);
      continue;
    }
    try {
      write_file_replacing(target.string(), as_bytes(reply.body));
    } catch (const FileWriteError& e) {
      // Another source would be written to the same target, so a failed write ends the file
      // instead of moving on.
      throw FileFailed(fmt::format("Failed to write {}: {}", target.string(), e.what()));
    }
    return pin.has_value();
  }
  throw FileFailed(last_error);
}

// Whether the stored file is the content one of its sources pins.
bool stored_file_pinned(const fs::path& path, const PackFile& file, const PinTable& pins) {
  const auto body = read_whole(path, kMaxPackFileBytes);
  if (!body) return false;
  // The file does not record which source it came from, so a match with the pin of any source
  // counts.
  for (const PackSource& source : file.sources) {
    const auto pin = pin_of(source, pins);
    if (pin && matches(*body, *pin)) return true;
  }
  return false;
}

// One file that is unreadable, unmatched or without a pin makes the answer false. An empty list
// gives true.
bool every_file_pinned(const fs::path& folder, const std::vector<PackFile>& files) {
  try {
    const PinTable pins = read_pin_file(folder);
    for (const PackFile& file : files) {
      if (!stored_file_pinned(folder / file.name, file, pins)) return false;
    }
    return true;
  } catch (const PinFileError&) {
    return false;
  }
}

std::string names_joined(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) out += (i ? ", " : "") + names[i];
  return out;
}

std::atomic<bool> g_download_running{false};

// Holds the one download slot of the process for its life.
class DownloadSlot {
 public:
  DownloadSlot() {
    // exchange sets the flag and returns its old value in one step, so two threads cannot both
    // find it free. When this throws, the destructor does not run, and the flag of the running
    // download stays set.
    if (g_download_running.exchange(true)) throw PackDownloadError(kPackDownloadRunning);
  }
  ~DownloadSlot() { g_download_running = false; }
  DownloadSlot(const DownloadSlot&) = delete;
  DownloadSlot& operator=(const DownloadSlot&) = delete;
};

}  // namespace

std::vector<PackFile> paddle_pack_files(const settings::AppSettings& settings) {
  const std::string& models = settings.paddle_model_base_url;
  const std::string& dictionaries = settings.paddle_dict_base_url;
  // No pin is set here, so pins for these sources can come only from the pin file. Its lines must
  // use the source's name, such as en_dict.txt, not the stored name dict.txt.
  const auto source = [](const std::string& base, std::string_view path) { return PackSource{joined(base, path), {}}; };
  return {
      {"det.onnx",
       PackContent::OnnxModel,
       {source(models, "resolve/main/PP-OCRv4/ch_PP-OCRv4_det_infer.onnx"),
        source(models, "resolve/main/PP-OCRv3/ch_PP-OCRv3_det_infer.onnx")}},
      {"rec.onnx",
       PackContent::OnnxModel,
       {source(models, "resolve/main/PP-OCRv3/en_PP-OCRv3_rec_infer.onnx"),
        source(models, "resolve/main/PP-OCRv4/ch_PP-OCRv4_rec_infer.onnx")}},
      {"dict.txt",
       PackContent::Dictionary,
       {source(dictionaries, "release/2.7/ppocr/utils/en_dict.txt"),
        source(dictionaries, "release/2.7/ppocr/utils/ppocr_keys_v1.txt")}},
  };
}

PaddleOcrPackStatus paddle_pack_status(const fs::path& folder, const std::vector<PackFile>& files) {
  PaddleOcrPackStatus status;
  // The JSON library throws when it dumps invalid UTF-8, and a folder name may hold any bytes, so
  // the path is made valid first.
  status.models_dir = utf8_lossy(folder.string());
  for (const PackFile& file : files) {
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link counts as present. The pin check
    // reads through the link and then fails.
    const auto entry = fs::symlink_status(folder / file.name, ec);
    if (ec || !fs::exists(entry)) status.missing.push_back(file.name);
  }
  status.installed = status.missing.empty();
  status.message = status.installed ? "Paddle OCR engine pack is installed."
                                    : "Missing Paddle OCR files: " + names_joined(status.missing);
  // With a file missing, the right side is not evaluated and nothing is read or hashed.
  status.pinned = status.installed && every_file_pinned(folder, files);
  return status;
}

std::string to_json_text(const PaddleOcrPackStatus& status) {
  nlohmann::ordered_json json;
  json["installed"] = status.installed;
  json["models_dir"] = status.models_dir;
  json["missing"] = status.missing;
  json["message"] = status.message;
  json["pinned"] = status.pinned;
  return json.dump();
}

PackDownloadResult download_paddle_pack(const fs::path& folder, const std::vector<PackFile>& files,
                                        const PackFetch& fetch, const PackProgress& progress) {
  // Taken before anything else and released when the function returns or throws, so a failed
  // download does not block the next one.
  DownloadSlot slot;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw PackDownloadError(ec.message());
  PinTable pins;
  try {
    // Reading the pins before the first fetch lets a malformed pin file stop the download with no
    // request sent and no file replaced.
    pins = read_pin_file(folder);
  } catch (const PinFileError& e) {
    throw PackDownloadError(e.what());
  }
  PackDownloadResult result;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const PackFile& file = files[i];
    progress(static_cast<unsigned>(i + 1), static_cast<unsigned>(files.size()), file.name);
    try {
      // False means stored but without a pin. A failure leaves the loop, so later files are not
      // tried.
      if (!store_file(file, folder / file.name, fetch, pins)) result.unpinned.push_back(file.name);
    } catch (const FileFailed& e) {
      throw PackDownloadError(fmt::format("Failed to download {}: {}", file.name, e.what()));
    }
  }
  return result;
}

PackFetch http_pack_fetch(std::size_t max_body) {
  return [max_body](const std::string& url) {
    http::Request request;
    request.url = url;
    request.headers.push_back({"User-Agent", kPackUserAgent});
    request.total_timeout = kPackRequestTimeout;
    request.max_body_bytes = max_body;
    FetchedBody fetched;
    bool body_started = false;
    // The sink refers to the two locals above, which must stay alive until send returns. The body
    // is collected here, not taken from the reply.
    request.body_sink = [&](std::string_view chunk) {
      body_started = true;
      fetched.body.append(chunk);
    };
    try {
      const http::Reply reply = http::send(std::move(request));
      fetched.status = reply.status;
      fetched.status_text = reply.status_text();
      return fetched;
    } catch (const http::HttpError& e) {
      // A body past the cap is the source's answer too: no other is tried.
      throw FetchError(e.what(), body_started || e.kind() == http::HttpError::Kind::too_large);
    }
  };
}

std::string to_json_text(const PackDownloadResult& result) {
  if (result.unpinned.empty()) return "null";
  // dump() adds the quotes and escapes, so this is a JSON string, and both returns are valid JSON.
  return nlohmann::json(fmt::format("Paddle OCR pack installed, not pinned: {} checked for structure only.",
                                    names_joined(result.unpinned)))
      .dump();
}

std::string download_event_json(unsigned current, unsigned total, const std::string& file) {
  nlohmann::ordered_json json;
  json["current"] = current;
  json["total"] = total;
  json["file"] = file;
  // File numbers start at 1, which leaves 0 free to mark the end: 2 of 3 gives "downloading", 0
  // gives "done".
  json["status"] = current == 0 ? "done" : "downloading";
  return json.dump();
}

}  // namespace quira::app::ocr_runtime
