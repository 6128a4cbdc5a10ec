// compress_pdf and encrypt_pdf on a 100 MB, 2,000-page session document:
// the time of one run and its peak memory above the resident size before it
// (the serialised bytes and the parsed copy beside the session's document).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>

#include "bench_pages.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/document_tools.h"
#include "session/security.h"

namespace {

using namespace quira;
using namespace quira::app;
using bench::reset_peak;
using bench::status_kb;

constexpr int kPages = 2000;
constexpr std::size_t kImageBytes = 50 * 1000;  // per page: 2,000 x 50 kB = 100 MB

Bytes large_file() { return bench::image_and_text_pages(kPages, kImageBytes, 3); }


struct LargeSession {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::filesystem::path folder = std::filesystem::temp_directory_path() / ("tools_bench_" + std::to_string(::getpid()));
  std::uint64_t file_size = 0;

  LargeSession() {
    const Bytes file = large_file();
    file_size = file.size();
    std::filesystem::create_directories(folder);
    *lock_or_recover(*state->doc) = Document::from_bytes(file);
    *lock_or_recover(*state->file_path) = (folder / "large.pdf").string();
  }
  ~LargeSession() { std::filesystem::remove_all(folder); }
};

LargeSession& session() {
  static LargeSession large;
  return large;
}

template <class Run>
void measure(benchmark::State& bench, Run&& run) {
  LargeSession& large = session();
  double peak_mb = 0;
  for (auto _ : bench) {
    const long before = status_kb("VmRSS");
    reset_peak();
    run(*large.state, large.folder);
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb("VmHWM") - before) / 1024.0);
  }
  bench.counters["file_MB"] = static_cast<double>(large.file_size) / 1e6;
  bench.counters["peak_above_MB"] = peak_mb;
}

// What one serialisation of the session's document costs alone, to read
// the two commands' figures against.
void BM_SerialiseOnly(benchmark::State& bench) {
  measure(bench, [](AppState& state, const std::filesystem::path&) {
    benchmark::DoNotOptimize(serialise_active_document(state));
  });
}
BENCHMARK(BM_SerialiseOnly)->Unit(benchmark::kMillisecond)->Iterations(3);

// Serialised, then parsed: the copy both commands work on.
void BM_SerialiseAndParse(benchmark::State& bench) {
  measure(bench, [](AppState& state, const std::filesystem::path&) {
    benchmark::DoNotOptimize(Document::from_bytes(serialise_active_document(state)).page_count());
  });
}
BENCHMARK(BM_SerialiseAndParse)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_CompressPdf(benchmark::State& bench) {
  measure(bench, [](AppState& state, const std::filesystem::path& folder) {
    benchmark::DoNotOptimize(compress_pdf(state, (folder / "compressed.pdf").string(), 0, false));
  });
}
BENCHMARK(BM_CompressPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_EncryptPdf(benchmark::State& bench) {
  measure(bench, [](AppState& state, const std::filesystem::path&) { encrypt_pdf(state, "aes-256", "u", "o"); });
}
BENCHMARK(BM_EncryptPdf)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
