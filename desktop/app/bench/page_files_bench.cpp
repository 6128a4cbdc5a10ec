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

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/page_assembly.h"
#include "session/page_files.h"

namespace {

using namespace quira;
using namespace quira::app;

constexpr int kPages = 1000;
constexpr std::size_t kImageBytes = 20 * 1000;  // per page: 20 MB in all

Bytes thousand_pages() {
  Document doc = Document::create();
  std::mt19937 random(5);
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (int i = 0; i < kPages; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    Bytes image(kImageBytes);
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    const ObjectId xobject = doc.add_object(PdfObject::stream(
        {{"Type", PdfObject::name("XObject")}, {"Subtype", PdfObject::name("Image")},
         {"Width", PdfObject::integer(100)}, {"Height", PdfObject::integer(100)},
         {"ColorSpace", PdfObject::name("DeviceRGB")}, {"BitsPerComponent", PdfObject::integer(8)},
         {"Filter", PdfObject::name("DCTDecode")}},
        std::move(image)));
    const std::string text =
        "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET q 100 0 0 100 72 72 cm /Im0 Do Q\n";
    const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})},
                                           {"XObject", PdfObject::dict({{"Im0", PdfObject::reference(xobject)}})}}));
  }
  return doc.to_bytes();
}

long status_kb(const std::string& key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(key + ":", 0) == 0) return std::stol(line.substr(key.size() + 1));
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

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
