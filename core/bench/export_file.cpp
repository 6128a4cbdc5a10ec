// export_file --to FORMAT IN OUT: exports IN as the export commands do (the
// same option values) and prints {"pages":…,"ms":…,"bytes":…,"peak_rss_mb":…}.
// export_file --make PAGES OUT: writes a PDF of PAGES pages, each with a
// heading, paragraphs, a bulleted list and a ruled 4 x 6 table, to export.
// export_file --make-scan PAGES OUT: PAGES pages that are each one full-page
// picture of noise-free text-like marks, as a scanner leaves them.
// Formats: xlsx, csv, docx, pptx, html, json, rtf, txt, md, ofd.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

#include "convert/csv_export.h"
#include "convert/docx_layout.h"
#include "convert/html_export.h"
#include "convert/json_export.h"
#include "convert/ofd_export.h"
#include "convert/pptx_export.h"
#include "convert/rtf_export.h"
#include "convert/text_export.h"
#include "convert/xlsx_export.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace {

using quira::Bytes;
using quira::Document;
using quira::PdfObject;

// Makes test PDFs and times one export of a PDF. The two generators build a document page by page,
// each page getting a content stream and resources, and save it; the first takes its text and
// table from a helper, the second draws pixels into an image. For an export, main reads the file,
// parses it, hands the document to the converter chosen by format name and writes the bytes that
// come back. Failures travel as exceptions to main, which prints them and returns 1.
std::string page_content(int page) {
  std::string c = "BT /F2 20 Tf 72 740 Td (Section " + std::to_string(page) + ": quarterly figures) Tj ET\n";
  // The ' operator moves down by the leading before it shows its string, so the six lines sit at
  // 696, 682 and so on to 626, clear of the list that starts at 600.
  c += "BT /F1 11 Tf 72 710 Td 14 TL";
  for (int line = 0; line < 6; ++line)
    c += " (The results of this period were reviewed line " + std::to_string(line) +
         " and found to match the plan closely.) '";
  c += " ET\n";
  // Octal 225 is the bullet in WinAnsiEncoding, the encoding make gives both fonts. Bullet and
  // text are separate strings, the text starting 12 points to the right.
  for (int item = 0; item < 4; ++item)
    c += "BT /F1 11 Tf 80 " + std::to_string(600 - 16 * item) + " Td (\\225) Tj 12 0 Td (List item " +
         std::to_string(item + 1) + " of the summary) Tj ET\n";
  c += "0.5 w\n";
  // The table spans x 72 to 512 and y 250 to 490, below the last list item at 552.
  const int x0 = 72, y0 = 250, col_w = 110, row_h = 40, cols = 4, rows = 6;
  // Rules are drawn on both outer edges, hence <=: four columns take five vertical lines and six
  // rows take seven horizontal ones.
  for (int i = 0; i <= cols; ++i)
    c += std::to_string(x0 + i * col_w) + " " + std::to_string(y0) + " m " + std::to_string(x0 + i * col_w) +
         " " + std::to_string(y0 + rows * row_h) + " l S\n";
  for (int j = 0; j <= rows; ++j)
    c += std::to_string(x0) + " " + std::to_string(y0 + j * row_h) + " m " +
         std::to_string(x0 + cols * col_w) + " " + std::to_string(y0 + j * row_h) + " l S\n";
  c += "BT /F1 10 Tf";
  // PDF y grows upwards, so rows - j puts the heading row at the top: row 0 has its baseline at
  // 250 + 240 - 24 = 466, row 5 at 266. Tm sets an absolute position, so no cell depends on the
  // one before it. Body cells hold numbers, such as 2021.50 for row 2, column 3.
  for (int j = 0; j < rows; ++j) {
    for (int i = 0; i < cols; ++i)
      c += " 1 0 0 1 " + std::to_string(x0 + i * col_w + 6) + " " +
           std::to_string(y0 + (rows - j) * row_h - 24) + " Tm (" +
           (j == 0 ? "Head " + std::to_string(i) : std::to_string(1000 * j + i * 7) + ".50") + ") Tj";
  }
  return c + " ET\n";
}

int make(int pages, const char* out_path) {
  Document doc = Document::create();
  auto font = [](const char* base) {
    return PdfObject::dict({{"Type", PdfObject::name("Font")},
                            {"Subtype", PdfObject::name("Type1")},
                            {"BaseFont", PdfObject::name(base)},
                            {"Encoding", PdfObject::name("WinAnsiEncoding")}});
  };
  // One resources object serves all pages. Its keys F1 and F2 must match the font names
  // page_content writes.
  const quira::ObjectId resources = doc.add_object(PdfObject::dict(
      {{"Font", PdfObject::dict({{"F1", font("Helvetica")}, {"F2", font("Helvetica-Bold")}})}}));
  for (int p = 1; p <= pages; ++p) {
    const quira::ObjectId page = doc.add_page(612, 792);
    const std::string content = page_content(p);
    const quira::ObjectId stream =
        doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
    doc.get_object_mut(page)->dict_if()->set("Contents", PdfObject::reference(stream));
    doc.get_object_mut(page)->dict_if()->set("Resources", PdfObject::reference(resources));
  }
  doc.save(out_path);
  return 0;
}

