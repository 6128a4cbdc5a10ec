// The audit log's reading cost against the log's length, beside the shell's
// own way of taking the newest 200 lines (tail, then jq), and one append
// with its flush to disk.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <fstream>
#include <string>

#include "audit/audit_log.h"

namespace {

namespace fs = std::filesystem;
using quira::app::audit::AuditEntry;

// A log of `count` entries in a folder of its own, kept for the run.
const fs::path& log_of(std::size_t count) {
  static std::map<std::size_t, fs::path> logs;
  auto& path = logs[count];
  if (path.empty()) {
    std::string pattern = (fs::temp_directory_path() / "velora-audit-bench-XXXXXX").string();
    path = fs::path(::mkdtemp(pattern.data())) / "audit.jsonl";
    std::ofstream out(path, std::ios::binary);
    for (std::size_t i = 0; i < count; ++i) {
      const AuditEntry e{quira::app::audit::entry_id(1'700'000'000'000'000'000 + static_cast<std::int64_t>(i)),
                         "2024-03-05T10:20:30.123+00:00", "document_saved", "bench", "/home/bench/report.pdf",
                         R"({"async":true,"cloud_sync":false,"path":"/home/bench/report.pdf","redactions_applied":0})",
                         "bench-host"};
      out << quira::app::audit::entry_line(e);
    }
  }
  return path;
}

void BM_NewestOfLog(benchmark::State& state) {
  const fs::path& log = log_of(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(quira::app::audit::read_newest(log, 200));
}
BENCHMARK(BM_NewestOfLog)->Arg(2'000)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_TailAndJqOfLog(benchmark::State& state) {
  const std::string command = "tail -n 200 '" + log_of(static_cast<std::size_t>(state.range(0))).string() +
                              "' | jq -c . > /dev/null";
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) state.SkipWithError("tail or jq failed");
  }
}
BENCHMARK(BM_TailAndJqOfLog)->Arg(200'000)->Unit(benchmark::kMillisecond);

void BM_AppendWithFlush(benchmark::State& state) {
  const fs::path log = log_of(1).parent_path() / "append.jsonl";
  const AuditEntry e{"1", "2024-03-05T10:20:30+00:00", "document_saved", "bench", std::nullopt, "{}", "host"};
  const std::string line = quira::app::audit::entry_line(e);
  for (auto _ : state) quira::app::audit::append_line(log, line);
}
BENCHMARK(BM_AppendWithFlush)->Unit(benchmark::kMicrosecond);

}  // namespace
