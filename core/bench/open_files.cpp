// Measures opening (and with --save, fully rewriting) real PDF files with
// the engine, as a user opens them: an encrypted file is tried with the empty
// user password first, then with --password. One tab-separated line per file:
//   path  ok  pages  open-ms  save-ms|-     or     path  error  message
// --qpdf adds the time of `qpdf FILE OUT` and ours over it (open and save
// against qpdf's whole run) to each line, and a total line at the end.
// --largest N FOLDER takes the N largest .pdf files of FOLDER as the files.
// Exits 0 whenever it ran, whatever the files did.
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/writer.h"

namespace {

using Clock = std::chrono::steady_clock;

double millis_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int usage() {
  std::fprintf(stderr, "usage: open_files [--password PW] [--save DIR [--qpdf]] [--largest N FOLDER] [FILE...]\n");
  return 2;
}

std::vector<std::string> largest_pdfs(const std::string& folder, std::size_t count) {
  std::vector<std::pair<std::uintmax_t, std::string>> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".pdf")
      found.emplace_back(entry.file_size(), entry.path().string());
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < found.size() && i < count; ++i) paths.push_back(found[i].second);
  return paths;
}

std::string quoted(const std::string& text) {
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// The wall time of `qpdf in out`, or a negative value when it failed (its
// warnings exit 3 with a written file, which counts).
double qpdf_millis(const std::string& in, const std::filesystem::path& out) {
  const std::string command = "qpdf " + quoted(in) + " " + quoted(out.string()) + " >/dev/null 2>&1";
  const auto start = Clock::now();
  const int status = std::system(command.c_str());
  const double ms = millis_since(start);
  const bool wrote = std::filesystem::exists(out);
  return (status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 3 && wrote)) ? ms : -1;
}

}  // namespace

int main(int argc, char** argv) {
  std::string password, save_dir;
  bool has_password = false, against_qpdf = false;
  std::vector<std::string> files;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--password" && i + 1 < argc) {
      password = argv[++i];
      has_password = true;
    } else if (arg == "--save" && i + 1 < argc) {
      save_dir = argv[++i];
    } else if (arg == "--qpdf") {
      against_qpdf = true;
    } else if (arg == "--largest" && i + 2 < argc) {
      const auto count = static_cast<std::size_t>(std::strtoul(argv[i + 1], nullptr, 10));
      for (auto& path : largest_pdfs(argv[i + 2], count)) files.push_back(std::move(path));
      i += 2;
    } else if (arg.rfind("--", 0) == 0) {
      return usage();
    } else {
      files.push_back(arg);
    }
  }
  if (files.empty() || (against_qpdf && save_dir.empty())) return usage();
  if (!save_dir.empty()) std::filesystem::create_directories(save_dir);

  double ours_total = 0, qpdf_total = 0;
  for (const auto& path : files) {
    try {
      auto start = Clock::now();
      quira::Document doc = quira::Document::from_file(path);
      if (!doc.try_empty_password()) {
        if (!has_password) throw quira::PdfError::password_required();
        doc.decrypt(password);
      }
      const std::size_t pages = doc.page_count();
      const double open_ms = millis_since(start);
      std::string save_ms = "-", versus;
      if (!save_dir.empty()) {
        start = Clock::now();
        const auto target = std::filesystem::path(save_dir) / std::filesystem::path(path).filename();
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        // Always the full rewrite, also for a signed file whose save policy
        // would append an update: this measures the writer.
        quira::Writer(doc).write_to([&](quira::ByteView piece) {
          out.write(reinterpret_cast<const char*>(piece.data()), static_cast<std::streamsize>(piece.size()));
        });
        if (!out.flush()) throw quira::PdfError::io("cannot write " + target.string());
        const double ms = millis_since(start);
        char text[32];
        std::snprintf(text, sizeof text, "%.1f", ms);
        save_ms = text;
        if (against_qpdf) {
          const auto theirs = target.string() + ".qpdf.pdf";
          const double qpdf_ms = qpdf_millis(path, theirs);
          std::filesystem::remove(theirs);
          char line[64];
          if (qpdf_ms > 0) {
            std::snprintf(line, sizeof line, "\tqpdf %.1f\tratio %.2f", qpdf_ms, (open_ms + ms) / qpdf_ms);
            ours_total += open_ms + ms;
            qpdf_total += qpdf_ms;
          } else {
            std::snprintf(line, sizeof line, "\tqpdf failed");
          }
          versus = line;
        }
      }
      std::printf("%s\tok\t%zu\t%.1f\t%s%s\n", path.c_str(), pages, open_ms, save_ms.c_str(), versus.c_str());
    } catch (const quira::PdfError& e) {
      std::printf("%s\terror\t%s\n", path.c_str(), e.message().c_str());
    } catch (const std::exception& e) {
      std::printf("%s\terror\t%s\n", path.c_str(), e.what());
    }
    std::fflush(stdout);
  }
  if (against_qpdf && qpdf_total > 0)
    std::printf("total\tours %.1f\tqpdf %.1f\tratio %.2f\n", ours_total, qpdf_total, ours_total / qpdf_total);
  return 0;
}
