// The office imports: a generated 50-page DOCX (headings, body paragraphs,
// a list and a table every few pages) and a 5000 x 20 XLSX sheet of
// numbers and shared strings, each read and laid out.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <string>

#include <fmt/format.h>

#include "convert/docx_to_pdf.h"
#include "convert/xlsx_to_pdf.h"
#include "convert/zip_write.h"

namespace {

// Low byte first, as ZIP fields need: 20 becomes the bytes 14 00. The braces build a string of
// exactly two chars, so zero bytes count and each field keeps its width.
std::string le16(unsigned v) { return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF)}; }
std::string le32(std::uint32_t v) { return le16(v & 0xFFFF) + le16(v >> 16); }

// A one-entry stored archive: enough of a package for the reader.
std::string stored_zip(const std::string& name, const std::string& data) {
  // The entry is stored uncompressed, so this one checksum and one size serve both the compressed
  // and the uncompressed fields below.
  const auto crc = static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()),
                                                    static_cast<uInt>(data.size())));
  const auto size = static_cast<std::uint32_t>(data.size());
  const auto name_length = static_cast<unsigned>(name.size());
  // Local header in field order: version 20, no flags, method 0 (stored), zero time and date, CRC,
  // both sizes, name length, no extra field. The name and the data must follow directly.
  const std::string local = std::string("PK\x03\x04") + le16(20) + le16(0) + le16(0) + le32(0) + le32(crc) +
                            le32(size) + le32(size) + le16(name_length) + le16(0) + name + data;
  // The central entry repeats the CRC, sizes and name. Its last number is the offset of the local
  // header, 0 because that header opens the archive.
  const std::string central = std::string("PK\x01\x02") + le16(20) + le16(20) + le16(0) + le16(0) + le32(0) +
                              le32(crc) + le32(size) + le32(size) + le16(name_length) + le16(0) + le16(0) + le16(0) +
                              le16(0) + le32(0) + le32(0) + name;
  // The end record counts one entry and gives the directory's size and its offset, which equals
  // the length of the local part before it.
  return local + central + "PK\x05\x06" + le16(0) + le16(0) + le16(1) + le16(1) +
         le32(static_cast<std::uint32_t>(central.size())) + le32(static_cast<std::uint32_t>(local.size())) + le16(0);
}

std::string fifty_page_docx() {
  const std::string words = "the quick brown fox jumps over a lazy dog while seven tall ships sail past quiet harbours ";
  std::string body;
  // Of the 660 body paragraphs, every 40th gets a heading before it (17, Section 0 to 16), and i =
  // 25, 75, up to 625 are followed by a list and a table (13 of each).
  for (int i = 0; i < 660; ++i) {
    if (i % 40 == 0)
      body += fmt::format(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/></w:pPr><w:r><w:t>Section {}</w:t></w:r></w:p>)", i / 40);
    body += "<w:p><w:r><w:t>" + words + words + words + "</w:t></w:r><w:r><w:rPr><w:b/></w:rPr><w:t>bold end</w:t></w:r></w:p>";
    if (i % 50 == 25) {
      for (int k = 0; k < 4; ++k)
        body += R"(<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t>item</w:t></w:r></w:p>)";
      body += "<w:tbl>";
      for (int r = 0; r < 5; ++r) body += "<w:tr><w:tc><w:p><w:r><w:t>cell a</w:t></w:r></w:p></w:tc><w:tc><w:p><w:r><w:t>cell b</w:t></w:r></w:p></w:tc></w:tr>";
      body += "</w:tbl>";
    }
  }
  return stored_zip("word/document.xml", "<w:document><w:body>" + body + "</w:body></w:document>");
}

void BM_DocxFiftyPages(benchmark::State& state) {
  // Built before the loop, so the timing covers the conversion and the release of its document,
  // not the making of the input.
  const std::string docx = fifty_page_docx();
  std::size_t pages = 0;
  for (auto _ : state) {
    const quira::Document doc = quira::convert::docx::docx_to_pdf(quira::as_bytes(docx));
    pages = doc.page_count();
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_DocxFiftyPages)->Unit(benchmark::kMillisecond);

quira::Bytes sheet_5000_by_20() {
  const std::string words[] = {"north", "south", "east", "west", "total", "units", "price", "share"};
  std::string strings = "<sst>";
  for (const auto& w : words) strings += "<si><t>" + w + "</t></si>";
  std::string rows;
  for (int r = 1; r <= 5000; ++r) {
    rows += fmt::format("<row r=\"{}\">", r);
    for (int c = 0; c < 20; ++c) {
      if (c % 2 == 0) {
        // The index must stay below the eight shared strings. Since c is even here, row 1 uses 1,
        // 3, 5, 7 and repeats, while row 2 uses 3 then 5, 7 and 1 only if r is odd; even rows use
        // the even indexes.
        rows += fmt::format("<c t=\"s\"><v>{}</v></c>", (r + c) % 8);
      } else {
        // Row 1, column 1 gives 21.1 and column 11 gives 31.11, so the fraction varies in length.
        rows += fmt::format("<c><v>{}.{}</v></c>", r * 20 + c, c);
      }
    }
    rows += "</row>";
  }
  quira::ooxml::ZipWriter zip;
  zip.add_file("xl/sharedStrings.xml", quira::as_bytes(strings + "</sst>"));
  zip.add_file("xl/worksheets/sheet1.xml", quira::as_bytes("<worksheet><sheetData>" + rows + "</sheetData></worksheet>"));
  return zip.finish();
}

void BM_XlsxSheet5000By20(benchmark::State& state) {
  const quira::Bytes xlsx = sheet_5000_by_20();
  std::size_t pages = 0;
  for (auto _ : state) {
    const quira::Document doc = quira::convert::xlsx::xlsx_to_pdf(xlsx);
    pages = doc.page_count();
    benchmark::DoNotOptimize(pages);
  }
  state.counters["pages"] = static_cast<double>(pages);
}
BENCHMARK(BM_XlsxSheet5000By20)->Unit(benchmark::kMillisecond);

}  // namespace
