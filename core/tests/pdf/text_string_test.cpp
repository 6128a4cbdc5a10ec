// PDF text strings written and read back: the form chosen, the round trip
// of every script, and what outside readers make of a title we store.
#include "pdf/text_string.h"

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::text {
namespace {

// The rest of the first line that begins with `key` after leading spaces,
// trimmed; empty when there is none.
std::string line_value(const std::string& text, const std::string& key) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    line.erase(0, line.find_first_not_of(' '));
    if (line.rfind(key, 0) == 0) {
      line.erase(0, key.size());
      line.erase(0, line.find_first_not_of(' '));
      while (!line.empty() && (line.back() == ',' || line.back() == ' ')) line.pop_back();
      return line;
    }
    at = end + 1;
  }
  return "";
}

struct EncodeCase {
  std::string text;
  std::string bytes;
};

TEST(EncodePdfText, PdfDocEncodingWhenEveryCharacterFitsElseUtf16) {
  using namespace std::string_literals;
  const EncodeCase cases[] = {
      {"", ""},
      {"Report 2024", "Report 2024"},
      {"caf\xC3\xA9", "caf\xE9"},
      {"\xE2\x82\xAC \xE2\x80\xA2 \xE2\x80\x94 \xEF\xAC\x81", "\xA0 \x80 \x84 \x93"},  // € • — ﬁ
      {"\xC5\x81\xCB\x98", "\x95\x18"},                                             // Ł and the breve at 18
      {"\xD0\x9F", "\xFE\xFF\x04\x1F"s},                                             // Cyrillic
      {"\xF0\x9F\x98\x80", "\xFE\xFF\xD8\x3D\xDE\x00"s},                             // beyond the BMP
      {"\xC2\xA0", "\xFE\xFF\x00\xA0"s},                                             // no-break space: no code
      {"\xC2\xAD", "\xFE\xFF\x00\xAD"s},                                             // AD is undefined there
      {"\x01", "\xFE\xFF\x00\x01"s},                                                 // neither are most controls
      // PDFDocEncoding bytes that a reader would take for UTF-8 or a byte-order mark.
      {"\xC3\x83\xC2\xA9", "\xFE\xFF\x00\xC3\x00\xA9"s},
      {"\xC3\xBE\xC3\xBFx", "\xFE\xFF\x00\xFE\x00\xFF\x00x"s},
      {"a\xFF", "\xFE\xFF\x00" "a\xFF\xFD"s},  // invalid UTF-8 stored as U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(encode_pdf_text(c.text), c.bytes) << c.text;
}

TEST(EncodePdfText, RoundTripsThroughTheDecoder) {
  const std::string texts[] = {
      "plain ASCII (with) \\ back",
      "Latin-1: \xC3\xA0\xC3\xA9\xC3\xAE\xC3\xB6\xC3\xBC \xC3\x9F \xC2\xA9 \xC2\xBD",
      "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82, \xD0\xBC\xD0\xB8\xD1\x80",
      "\xE6\x97\xA5\xE6\x9C\xAC \xF0\x9F\x98\x80 \xF0\x9D\x84\x9E",
      "tab\tand\nline",
      "\xC3\x83\xC2\xA9",
  };
  for (const auto& text : texts) EXPECT_EQ(decode_pdf_text(encode_pdf_text(text)), text) << text;
  // Every character PDFDocEncoding defines survives a round trip on its own.
  for (int code = 0; code < 256; ++code) {
    const std::string one = decode_pdf_text(std::string(1, static_cast<char>(code)));
    EXPECT_EQ(decode_pdf_text(encode_pdf_text(one)), one) << code;
  }
}

TEST(EncodePdfText, TitleReadsBackInOutsideReaders) {
  for (const char* program : {"pdfinfo", "qpdf"}) quira::testing::require_program(program);
  // qpdf --json shows a string as text when it is UTF-16 or mostly
  // printable; a short PDFDocEncoding string with high bytes it shows as hex.
  const std::pair<std::string, bool> titles[] = {
      {"Quarterly report", true},
      {"Caf\xC3\xA9 \xE2\x82\xAC" "5", false},
      {"\xD0\x9E\xD1\x82\xD1\x87\xD1\x91\xD1\x82 \xF0\x9F\x98\x80", true},
  };
  quira::testing::TempDir dir;
  for (const auto& [title, qpdf_shows_text] : titles) {
    Document doc = Document::create();
    doc.add_page(200, 200);
    doc.set_info("Title", title);
    const auto file = dir.file("titled.pdf");
    doc.save(file);
    const std::string info = quira::testing::run_command("pdfinfo -enc UTF-8 '" + file.string() + "'").output;
    EXPECT_EQ(line_value(info, "Title:"), title);
    const std::string json = quira::testing::run_command("qpdf --json '" + file.string() + "'").output;
    if (qpdf_shows_text) {
      EXPECT_EQ(line_value(json, "\"/Title\":"), "\"u:" + title + "\"");
    }
  }
}

}  // namespace
}  // namespace quira::text
