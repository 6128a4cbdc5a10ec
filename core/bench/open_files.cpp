// Measures opening (and with --save, fully rewriting) real PDF files with
// the engine, as a user opens them: an encrypted file is tried with the empty
// user password first, then with --password. One tab-separated line per file:
//   path  ok  pages  open-ms  save-ms|-     or     path  error  message
// --qpdf adds the time of `qpdf FILE OUT` and ours over it (open and save
// against qpdf's whole run) to each line, and a total line at the end; in
// wall time and in processor time (user and system), which a loaded
// machine disturbs less.
// --largest N FOLDER takes the N largest .pdf files of FOLDER as the files.
// Exits 0 whenever it ran, whatever the files did.
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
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

// User and system time of this process (or of its finished children).
double cpu_millis(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_usec) / 1000; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

struct Times {
  double wall = 0, cpu = 0;
};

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

// The times of `qpdf in out`, or nothing when it failed (its warnings exit
// 3 with a written file, which counts).
std::optional<Times> qpdf_times(const std::string& in, const std::filesystem::path& out) {
  const std::string command = "qpdf " + quoted(in) + " " + quoted(out.string()) + " >/dev/null 2>&1";
  const auto start = Clock::now();
  const double cpu_start = cpu_millis(RUSAGE_CHILDREN);
  const int status = std::system(command.c_str());
  const Times times{millis_since(start), cpu_millis(RUSAGE_CHILDREN) - cpu_start};
  const bool wrote = std::filesystem::exists(out);
  if (status == 0 || (WIFEXITED(status) && WEXITSTATUS(status) == 3 && wrote)) return times;
  return std::nullopt;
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

  Times ours_total, qpdf_total;
  for (const auto& path : files) {
    try {
      auto start = Clock::now();
      const double cpu_start = cpu_millis(RUSAGE_SELF);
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
          const Times ours{open_ms + ms, cpu_millis(RUSAGE_SELF) - cpu_start};
          const auto theirs = target.string() + ".qpdf.pdf";
          const std::optional<Times> qpdf = qpdf_times(path, theirs);
          std::filesystem::remove(theirs);
          char line[128];
          if (qpdf) {
            std::snprintf(line, sizeof line, "\tqpdf %.1f\tratio %.2f\tcpu %.1f/%.1f\tcpu-ratio %.2f", qpdf->wall,
                          ours.wall / qpdf->wall, ours.cpu, qpdf->cpu, ours.cpu / qpdf->cpu);
            ours_total = {ours_total.wall + ours.wall, ours_total.cpu + ours.cpu};
            qpdf_total = {qpdf_total.wall + qpdf->wall, qpdf_total.cpu + qpdf->cpu};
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
  if (against_qpdf && qpdf_total.wall > 0)
    std::printf("total\tours %.1f\tqpdf %.1f\tratio %.2f\tcpu %.1f/%.1f\tcpu-ratio %.2f\n", ours_total.wall,
                qpdf_total.wall, ours_total.wall / qpdf_total.wall, ours_total.cpu, qpdf_total.cpu,
                ours_total.cpu / qpdf_total.cpu);
  return 0;
}
