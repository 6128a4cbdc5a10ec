/*
 * Keeps an append-only log of actions, one JSON object per line, and hands the newest entries back
 * as structs or CSV text. append_audit builds an AuditEntry, turns it into a line and appends it
 * to the main file, then tries a second copy in the sync folder. Reading goes the other way:
 * read_newest walks the file backwards in blocks, and parse_entry_line turns lines into entries or
 * refuses them. Appends within the process share one mutex; readers take no lock.
 */
#include "audit/audit_log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fmt/format.h>
#include <mutex>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "pdf/text_string.h"
#include "platform/file_write.h"
#include "settings/settings.h"

namespace quira::app::audit {
namespace {

namespace fs = std::filesystem;
using SortedJson = nlohmann::json;  // object keys in alphabetical order

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::size_t kReadBlockBytes = 64 * 1024;
constexpr const char* kLogFileName = "audit.jsonl";

std::runtime_error system_error(int code) { return std::runtime_error(std::strerror(code)); }

// Owns one file descriptor and closes it on every way out of the scope, exceptions included. It
// may hold the negative value of a failed open, which the caller must test through get(). Copying
// is barred because two owners would close the same number twice.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// A write may take only part of the bytes: if 60 of 100 go out, the view shrinks to the other 40
// and the loop writes those. EINTR means a signal came before anything was written, so the same
// bytes are tried again.
void write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd, bytes.data(), bytes.size());
    if (written < 0) {
      if (errno == EINTR) continue;
      throw system_error(errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
}

// A torn last line (a crash mid-append) must not swallow the next entry.
bool ends_with_line_feed(int fd) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) throw system_error(errno);
  if (info.st_size == 0) return true;
  char last = 0;
  if (::pread(fd, &last, 1, info.st_size - 1) != 1) throw system_error(errno);
  return last == '\n';
}

bool valid_utf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (!c.value) return false;
    i += c.length;
  }
  return true;
}

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Bytes that are not UTF-8 become U+FFFD; the library's default handler would throw on them and
// the entry would be lost.
std::string dump_lossy(const auto& json) { return json.dump(-1, ' ', false, SortedJson::error_handler_t::replace); }

// The compact text of any details value with every object's keys sorted.
std::string sorted_details_text(const ipc::Json& details) {
  // Dumping and parsing again moves the value into SortedJson, whose objects order their keys:
  // {"b":1,"a":2} comes out as {"a":2,"b":1}.
  return dump_lossy(SortedJson::parse(dump_lossy(details)));
}

const SortedJson* text_member(const SortedJson& object, const char* key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? &*it : nullptr;
}

void read_exactly(int fd, std::string& out, std::int64_t offset, std::size_t length) {
  out.resize(length);
  for (std::size_t got = 0; got < length;) {
    const ssize_t n = ::pread(fd, out.data() + got, length - got, static_cast<off_t>(offset) + static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    // A read of 0 bytes means the file is now shorter than the size taken earlier; errno is not
    // set then, so EIO stands in.
    if (n <= 0) throw system_error(n < 0 ? errno : EIO);
    got += static_cast<std::size_t>(n);
  }
}

// Calls `emit` for each line of the file from the last to the first, until
// it answers false. A line past kMaxLineBytes is dropped as it is met.
template <class Emit>
void for_each_line_backwards(int fd, std::int64_t size, Emit&& emit) {
  std::string line;  // the line being gathered, its start not read yet
  bool dropping = false;
  std::string block;
  // For "a\nb\n" the calls to `emit` get "", "b" and "a": the empty piece after the last line feed
  // comes first, and the file's first line goes out after the loop, since no line feed stands
  // before it.
  for (std::int64_t end = size; end > 0;) {
    const std::int64_t start = std::max<std::int64_t>(0, end - static_cast<std::int64_t>(kReadBlockBytes));
    read_exactly(fd, block, start, static_cast<std::size_t>(end - start));
    end = start;
    for (std::size_t stop = block.size();;) {
      // At stop 0 nothing is left in this block, and stop - 1 would wrap round and search the
      // whole block again.
      const std::size_t nl = stop == 0 ? std::string::npos : block.rfind('\n', stop - 1);
      const std::size_t begin = nl == std::string::npos ? 0 : nl + 1;
      // Checked before the insert, so the buffer does not grow past kMaxLineBytes. `dropping`
      // stays set across blocks until the start of the long line is found.
      if (!dropping && line.size() + (stop - begin) > kMaxLineBytes) {
        dropping = true;
        line.clear();
      }
      if (!dropping) line.insert(0, block, begin, stop - begin);
      if (nl == std::string::npos) break;  // the line goes on in the block before
      if (!dropping && !emit(line)) return;
      line.clear();
      dropping = false;
      stop = nl;
    }
  }
  if (!dropping) emit(line);
}

}  // namespace

