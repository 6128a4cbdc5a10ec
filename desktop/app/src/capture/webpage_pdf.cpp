/*
 * Saves a web page or a local HTML file as a PDF by running an installed browser headless.
 * webpage_to_pdf turns the given text into an address, settles the output path and looks for a
 * browser that answers. It then makes two scratch folders, one for the browser's profile and one
 * beside the output, where the browser prints. The printed file is checked for size and its PDF
 * signature and only then renamed to its final path. The caller's cancel flag is passed to each
 * browser process.
 */
#include "capture/webpage_pdf.h"

#include <fmt/format.h>
#include <spdlog/spdlog.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <vector>

#include "cloud/url_coding.h"
#include "pdf/text_string.h"
#include "platform/documents_dir.h"
#include "platform/private_dir.h"
#include "process/child_process.h"
#include "strings/percent_decode.h"

namespace quira::app::webpage_pdf {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kWhiteSpace = " \t\n\v\f\r";
constexpr std::size_t kMaxStemChars = 80;
constexpr std::size_t kMaxLastPieceBytes = 40;
// The browser may still be flushing the file when it exits.
constexpr int kFillChecks = 20;
// Together with kFillChecks this waits at most 20 times 100 ms, that is 2 s.
constexpr std::chrono::milliseconds kFillInterval{100};
// Answering --version takes a browser well under this.
constexpr std::chrono::seconds kProbeTimeout{15};

std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(kWhiteSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kWhiteSpace) - first + 1);
}

// `prefix` must be given in lower case, as only the letters of `text` are lowered; bytes outside A
// to Z are compared as they are.
bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    if (lower != prefix[i]) return false;
  }
  return true;
}

// Strips repeats as well. `prefix` must not be empty, or the loop would never end; the same goes
// for the suffix in remove_trailing.
void remove_leading(std::string_view& text, std::string_view prefix) {
  while (text.substr(0, prefix.size()) == prefix) text.remove_prefix(prefix.size());
}

void remove_trailing(std::string_view& text, std::string_view suffix) {
  while (text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix)
    text.remove_suffix(suffix.size());
}

// Percent-encoded path bytes, "/" kept: a blank or "#" in a folder name
// must reach the browser as part of the path.
std::string encoded_path(const fs::path& file) {
  std::string url;
  const std::string path = file.string();
  std::size_t start = 0;
  for (;;) {
    // For "/a b/c.html" the pieces are "", "a b" and "c.html", each encoded by itself. Past the
    // last slash `slash` is npos, and npos - start still covers the rest.
    const auto slash = path.find('/', start);
    url += cloud_oauth::url_encode(std::string_view(path).substr(start, slash - start));
    if (slash == std::string::npos) break;
    url += '/';
    start = slash + 1;
  }
  return url;
}

std::string path_text(const fs::path& path) { return utf8_lossy(path.string()); }

