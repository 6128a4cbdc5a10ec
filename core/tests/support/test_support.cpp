/*
 * Gives the tests shell commands with captured output, temporary folders, whole-file reading and
 * writing, base64 decoding, a folder of fonts and a record of log messages. TempDir and
 * WarningCapture tie their effect to an object's lifetime: the destructor removes the folder or
 * detaches the log sink.
 */
#include "support/test_support.h"

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include "pdf/diag.h"

namespace quira::testing {

bool require_program(const std::string& name) {
  auto result = run_command("command -v " + name + " >/dev/null 2>&1");
  if (result.exit_code != 0) {
    ADD_FAILURE() << "required program '" << name << "' is not installed (scripts/install-deps.sh installs it)";
    return false;
  }
  return true;
}

CommandResult run_command(const std::string& command_line) {
  CommandResult result;
  // Errors usually go to stderr, and popen reads only stdout, so the two are joined to let the
  // output explain a failure.
  std::string full = command_line + " 2>&1";
  FILE* pipe = popen(full.c_str(), "r");
  if (!pipe) return result;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = fread(buf.data(), 1, buf.size(), pipe)) > 0) result.output.append(buf.data(), n);
  int status = pclose(pipe);
  // A shell that did not exit normally, for instance one killed by a signal, gives -1, so it can't
  // be mistaken for success.
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

TempDir::TempDir() {
  std::random_device rd;
  auto base = std::filesystem::temp_directory_path();
  for (;;) {
    path_ = base / ("quira-test-" + std::to_string(rd()));
    // create_directory returns false when the folder already exists, so the loop draws another
    // number instead of sharing a folder. Other errors throw.
    if (std::filesystem::create_directory(path_)) break;
  }
}

TempDir::~TempDir() {
  std::error_code ec;
  // The overload with an error code keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string base64_decode(std::string_view in) {
  static constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : in) {
    auto at = alphabet.find(c);
    // Line breaks and '=' padding are not in the alphabet and are skipped here, so wrapped text
    // decodes too.
    if (at == std::string_view::npos) continue;
    buffer = (buffer << 6) | static_cast<std::uint32_t>(at);
    bits += 6;
    // Each character adds 6 bits, and a byte leaves as soon as 8 are waiting. For "TW" the values
    // 19 and 22 make 12 bits: the top 8 give 0x4D, and the last 4 wait for the next character or
    // are dropped at the end.
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((buffer >> bits) & 0xFF);
    }
  }
  return out;
}

std::filesystem::path fallback_font_dir(const TempDir& dir) {
  static constexpr std::array<const char*, 4> kFaces = {
      "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf",
      "/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf",
      "/usr/share/fonts/truetype/droid/DroidSansFallbackFull.ttf"};
  const std::filesystem::path folder = dir.file("fonts");
  std::filesystem::create_directories(folder);
  for (const char* face : kFaces) {
    const std::filesystem::path from(face);
    std::error_code error;
    std::filesystem::create_symlink(from, folder / from.filename(), error);
    // A link can be created even when its target is missing, so the font file is checked
    // separately.
    if (error || !std::filesystem::exists(from))
      ADD_FAILURE() << face << " missing; scripts/install-deps.sh installs it";
  }
  return folder;
}

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

struct WarningCapture::Impl {
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
  std::shared_ptr<spdlog::logger> logger;
};

WarningCapture::WarningCapture() : impl_(std::make_unique<Impl>()) {
  diag::warn("quira_tests", "warning capture started");  // makes sure the logger exists
  impl_->logger = spdlog::get("quira_core");
  // Keeps the latest 4096 messages. Older ones are overwritten and can no longer be found by
  // contains.
  impl_->sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(4096);
  // Keeps the message text alone, without time, level or logger name.
  impl_->sink->set_pattern("%v");
  impl_->logger->sinks().push_back(impl_->sink);
}

WarningCapture::~WarningCapture() {
  auto& sinks = impl_->logger->sinks();
  // Removes this capture's own sink by pointer, so other sinks on the shared logger stay attached.
  sinks.erase(std::remove(sinks.begin(), sinks.end(), impl_->sink), sinks.end());
}

std::vector<std::string> WarningCapture::messages() const { return impl_->sink->last_formatted(); }

bool WarningCapture::contains(const std::string& fragment) const {
  for (const auto& m : messages())
    if (m.find(fragment) != std::string::npos) return true;
  return false;
}

}  // namespace quira::testing
