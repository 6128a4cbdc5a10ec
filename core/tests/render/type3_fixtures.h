// One-page files showing text in a hand-built Type 3 font: the font's glyph
// procedures, matrix and widths are the test's, every offset computed.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "pdf/document.h"
#include "render_fixtures.h"

namespace quira::testing {

struct Type3FontSpec {
  std::string matrix = "0.001 0 0 0.001 0 0";
  // Procedure names and bodies; codes run from `first_code` in this order.
  std::vector<std::pair<std::string, std::string>> glyphs;
  int first_code = 97;  // 'a'
  int width = 1000;     // every glyph's /Widths entry
  // Further font dictionary entries, such as "/Resources 9 0 R".
  std::string extra;
  // False: no /Encoding, procedures are found by "g" and the hex code.
  bool encoding = true;
};

// Catalog 1, pages 2, page 3 (resources: /F1 is object 5, then
// page_resources), content 4, font 5, procedures from 6 on, then `more`,
// numbered after the procedures.
inline std::string type3_file(const std::string& media_box, const std::string& content, const Type3FontSpec& font,
                              const std::string& page_resources = "", const std::vector<std::string>& more = {}) {
  std::string procs, differences, widths;
  for (std::size_t i = 0; i < font.glyphs.size(); ++i) {
    procs += "/" + font.glyphs[i].first + " " + std::to_string(6 + i) + " 0 R ";
    differences += " /" + font.glyphs[i].first;
    widths += " " + std::to_string(font.width);
  }
  const int last = font.first_code + static_cast<int>(font.glyphs.size()) - 1;
  std::string font_dict = "<< /Type /Font /Subtype /Type3 /FontBBox [0 0 1000 1000] /FontMatrix [" + font.matrix +
                          "] /CharProcs << " + procs + ">> /FirstChar " + std::to_string(font.first_code) +
                          " /LastChar " + std::to_string(last) + " /Widths [" + widths + " ] ";
  if (font.encoding)
    font_dict += "/Encoding << /Type /Encoding /Differences [" + std::to_string(font.first_code) + differences + "] >> ";
  font_dict += font.extra + " >>";
  std::vector<std::string> bodies = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] /Resources << /Font << /F1 5 0 R >> " +
          page_resources + " >> /Contents 4 0 R >>",
      stream_body("", content),
      font_dict,
  };
  for (const auto& glyph : font.glyphs) bodies.push_back(stream_body("", glyph.second));
  bodies.insert(bodies.end(), more.begin(), more.end());
  return pdf_file(bodies);
}

using Type3Glyphs = std::vector<std::pair<std::string, std::string>>;

inline Type3FontSpec type3_font(Type3Glyphs glyphs, std::string extra = "",
                                std::string matrix = "0.001 0 0 0.001 0 0", int width = 1000) {
  Type3FontSpec font;
  font.glyphs = std::move(glyphs);
  font.extra = std::move(extra);
  font.matrix = std::move(matrix);
  font.width = width;
  return font;
}

// The object number the first of `more` gets.
inline int type3_more_object(const Type3FontSpec& font) { return 6 + static_cast<int>(font.glyphs.size()); }

inline Document open_bytes(const std::string& file) {
  return Document::from_bytes(ByteView(reinterpret_cast<const std::uint8_t*>(file.data()), file.size()));
}

}  // namespace quira::testing
