// The stamping commands on 1,000 pages: a watermark on every page and a
// header and footer with page macros on every page, each one edit with its
// undo snapshot.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/stamping.h"

namespace {

using namespace quira;
using namespace quira::app;

constexpr int kPages = 1000;

// The file is built once, on the first call, and then shared by both benchmarks. That call comes
// from fresh_session while the clock is paused, so building it does not count as stamping time.
const Bytes& thousand_pages() {
  static const Bytes file = [] {
    Document doc = Document::create();
    for (int i = 0; i < kPages; ++i) {
      const ObjectId page = doc.add_page(612, 792);
      const std::string text = "BT /F1 12 Tf 72 720 Td (Page " + std::to_string(i + 1) + ") Tj ET\n";
      const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
      doc.get_object_mut(page)->as_dict().set("Contents", PdfObject::reference(content));
    }
    return doc.to_bytes();
  }();
  return file;
}

// Parses the shared bytes into a new state for each iteration. Stamping edits the document in
// place, so a reused session would carry the previous iteration's stamps and undo snapshot into
// the next measurement.
std::shared_ptr<AppState> fresh_session() {
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = Document::from_bytes(thousand_pages());
  return state;
}

void BM_WatermarkThousandPages(benchmark::State& bench) {
  WatermarkParams params;
  params.text = "CONFIDENTIAL";
  for (auto _ : bench) {
    bench.PauseTiming();
    auto state = fresh_session();
    bench.ResumeTiming();
    add_watermark(*state, params);
  }
}
// The count is fixed at three, so the library does not pick its own and repeat the untimed parsing
// many times.
BENCHMARK(BM_WatermarkThousandPages)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_HeaderFooterThousandPages(benchmark::State& bench) {
  HeaderFooterConfig config;
  config.header_center = "Page {page} of {pages}";
  config.footer_left = "{filename}";
  config.footer_right = "{date}";
  config.font_size = 9;
  config.font_name = "Helvetica";
  config.margin_top = 30;
  config.margin_bottom = 30;
  config.margin_left = 40;
  config.margin_right = 40;
  // Taken once before the loop, so that reading the clock is not timed and each iteration stamps
  // the same date.
  const auto today = utc_today();
  for (auto _ : bench) {
    bench.PauseTiming();
    auto state = fresh_session();
    bench.ResumeTiming();
    add_header_footer(*state, config, today);
  }
}
BENCHMARK(BM_HeaderFooterThousandPages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
