// The comparison on two 100-page files: both opened, then the changed pages
// and every page's diff (the first run extracts every page of both), a
// second changed-pages call (answered by the page-text cache) and a cached
// comparison render. The files are QUIRA_COMPARE_A and QUIRA_COMPARE_B when
// set (real files: see compare_diff.sh for the run timed from outside),
// else two generated 100-page text files that differ on three pages.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/compare.h"
#include "session/opening.h"

namespace {

using namespace quira;
using namespace quira::app;

// Builds 100 pages of 50 lines. With changed_every at 0 no line differs; at 33 the eighth line
// differs on page indexes 0, 33, 66 and 99.
Bytes text_book(int changed_every) {
  Document doc = Document::create();
  // One font object, which every page refers to by its id.
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (int i = 0; i < 100; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    // The quote operator moves down by the 14-point leading before it shows its string, so the
    // first line sits at 746 and the fiftieth at 760 - 50 * 14 = 60, still on the page.
    std::string text = "BT /F1 10 Tf 14 TL 72 760 Td\n";
    for (int k = 0; k < 50; ++k) {
      // The test for a positive changed_every has to come first, since it keeps the modulo from
      // dividing by zero.
      const bool changed = changed_every > 0 && i % changed_every == 0 && k == 7;
      text += "(Line " + std::to_string(k) + " of page " + std::to_string(i + 1) +
              (changed ? " now reads otherwise" : " with some ordinary words") + ") '\n";
    }
    text += "ET\n";
    const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
    // The reference is taken after the content stream has been added, so no object is added to the
    // document while it is held.
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  }
  return doc.to_bytes();
}

// A path given in the environment is returned as it stands and nothing is generated. Otherwise the
// file is written to the temporary folder, replacing one of the same name.
std::string bench_file(const char* variable, const std::string& fallback_name, int changed_every) {
  if (const char* given = std::getenv(variable)) return given;
  const std::string path = (std::filesystem::temp_directory_path() / fallback_name).string();
  const Bytes bytes = text_book(changed_every);
  // The unnamed stream closes at the end of this statement, so the file is flushed before its path
  // is handed out.
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

const std::string& file_a() {
  static const std::string path = bench_file("QUIRA_COMPARE_A", "quira-compare-a.pdf", 0);
  return path;
}
const std::string& file_b() {
  static const std::string path = bench_file("QUIRA_COMPARE_B", "quira-compare-b.pdf", 33);
  return path;
}

// The first file becomes the session's own document and the second its comparison partner. Each
// call makes a new state, so callers share no session.
std::shared_ptr<AppState> opened_pair() {
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = load_for_display(file_a(), "no pages");
  open_compare_pdf(*state, file_b());
  return state;
}

void BM_FirstComparison(benchmark::State& bench) {
  std::size_t changed = 0;
  for (auto _ : bench) {
    // Opened inside the timed loop, so loading both files is part of the reported figure in every
    // round.
    const auto state = opened_pair();
    changed = compare_changed_pages(*state).size();
    // The count is copied out and the lock released at the end of the line, so the diffs run
    // without it held here. It comes from the first file alone and sets the range of pages
    // compared.
    const std::uint64_t pages = lock_or_recover(*state->doc)->value().page_count();
    for (std::uint64_t i = 0; i < pages; ++i) benchmark::DoNotOptimize(compare_page_diff(*state, i));
  }
  bench.counters["changed"] = static_cast<double>(changed);
}
BENCHMARK(BM_FirstComparison)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RepeatedChangedPages(benchmark::State& bench) {
  const auto state = opened_pair();
  // Fills the page-text cache before timing starts; without it the first round would also pay for
  // extracting the text.
  compare_changed_pages(*state);
  for (auto _ : bench) benchmark::DoNotOptimize(compare_changed_pages(*state));
}
BENCHMARK(BM_RepeatedChangedPages)->Unit(benchmark::kMillisecond);

void BM_CachedCompareRender(benchmark::State& bench) {
  const auto state = opened_pair();
  // Page and size must match the call in the loop, or the first timed round would render rather
  // than find a cached result.
  render_compare_page(*state, 0, 150);
  for (auto _ : bench) benchmark::DoNotOptimize(render_compare_page(*state, 0, 150));
}
BENCHMARK(BM_CachedCompareRender)->Unit(benchmark::kMicrosecond);

}  // namespace
