// Measures opening (and with --save, fully rewriting) real PDF files with
// the engine, as a user opens them: an encrypted file is tried with the empty
// user password first, then with --password. One tab-separated line per file:
//   path  ok  pages  open-ms  save-ms|-     or     path  error  message
// Exits 0 whenever it ran, whatever the files did.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "pdf/error.h"
#include "whole_file.h"
#include "pdf/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: open_files [--password PW] [--save DIR] FILE...\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string password, save_dir;
  bool has_password = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
      has_password = true;
    } else if (arg == "--save" && i + 1 < argc) {
      save_dir = argv[++i];
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty()) return usage();
  if (!save_dir.empty()) std::filesystem::create_directories(save_dir);

  for (const auto& path : files) {
    quira::Bytes bytes;
    if (!quira::bench::read_whole(path, bytes)) {
      std::printf("%s\terror\tcannot read the file\n", path.c_str());
      continue;
    }
    try {
      auto start = Clock::now();
      quira::Document doc = quira::Document::from_bytes(bytes);
      if (!doc.try_empty_password()) {
        if (!has_password) throw quira::PdfError::password_required();
        doc.decrypt(password);
      }
      const std::size_t pages = doc.page_count();
      const double open_ms = millis_since(start);
      std::string save_ms = "-";
      if (!save_dir.empty()) {
        start = Clock::now();
        // Always the full rewrite, also for a signed file whose save policy
        // would append an update: this measures the writer.
        const quira::Bytes written = quira::Writer(doc).write();
        const auto target = std::filesystem::path(save_dir) / std::filesystem::path(path).filename();
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(written.data()), static_cast<std::streamsize>(written.size()));
        if (!out.flush()) throw quira::PdfError::io("cannot write " + target.string());
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", millis_since(start));
        save_ms = text;
      }
      std::printf("%s\tok\t%zu\t%.1f\t%s\n", path.c_str(), pages, open_ms, save_ms.c_str());
    } catch (const quira::PdfError& e) {
      std::printf("%s\terror\t%s\n", path.c_str(), e.message().c_str());
    } catch (const std::exception& e) {
      std::printf("%s\terror\t%s\n", path.c_str(), e.what());
    }
    std::fflush(stdout);
  }
  return 0;
}
