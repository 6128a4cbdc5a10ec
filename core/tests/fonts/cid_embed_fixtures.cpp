/*
 * Puts text set in an embedded font on a page and lets external tools judge the saved result.
 * hex_codes turns text into the operand that show_codes writes into the page, and run_oracles then
 * saves the document and collects what the tools print. pdffonts_line picks one font out of that
 * output. ink_in_band renders a file already on disk, so the document must have been saved before
 * it is called.
 */
#include "fonts/cid_embed_fixtures.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "content/page_content.h"
#include "fonts/font_program_fixtures.h"
#include "fonts/truetype_subset.h"
#include "support/test_support.h"

namespace quira::fonts::testing {

std::vector<std::uint8_t> debian_font(const std::string& package, const std::string& file) {
  auto path = package_file(package, file);
  if (path.empty()) {
    ADD_FAILURE() << file << " not found; scripts/install-deps.sh installs " << package;
    return {};
  }
  return read_bytes(path);
}

std::string hex_codes(const std::map<std::uint32_t, std::uint16_t>& codes, const std::string& text) {
  std::string hex;
  for (char32_t c : utf8_code_points(text)) {
    auto it = codes.find(static_cast<std::uint32_t>(c));
    // A character without a code is written as 0000, so the string keeps four digits per
    // character; code 0x24 becomes 0024.
    hex += fmt::format("{:04X}", it == codes.end() ? 0 : it->second);
  }
  return hex;
}

void show_codes(Document& doc, std::size_t page, const std::string& font, const std::string& hex, double y,
                double size) {
  std::string ops = fmt::format("BT /{} {} Tf 36 {} Td <{}> Tj ET\n", font, size, y, hex);
  content::append_to_page_contents(doc, doc.page_id(page), as_bytes(ops));
}

OracleView run_oracles(const Document& doc, const std::filesystem::path& file) {
  OracleView view;
  doc.save(file);
  for (const char* program : {"qpdf", "pdffonts", "pdftotext"}) quira::testing::require_program(program);
  auto check = quira::testing::run_command("qpdf --check '" + file.string() + "'");
  view.qpdf_exit = check.exit_code;
  view.qpdf_output = check.output;
  view.pdffonts = quira::testing::run_command("pdffonts '" + file.string() + "'").output;
  view.text = quira::testing::run_command("pdftotext -q -enc UTF-8 '" + file.string() + "' -").output;
  while (!view.text.empty() && (view.text.back() == '\f' || view.text.back() == '\n')) view.text.pop_back();
  return view;
}

std::string pdffonts_line(const std::string& pdffonts, const std::string& name_suffix) {
  std::size_t start = 0;
  while (start < pdffonts.size()) {
    std::size_t end = pdffonts.find('\n', start);
    if (end == std::string::npos) end = pdffonts.size();
    std::string line = pdffonts.substr(start, end - start);
    std::size_t plus = line.find('+');
    // A subset font's name has a six-letter tag and a plus sign, as in ABCDEF+Name, so the plus
    // must stand at column 6 and the wanted name right after it. Text may follow the name, and the
    // first matching line wins.
    if (plus == 6 && line.find(name_suffix, plus) == plus + 1) return line;
    start = end + 1;
  }
  return "";
}

std::size_t ink_in_band(const std::filesystem::path& file, std::size_t page, int top, int bottom) {
  quira::testing::require_program("pdftoppm");
  auto out = file.parent_path() / "render";
  // Pages are counted from 0 here but from 1 by pdftoppm.
  std::string n = std::to_string(page + 1);
  quira::testing::run_command(fmt::format("pdftoppm -gray -r 72 -f {} -l {} -singlefile '{}' '{}'", n, n,
                                          file.string(), out.string()));
  std::string pgm = quira::testing::read_file(out.string() + ".pgm");
  // P5 header: magic, width, height, maxval, then one byte per pixel.
  std::size_t at = 0;
  int fields[3] = {0, 0, 0};
  at = pgm.find('\n') + 1;
  for (int& f : fields) {
    while (at < pgm.size() && (pgm[at] == ' ' || pgm[at] == '\n')) ++at;
    while (at < pgm.size() && pgm[at] >= '0' && pgm[at] <= '9') f = f * 10 + (pgm[at++] - '0');
  }
  // Exactly one whitespace byte separates maxval from the pixels. Skipping more could swallow
  // pixels whose value happens to be that of a space or newline.
  ++at;
  int width = fields[0], height = fields[1];
  std::size_t ink = 0;
  // Rows count from the top of the page, with bottom excluded. At 72 dpi one row is one point, and
  // the band is clamped to the image.
  for (int y = std::max(0, top); y < std::min(height, bottom); ++y) {
    for (int x = 0; x < width; ++x) {
      std::size_t i = at + static_cast<std::size_t>(y) * static_cast<std::size_t>(width) + static_cast<std::size_t>(x);
      if (i < pgm.size() && static_cast<unsigned char>(pgm[i]) < 128) ++ink;
    }
  }
  return ink;
}

}  // namespace quira::fonts::testing
