// A machine for the OCR engine choice made of lists: files and folders that
// exist, programs that start with their --version output, and a record of
// every run asked for.
#pragma once

#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "ocr_runtime/ocr_system.h"
#include "settings/settings.h"

namespace quira::app::ocr_runtime::testing {

namespace fs = std::filesystem;

class StandInSystem final : public OcrSystem {
 public:
  std::optional<fs::path> resources;
  std::set<fs::path> files, folders;
  std::map<std::string, std::string> programs;
  mutable std::vector<std::pair<std::string, std::optional<fs::path>>> runs;
  unsigned processors = 1;

  std::optional<fs::path> resource_folder() const override { return resources; }
  bool is_file(const fs::path& path) const override { return files.count(path) > 0; }
  bool is_folder(const fs::path& path) const override { return folders.count(path) > 0; }
  std::optional<std::string> version_output(const std::string& program,
                                            const std::optional<fs::path>& working_dir) const override {
    runs.emplace_back(program, working_dir);
    const auto it = programs.find(program);
    if (it == programs.end()) return std::nullopt;
    return it->second;
  }
  unsigned processor_count() const override { return processors; }
};

// Settings that choose `engine`, with the Azure endpoint and key given.
inline settings::AppSettings with_engine(std::string engine, std::string endpoint = "",
                                         std::string key = "") {
  settings::AppSettings s;
  s.ocr_engine = std::move(engine);
  s.azure_ocr_endpoint = std::move(endpoint);
  s.azure_ocr_key = std::move(key);
  return s;
}

}  // namespace quira::app::ocr_runtime::testing
