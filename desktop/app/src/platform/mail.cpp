/*
 * Hands files and messages to other desktop programs. reveal asks the file manager over D-Bus and
 * falls back to opening the folder. compose passes the message to xdg-email, while open_draft
 * reads the attachment, has build_draft turn it into MIME text, writes that under a new name and
 * runs the URL opener on it. Both start their program through run_mail_program, which decides what
 * counts as success.
 */
#include "platform/mail.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gio/gio.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string_view>
#include <vector>

#include "platform/file_read.h"
#include "platform/url_opener.h"
#include "process/child_process.h"

namespace quira::app::mail {
namespace {

namespace fs = std::filesystem;

// Bounds the blocking ShowItems call; past it reveal opens the folder instead.
constexpr int kFileManagerTimeoutMs = 5000;
// A subject's encoded words carry at most this many bytes each, so that a
// word stays under the 75 characters RFC 2047 allows.
constexpr std::size_t kWordBytes = 45;
// The longest line of base64 that MIME allows, without its CRLF.
constexpr std::size_t kBase64LineChars = 76;
// Draft names tried beside the file before giving up.
constexpr unsigned kDraftNames = 100;

// Owns a pointer from GLib and releases it with the function given. The member is open so that
// &x.p can serve as an out-parameter, as for GError.
template <class T, void (*Free)(T*)>
struct GPtr {
  T* p = nullptr;
  ~GPtr() {
    if (p) Free(p);
  }
};

void free_error(GError* e) { g_error_free(e); }
void free_chars(gchar* c) { g_free(c); }
// session_bus makes a connection for one caller, so closing it here cuts off no other user.
void unref_connection(GDBusConnection* c) {
  g_dbus_connection_close_sync(c, nullptr, nullptr);
  g_object_unref(c);
}
void unref_variant(GVariant* v) { g_variant_unref(v); }

// A connection of its own, closed after the call: the shared session bus
// connection ends the process when the bus goes away.
GDBusConnection* session_bus(GError** error) {
  GPtr<gchar, free_chars> address{g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, error)};
  if (!address.p) return nullptr;
  // The flags make this side the client in the handshake and register it with the bus, which must
  // happen before the bus routes its calls.
  return g_dbus_connection_new_for_address_sync(
      address.p,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, error);
}

bool show_items_over_dbus(const fs::path& file) {
  GPtr<GError, free_error> error;
  GPtr<GDBusConnection, unref_connection> bus{session_bus(&error.p)};
  if (!bus.p) {
    spdlog::info("no session bus to reveal {}: {}", file.string(), error.p ? error.p->message : "");
    return false;
  }
  GPtr<gchar, free_chars> uri{g_filename_to_uri(file.c_str(), nullptr, &error.p)};
  if (!uri.p) return false;
  // The ^as format reads strings up to a null pointer, so the array must end with one.
  const gchar* uris[] = {uri.p, nullptr};
  GPtr<GVariant, unref_variant> reply{g_dbus_connection_call_sync(
      bus.p, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kFileManagerTimeoutMs,
      nullptr, &error.p)};
  if (!reply.p) {
    spdlog::info("the file manager did not show {}: {}", file.string(), error.p ? error.p->message : "");
    return false;
  }
  return true;
}

std::string base64(std::string_view bytes) {
  GPtr<gchar, free_chars> text{g_base64_encode(reinterpret_cast<const guchar*>(bytes.data()), bytes.size())};
  return text.p;
}

std::string base64_lines(std::string_view bytes) {
  const std::string text = base64(bytes);
  std::string out;
  // 200 characters become lines of 76, 76 and 48, each ended by CRLF; empty input gives no line.
  for (std::size_t i = 0; i < text.size(); i += kBase64LineChars)
    out += text.substr(i, kBase64LineChars) + "\r\n";
  return out;
}

// RFC 2047 "B" words, cut only between UTF-8 characters, folded onto lines
// of their own.
std::string encoded_words(std::string_view text) {
  std::string out;
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = std::min(start + kWordBytes, text.size());
    // While the cut would fall on a continuation byte (10xxxxxx) it moves back, so each word
    // decodes on its own: with a two-byte character at bytes 44 and 45, the first word ends before
    // byte 44. Stopping at start + 1 keeps at least one byte per word, so the loop also ends on
    // malformed text.
    while (end > start + 1 && end < text.size() && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
      --end;
    // CRLF and a blank fold the header; readers drop the white space between neighbouring encoded
    // words.
    if (!out.empty()) out += "\r\n ";
    // 45 bytes give 60 base64 characters, so a full word is 10 + 60 + 2 = 72 long.
    out += "=?UTF-8?B?" + base64(text.substr(start, end - start)) + "?=";
    start = end;
  }
  return out;
}

// A line break inside a header value would end the header. Each character is replaced singly, so a
// CRLF becomes two blanks.
std::string one_line(std::string text) {
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return text;
}

// RFC 2231: the name's UTF-8 bytes, all but unreserved ones percent-encoded.
std::string extended_value(const std::string& text) {
  // FALSE has bytes outside ASCII escaped as well, so "a b.pdf" gives UTF-8''a%20b.pdf and the
  // header stays plain ASCII.
  GPtr<gchar, free_chars> escaped{g_uri_escape_string(text.c_str(), nullptr, FALSE)};
  return "UTF-8''" + std::string(escaped.p);
}

std::string rfc5322_date(std::time_t now) {
  // Spelled out because the mail format wants English names, where strftime would follow the
  // locale.
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm t{};
  ::gmtime_r(&now, &t);
  // tm_year counts from 1900 and gmtime_r yields UTC, hence the fixed offset: time 0 gives "Thu,
  // 01 Jan 1970 00:00:00 +0000".
  return fmt::format("{}, {:02} {} {} {:02}:{:02}:{:02} +0000", kDays[t.tm_wday], t.tm_mday,
                     kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
}

std::string boundary() {
  std::random_device seed;
  // "=_" never occurs in base64 text or in the headers above it.
  return fmt::format("=_velora_{:08x}{:08x}", seed(), seed());
}

// A new file beside the attachment, never one that was there.
std::optional<fs::path> write_new_draft(const fs::path& attachment, const std::string& text) {
  const fs::path folder = attachment.parent_path();
  const std::string stem = attachment.stem().string();
  for (unsigned n = 1; n <= kDraftNames; ++n) {
    const fs::path draft = folder / (n == 1 ? stem + ".eml" : fmt::format("{}-{}.eml", stem, n));
    // O_EXCL joins the check for a free name and the creation in one step. For report.pdf the
    // names run report.eml, report-2.eml and on to report-100.eml.
    const int fd = ::open(draft.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) {
      // Another number helps only when the name is taken; an error such as a folder without write
      // permission ends the search.
      if (errno == EEXIST) continue;
      spdlog::warn("cannot write the mail draft {}: {}", draft.string(), std::strerror(errno));
      return std::nullopt;
    }
    std::size_t done = 0;
    while (done < text.size()) {
      const ssize_t n_written = ::write(fd, text.data() + done, text.size() - done);
      if (n_written < 0 && errno == EINTR) continue;
      // Leaves done short of the size, which the test after the close detects.
      if (n_written <= 0) break;
      done += static_cast<std::size_t>(n_written);
    }
    // Closed before the verdict, as close can report a late write error; a draft not wholly
    // written is removed.
    const bool closed = ::close(fd) == 0;
    if (done == text.size() && closed) return draft;
    std::error_code ignored;
    fs::remove(draft, ignored);
    spdlog::warn("cannot write the mail draft {}", draft.string());
    return std::nullopt;
  }
  return std::nullopt;
}

bool run_mail_program(std::vector<std::string> argv) {
  process::ChildProcessOptions run;
  run.argv = std::move(argv);
  run.timeout = kMailProgramTimeout;
  // A mail client started cold may stay in the foreground with the message
  // open: ending it would end the user's mail program.
  run.leave_running_on_timeout = true;
  const auto result = process::run_child_process(run);
  if (result.succeeded()) return true;
  // Counts as success, so open_draft keeps the draft that the program may still have to read.
  if (result.left_running) {
    spdlog::info("{} is still running; the message is taken to be open in the mail program", run.argv.front());
    return true;
  }
  spdlog::info("{} did not take the message: {}", run.argv.front(),
               !result.started()  ? result.start_error
               : result.timed_out ? "timed out"
                                  : result.status_text());
  return false;
}

}  // namespace

bool reveal(const std::string& path) {
  std::error_code error;
  // Both ways need this: a file URI takes an absolute path, and the parent of a bare "a.pdf" would
  // be empty.
  fs::path file = fs::absolute(path, error);
  if (error) file = path;
  if (show_items_over_dbus(file)) return true;
  try {
    platform::open_url(file.parent_path().string());
    return true;
  } catch (const std::exception& e) {
    spdlog::warn("cannot show {} in the file manager: {}", path, e.what());
    return false;
  }
}

bool compose(const MailMessage& message) {
  std::vector<std::string> argv = {"xdg-email", "--utf8"};
  if (!message.subject.empty()) argv.insert(argv.end(), {"--subject", message.subject});
  if (!message.body.empty()) argv.insert(argv.end(), {"--body", message.body});
  // The address comes last, as xdg-email takes it after its options.
  argv.insert(argv.end(), {"--attach", message.attachment, message.recipient});
  return run_mail_program(std::move(argv));
}

std::string build_draft(const MailMessage& message, ByteView pdf) {
  // Drawn once, since the header and all separators must carry the same mark.
  const std::string mark = boundary();
  const std::string name = extended_value(fs::path(message.attachment).filename().string());
  std::string out;
  out += "MIME-Version: 1.0\r\n";
  out += "Date: " + rfc5322_date(std::time(nullptr)) + "\r\n";
  out += "To: " + one_line(message.recipient) + "\r\n";
  // Line breaks are replaced before encoding, so they are not in the decoded subject either.
  out += "Subject: " + encoded_words(one_line(message.subject)) + "\r\n";
  out += "X-Unsent: 1\r\n";
  // The empty line ends the message headers. Each part then opens with "--" and the mark, and the
  // last separator has "--" after it as well.
  out += "Content-Type: multipart/mixed; boundary=\"" + mark + "\"\r\n\r\n";
  out += "--" + mark + "\r\n";
  out += "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: base64\r\n\r\n";
  // Encoded text ends in CRLF, so the next separator starts a line of its own; with an empty body
  // the empty line before it does that.
  out += base64_lines(message.body);
  out += "--" + mark + "\r\n";
  out += "Content-Type: application/pdf; name*=" + name + "\r\n";
  out += "Content-Disposition: attachment; filename*=" + name + "\r\n";
  out += "Content-Transfer-Encoding: base64\r\n\r\n";
  out += base64_lines(std::string_view(reinterpret_cast<const char*>(pdf.data()), pdf.size()));
  out += "--" + mark + "--\r\n";
  return out;
}

bool open_draft(const MailMessage& message) {
  Bytes pdf;
  try {
    // Read before a draft is created, so an attachment that cannot be read leaves no file behind.
    pdf = read_document_file(message.attachment);
  } catch (const FileReadError& e) {
    spdlog::warn("cannot read {} for the mail draft: {}", message.attachment, e.what());
    return false;
  }
  const auto draft = write_new_draft(message.attachment, build_draft(message, pdf));
  if (!draft) return false;
  if (run_mail_program({platform::url_opener_program(), draft->string()})) return true;
  std::error_code ignored;
  fs::remove(*draft, ignored);
  return false;
}

}  // namespace quira::app::mail
