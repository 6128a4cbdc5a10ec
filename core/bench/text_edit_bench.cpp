// Text edits on a 5,000-glyph page: a word replaced at its position, a
// line edit and a block edit changing one line of the page's paragraph.
// Each iteration edits a fresh copy (copying is not timed); each edit
// interprets the page several times, with no cache kept between calls.
#include <benchmark/benchmark.h>

#include <string>

#include "dense_page.h"
#include "markup/replace_block.h"
#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "text_edit/page_text.h"

namespace {

using quira::Document;
namespace te = quira::text_edit;

// The text with its first "ipsum" changed.
std::string edited(std::string text) {
  const std::size_t at = text.find("ipsum");
  if (at != std::string::npos) text.replace(at, 5, "IPSUM");
  return text;
}

template <class Edit>
void run_edits(benchmark::State& state, const Document& base, Edit edit) {
  for (auto _ : state) {
    state.PauseTiming();
    Document doc = base;
    state.ResumeTiming();
    if (edit(doc) == 0) state.SkipWithError("the edit changed nothing");
  }
}

void BM_ReplaceTextSmart(benchmark::State& state) {
  const Document base = quira::bench::dense_document();
  const te::TextLine line = te::get_text_lines(base, 0).at(35);
  run_edits(state, base, [&](Document& doc) {
    return te::replace_text_smart(doc, 0, "Lorem", "Ipsum", line.raw_font_size, line.raw_x, line.raw_y, "F1",
                                  {0, 0, 0});
  });
}
BENCHMARK(BM_ReplaceTextSmart)->Unit(benchmark::kMillisecond);

void BM_ReplaceLineText(benchmark::State& state) {
  const Document base = quira::bench::dense_document();
  const te::TextLine line = te::get_text_lines(base, 0).at(35);
  const std::string new_text = edited(line.text);
  run_edits(state, base, [&](Document& doc) {
    return te::replace_line_text(doc, 0,
                                 {line.text, new_text, "F1", line.raw_font_size, line.raw_x, line.raw_y,
                                  {0, 0, 0}, line.x, line.y, line.width, line.height, "lineLock"});
  });
}
BENCHMARK(BM_ReplaceLineText)->Unit(benchmark::kMillisecond);

void BM_ReplaceBlockText(benchmark::State& state) {
  const Document base = quira::bench::dense_document();
  const te::TextBlock block = te::get_text_blocks(base, 0).at(0);
  std::vector<std::string> lines = block.line_texts;
  lines.at(lines.size() / 2) = edited(lines[lines.size() / 2]);
  std::string new_text;
  for (const std::string& l : lines) new_text += (new_text.empty() ? "" : "\n") + l;
  run_edits(state, base, [&](Document& doc) {
    return te::replace_block_text(doc, 0,
                                  {block.line_texts, new_text, block.font_name, block.base_font, block.raw_font_size,
                                   block.raw_x, block.raw_y, block.leading, block.width, {0, 0, 0}, "fit"});
  });
}
BENCHMARK(BM_ReplaceBlockText)->Unit(benchmark::kMillisecond);

}  // namespace
