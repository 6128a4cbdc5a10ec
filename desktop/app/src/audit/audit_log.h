// The audit log: one JSON line per recorded document action in audit.jsonl
// of the data folder, and in the sync folder's copy when folder sync is on.
// Lines are only ever appended; this module writes them, reads the newest
// back and exports them as CSV. Which actions are recorded is the callers'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json_fwd.h"

namespace quira::app::audit {

// `details` is the compact JSON text of the action's facts, its object keys
// sorted, as the line holds it.
struct AuditEntry {
  std::string id;
  std::string timestamp;
  std::string action;
  std::string actor;
  std::optional<std::string> document;
  std::string details;
  std::string device_id;
};

// How many entries get_audit_log answers when the caller names no limit.
inline constexpr std::size_t kDefaultLimit = 200;
// How many of the newest entries the CSV export writes.
inline constexpr std::size_t kCsvExportLimit = 10000;
// A line longer than this is skipped when reading, without being held whole.
inline constexpr std::size_t kMaxLineBytes = 1u << 20;

// The entry's fields at `unix_ns` nanoseconds since the epoch.
std::string entry_id(std::int64_t unix_ns);
std::string rfc3339_utc(std::int64_t unix_ns);
// USER, else USERNAME, else "local-user"; a value that is not UTF-8 does not count.
std::string current_actor();

// The JSON line of an entry, with its line feed.
std::string entry_line(const AuditEntry& entry);
// An entry read back from one line; none for a line that is not one.
std::optional<AuditEntry> parse_entry_line(std::string_view line);

// Appends the entry to the main copy and, when sync is on, to the sync copy.
// Answers the entry, or the failure's text for the main copy; failures of
// the sync copy are ignored. Never throws.
struct AppendOutcome {
  std::optional<AuditEntry> entry;
  std::string error;
};
AppendOutcome append_audit(std::string_view action, const std::optional<std::string>& document,
                           const ipc::Json& details);

// Appends one whole line to the file (created 0600): a single write on an
// append-only descriptor, a line feed first when the file's last byte is
// not one, then the data flushed to disk. Throws std::runtime_error with the
// system's text ("Failed to open audit log: ..." when it cannot be opened).
void append_line(const std::filesystem::path& file, std::string_view line);

// The newest entries of the file, newest first, at most `limit`. A missing
// file has none. The file is read backwards from its end, so memory and
// time follow `limit`, not the log's length. Throws std::runtime_error.
std::vector<AuditEntry> read_newest(const std::filesystem::path& file, std::size_t limit);

// The log of the data folder.
std::filesystem::path log_path();
std::vector<AuditEntry> get_audit_log(std::size_t limit);

// One CSV field: quoted, with inner quotes doubled, when it holds a comma, a
// quote, a line feed or a carriage return.
std::string csv_escape(std::string_view field);
// The CSV text of entries, header first.
std::string audit_csv(const std::vector<AuditEntry>& entries);
// Writes the newest kCsvExportLimit entries to `path`; answers the rows written.
std::size_t export_audit_csv(const std::string& path);

// An entry as the interface receives it: the seven keys in field order.
ipc::Json entry_json(const AuditEntry& entry);

}  // namespace quira::app::audit
