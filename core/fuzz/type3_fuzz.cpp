// Type 3 glyph procedures from the input: the bytes become the procedure
// of glyph "a" of a font whose resources hold the font itself (so that a
// procedure may show its own glyphs), shown upright, scaled, rotated and in
// every render mode on a small page, then rendered. Crashes, hangs or any
// exception other than a PdfError are faults.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"
#include "render/render_fixtures.h"

namespace {

std::string stream(const std::string& data) { return quira::testing::stream_body("", data); }

std::string file_with(const std::string& procedure) {
  const std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 120 90] /Resources << /Font << /F1 5 0 R >> >> "
      "/Contents 4 0 R >>",
      stream("BT /F1 12 Tf 5 60 Td (aab) Tj 0 1 -1 0 60 10 Tm 2 Tr (ba) Tj 7 Tr (a) Tj ET "
             "BT /F1 60 Tf 3 0.5 0.2 1 10 10 Tm 150 Tz (ab) Tj ET"),
      "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [0.001 0 0 0.001 0 0] "
      "/CharProcs << /a 6 0 R /b 7 0 R >> /Encoding << /Differences [97 /a /b] >> /FirstChar 97 /LastChar 98 "
      "/Widths [800 600] /Resources << /Font << /F1 5 0 R >> >> >>",
      stream(procedure),
      stream("0 0 d0 0 0 500 500 re f"),
  };
  return quira::testing::pdf_file(bodies);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string file = file_with(std::string(reinterpret_cast<const char*>(data), size));
  try {
    const quira::Document doc =
        quira::Document::from_bytes(quira::ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
    quira::RenderOptions options;
    options.dpi = 72;
    options.supersample = false;
    (void)quira::renderer::render_page(doc, 0, options);
  } catch (const quira::PdfError&) {
  }
  return 0;
}
