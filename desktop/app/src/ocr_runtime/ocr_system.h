// The machine as the OCR engine choice sees it: the application's resource
// folder, file tests and "--version" runs of candidate programs. The Linux
// implementation asks the system; tests hand in a stand-in of their own.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace quira::app::ocr_runtime {

class OcrSystem {
 public:
  virtual ~OcrSystem() = default;
  // Where bundled programs would live (R/vendor/...); none when unknown.
  virtual std::optional<std::filesystem::path> resource_folder() const = 0;
  virtual bool is_file(const std::filesystem::path& path) const = 0;
  virtual bool is_folder(const std::filesystem::path& path) const = 0;
  // `program --version`, optionally in a working folder: its standard output
  // when it started (whatever its exit status), none when it could not start.
  virtual std::optional<std::string> version_output(const std::string& program,
                                                    const std::optional<std::filesystem::path>& working_dir) const = 0;
  // Cores OCR may keep busy at once (at least one).
  virtual unsigned processor_count() const = 0;
};

// The running system: the resource folder is the folder of this program.
const OcrSystem& linux_ocr_system();

}  // namespace quira::app::ocr_runtime
