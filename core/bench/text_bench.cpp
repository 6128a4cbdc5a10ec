// Text-dense pages at 150 dpi: 5,000 glyphs in a standard font without a
// program (bundled fallback face) and in an embedded TrueType program, from
// interpretation to pixels. The glyph cache makes the repeated glyphs cheap.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "pdf/document.h"
#include "render/draw_font.h"
#include "render/page_render.h"
#include "render/render_fixtures.h"

namespace {

// 70 lines of 72 characters at 8 points: 5,040 glyphs (spaces included).
std::string dense_content() {
  // The literal has 74 characters; the cut to 72 drops the final "te", so each line ends in the
  // space after "eiusmod".
  const std::string words = "Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod te";
  std::string c = "BT /F1 8 Tf 9.6 TL 1 0 0 1 30 770 Tm\n";
  // The ' operator moves down by the 9.6 leading before it shows the string, so the first baseline
  // is 770 - 9.6 = 760.4 and the last 770 - 70 * 9.6 = 98, all on the 792-point page. The words
  // hold no parenthesis or backslash, so they need no escaping.
  for (int line = 0; line < 70; ++line) c += "(" + words.substr(0, 72) + ") '\n";
  return c + "ET\n";
}

std::string dense_page(bool embedded) {
  // Order matters: the references inside the bodies expect the first entry to be object 1, the
  // page object 3, its content object 4 and the font object 5.
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      quira::testing::stream_body("", dense_content()),
  };
  if (!embedded) {
    bodies.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  } else {
    const auto program = quira::renderer::get_bundled_font("arial.ttf");
    bodies.push_back("<< /Type /Font /Subtype /TrueType /BaseFont /LiberationSans /Encoding /WinAnsiEncoding"
                     " /FontDescriptor 6 0 R >>");
    // The descriptor must come sixth and the font program seventh, as 6 0 R and 7 0 R name them.
    bodies.push_back("<< /Type /FontDescriptor /FontName /LiberationSans /Flags 32 /FontBBox [-200 -300 1200 1000]"
                     " /ItalicAngle 0 /Ascent 900 /Descent -220 /CapHeight 700 /StemV 80 /FontFile2 7 0 R >>");
    bodies.push_back(quira::testing::stream_body("/Length1 " + std::to_string(program->size()), std::string(*program)));
  }
  return quira::testing::pdf_file(bodies);
}

void render_dense(benchmark::State& state, bool embedded) {
  // The file is built and parsed once, before the loop, so the timing covers render_page alone.
  const std::string pdf = dense_page(embedded);
  const quira::Document doc = quira::Document::from_bytes(quira::as_bytes(pdf));
  const quira::RenderOptions options{150, {1, 1, 1, 1}, true};
  for (auto _ : state) benchmark::DoNotOptimize(quira::renderer::render_page(doc, 0, options));
}

void BM_TextDenseStandardFont(benchmark::State& state) { render_dense(state, false); }
void BM_TextDenseEmbeddedTrueType(benchmark::State& state) { render_dense(state, true); }

BENCHMARK(BM_TextDenseStandardFont)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextDenseEmbeddedTrueType)->Unit(benchmark::kMillisecond);

}  // namespace
