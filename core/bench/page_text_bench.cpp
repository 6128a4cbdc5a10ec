// The page text model of a 5,000-glyph page: unmerged spans, then merged
// spans, lines and blocks, each interpreting the page's streams once.
#include <benchmark/benchmark.h>

#include <string>

#include "dense_page.h"
#include "pdf/document.h"
#include "text_edit/page_text.h"

namespace {

using quira::bench::dense_document;

void BM_PageTextSpansUnmerged(benchmark::State& state) {
  const quira::Document doc = dense_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_spans_unmerged(doc, 0));
}
BENCHMARK(BM_PageTextSpansUnmerged)->Unit(benchmark::kMillisecond);

void BM_PageTextSpans(benchmark::State& state) {
  const quira::Document doc = dense_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_spans(doc, 0));
}
BENCHMARK(BM_PageTextSpans)->Unit(benchmark::kMillisecond);

void BM_PageTextLines(benchmark::State& state) {
  const quira::Document doc = dense_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_lines(doc, 0));
}
BENCHMARK(BM_PageTextLines)->Unit(benchmark::kMillisecond);

void BM_PageTextBlocks(benchmark::State& state) {
  const quira::Document doc = dense_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_blocks(doc, 0));
}
BENCHMARK(BM_PageTextBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