// Lower-case hex without padding: 255 gives "ff". Zero and times before the epoch share "0".
std::string entry_id(std::int64_t unix_ns) { return unix_ns <= 0 ? "0" : fmt::format("{:x}", unix_ns); }

std::string rfc3339_utc(std::int64_t unix_ns) {
  std::int64_t seconds = unix_ns / kNanosPerSecond;
  std::int64_t fraction = unix_ns % kNanosPerSecond;
  // Division truncates toward zero, so a time before the epoch needs a borrow: -1 ns gives 0 s and
  // -1, which becomes -1 s and 999999999, printed as 1969-12-31T23:59:59.999999999+00:00.
  if (fraction < 0) {
    fraction += kNanosPerSecond;
    --seconds;
  }
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", tm.tm_year + 1900, tm.tm_mon + 1,
                                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  // The fraction takes the shortest of 0, 3, 6 or 9 digits that loses nothing: 1'500'000'000 ns
  // ends in "01.500+00:00", 1'000'001'000 ns in "01.000001+00:00".
  if (fraction % 1'000'000 == 0) {
    if (fraction != 0) out += fmt::format(".{:03}", fraction / 1'000'000);
  } else if (fraction % 1'000 == 0) {
    out += fmt::format(".{:06}", fraction / 1'000);
  } else {
    out += fmt::format(".{:09}", fraction);
  }
  return out + "+00:00";
}

std::string current_actor() {
  for (const char* name : {"USER", "USERNAME"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && valid_utf8(value)) return value;
  }
  return "local-user";
}

std::string entry_line(const AuditEntry& entry) { return dump_lossy(entry_json(entry)) + "\n"; }

std::optional<AuditEntry> parse_entry_line(std::string_view line) {
  if (!valid_utf8(line)) return std::nullopt;
  // With exceptions off, broken JSON gives a discarded value, which is not an object and fails the
  // next test.
  const SortedJson object = SortedJson::parse(line, nullptr, false);
  if (!object.is_object()) return std::nullopt;
  AuditEntry entry;
  const std::pair<const char*, std::string*> texts[] = {{"id", &entry.id},
                                                        {"timestamp", &entry.timestamp},
                                                        {"action", &entry.action},
                                                        {"actor", &entry.actor},
                                                        {"device_id", &entry.device_id}};
  for (const auto& [key, field] : texts) {
    const SortedJson* value = text_member(object, key);
    if (value == nullptr) return std::nullopt;
    *field = value->get<std::string>();
  }
  const auto details = object.find("details");
  if (details == object.end()) return std::nullopt;
  entry.details = dump_lossy(*details);
  const auto document = object.find("document");
  // A missing document and a null one both mean none; any other type but text refuses the whole
  // line.
  if (document != object.end() && !document->is_null()) {
    if (!document->is_string()) return std::nullopt;
    entry.document = document->get<std::string>();
  }
  return entry;
}

void append_line(const fs::path& file, std::string_view line) {
  // One writer at a time in this process: a short write finished by a
  // second call must not interleave with another thread's line.
  static std::mutex writers;
  const std::lock_guard lock(writers);
  // Read access is needed too, for the look at the last byte. O_APPEND puts each write at the end
  // of the file as it is at that moment, even if another process has added to it.
  const Descriptor fd(::open(file.c_str(), O_RDWR | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  if (fd.get() < 0) throw std::runtime_error(fmt::format("Failed to open audit log: {}", std::strerror(errno)));
  std::string text;
  // The torn text stays in the file and becomes a line of its own. `line` must bring its own line
  // feed.
  if (!ends_with_line_feed(fd.get())) text = "\n";
  text += line;
  write_all(fd.get(), text);
  if (::fdatasync(fd.get()) != 0) throw system_error(errno);
}

fs::path log_path() { return settings::app_data_dir() / kLogFileName; }

AppendOutcome append_audit(std::string_view action, const std::optional<std::string>& document,
                           const ipc::Json& details) {
  AppendOutcome outcome;
  try {
    AuditEntry entry;
    entry.id = entry_id(now_ns());
    entry.timestamp = rfc3339_utc(now_ns());
    entry.action = utf8_lossy(action);
    entry.actor = current_actor();
    if (document) entry.document = utf8_lossy(*document);
    entry.details = sorted_details_text(details);
    entry.device_id = settings::device_id();
    const std::string line = entry_line(entry);
    append_line(log_path(), line);
    const settings::AppSettings plain = settings::load_plain_settings();
    if (const auto folder = settings::sync_app_folder(plain.sync_enabled, plain.sync_folder)) {
      std::error_code error;
      if (fs::is_directory(*folder, error)) {
        try {
          append_line(*folder / kLogFileName, line);
        } catch (const std::exception&) {
          // The sync copy is best effort: the main copy holds the entry.
        }
      }
    }
    outcome.entry = std::move(entry);
  } catch (const std::exception& e) {
    outcome.error = e.what();
  }
  return outcome;
}

std::vector<AuditEntry> read_newest(const fs::path& file, std::size_t limit) {
  std::vector<AuditEntry> newest;
  // The callback adds an entry before it compares the count, so a limit of 0 would still yield
  // one.
  if (limit == 0) return newest;
  const Descriptor fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) {
    if (errno == ENOENT) return newest;
    throw system_error(errno);
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) throw system_error(errno);
  for_each_line_backwards(fd.get(), info.st_size, [&](const std::string& line) {
    // Lines that do not parse add nothing to the count, so the walk goes further back until
    // `limit` entries are found or the file's start is reached.
    if (auto entry = parse_entry_line(line)) newest.push_back(*std::move(entry));
    return newest.size() < limit;
  });
  return newest;
}

std::vector<AuditEntry> get_audit_log(std::size_t limit) { return read_newest(log_path(), limit); }

std::string csv_escape(std::string_view field) {
  if (field.find_first_of(",\"\n\r") == std::string_view::npos) return std::string(field);
  std::string out = "\"";
  for (const char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

std::string audit_csv(const std::vector<AuditEntry>& entries) {
  std::string text = "id,timestamp,action,actor,document,device_id,details\n";
  for (const AuditEntry& e : entries) {
    // A named copy, because `fields` holds views: a view of value_or's temporary would dangle
    // after the declaration.
    const std::string document = e.document.value_or("");
    const std::string_view fields[] = {e.id, e.timestamp, e.action, e.actor, document, e.device_id, e.details};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
      if (i > 0) text += ',';
      text += csv_escape(fields[i]);
    }
    text += '\n';
  }
  return text;
}

std::size_t export_audit_csv(const std::string& path) {
  const std::vector<AuditEntry> entries = get_audit_log(kCsvExportLimit);
  const std::string text = audit_csv(entries);
  write_file_replacing(path, as_bytes(text));
  return entries.size();
}

ipc::Json entry_json(const AuditEntry& entry) {
  ipc::Json out = ipc::Json::object();
  out["id"] = entry.id;
  out["timestamp"] = entry.timestamp;
  out["action"] = entry.action;
  out["actor"] = entry.actor;
  out["document"] = entry.document ? ipc::Json(*entry.document) : ipc::Json();
  // Puts the details in as a JSON value, not as quoted text. They must hold valid JSON, or parse
  // throws.
  out["details"] = ipc::Json::parse(entry.details);
  out["device_id"] = entry.device_id;
  return out;
}

}  // namespace quira::app::audit
