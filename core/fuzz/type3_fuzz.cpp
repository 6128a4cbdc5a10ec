// Type 3 glyph procedures from the input: the bytes become the procedure
// of glyph "a" of a font whose resources hold the font itself (so that a
// procedure may show its own glyphs), shown upright, scaled, rotated and in
// every render mode on a small page, then rendered. Crashes, hangs or any
// exception other than a PdfError are faults.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"

namespace {

std::string stream(const std::string& data) {
  return "<< /Length " + std::to_string(data.size()) + " >>\nstream\n" + data + "\nendstream";
}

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
  std::string pdf = "%PDF-1.7\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < bodies.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + bodies[i] + "\nendobj\n";
  }
  const std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(bodies.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t off : offsets) {
    char line[32];
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    pdf += line;
  }
  pdf += "trailer\n<< /Size " + std::to_string(bodies.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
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
