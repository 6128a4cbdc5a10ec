// The session's costs on a large file: one edit of a 100 MB, 2,000-page
// document (the undo snapshot's time and the objects it holds, and the peak
// memory of 30 undo steps), and render_page answered from the cache against a first
// render (the engine's render, then base64).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <memory>
#include <string>

#include "large_file.h"
#include "pdf/document.h"
#include "render/page_render.h"
#include "session/app_state.h"
#include "session/base64.h"
#include "session/edit.h"
#include "session/viewing.h"

namespace {

using namespace quira;
using namespace quira::app;

using bench::large_document;

long peak_rss_kb() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The session over a reopened copy, as a user's open file would be.
std::shared_ptr<AppState> session_with_large_file() {
  static const Bytes file = large_document().to_bytes();
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = Document::from_bytes(file);
  return state;
}

void BM_OneEditSnapshot(benchmark::State& bench) {
  auto state = session_with_large_file();
  int n = 0;
  for (auto _ : bench) {
    run_edit_transaction(*state, Permission::Modify, CacheEmptying::BeforeEdit,
                         [&](Document& doc) { doc.set_info("Title", "Edit " + std::to_string(++n)); });
  }
  const auto stack = lock_or_recover(*state->undo_stack);
  bench.counters["snapshot_objects"] = static_cast<double>(stack->back().objects_held());
}
BENCHMARK(BM_OneEditSnapshot)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_ThirtyUndoSteps(benchmark::State& bench) {
  for (auto _ : bench) {
    auto state = session_with_large_file();
    const long before = peak_rss_kb();
    for (int i = 0; i < 30; ++i) {
      run_edit_transaction(*state, Permission::Modify, CacheEmptying::BeforeEdit,
                           [&](Document& doc) { doc.set_info("Title", "Edit " + std::to_string(i)); });
    }
    bench.counters["peak_MB"] = static_cast<double>(peak_rss_kb()) / 1024;
    bench.counters["growth_MB"] = static_cast<double>(peak_rss_kb() - before) / 1024;
    std::size_t held = 0;
    for (const auto& snapshot : *lock_or_recover(*state->undo_stack)) held += snapshot.objects_held();
    bench.counters["undo_held_objects"] = static_cast<double>(held);
  }
}
BENCHMARK(BM_ThirtyUndoSteps)->Unit(benchmark::kMillisecond)->Iterations(1);

// A letter page with some text and shapes, rendered as the page view does.
std::shared_ptr<AppState> session_with_a_drawn_page() {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(612, 792);
  std::string text = "0.2 0.4 0.8 rg 72 500 300 200 re f 0 g\n";
  for (int line = 0; line < 40; ++line) text += "72 " + std::to_string(700 - line * 12) + " 400 0.5 re f\n";
  const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
  doc.get_object_mut(page)->as_dict().set("Contents", PdfObject::reference(content));
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = std::move(doc);
  return state;
}

void BM_RenderPageCached(benchmark::State& bench) {
  auto state = session_with_a_drawn_page();
  render_page(*state, 0, 150);
  for (auto _ : bench) benchmark::DoNotOptimize(render_page(*state, 0, 150));
}
BENCHMARK(BM_RenderPageCached)->Unit(benchmark::kMicrosecond);

void BM_RenderPageFirst(benchmark::State& bench) {
  auto state = session_with_a_drawn_page();
  for (auto _ : bench) {
    lock_or_recover(*state->render_cache)->clear();
    benchmark::DoNotOptimize(render_page(*state, 0, 150));
  }
}
BENCHMARK(BM_RenderPageFirst)->Unit(benchmark::kMillisecond);

void BM_EngineRenderAndBase64(benchmark::State& bench) {
  auto state = session_with_a_drawn_page();
  const auto doc = lock_or_recover(*state->doc);
  for (auto _ : bench) {
    benchmark::DoNotOptimize(
        base64_encode(renderer::render_page_to_png(**doc, 0, RenderOptions{150, Rgba{1, 1, 1, 1}, true})));
  }
}
BENCHMARK(BM_EngineRenderAndBase64)->Unit(benchmark::kMillisecond);

}  // namespace
