// The annotation commands on large files: add_highlight on the 100 MB,
// 2,000-page file, with the share of its time the undo snapshot takes, and
// get_all_comments, which holds the document lock across every page, over
// 2,000 pages of 100 notes each.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "large_file.h"
#include "markup/annotation_add.h"
#include "session/annotations.h"
#include "session/app_state.h"

namespace {

using namespace quira;
using namespace quira::app;

// With 2,000 pages this gives 200,000 notes in the file that noted_file builds.
constexpr int kNotesPerPage = 100;

// Parses the bytes into a new AppState, so edits and parsed objects left by one benchmark do not
// reach the next. The lock on the document lasts only for the assignment.
std::shared_ptr<AppState> session_over(const Bytes& file) {
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = Document::from_bytes(file);
  return state;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One session serves all five rounds, so each round edits and serialises a document that already
// carries the earlier rounds' highlights.
void BM_AddHighlightLargeFile(benchmark::State& state) {
  // Static, so the large file is generated once and before the timed loop begins.
  static const Bytes file = bench::large_document().to_bytes();
  auto session = session_over(file);
  std::size_t page = 0;
  double snapshot_seconds = 0;
  double total_seconds = 0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    // The post-increment puts rounds 0 to 4 on pages 0 to 4, a different page each time; the
    // modulo keeps the index valid if the round count is ever raised past the page count.
    add_highlight(*session, page++ % bench::kLargePages, {100, 200, 300, 220});
    total_seconds += seconds_since(start);
    // The extra serialisation below must not count in the benchmark's own time. The steady clock
    // keeps running through the pause, which is why it can still measure the snapshot.
    state.PauseTiming();
    const auto snapshot_start = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(lock_or_recover(*session->doc)->value().to_plain_bytes());
    snapshot_seconds += seconds_since(snapshot_start);
    state.ResumeTiming();
  }
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
  // The snapshot alone, serialised again after each edit, against the edit.
  const auto rounds = static_cast<double>(state.iterations());
  // Mean per round in milliseconds: 2 s summed over 5 rounds gives 400.
  state.counters["edit_ms"] = total_seconds * 1000 / rounds;
  state.counters["snapshot_ms"] = snapshot_seconds * 1000 / rounds;
}
BENCHMARK(BM_AddHighlightLargeFile)->Unit(benchmark::kMillisecond)->Iterations(5);

Bytes noted_file() {
  Document doc = Document::create();
  for (int p = 0; p < bench::kLargePages; ++p) {
    doc.add_page(612, 792);
    for (int n = 0; n < kNotesPerPage; ++n) {
      // Notes overlap, each 24 wide and 5 further right than the last. The hundredth starts at 10
      // + 5 * 99 = 505 and ends at 529, still inside the 612-wide page.
      const double x = 10 + 5 * n;
      annotations::add_annotation(
          doc, static_cast<std::size_t>(p),
          annotations::Annotation(annotations::AnnotationType::Text, {x, 700, x + 24, 724})
              .with_contents("Note " + std::to_string(n) + " on page " + std::to_string(p + 1)));
    }
  }
  return doc.to_bytes();
}

void BM_GetAllCommentsTwoHundredThousand(benchmark::State& state) {
  static const Bytes file = noted_file();
  std::size_t listed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto session = session_over(file);  // each round parses its objects afresh
    state.ResumeTiming();
    listed = get_all_comments(*session).size();
  }
  state.counters["comments"] = static_cast<double>(listed);
  state.counters["file_MB"] = static_cast<double>(file.size()) / 1e6;
}
BENCHMARK(BM_GetAllCommentsTwoHundredThousand)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetAllCommentsParsed(benchmark::State& state) {
  static const Bytes file = noted_file();
  auto session = session_over(file);
  // This untimed call touches every comment first, so the loop measures listing over a session
  // that has already been read once, unlike the benchmark above.
  get_all_comments(*session);
  for (auto _ : state) benchmark::DoNotOptimize(get_all_comments(*session).size());
}
BENCHMARK(BM_GetAllCommentsParsed)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
