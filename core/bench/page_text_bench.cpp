// The page text model of a 5,000-glyph page: unmerged spans, then merged
// spans, lines and blocks, each interpreting the page's streams once; on
// the page of one string per word, and on the same text shown one glyph
// per string (as some producers write it), where grouping does the work.
#include <benchmark/benchmark.h>

#include <string>

#include "dense_page.h"
#include "pdf/document.h"
#include "text_edit/page_text.h"

namespace {

using quira::bench::dense_document;

// The dense page's text with every glyph its own string, each line's
// glyphs placed by Td at their mean advance.
quira::Document glyph_per_string_document() {
  quira::Document doc = dense_document();
  const quira::Document words = dense_document();
  std::string c = "BT /F1 8 Tf\n";
  for (const auto& span : quira::text_edit::get_text_spans(words, 0)) {
    c.append("1 0 0 1 ").append(std::to_string(span.x)).append(" ").append(std::to_string(span.raw_y)).append(" Tm\n");
    const std::string advance = std::to_string(span.width / static_cast<double>(span.text.size()));
    for (char ch : span.text) {
      c += '(';
      if (ch == '(' || ch == ')' || ch == '\\') c += '\\';
      c.append(1, ch).append(") Tj ").append(advance).append(" 0 Td\n");
    }
  }
  c += "ET\n";
  const auto contents = doc.add_object(quira::PdfObject::stream({}, quira::Bytes(c.begin(), c.end())));
  doc.get_object_mut(doc.page_id(0))->dict_if()->set("Contents", quira::PdfObject::reference(contents));
  return doc;
}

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

void BM_PageTextGlyphSpans(benchmark::State& state) {
  const quira::Document doc = glyph_per_string_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_spans(doc, 0));
}
BENCHMARK(BM_PageTextGlyphSpans)->Unit(benchmark::kMillisecond);

void BM_PageTextGlyphLines(benchmark::State& state) {
  const quira::Document doc = glyph_per_string_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_lines(doc, 0));
}
BENCHMARK(BM_PageTextGlyphLines)->Unit(benchmark::kMillisecond);

void BM_PageTextGlyphBlocks(benchmark::State& state) {
  const quira::Document doc = glyph_per_string_document();
  for (auto _ : state) benchmark::DoNotOptimize(quira::text_edit::get_text_blocks(doc, 0));
}
BENCHMARK(BM_PageTextGlyphBlocks)->Unit(benchmark::kMillisecond);

}  // namespace
