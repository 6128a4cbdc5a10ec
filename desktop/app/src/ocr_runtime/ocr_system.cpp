/*
 * Answers the engine choice's questions from the running Linux system, through the /proc link to
 * the program, file tests and child processes. The file system calls take an error code, so their
 * failures come back as none or false and not as exceptions. The class has no fields, which lets
 * one const instance serve all callers.
 */
#include "ocr_runtime/ocr_system.h"

#include <chrono>
#include <system_error>

#include "ocr/recognition_pool.h"
#include "process/child_process.h"

namespace quira::app::ocr_runtime {

namespace {

// A version probe that hangs is given up on.
constexpr std::chrono::seconds kVersionTimeout{10};

class LinuxOcrSystem final : public OcrSystem {
 public:
  std::optional<std::filesystem::path> resource_folder() const override {
    std::error_code ec;
    // The link names the running executable itself, so the result does not depend on the current
    // folder.
    const auto program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec || program.empty()) return std::nullopt;
    return program.parent_path();
  }
  bool is_file(const std::filesystem::path& path) const override {
    std::error_code ec;
    return std::filesystem::is_regular_file(path, ec);
  }
  bool is_folder(const std::filesystem::path& path) const override {
    std::error_code ec;
    return std::filesystem::is_directory(path, ec);
  }
  std::optional<std::string> version_output(const std::string& program,
                                            const std::optional<std::filesystem::path>& working_dir) const override {
    process::ChildProcessOptions options;
    options.argv = {program, "--version"};
    options.working_dir = working_dir;
    options.timeout = kVersionTimeout;
    const auto run = process::run_child_process(options);
    if (!run.started()) return std::nullopt;
    return run.out;
  }
  unsigned processor_count() const override { return ocr::default_ocr_workers(); }
};

}  // namespace

const OcrSystem& linux_ocr_system() {
  // Built on the first call, which the language makes thread-safe, and kept until the process
  // ends, so callers may hold the reference.
  static const LinuxOcrSystem system;
  return system;
}

}  // namespace quira::app::ocr_runtime
