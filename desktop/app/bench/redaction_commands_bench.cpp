// Redaction on generated documents: redact_all_matches of a word that
// stands on every line of 200 pages (the search, the marks and the apply
// step together), the search alone over the same pages for its share, and
// apply_all_redactions of 2,000 marks (20 on each of 100 pages).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "markup/redaction_marks.h"
#include "pdf/document.h"
#include "session/app_state.h"
#include "session/redaction.h"
#include "session/text_search.h"

namespace {

using namespace quira;
using namespace quira::app;

constexpr int kLines = 20;

// Builds the pages and returns them serialized, so that a caller can parse the same bytes into as
// many separate documents as it needs. One font object serves every page, and each page's
// resources must name it F1, because the text selects it by that name.
Bytes lined_pages(int pages) {
  Document doc = Document::create();
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")}}));
  for (int i = 0; i < pages; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    std::string text;
    // Each line has its own BT and ET, and BT resets the text position, so Td places it from the
    // page origin. The baselines run from 760 (k = 0) down to 190 (k = 19).
    for (int k = 0; k < kLines; ++k)
      text += "BT /F1 11 Tf 72 " + std::to_string(760 - 30 * k) + " Td (Line " + std::to_string(k) +
              " names the client in passing) Tj ET\n";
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

void BM_RedactAllMatches(benchmark::State& bench) {
  static const Bytes file = lined_pages(200);
  std::uint64_t hits = 0;
  for (auto _ : bench) {
    // Redacting changes the document, so each iteration gets a newly parsed one; the parsing is
    // kept out of the measured time.
    bench.PauseTiming();
    const auto state = session_of(file);
    bench.ResumeTiming();
    hits = redact_all_matches(*state, "client");
  }
  bench.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_RedactAllMatches)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SearchShareOfRedaction(benchmark::State& bench) {
  // The same input as in BM_RedactAllMatches, 200 x 20 = 4,000 lines with the word once in each,
  // so that the two times can be compared.
  static const Bytes file = lined_pages(200);
  const auto state = session_of(file);
  std::size_t hits = 0;
  for (auto _ : bench) hits = search_text(*state, "client").size();
  bench.counters["hits"] = static_cast<double>(hits);
}
BENCHMARK(BM_SearchShareOfRedaction)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ApplyTwoThousandMarks(benchmark::State& bench) {
  // Static, so the marks are added once and the timed loop starts from a file that already holds
  // them.
  static const Bytes marked = [] {
    Document doc = Document::from_bytes(lined_pages(100));
    for (std::size_t page = 0; page < 100; ++page)
      for (int k = 0; k < kLines; ++k) {
        redaction::Area area;
        // The vertical range follows the baseline 760 - 30 * k, from 5 below to 15 above: 755 to
        // 775 for k = 0, 725 to 745 for k = 1. The gap of 10 keeps neighbouring marks from
        // overlapping.
        area.rect = {70, 755.0 - 30 * k, 300, 775.0 - 30 * k};
        redaction::add_redaction_annotation(doc, page, area);
      }
    return doc.to_bytes();
  }();
  std::uint64_t applied = 0;
  for (auto _ : bench) {
    bench.PauseTiming();
    const auto state = session_of(marked);
    bench.ResumeTiming();
    applied = apply_all_redactions(*state).redactions_applied;
  }
  bench.counters["applied"] = static_cast<double>(applied);
}
BENCHMARK(BM_ApplyTwoThousandMarks)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
