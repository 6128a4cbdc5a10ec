/*
 * Recognizes one page image by running an external program and turning the TSV file it leaves into
 * text regions. Control runs one way through recognize: make a private folder, write the PNG
 * there, run the command line built by arguments, check how the run ended, read the result, and
 * hand it to parse_tesseract_tsv. The failures detected here are thrown as PdfError, and unwinding
 * still removes the folder. The engine's methods are const, so one call passes nothing to the
 * next.
 */
#include "ocr/tesseract_engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <variant>

#include <fmt/format.h>

#include "ocr/tesseract_tsv.h"
#include "pdf/error.h"
#include "pdf/text_string.h"
#include "process/child_process.h"

namespace quira::ocr {

namespace {

std::string os_error(int code) { return fmt::format("{} (os error {})", std::strerror(code), code); }

std::string trimmed_text(const std::string& bytes) {
  const std::string text = utf8_lossy(bytes);
  constexpr std::string_view kBlank = " \t\n\v\f\r";
  const auto first = text.find_first_not_of(kBlank);
  if (first == std::string::npos) return {};
  // Once a first non-blank byte exists a last one does too, so this second search cannot fail.
  return text.substr(first, text.find_last_not_of(kBlank) - first + 1);
}

// A folder of this call alone (0700), removed with everything in it when
// the call ends, whichever way.
class PrivateFolder {
 public:
  PrivateFolder() {
    std::error_code ec;
    std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    if (ec) base = "/tmp";
    std::string pattern = (base / "quira_ocr_XXXXXX").string();
    // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string
    // and holds the real folder name afterwards. When it fails, the constructor throws before
    // anything exists to remove, and the destructor does not run.
    if (!::mkdtemp(pattern.data()))
      throw PdfError::other(fmt::format("Failed to create OCR temp dir: {}", os_error(errno)));
    path_ = pattern;
  }
  ~PrivateFolder() {
    std::error_code ec;
    // The error_code overload does not report a failed removal by throwing; an exception leaving a
    // destructor would end the process.
    std::filesystem::remove_all(path_, ec);
  }
  // A copy would be a second owner, and the first of the two destroyed would delete the folder
  // under the other.
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

std::string call_stem() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  // A clock set before 1970 gives a negative count, which is raised to 0 to keep a minus sign out
  // of the file names. Process 41 at 5 ns gives "41_5", and so "input_41_5.png".
  const long long nanos = std::max<long long>(0, std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
  return fmt::format("{}_{}", ::getpid(), nanos);
}

class OpenFile {
 public:
  explicit OpenFile(int fd) : fd_(fd) {}
  ~OpenFile() {
    // A negative descriptor stands for a failed open, so there is nothing to close.
    if (fd_ >= 0) ::close(fd_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// 0 on success, else errno.
int write_new_file(const std::filesystem::path& path, ByteView bytes) {
  // O_EXCL makes the call fail if the name already exists, so an existing file is never
  // overwritten.
  OpenFile file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (file.get() < 0) return errno;
  // write may take fewer bytes than offered. With 10000 bytes and a first return of 4096, the next
  // round offers the remaining 5904 from offset 4096. An empty image skips the loop and leaves an
  // empty file.
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t n = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // A return of 0 sets no errno and would repeat forever, so it is reported as EIO.
    if (n <= 0) return n < 0 ? errno : EIO;
    done += static_cast<std::size_t>(n);
  }
  return 0;
}

// The result file, or the error text of reading it.
std::variant<std::string, std::string> read_result(const std::filesystem::path& path) {
  using Result = std::variant<std::string, std::string>;
  OpenFile file(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  // Both alternatives are strings, so only the index tells them apart: 0 holds the file's text, 1
  // the error.
  if (file.get() < 0) return Result(std::in_place_index<1>, os_error(errno));
  struct stat info {};
  // The open descriptor is examined, not the path, so type and size belong to the very file that
  // is read below.
  if (::fstat(file.get(), &info) != 0) return Result(std::in_place_index<1>, os_error(errno));
  if (!S_ISREG(info.st_mode)) return Result(std::in_place_index<1>, "not a regular file");
  // This case throws instead of returning index 1, so the caller's "Failed to read OCR output"
  // wording is not put around it.
  if (static_cast<std::uint64_t>(info.st_size) > kMaxTsvBytes)
    throw PdfError::other(fmt::format("OCR output of {} bytes is above the limit of {} bytes",
                                      static_cast<std::uint64_t>(info.st_size), kMaxTsvBytes));
  std::string text(static_cast<std::size_t>(info.st_size), '\0');
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::read(file.get(), text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Result(std::in_place_index<1>, os_error(errno));
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  // If the file ended before the size fstat gave, this drops the unread zero bytes at the tail.
  text.resize(done);
  return Result(std::in_place_index<0>, std::move(text));
}

std::string with_trailing_slash(std::string folder) {
  if (folder.empty() || (folder.back() != '/' && folder.back() != '\\')) folder += '/';
  return folder;
}

void check_captured(const process::ChildProcessResult& run) {
  for (auto [truncated, stream] : {std::pair{run.out_truncated, "standard output"},
                                   std::pair{run.err_truncated, "standard error"}}) {
    if (truncated)
      throw PdfError::other(fmt::format("Tesseract wrote more than {} bytes to its {}", process::kMaxCapturedOutput, stream));
  }
}

}  // namespace

std::vector<std::string> TesseractEngine::arguments(const std::string& input, const std::string& output_base,
                                                    std::uint32_t dpi) const {
  // output_base carries no extension: recognize looks for the result under the same name with
  // ".tsv" added.
  std::vector<std::string> argv = {program, input, output_base, "-l", languages_setting,
                                   "--psm", std::to_string(psm), "--dpi", std::to_string(dpi)};
  if (tessdata_dir) {
    argv.push_back("--tessdata-dir");
    argv.push_back(with_trailing_slash(*tessdata_dir));
  }
  argv.push_back("-c");
  argv.push_back("tessedit_create_tsv=1");
  return argv;
}

std::vector<OcrTextRegion> TesseractEngine::recognize(ByteView png, std::uint32_t /*width*/, std::uint32_t height,
                                                      std::uint32_t dpi) const {
  // Declared before everything that uses its paths, so it is destroyed last, after the result has
  // been read and parsed.
  const PrivateFolder folder;
  const std::string stem = call_stem();
  const std::filesystem::path input = folder.path() / fmt::format("input_{}.png", stem);
  const std::filesystem::path output_base = folder.path() / fmt::format("output_{}", stem);
  const std::filesystem::path result_path = folder.path() / fmt::format("output_{}.tsv", stem);
  if (const int error = write_new_file(input, png))
    throw PdfError::other(fmt::format("Failed to write OCR input: {}", os_error(error)));

  process::ChildProcessOptions options;
  options.argv = arguments(input.string(), output_base.string(), dpi);
  options.added_env = added_env;
  if (tessdata_dir) options.added_env.emplace_back("TESSDATA_PREFIX", with_trailing_slash(*tessdata_dir));
  options.timeout = timeout;
  const process::ChildProcessResult run = process::run_child_process(options);
  // The order of these checks picks the message: a program that did not start has no exit status
  // worth showing, and a timeout is named as such before the general status test. Truncated output
  // is looked at only for a run that succeeded.
  if (!run.started()) throw PdfError::other(fmt::format("Failed to run tesseract: {}", run.start_error));
  if (run.timed_out)
    throw PdfError::other(
        fmt::format("Tesseract timed out after {:g} s", std::chrono::duration<double>(timeout).count()));
  if (!run.succeeded())
    throw PdfError::other(fmt::format("Tesseract exited with status: {}. {}", run.status_text(), trimmed_text(run.err)));
  check_captured(run);

  auto result = read_result(result_path);
  // A program can exit with success and still leave no readable result, so the message gives the
  // expected path and what the program wrote to standard error.
  if (result.index() == 1) {
    throw PdfError::other(fmt::format("Failed to read OCR output: {} (expected {}). Tesseract stderr: {}",
                                      std::get<1>(result), result_path.string(), trimmed_text(run.err)));
  }
  // Only the height goes on to the parser, which needs it to turn y around; the width plays no
  // part.
  return parse_tesseract_tsv(utf8_lossy(std::get<0>(result)), height, dpi);
}

TesseractEngine TesseractEngine::for_pool_worker() const {
  // The variable is added to a copy, so this engine keeps its own environment.
  TesseractEngine worker = *this;
  worker.added_env.emplace_back("OMP_THREAD_LIMIT", "1");
  return worker;
}

std::vector<std::string> TesseractEngine::languages() const {
  std::vector<std::string> codes;
  std::size_t start = 0;
  for (;;) {
    const std::size_t plus = languages_setting.find('+', start);
    // For "eng+deu" the first "+" is at 3, giving "eng"; start becomes 4, no further "+" is found,
    // and the rest, "deu", ends the loop. An empty setting gives one empty code.
    codes.push_back(languages_setting.substr(start, plus == std::string::npos ? std::string::npos : plus - start));
    if (plus == std::string::npos) break;
    start = plus + 1;
  }
  return codes;
}

}  // namespace quira::ocr
