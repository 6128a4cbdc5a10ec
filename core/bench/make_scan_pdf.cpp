// make_scan_pdf PAGES OUT.pdf FOLDER
// Writes PAGES Letter pages of prose in Helvetica 11 pt, each rendered by us
// at 300 dpi and kept only as an image (OUT.pdf), the image OCR sees of each
// page (FOLDER/page-NN.png) and the text each page holds (FOLDER/page-NN.ref).
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "content/image_embed.h"
#include "content/image_file.h"
#include "ocr/page_ocr.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"

namespace {

const char* const kWords[] = {"the", "reader", "finds", "every", "word", "of", "a", "scanned", "page", "once",
                              "its", "invisible", "layer", "is", "written", "over", "image", "and", "search",
                              "works", "again", "numbers", "like", "1984", "or", "2025", "stay", "as", "they",
                              "were", "printed", "on", "paper", "before", "office", "archive", "letters"};

// Deterministic prose: 40 lines of about 75 characters per page.
std::vector<std::string> page_lines(std::size_t page) {
  std::vector<std::string> lines;
  // The seed depends on the page index alone (7 for page 0, 138 for page 1), so a page keeps its
  // text whatever PAGES is.
  unsigned state = 7 + static_cast<unsigned>(page) * 131;
  for (int l = 0; l < 40; ++l) {
    std::string line;
    // The line ends with the word that takes it to 75 characters or more; with a nine-letter word
    // as the longest, it can reach 84.
    while (line.size() < 75) {
      // Unsigned arithmetic wraps around by definition, which this generator relies on. The word
      // is picked from the upper bits because the low bits of such a generator repeat after short
      // periods.
      state = state * 1103515245u + 12345u;
      const char* word = kWords[(state >> 16) % std::size(kWords)];
      line += (line.empty() ? "" : " ") + std::string(word);
    }
    lines.push_back(line);
  }
  return lines;
}

void add_text_page(quira::Document& doc, const std::vector<std::string>& lines) {
  using quira::PdfObject;
  // Helvetica is one of the standard 14 PDF fonts, so the dictionary needs no font file or widths.
  const auto font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                    {"Subtype", PdfObject::name("Type1")},
                                                    {"BaseFont", PdfObject::name("Helvetica")}}));
  // With 16 pt between lines, the 40 baselines run from 740 down to 740 - 39 * 16 = 116, all on
  // the page.
  std::string content = "BT /F1 11 Tf 16 TL 60 740 Td\n";
  // The words hold only letters and digits, so nothing needs escaping inside the parentheses. A
  // word with a parenthesis or backslash would.
  for (const auto& line : lines) content += "(" + line + ") Tj T*\n";
  content += "ET\n";
  const auto page = doc.add_page(612, 792);
  const auto stream = doc.add_object(PdfObject::stream({}, quira::Bytes(content.begin(), content.end())));
  auto& dict = *doc.get_object_mut(page)->dict_if();
  // The key F1 must match the font name the content stream selects.
  dict.set("Resources", PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(font)}})}}));
  dict.set("Contents", PdfObject::reference(stream));
}

std::string page_file(std::size_t index, const char* extension) {
  // Names count from 1 while pages count from 0: index 0 gives page-01.
  char name[32];
  std::snprintf(name, sizeof name, "page-%02zu.%s", index + 1, extension);
  return name;
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: make_scan_pdf PAGES OUT.pdf FOLDER\n");
    return 2;
  }
  const std::size_t count = std::stoul(argv[1]);
  const std::filesystem::path folder = argv[3];
  try {
    std::filesystem::create_directories(folder);
    quira::Document source = quira::Document::create();
    for (std::size_t p = 0; p < count; ++p) {
      const auto lines = page_lines(p);
      add_text_page(source, lines);
      std::string text;
      // The reference text comes from the same lines that were drawn, so the two cannot differ.
      for (const auto& line : lines) text += line + "\n";
      write(folder / page_file(p, "ref"), text);
    }
    quira::Document scan = quira::Document::create();
    for (std::size_t p = 0; p < count; ++p) {
      quira::RenderOptions options;
      options.dpi = 300;
      const quira::RenderResult render = quira::renderer::render_page(source, p, options);
      quira::images::Image image;
      image.width = render.width;
      image.height = render.height;
      image.kind = quira::images::ImageKind::Gray;
      // Keeps the second of every four bytes as the gray value, one byte per pixel. The text is
      // drawn in the default black, so one channel is enough.
      for (std::size_t i = 0; i < render.pixels.size(); i += 4) image.data.push_back(render.pixels[i + 1]);
      scan.add_page(612, 792);
      // The box is in points and covers the whole page; the render's width and height are in
      // pixels. 612 pt at 300 dpi is 2550 pixels.
      quira::images::place_image(scan, p, quira::images::embed_image(scan, image), {0, 0, 612, 792}, render.width,
                                 render.height);
      // Taken from the scan, not the source, so it must follow the placing of the image on page p.
      const quira::ocr::OcrImage ocr_image = quira::ocr::prepare_ocr_image(scan, p, 300, {});
      write(folder / page_file(p, "png"), std::string(ocr_image.png.begin(), ocr_image.png.end()));
    }
    scan.save(argv[2]);
  } catch (const quira::PdfError& e) {
    std::fprintf(stderr, "make_scan_pdf: %s\n", e.what());
    return 1;
  }
  return 0;
}
