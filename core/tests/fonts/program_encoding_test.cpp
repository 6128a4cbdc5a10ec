// Plain text of a simple font whose dictionary names no encoding: the
// embedded Type 1 program's own /Encoding decides, as for TeX's fonts,
// whose ligatures sit at control codes; pdftotext reads the same file.
#include <gtest/gtest.h>

#include "fonts/font_program_fixtures.h"
#include "fonts/font_record_fixtures.h"
#include "fonts/text_extract.h"
#include "fonts/type1.h"
#include "support/pdf_checks.h"
#include "support/test_support.h"

namespace quira::graphics {
namespace {

using testing::arr;
using testing::dict;
using testing::integer;
using testing::name;
using testing::ref;
using testing::stream;

namespace ft = quira::fonts::testing;

// Builds a Type 1 charstring that only sets a side bearing of 0 and an advance of 500 and then
// ends, so it draws nothing. The glyphs of the fixture can share it because the tests compare
// text, which depends on glyph names and not on outlines; the 500 agrees with the /Widths entries.
ft::ByteVec glyph() { return ft::Charstring().type1().n(0).n(500).op(13).op(14); }

// A page showing `content` in a Type 1 font with a fi ligature at code 12.
Document page_in_program_font(std::optional<std::string> encoding, const std::string& content) {
  ft::Type1Fixture fixture;
  // The loop first fills codes 0 to 255 with .notdef, then two entries are set over it, so 12 and
  // 65 are the only codes with a real name.
  fixture.encoding = "256 array 0 1 255 {1 index exch /.notdef put} for\ndup 12 /fi put\ndup 65 /A put\nreadonly";
  fixture.glyphs = {{".notdef", glyph()}, {"fi", glyph()}, {"A", glyph()}};
  const auto parts = ft::build_type1_parts(fixture);
  Document doc = Document::create();
  // Length1 and Length2 come from the built parts, because a reader finds the border between clear
  // text and encrypted portion by them. Length3 is 0 since no trailer of zeros follows.
  const ObjectId file = doc.add_object(PdfObject::stream(
      Dictionary{{"Length1", integer(static_cast<std::int64_t>(parts.cleartext.size()))},
                 {"Length2", integer(static_cast<std::int64_t>(parts.cipher.size()))},
                 {"Length3", integer(0)}},
      ft::type1_binary(parts)));
  // /Encoding is left out here on purpose and Flags 4 marks the font symbolic, so nothing in the
  // dictionary competes with the program's table unless the caller asks for it.
  Dictionary font{{"Type", name("Font")},
                  {"Subtype", name("Type1")},
                  {"BaseFont", name("LigTest")},
                  {"FirstChar", integer(0)},
                  {"LastChar", integer(255)},
                  {"FontDescriptor", dict({{"Type", name("FontDescriptor")},
                                           {"FontName", name("LigTest")},
                                           {"Flags", integer(4)},
                                           {"FontBBox", arr({integer(0), integer(0), integer(500), integer(700)})},
                                           {"ItalicAngle", integer(0)},
                                           {"Ascent", integer(700)},
                                           {"Descent", integer(0)},
                                           {"CapHeight", integer(700)},
                                           {"StemV", integer(80)},
                                           {"FontFile", ref(file)}})}};
  PdfObject::Array widths;
  // One width for each code from FirstChar 0 to LastChar 255.
  for (int i = 0; i < 256; ++i) widths.push_back(integer(500));
  font.set("Widths", PdfObject::array(std::move(widths)));
  // With nullopt the key stays absent altogether, which is the case under test; an empty name
  // would be a different input.
  if (encoding) font.set("Encoding", name(*encoding));
  const ObjectId font_id = doc.add_object(PdfObject::dict(std::move(font)));
  const ObjectId page = doc.add_page(200, 100);
  const ObjectId stream_id = doc.add_object(stream(content));
  doc.get_object_mut(page)->as_dict().set("Resources", dict({{"Font", dict({{"F1", ref(font_id)}})}}));
  doc.get_object_mut(page)->as_dict().set("Contents", ref(stream_id));
  return doc;
}

TEST(ProgramEncoding, CleartextTables) {
  const auto standard = fonts::type1::cleartext_encoding(as_bytes(std::string_view(
      "%!PS\n/Encoding StandardEncoding def\ncurrentfile eexec\n")));
  EXPECT_EQ(standard.at(65), "A");
  // 0xAE is where StandardEncoding has the fi ligature, so this lookup can't succeed by treating
  // codes as ASCII.
  EXPECT_EQ(standard.at(0xAE), "fi");
  // Reading stops at eexec, so code 13 is absent from the expected map, while code 300 is kept
  // although the array is declared with 256 entries.
  const auto custom = fonts::type1::cleartext_encoding(as_bytes(std::string_view(
      "/Encoding 256 array\ndup 12 /fi put\ndup 300 /x put\nreadonly def\ncurrentfile eexec dup 13 /no put")));
  EXPECT_EQ(custom, (std::map<std::uint32_t, std::string>{{12, "fi"}, {300, "x"}}));
  // The dup entry is well formed, but neither a closing def nor an eexec follows it; the expected
  // result is an empty map, not a partial one.
  EXPECT_TRUE(fonts::type1::cleartext_encoding(as_bytes(std::string_view("/Encoding 1 array dup 1 /a put"))).empty());
}

TEST(ProgramEncoding, DecidesOnlyWhereTheDictionaryNamesNone) {
  // The octal escape \014 is byte 12, so the string shows codes 12 and 65.
  const std::string content = "BT /F1 12 Tf 10 10 Td (\\014A) Tj ET";
  // The single code 12 yields two letters, because the glyph name fi is turned into its plain
  // text.
  EXPECT_EQ(text::extract_page_text(page_in_program_font(std::nullopt, content), 0), "fiA");
  // A named table replaces the program's, as before: code 12 is no character of WinAnsi.
  EXPECT_EQ(text::extract_page_text(page_in_program_font("WinAnsiEncoding", content), 0), "A");
}

TEST(ProgramEncodingOracle, PdftotextReadsTheLigatureAlike) {
  ASSERT_TRUE(quira::testing::require_program("pdftotext"));
  const Document doc = page_in_program_font(std::nullopt, "BT /F1 12 Tf 10 10 Td (\\014A) Tj ET");
  quira::testing::TempDir dir;
  const auto pdf = quira::testing::save_pdf(doc, dir, "lig.pdf");
  // The dash sends the text to standard output, and messages are dropped so that they can't mix
  // with it.
  const auto r = quira::testing::run_command("pdftotext '" + pdf.string() + "' - 2>/dev/null");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  // pdftotext ends a page with a form feed, so the output is cut at the first line or page end
  // before it is compared with the extractor's text.
  EXPECT_EQ(r.output.substr(0, r.output.find_first_of("\n\f")), text::extract_page_text(doc, 0));
}

}  // namespace
}  // namespace quira::graphics
