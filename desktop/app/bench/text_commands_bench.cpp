// The text commands on generated documents: search_text over 1,000 pages of
// forty lines each (every page read, nothing found, and a word found once a
// line), and replace-all of ten hits on each of 100 pages (each replacement
// re-reads its page, so this is 1,000 in-place edits in one transaction).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "pdf/document.h"
#include "session/app_state.h"
#include "session/text_search.h"

namespace {

using namespace quira;
using namespace quira::app;

// `pages` pages of `lines` lines of text; line k of each page holds `word`
// when k < `hits`.
Bytes text_pages(int pages, int lines, int hits, const std::string& word) {
  Document doc = Document::create();
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (int i = 0; i < pages; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    std::string text = "BT /F1 11 Tf 14 TL 72 760 Td\n";
    for (int k = 0; k < lines; ++k) {
      text +=
          "(Line " + std::to_string(k) + " of page " + std::to_string(i + 1) + " with some ordinary words";
      text += k < hits ? " and " + word + ") '\n" : ") '\n";
    }
    text += "ET\n";
    const ObjectId content = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(text.begin(), text.end())));
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(content));
    dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  }
  return doc.to_bytes();
}

std::shared_ptr<AppState> session_of(const Bytes& file) {
  auto state = std::make_shared<AppState>();
  *lock_or_recover(*state->doc) = Document::from_bytes(file);
  return state;
}

void BM_SearchThousandPages(benchmark::State& bench, const std::string& query) {
  static const Bytes file = text_pages(1000, 40, 40, "needle");
  const auto state = session_of(file);
  std::size_t hits = 0;
  for (auto _ : bench) hits = search_text(*state, query).size();
  bench.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK_CAPTURE(BM_SearchThousandPages, nothing_found, std::string("absent"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_SearchThousandPages, a_hit_a_line, std::string("NEEDLE"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

void BM_ReplaceTenHitsOnHundredPages(benchmark::State& bench) {
  static const Bytes file = text_pages(100, 40, 10, "needle");
  std::uint64_t count = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const auto state = session_of(file);
    bench.ResumeTiming();
    count = replace_all_text(*state, "needle", "thread").count;
  }
  bench.counters["replaced"] = static_cast<double>(count);
}
BENCHMARK(BM_ReplaceTenHitsOnHundredPages)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