// A folder made for one capture with a name no one could have chosen
// before, removed with its contents when the capture ends.
class ScratchFolder {
 public:
  explicit ScratchFolder(const fs::path& pattern) {
    // mkdtemp writes the chosen characters over the six X at the end, so it needs a writable copy
    // of the pattern.
    std::string name = pattern.string();
    if (!::mkdtemp(name.data())) throw std::system_error(errno, std::generic_category());
    path_ = name;
  }
  ~ScratchFolder() {
    // A destructor must not throw, so what cannot be removed is left behind without an error.
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

fs::path private_base() {
  try {
    return private_dir();
  } catch (const PrivateDirError& error) {
    throw CaptureError(std::string("Failed to create Documents/Velora/Webpages: ") + error.what());
  }
}

fs::path web_page_folder() {
  // Without a documents folder the captures go to the private folder, not
  // the shared temporary one, where another user could own the folder first.
  const auto documents = platform::documents_dir();
  const fs::path base = documents ? *documents : private_base();
  const fs::path folder = base / "Velora" / "Webpages";
  const fs::path older = base / "Quira" / "Webpages";
  std::error_code ignored;
  // Captures in the older folder move over only while the new folder does not exist. The parent is
  // made first because rename does not create it. If the move fails, a fresh folder is made below
  // and the older one stays.
  if (!fs::exists(folder, ignored) && fs::exists(older, ignored)) {
    fs::create_directories(base / "Velora", ignored);
    fs::rename(older, folder, ignored);
  }
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw CaptureError("Failed to create Documents/Velora/Webpages: " + error.message());
  return folder;
}

fs::path free_name(const fs::path& folder, const std::string& stem) {
  fs::path candidate = folder / (stem + ".pdf");
  std::error_code ignored;
  // symlink_status does not follow links, so a dangling link counts as taken too. For the stem
  // "page" the names run page.pdf, page-2.pdf, page-3.pdf.
  for (unsigned n = 2; fs::exists(fs::symlink_status(candidate, ignored)); ++n)
    candidate = folder / fmt::format("{}-{}.pdf", stem, n);
  return candidate;
}

bool answers_version(const std::string& program, const std::atomic<bool>* cancel) {
  process::ChildProcessOptions probe;
  probe.argv = {program, "--version"};
  probe.timeout = kProbeTimeout;
  probe.cancel = cancel;
  return process::run_child_process(probe).succeeded();
}

std::optional<std::string> find_browser(const std::atomic<bool>* cancel) {
  // The order is the preference: the first program that answers wins, and later ones are not
  // started.
  for (const char* program : {"google-chrome", "chromium", "msedge"})
    if (answers_version(program, cancel)) return std::string(program);
  return std::nullopt;
}

std::vector<std::string> browser_command(const std::string& browser, const fs::path& profile,
                                         const fs::path& pdf, const std::string& target) {
  std::vector<std::string> argv = {browser,
                                   "--headless=new",
                                   "--disable-gpu",
                                   "--no-first-run",
                                   "--no-default-browser-check",
                                   "--disable-extensions",
                                   "--disable-background-networking",
                                   "--hide-scrollbars",
                                   "--virtual-time-budget=15000",
                                   "--run-all-compositor-stages-before-draw",
                                   "--no-pdf-header-footer"};
  // Chromium refuses to start as root with its sandbox on.
  if (::geteuid() == 0) {
    spdlog::warn("webpage capture runs as root: starting {} with --no-sandbox", browser);
    argv.push_back("--no-sandbox");
  }
  // A profile of its own keeps the run apart from the user's cookies and from a browser already
  // open on the usual profile.
  argv.push_back("--user-data-dir=" + path_text(profile));
  argv.push_back("--print-to-pdf=" + path_text(pdf));
  argv.push_back(target);
  return argv;
}

// Why a run that wrote no file failed, in the order the browser says it.
std::string missing_file_detail(const process::ChildProcessResult& run) {
  // trimmed returns a view into utf8_lossy's temporary, so the text is copied into a string before
  // that temporary ends.
  if (const std::string err(trimmed(utf8_lossy(run.err))); !err.empty()) return err;
  if (const std::string out(trimmed(utf8_lossy(run.out))); !out.empty()) return out;
  if (run.exit_code != 0) return "exit code " + run.status_text();
  return "browser finished but PDF was not created";
}

std::uintmax_t filled_size(const fs::path& pdf) {
  std::error_code error;
  for (int check = 0; check < kFillChecks; ++check) {
    // file_size answers the largest possible number on failure, so `error` must be looked at too,
    // or a file that is not readable would pass as filled.
    if (fs::file_size(pdf, error) > kMinPdfBytes && !error) break;
    std::this_thread::sleep_for(kFillInterval);
  }
  const std::uintmax_t size = fs::file_size(pdf, error);
  if (error) throw CaptureError("Cannot read output PDF: " + error.message());
  return size;
}

bool starts_as_pdf(const fs::path& pdf) {
  char head[5] = {};
  std::ifstream in(pdf, std::ios::binary);
  in.read(head, sizeof head);
  return in.gcount() == sizeof head && std::string_view(head, sizeof head) == "%PDF-";
}

void run_browser(const std::string& browser, const std::vector<std::string>& argv, const fs::path& pdf,
                 const CaptureControl& control) {
  process::ChildProcessOptions run;
  run.argv = argv;
  run.timeout = control.timeout;
  run.cancel = control.cancel;
  const auto result = process::run_child_process(run);
  if (!result.started())
    throw CaptureError(fmt::format("Failed to launch browser ({}): {}", browser, result.start_error));
  if (result.cancelled) throw CaptureError("Webpage capture cancelled");
  if (result.timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(control.timeout).count();
    throw CaptureError(fmt::format("Webpage capture failed: timed out after {} s", seconds));
  }
  std::error_code ignored;
  // A non-zero exit code alone does not fail the run: once the file exists, check_written_pdf
  // decides. The code serves only as detail when no file was written.
  if (!fs::exists(pdf, ignored)) throw CaptureError("Webpage capture failed: " + missing_file_detail(result));
}

void check_written_pdf(const fs::path& pdf) {
  if (filled_size(pdf) < kMinPdfBytes)
    throw CaptureError("Webpage capture produced an empty PDF. The page may have blocked headless browsers.");
  if (!starts_as_pdf(pdf)) throw CaptureError("Webpage capture produced an invalid PDF");
}

constexpr const char* kAddressRule = "URL must start with http:// or https:// (or be a local .html file).";

// A regular file named .html or .htm (any case): what the browser shows as
// a page, never a file of another kind it would print as text.
bool is_html_file(const fs::path& path) {
  std::error_code error;
  if (!fs::is_regular_file(path, error) || error) return false;
  std::string extension = path.extension().string();
  for (char& c : extension) c = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
  return extension == ".html" || extension == ".htm";
}

// The path of a "file://" address on this machine: percent-decoded, no
// query or fragment; an address for another host names no local file.
std::string local_path_of(std::string_view address) {
  std::string_view rest = address.substr(std::string_view("file://").size());
  if (starts_with_ignoring_case(rest, "localhost/")) rest.remove_prefix(std::string_view("localhost").size());
  if (rest.empty() || rest.front() != '/') return {};
  // The query is cut before decoding, so a "%23" in a file name becomes "#" without ending the
  // path.
  return percent_decode(rest.substr(0, rest.find_first_of("?#")));
}

// A text that names a place on this machine rather than a web host.
bool looks_like_path(std::string_view text) {
  return text.front() == '/' || text.front() == '~' || text.front() == '.' ||
         text.find('\\') != std::string_view::npos;
}

}  // namespace

std::string target_url(std::string_view page) {
  const std::string_view text = trimmed(page);
  if (text.empty()) throw CaptureError("Enter a webpage URL.");
  if (text.size() > kMaxPageTextBytes)
    throw CaptureError(fmt::format("Webpage URL is too long (more than {} bytes).", kMaxPageTextBytes));
  for (std::string_view scheme : {"http://", "https://"})
    if (starts_with_ignoring_case(text, scheme)) return std::string(text);
  std::error_code error;
  const bool file_address = starts_with_ignoring_case(text, "file://");
  const fs::path as_path = file_address ? fs::path(local_path_of(text)) : fs::path(std::string(text));
  if (file_address || fs::exists(as_path, error)) {
    // The canonical path too: a link named .html may lead to any file.
    const fs::path canonical = is_html_file(as_path) ? fs::canonical(as_path, error) : fs::path();
    if (canonical.empty() || error || !is_html_file(canonical)) throw CaptureError(kAddressRule);
    // An absolute path after "file:///" gives four slashes in all.
    return "file:///" + encoded_path(canonical);
  }
  // "example.com/a" passes; "localhost" has no dot and "my page.com" has a blank, so both are
  // refused.
  if (!looks_like_path(text) && text.find('.') != std::string_view::npos &&
      text.find(' ') == std::string_view::npos)
    return "https://" + std::string(text);
  throw CaptureError(kAddressRule);
}

// Bytes other than ASCII letters, digits and "_" turn into "-": "a.b -- c" gives "a-b-c". Dashes
// at the ends are cut, and a text with nothing left gives "webpage", so the stem is never empty.
std::string sanitize_filename(std::string_view text) {
  std::string stem;
  for (const char c : text) {
    const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    // One "-" for a run: the runs would be folded to one anyway.
    if (kept) {
      stem += c;
    } else if (stem.empty() || stem.back() != '-') {
      stem += '-';
    }
  }
  const auto first = stem.find_first_not_of('-');
  if (first == std::string::npos) return "webpage";
  stem = stem.substr(first, stem.find_last_not_of('-') - first + 1);
  return stem.substr(0, kMaxStemChars);
}

std::string filename_from_url(std::string_view url) {
  std::string_view text = trimmed(url);
  remove_leading(text, "https://");
  remove_leading(text, "http://");
  remove_leading(text, "file:///");
  text = text.substr(0, text.find_first_of("?#"));
  std::vector<std::string_view> pieces;
  for (std::size_t start = 0; start <= text.size();) {
    const auto slash = std::min(text.find('/', start), text.size());
    if (slash > start) pieces.push_back(text.substr(start, slash - start));
    start = slash + 1;
  }
  if (pieces.empty()) return "webpage";
  if (pieces.size() == 1) return sanitize_filename(pieces.front());
  std::string_view last = pieces.back();
  remove_trailing(last, ".html");
  remove_trailing(last, ".htm");
  // A last piece that was only ".html", or one still over 40 bytes, is left out and the first
  // piece stands alone.
  if (last.empty() || last.size() > kMaxLastPieceBytes) return sanitize_filename(pieces.front());
  return sanitize_filename(std::string(pieces.front()) + "-" + std::string(last));
}

fs::path output_path(const std::string& target, const std::optional<std::string>& output) {
  // Only a generated name is moved to a free one. A path given by the caller is used even if a
  // file is there, and the final rename replaces that file.
  if (!output) return free_name(web_page_folder(), filename_from_url(target));
  fs::path path(*output);
  const std::string extension = path.extension().string();
  // The length test turns away endings that merely begin with ".pdf": "a.pdfx" and "a.html" both
  // become "a.pdf", while "a.PDF" stays as it is.
  if (!starts_with_ignoring_case(extension, ".pdf") || extension.size() != 4) path.replace_extension("pdf");
  return path;
}

std::string webpage_to_pdf(std::string_view page, const std::optional<std::string>& output,
                           const CaptureControl& control) {
  // Clears a cancel left from an earlier capture, which would otherwise still be set for this one.
  if (control.cancel) control.cancel->store(false);
  const std::string target = target_url(page);
  const fs::path pdf = output_path(target, output);
  // The current folder stands in for the missing parent of a bare file name; create_directories
  // would fail on an empty path.
  const fs::path folder = pdf.parent_path().empty() ? fs::path(".") : pdf.parent_path();
  std::error_code error;
  fs::create_directories(folder, error);
  if (error) throw CaptureError("Failed to create output folder: " + error.message());

  const auto browser = find_browser(control.cancel);
  if (!browser)
    throw CaptureError(
        "No supported browser found. Install Google Chrome or Microsoft Edge to save webpages as PDF.");
  // Declared outside the try blocks so that both folders last until the function ends; they are
  // then removed in reverse order, on a throw as well.
  std::optional<ScratchFolder> profile, staging;
  try {
    profile.emplace(private_dir() / "webview-profile-XXXXXX");
  } catch (const std::exception& e) {
    throw CaptureError(fmt::format("Webpage capture failed: {}", e.what()));
  }
  try {
    // Made beside the target, so the later rename stays within one file system and needs no copy.
    staging.emplace(folder / ".velora-capture-XXXXXX");
  } catch (const std::system_error& e) {
    throw CaptureError("Failed to create output folder: " + e.code().message());
  }
  const fs::path staged = staging->path() / "page.pdf";
  run_browser(*browser, browser_command(*browser, profile->path(), staged, target), staged, control);
  check_written_pdf(staged);
  // The target changes only here, after the checks, so a failed run leaves an older file as it
  // was.
  fs::rename(staged, pdf, error);
  if (error) throw CaptureError("Webpage capture failed: " + error.message());
  const fs::path written = fs::canonical(pdf, error);
  return path_text(error ? pdf : written);
}

}  // namespace quira::app::webpage_pdf