// One 425 x 550 grey picture per page (about 50 dpi), with rows of dark
// word-like marks that differ from page to page.
int make_scan(int pages, const char* out_path) {
  Document doc = Document::create();
  const int w = 425, h = 550;
  // The fixed seed makes every run produce the same pixels. It is set outside the page loop, so
  // the sequence runs on and pages differ from each other.
  std::uint32_t seed = 12345;
  // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The assignment yields
  // the new seed as the result.
  auto next = [&seed] { return seed = seed * 1103515245u + 12345u; };
  for (int p = 0; p < pages; ++p) {
    // Paper grain: the noise that keeps real scans from compressing well.
    Bytes pixels(static_cast<std::size_t>(w) * h);
    // Paper values lie between 228 and 251, well apart from the ink below at 30 to 69.
    for (auto& px : pixels) px = static_cast<std::uint8_t>(228 + next() % 24);
    // Each row of marks is 8 pixels high with 6 blank pixels below it. The condition keeps the
    // whole mark above the bottom margin of 40, so the last row starts at 488.
    for (int row = 40; row + 8 < h - 40; row += 14) {
      int x = 40;
      while (x < w - 40) {
        // Marks are 8 to 47 pixels wide with a gap of 5. The inner loop cuts a mark at the right
        // margin, x = 385, so the index stays inside its pixel row.
        const int word = 8 + static_cast<int>(next() % 40);
        for (int y = row; y < row + 8; ++y)
          for (int i = x; i < std::min(x + word, w - 40); ++i)
            pixels[static_cast<std::size_t>(y) * w + i] = static_cast<std::uint8_t>(30 + next() % 40);
        x += word + 5;
      }
    }
    quira::Dictionary image{{"Type", PdfObject::name("XObject")},
                            {"Subtype", PdfObject::name("Image")},
                            {"Width", PdfObject::integer(w)},
                            {"Height", PdfObject::integer(h)},
                            {"ColorSpace", PdfObject::name("DeviceGray")},
                            {"BitsPerComponent", PdfObject::integer(8)}};
    // The dictionary and pixels are moved away here, so neither may be used afterwards; both are
    // built anew for each page.
    const quira::ObjectId im = doc.add_object(PdfObject::stream(std::move(image), std::move(pixels)));
    const quira::ObjectId page = doc.add_page(612, 792);
    // An image is drawn in the unit square, and this matrix stretches it to the full 612 x 792
    // page.
    const std::string content = "q 612 0 0 792 0 0 cm /Im1 Do Q\n";
    const quira::ObjectId stream =
        doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
    doc.get_object_mut(page)->dict_if()->set("Contents", PdfObject::reference(stream));
    doc.get_object_mut(page)->dict_if()->set(
        "Resources", PdfObject::dict({{"XObject", PdfObject::dict({{"Im1", PdfObject::reference(im)}})}}));
  }
  doc.save(out_path);
  return 0;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error(std::string("cannot read ") + path);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

Bytes text_bytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

// Binary formats come back as bytes already, while text formats pass through text_bytes so that
// main can write and measure them alike. Names match exactly, in lower case; any other name
// throws.
Bytes export_as(const std::string& format, const Document& doc) {
  namespace convert = quira::convert;
  if (format == "xlsx") return convert::to_xlsx(doc, {});
  if (format == "docx") return convert::to_docx(doc, {});
  if (format == "pptx") return convert::to_pptx(doc, {});
  if (format == "ofd") return convert::to_ofd(doc, {});
  if (format == "csv") return text_bytes(convert::to_csv(doc, {}));
  if (format == "html") return text_bytes(convert::to_html(doc, {}));
  if (format == "json") return text_bytes(convert::to_json_export(doc, {}));
  if (format == "rtf") return text_bytes(convert::to_rtf(doc, {}));
  if (format == "txt") return text_bytes(convert::to_txt(doc, {}));
  if (format == "md") return text_bytes(convert::to_markdown(doc, {}));
  throw std::runtime_error("unknown format " + format);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    // A count that is not a number makes stoi throw, which ends in exit status 1. A wrong number
    // of arguments falls through to the usage text and status 2.
    if (argc == 4 && std::string(argv[1]) == "--make") return make(std::stoi(argv[2]), argv[3]);
    if (argc == 4 && std::string(argv[1]) == "--make-scan") return make_scan(std::stoi(argv[2]), argv[3]);
    if (argc != 5 || std::string(argv[1]) != "--to") {
      std::fprintf(stderr, "usage: export_file --to FORMAT IN OUT | export_file --make PAGES OUT\n");
      return 2;
    }
    // The time covers reading, parsing and exporting. It is taken before the output file is
    // opened, so writing is left out.
    const auto start = std::chrono::steady_clock::now();
    // The file's bytes go once the document is read, as the app holds only
    // the document when it exports.
    const Document doc = Document::from_bytes(quira::as_bytes(read_file(argv[3])));
    const Bytes out = export_as(argv[2], doc);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::ofstream(argv[4], std::ios::binary)
        .write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()));
    // The peak belongs to the whole process, loading included. Linux reports ru_maxrss in
    // kilobytes, so dividing by 1024 gives megabytes.
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("{\"pages\":%zu,\"ms\":%.1f,\"bytes\":%zu,\"peak_rss_mb\":%.1f}\n", doc.page_count(), ms,
                out.size(), static_cast<double>(usage.ru_maxrss) / 1024);
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "export_file: %s\n", e.what());
    return 1;
  }
}
