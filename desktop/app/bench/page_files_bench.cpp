// Page files and the in-place reorder on a generated 1,000-page document:
// split_pdf_all_pages (one one-page document at a time), reorder_pages
// (reversed, one transaction), and the peak memory of split_pdf_every,
// which builds every chunk before it writes (the chunks share the stream
// bytes of the session's document).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <random>
#include <string>

#include "bench_pages.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/page_assembly.h"
#include "session/page_files.h"

namespace {

using namespace quira;
using namespace quira::app;
using bench::reset_peak;
using bench::status_kb;

constexpr int kPages = 1000;
constexpr std::size_t kImageBytes = 20 * 1000;  // per page: 20 MB in all

Bytes thousand_pages() { return bench::image_and_text_pages(kPages, kImageBytes, 5); }


struct Session {
  std::shared_ptr<AppState> state = std::make_shared<AppState>();
  std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("page_files_bench_" + std::to_string(::getpid()));
  Session() {
    static const Bytes file = thousand_pages();
    std::filesystem::create_directories(folder);
    *lock_or_recover(*state->doc) = Document::from_bytes(file);
  }
  ~Session() { std::filesystem::remove_all(folder); }
};

void BM_SplitAllPages(benchmark::State& bench) {
  Session s;
  for (auto _ : bench) benchmark::DoNotOptimize(split_pdf_all_pages(*s.state, s.folder.string(), "page"));
}
BENCHMARK(BM_SplitAllPages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ReorderReversed(benchmark::State& bench) {
  Session s;
  std::vector<std::uint64_t> reversed(kPages);
  std::iota(reversed.rbegin(), reversed.rend(), std::uint64_t{0});
  for (auto _ : bench) benchmark::DoNotOptimize(reorder_pages(*s.state, reversed));
}
BENCHMARK(BM_ReorderReversed)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SplitEveryTenPeak(benchmark::State& bench) {
  Session s;
  double peak_mb = 0;
  for (auto _ : bench) {
    const long before = status_kb("VmRSS");
    reset_peak();
    benchmark::DoNotOptimize(split_pdf_every(*s.state, 10, s.folder.string(), "chunk"));
    peak_mb = std::max(peak_mb, static_cast<double>(status_kb("VmHWM") - before) / 1024.0);
  }
  bench.counters["peak_above_MB"] = peak_mb;
}
BENCHMARK(BM_SplitEveryTenPeak)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
