// Spreadsheet packages read as sheets: the text searches (elements,
// attributes, references, cell coordinates), where the worksheets are
// found, what each kind of cell shows, rows, columns and merges, and the
// bounds on what a hostile package may ask for. Packages are built here
// from XML literals with our ZIP writer.
#include <gtest/gtest.h>

#include <utility>

#include <fmt/format.h>

#include "convert/import_fixtures.h"
#include "convert/standard_text.h"
#include "convert/xlsx_read.h"
#include "convert/xlsx_to_pdf.h"
#include "convert/zip_write.h"

namespace quira::convert::xlsx {
namespace {

using testing::message_of;

using Parts = std::vector<std::pair<std::string, std::string>>;

// Parts go in as the vector lists them, so a test decides the archive's order; a map would sort
// them. A name ending in ".rels" or ".xml" gets no special handling here.
Bytes package(const Parts& parts) {
  ooxml::ZipWriter zip;
  for (const auto& [name, xml] : parts) zip.add_file(name, as_bytes(xml));
  return zip.finish();
}

// Whatever is passed as extra, columns and merges alike, lands before the sheet data. The tests
// below therefore need a reader that finds these elements by searching, wherever they stand in the
// worksheet.
std::string namespaced_worksheet(const std::string& sheet_data, const std::string& extra = "") {
  return "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + extra +
         "<sheetData>" + sheet_data + "</sheetData></worksheet>";
}

std::vector<std::string> names_of(const std::vector<Sheet>& sheets) {
  std::vector<std::string> out;
  for (const Sheet& s : sheets) out.push_back(s.name);
  return out;
}

// Follows the importer's order: the workbook is read first because read_sheets takes it as an
// argument for sheet names, shared strings, styles and the date system. A package without a
// workbook part goes through here as well.
std::vector<Sheet> sheets_of(const Parts& parts) {
  const Bytes bytes = package(parts);
  const ZipArchive archive = ZipArchive::parse(bytes);
  return read_sheets(archive, read_workbook(archive));
}

// The texts of a sheet's rows, cells joined by "|".
std::vector<std::string> row_texts(const Sheet& sheet, const SharedStrings& strings) {
  // Cells are resolved through the shared strings, so the same table the sheet was read with has
  // to be passed in. A row without cells and a row with one empty cell both give "", which is why
  // the tests check sizes separately.
  std::vector<std::string> out;
  for (const auto& row : sheet.rows) {
    std::string line;
    // The bar is written before each cell but the first, so empty cells stay countable: "a b|||"
    // is a text followed by three empty cells.
    for (std::size_t c = 0; c < row.size(); ++c)
      line += (c ? "|" : "") + std::string(cell_text(row[c], strings));
    out.push_back(line);
  }
  return out;
}

TEST(XlsxRead, ElementsAttributesAndEntitiesByTextSearch) {
  // The searched name has to end where the tag name ends: neither the "cols" wrapper nor "colx"
  // counts as "col". A self-closing element has an empty inner text, and blanks around the
  // attributes are trimmed, as the second element shows.
  const auto cols = extract_elements("<cols><col min=\"1\"/><colx/><col  max=\"2\" >in</col></cols>", "col");
  ASSERT_EQ(cols.size(), 2u);
  EXPECT_EQ(cols[0].attributes, "min=\"1\"");
  EXPECT_EQ(cols[0].inner, "");
  EXPECT_EQ(cols[1].attributes, "max=\"2\"");
  EXPECT_EQ(cols[1].inner, "in");
  // One result out of three candidates: "rowBreaks" is another name, and the last row has no
  // closing tag and is dropped instead of running to the end of the text.
  EXPECT_EQ(extract_elements("<rowBreaks/><row r=\"1\">a</row><row>unterminated", "row").size(), 1u);
  // A tag cut off before its ">" ends the search with nothing found.
  EXPECT_TRUE(extract_elements("<row", "row").empty());

  // A match needs the start of the text or white space before the name, then double quotes on both
  // sides of the value. The value comes back raw, with "&amp;" still escaped, so decoding is left
  // to the caller.
  const std::pair<const char*, std::optional<std::string_view>> heights[] = {
      {"r=\"2\" customHeight=\"1\" ht=\"30\"", "30"},  // the flag's name ends in "ht" but is no match
      {"ht=\"30\" customHeight=\"1\"", "30"},
      {"xht=\"5\"", std::nullopt},
      {"ht='5'", std::nullopt},
      {"ht=\"5", std::nullopt},
      {"\tht=\"&amp;\"", "&amp;"},
  };
  for (const auto& [attributes, value] : heights) EXPECT_EQ(attr(attributes, "ht"), value) << attributes;

  // Decoding is a single pass whose output is not looked at again: "&amp;lt;" gives "&lt;" and
  // stops there, else a text that shows an entity would turn into markup. Unknown names, code
  // point 0 and surrogates such as D800 stay as they were written.
  const std::pair<const char*, const char*> entities[] = {
      {"R&amp;D", "R&D"},     {"&amp;lt;", "&lt;"},           {"&lt;&gt;&quot;&apos;&#39;", "<>\"''"},
      {"a&#10;b", "a\nb"},    {"&#x41;&#X42;", "AB"},         {"&#38;amp;", "&amp;"},
      {"&amp;#65;", "&#65;"}, {"&bogus; & x", "&bogus; & x"}, {"&#0;&#xD800;", "&#0;&#xD800;"},
  };
  for (const auto& [raw, decoded] : entities) EXPECT_EQ(unescape_xml(raw), decoded) << raw;
}

TEST(XlsxRead, CellReferencesToCoordinates) {
  using Coords = std::optional<std::pair<std::uint64_t, std::uint64_t>>;
  // The pair is column first, then row, both counted from 0. "AN5" is column 1 * 26 + 14 = 40, so
  // 39, and row 4. Row 0 stays 0 instead of wrapping below it. A row number too big for 64 bits is
  // refused, while a column of forty letters saturates at the maximum and then loses one like the
  // others.
  const std::pair<std::string, Coords> cases[] = {
      {"B3", Coords({1, 2})},
      {"$C$10", Coords({2, 9})},
      {"A0", Coords({0, 0})},
      {"aa1", Coords({26, 0})},
      {"AN5", Coords({39, 4})},
      {"", std::nullopt},
      {"12", std::nullopt},
      {"AB", std::nullopt},
      {"A99999999999999999999", std::nullopt},
      {std::string(40, 'Z') + "1", Coords({std::numeric_limits<std::uint64_t>::max() - 1, 0})},
  };
  for (const auto& [ref, coords] : cases) EXPECT_EQ(cell_ref_to_coords(ref), coords) << ref;
}

TEST(XlsxRead, WorksheetsAreFoundThroughTheWorkbookOrByPartName) {
  // With no workbook part the sheets are named after their parts and sorted as text, hence
  // "sheet10" before "sheet2" although the archive holds them the other way round. The
  // relationship part in "_rels" is no sheet, and repeated ".xml" endings are all taken off the
  // name.
  const std::string cell = namespaced_worksheet("<row><c t=\"inlineStr\"><is><t>x</t></is></c></row>");
  EXPECT_EQ(names_of(sheets_of({{"xl/worksheets/sheet2.xml", cell},
                                {"xl/worksheets/_rels/sheet2.xml.rels", "<Relationships/>"},
                                {"xl/worksheets/sheet10.xml", cell},
                                {"xl/worksheets/sheet3.xml.xml", cell}})),
            (std::vector<std::string>{"sheet10", "sheet2", "sheet3"}));

  auto workbook = [](const std::string& sheets) {
    return "<workbook xmlns:r=\"r\"><sheets>" + sheets + "</sheets></workbook>";
  };
  // Three kinds of target: relative to the "xl" folder, absolute from the package root, and one
  // naming a part the package does not hold. The id rId7 used by a case below is missing from this
  // list on purpose.
  const std::string rels =
      "<Relationships><Relationship Id=\"rId1\" Target=\"worksheets/sheet1.xml\"/>"
      "<Relationship Id=\"rId2\" Target=\"/xl/worksheets/sheet9.xml\"/>"
      "<Relationship Id=\"rId3\" Target=\"worksheets/missing.xml\"/></Relationships>";
  // Each case varies the sheet list alone. The relationships and the two worksheet parts stay the
  // same, so a change in the names found comes from the workbook's entries.
  struct Case {
    std::string name, sheets;
    std::vector<std::string> expected;
  } cases[] = {
      {"relative and absolute targets, workbook order",
       "<sheet name=\"Second\" r:id=\"rId2\"/><sheet name=\"R&amp;D\" r:id=\"rId1\"/>",
       {"Second", "R&D"}},
      {"unknown ids, missing parts and nameless sheets are left out",
       "<sheet name=\"Gone\" r:id=\"rId7\"/><sheet name=\"Lost\" r:id=\"rId3\"/><sheet r:id=\"rId1\"/>"
       "<sheet name=\"Kept\" r:id=\"rId1\"/>",
       {"Kept"}},
      {"a part named twice is read once",
       "<sheet name=\"A\" r:id=\"rId1\"/><sheet name=\"B\" r:id=\"rId1\"/>",
       {"A"}},
      {"no sheet through the workbook: by part name",
       "<sheet name=\"Lost\" r:id=\"rId3\"/>",
       {"sheet1", "sheet9"}},
  };
  // The first case lists rId2 before rId1, so an order by part name would give "R&D" first and
  // fail. The last case shows when the search by part name steps in: a workbook is there, but none
  // of its entries leads to a part.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(names_of(sheets_of({{"xl/workbook.xml", workbook(c.sheets)},
                                  {"xl/_rels/workbook.xml.rels", rels},
                                  {"xl/worksheets/sheet1.xml", cell},
                                  {"xl/worksheets/sheet9.xml", cell}})),
              c.expected);
  }
  // A package without worksheets gives an empty list and no error at this level.
  EXPECT_TRUE(sheets_of({{"docProps/app.xml", "<Properties/>"}}).empty());
}

TEST(XlsxRead, EachKindOfCellShowsItsText) {
  // Shared strings are addressed by position from 0. Item 2 joins the texts of its runs and of its
  // phonetic element into "rich ph", and in item 3 the line break becomes a space. The styles hold
  // three cell formats, so s="1" selects format id 14 and s="2" the custom id 164.
  const Bytes bytes = package({
      {"xl/sharedStrings.xml",
       "<sst><si><t>zero</t></si><si><t>&amp;lt;</t></si><si><r><t>ri</t></r><r><t xml:space=\"preserve\">ch "
       "</t></r><rPh><t>ph</t></rPh></si><si><t>a&#10;b</t></si><si><t/></si></sst>"},
      {"xl/styles.xml",
       "<styleSheet><numFmts count=\"1\"><numFmt numFmtId=\"164\" "
       "formatCode=\"0.0&quot;kg&quot;\"/></numFmts>"
       "<cellXfs><xf numFmtId=\"0\"/><xf numFmtId=\"14\"/><xf numFmtId=\"164\"/></cellXfs></styleSheet>"},
      {"xl/worksheets/sheet1.xml",
       namespaced_worksheet(
           "<row r=\"1\">"
           "<c r=\"A1\" t=\"s\"><v>0</v></c><c r=\"B1\" t=\"s\"><v>1</v></c><c r=\"C1\" t=\"s\"><v>2</v></c>"
           "<c r=\"D1\" t=\"s\"><v>3</v></c><c r=\"E1\" t=\"s\"><v>7</v></c><c r=\"F1\" t=\"s\"><v>x</v></c>"
           "<c r=\"G1\" t=\"s\"/></row>"
           "<row r=\"2\"><c t=\"b\"><v>0</v></c><c t=\"b\"><v> 1 </v></c><c t=\"b\"><v>true</v></c>"
           "<c t=\"e\"><v>#N/A</v></c><c t=\"str\"><v> 12 </v></c><c "
           "t=\"inlineStr\"><is><t>in</t><t>line</t></is></c>"
           "<c t=\"d\"><v>2024-01-01T00:00:00</v></c></row>"
           "<row r=\"3\"><c s=\"1\"><v>45292</v></c><c s=\"2\"><v>2.25</v></c><c s=\"9\"><v>0.5</v></c>"
           "<c><f>1/0</f><v>#DIV/0!</v></c><c><f>A1</f></c><c><v>+1.5e1</v></c><c><v>&#49;</v></"
           "c><c><v>1e999</v></c></row>")},
  });
  const ZipArchive archive = ZipArchive::parse(bytes);
  const Workbook workbook = read_workbook(archive);
  const auto sheets = read_sheets(archive, workbook);
  ASSERT_EQ(sheets.size(), 1u);
  // Row 1 ends in three empty cells: index 7 is past the five strings, "x" is no index, and the
  // last cell has no value. In row 2 a boolean is TRUE for 1 alone, blanks aside, so the word
  // "true" gives FALSE. In row 3 style 9 does not exist and falls back to the general format, an
  // untyped value that is no number is shown as written, a formula without a stored value is
  // empty, and 1e999 overflows to "inf".
  EXPECT_EQ(row_texts(sheets[0], workbook.strings),
            (std::vector<std::string>{"zero|&lt;|rich ph|a b|||",
                                      "FALSE|TRUE|FALSE|#N/A|12|inline|2024-01-01T00:00:00",
                                      "2024-01-01|2.25|0.50|#DIV/0!||15|1|inf"}));
  // The format code is stored with its entities decoded; the formatter needs real quotes to tell
  // the literal "kg" from the digits' pattern.
  EXPECT_EQ(workbook.styles.num_fmts.at(164), "0.0\"kg\"");
}

TEST(XlsxRead, RowsColumnsAndMergesFollowTheirElements) {
  // Numbers in the file count from 1, indexes from 0. The second row element goes back to row 2,
  // and the three after it carry no number and follow the highest row so far, taking indexes 3 to
  // 5.
  const std::string xml = namespaced_worksheet(
      "<row r=\"3\" spans=\"1:5\"><c r=\"A3\"><v>1</v></c><c r=\"B3\"><v>2</v></c><c r=\"C3\"><v>3</v></c>"
      "<c><v>4</v></c><c r=\"AO3\"><v>dropped</v></c><c r=\"AN3\"><v>last</v></c></row>"
      "<row r=\"2\" customHeight=\"1\" ht=\"30\"><c r=\"b2\"><v>back</v></c><c r=\"9\"><v>first</v></c></row>"
      "<row ht=\"-4\"/><row ht=\"NaN\"/><row ht=\"1e9\"/>",
      "<cols><col min=\"2\" max=\"3\" width=\"20\"/><col min=\"5\" width=\"0\"/><col min=\"6\" max=\"6\" "
      "width=\"1e300\"/>"
      "<col min=\"9\" max=\"7\" width=\"3\"/></cols>"
      "<mergeCells><mergeCell ref=\"C3:A1\"/><mergeCell ref=\"B2\"/><mergeCell ref=\"D4:E4:F9\"/><mergeCell "
      "ref=\"x:A1\"/>"
      "</mergeCells>");
  // Empty tables suffice because no cell here has a type or a style: numbers print in the general
  // format and other values appear as written.
  const SharedStrings strings;
  const StyleTable styles;
  const Sheet sheet = parse_sheet("S", xml, {strings, styles});
  // Six rows from five elements: row 1 has no element of its own, yet it gets an empty entry so
  // that an index always equals the row number less one.
  ASSERT_EQ(sheet.rows.size(), 6u);
  EXPECT_EQ(row_texts(sheet, strings)[0], "");
  // "b2" shows that lower case letters are accepted. The reference "9" has no column letters and
  // puts its cell in column 0, in front of the cell read before it.
  EXPECT_EQ(row_texts(sheet, strings)[1], "first|back");
  // The cell without a reference takes the column after C. AN is index 39, the last column kept,
  // so 36 bars lie between "4" and "last". AO, index 40, is dropped, and columns_cut records the
  // loss.
  EXPECT_EQ(row_texts(sheet, strings)[2], "1|2|3|4" + std::string(36, '|') + "last");
  EXPECT_TRUE(sheet.columns_cut);
  EXPECT_FALSE(sheet.rows_cut);
  // A row without a height stays unset and is not given a default here. Heights are held between 0
  // and 14400 points: -4 and NaN become 0, and 1e9 becomes 14400.
  const std::vector<std::optional<double>> heights{std::nullopt, 30.0, std::nullopt, 0.0, 0.0, 14'400.0};
  EXPECT_EQ(sheet.row_heights, heights);
  // Gaps take the default of 8.43, widths are held between 0.1 and 255, and an element without
  // "max" covers its "min" column alone. The range from 9 down to 7 is ignored and does not
  // lengthen the list.
  EXPECT_EQ(sheet.col_widths, (std::vector<double>{8.43, 20, 20, 8.43, 0.1, 255}));
  ASSERT_EQ(sheet.merges.size(), 3u);
  const auto range = [](const MergeRange& m) {
    return std::array{m.first_row, m.first_col, m.last_row, m.last_col};
  };
  // Corners given in reverse are put in order, so "C3:A1" spans rows and columns 0 to 2 and later
  // code can rely on first <= last.
  EXPECT_EQ(range(sheet.merges[0]), (std::array<std::uint64_t, 4>{0, 0, 2, 2}));
  // A single reference becomes a range of one cell. In "D4:E4:F9" the part after the second colon
  // is ignored, and "x:A1" is left out because "x" has no row.
  EXPECT_EQ(range(sheet.merges[1]), (std::array<std::uint64_t, 4>{1, 1, 1, 1}));
  EXPECT_EQ(range(sheet.merges[2]), (std::array<std::uint64_t, 4>{3, 3, 3, 4}));
}

TEST(XlsxRead, HostileCountsStopAtTheirBounds) {
  const SharedStrings strings;
  const StyleTable styles;
  // Four billion columns claimed: 16384 kept.
  const Sheet wide = parse_sheet("S",
                                 namespaced_worksheet("",
                                                      "<cols><col min=\"1\" max=\"4000000000\" width=\"3\"/>"
                                                      "<col min=\"20000\" max=\"30000\"/></cols>"),
                                 {strings, styles});
  // The range is cut before the list is filled, so a claimed maximum costs no memory. The second
  // element starts past the bound and adds nothing.
  EXPECT_EQ(wide.col_widths.size(), kMaxColumnWidths);
  // Layout has a lower bound of its own: of the widths kept, the first kMaxSheetColumns are scaled
  // for the page.
  EXPECT_EQ(scaled_column_widths(wide).size(), kMaxSheetColumns);

  // 5000 rows kept; later elements and any numbered past 5000 ignored.
  std::string rows = "<row r=\"5001\"><c><v>far</v></c></row><row r=\"4999\"><c><v>late</v></c></row>";
  for (int i = 0; i < 5005; ++i) rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
  const Sheet tall = parse_sheet("S", namespaced_worksheet(rows), {strings, styles});
  ASSERT_EQ(tall.rows.size(), kMaxSheetRows);
  // Row 4999 leaves one free place. The first unnumbered row, "0", takes index 4999, and the 5004
  // after it are dropped, which sets rows_cut.
  EXPECT_EQ(tall.rows[4998][0].text, "late");
  EXPECT_EQ(tall.rows[4999][0].text, "0");
  EXPECT_TRUE(tall.rows_cut);
  // A row past the bound counts as cut when it would have shown something. An empty row and a
  // styled cell without a value lose no content, so no flag is set.
  EXPECT_FALSE(parse_sheet("S", namespaced_worksheet("<row r=\"6000\"/><row r=\"6001\"><c s=\"1\"/></row>"),
                           {strings, styles})
                   .rows_cut);

  // The loop runs to the limit inclusive and so writes one element too many. They are all the same
  // range, which shows that the elements are counted and not the distinct ranges.
  std::string merges;
  for (std::size_t i = 0; i <= kMaxMergesPerSheet; ++i) merges += "<mergeCell ref=\"A1:B1\"/>";
  EXPECT_EQ(message_of([&] {
              parse_sheet("S", namespaced_worksheet("", "<mergeCells>" + merges + "</mergeCells>"),
                          {strings, styles});
            }),
            "A sheet has more than 100000 merged ranges");

  // A cell's text keeps what eight lines of the widest cell can show.
  std::string words;
  // Each word carries its own number, so a text cut too early gives different lines and cannot
  // pass unnoticed. The mixed white space between the words adds bytes that show nothing, and the
  // total is three times the bound.
  for (int i = 0; words.size() < 3 * kMaxCellTextBytes; ++i) words += "w" + std::to_string(i) + " \n\t ";
  const SharedStrings big("<sst><si><t>" + words + "</t></si></sst>");
  EXPECT_LE(big.text(0).size(), kMaxCellTextBytes);
  // Compares the first eight lines of the whole text with eight lines wrapped from the shortened
  // one, from a very narrow cell to a very wide one. A narrow cell uses few bytes; the widest one
  // is where too small a bound would show.
  for (double width : {8.0, 100.0, 714.0}) {
    auto shown = wrap_plain(words, content::StandardFont::Helvetica, 9, width);
    shown.resize(8);
    EXPECT_EQ(wrap_plain(big.text(0), content::StandardFont::Helvetica, 9, width, 8), shown) << width;
  }
}

TEST(XlsxRead, TheWorkbookNamesItsDateSystem) {
  // Serial 0 in the built-in date format prints the first day of the date system itself, so the
  // expected text tells the two systems apart.
  const std::string sheet = namespaced_worksheet("<row><c s=\"1\"><v>0</v></c></row>");
  const std::string styles = "<styleSheet><cellXfs><xf/><xf numFmtId=\"14\"/></cellXfs></styleSheet>";
  for (const auto& [pr, expected] :
       std::vector<std::pair<std::string, std::string>>{{"<workbookPr date1904=\"1\"/>", "1904-01-01"},
                                                        {"<workbookPr date1904=\"true\"/>", "1904-01-01"},
                                                        {"<workbookPr date1904=\"0\"/>", "1899-12-31"},
                                                        {"", "1899-12-31"}}) {
    // The workbook has no sheet list, so the sheet is found by part name. Its date system has to
    // apply on that path too.
    const Bytes bytes = package({{"xl/workbook.xml", "<workbook>" + pr + "</workbook>"},
                                 {"xl/styles.xml", styles},
                                 {"xl/worksheets/sheet1.xml", sheet}});
    const ZipArchive archive = ZipArchive::parse(bytes);
    const Workbook workbook = read_workbook(archive);
    EXPECT_EQ(read_sheets(archive, workbook).at(0).rows.at(0).at(0).text, expected) << pr;
  }
}

TEST(XlsxRead, APartPastTheEntryCapFailsTheImport) {
  // The sheet is empty and tiny, so the failure below comes from the claimed size and not from the
  // data.
  Bytes bytes = package({{"xl/worksheets/sheet1.xml", namespaced_worksheet("")}});
  // The one central directory record (46 bytes and the name, before the
  // 22-byte end record) claims 300 MiB uncompressed.
  const std::size_t central = bytes.size() - 22 - 46 - std::string_view("xl/worksheets/sheet1.xml").size();
  // Guards the arithmetic above: if the writer added an extra field or a comment, this byte would
  // not be the "P" of the record's signature and the patch would hit something else.
  ASSERT_EQ(bytes[central], 0x50);
  const std::uint32_t claimed = 300u << 20;
  // Offset 24 of a central record holds the uncompressed size, low byte first: 0x12C00000 is
  // written as 00 00 C0 12.
  for (int k = 0; k < 4; ++k) bytes[central + 24 + k] = static_cast<std::uint8_t>(claimed >> (8 * k));
  // The error reaches the caller of the whole conversion; the sheet is not skipped in silence.
  EXPECT_EQ(
      message_of([&] { xlsx_to_pdf(bytes); }),
      fmt::format("Decompression error: ZIP deflate: entry xl/worksheets/sheet1.xml inflates past {} bytes",
                  kMaxZipEntryBytes));
}

TEST(XlsxRead, TooManyPagesFailTheImport) {
  // Rows of 600 points take a page each: 21 sheets of 5000 pass the limit.
  std::string rows;
  // The rows have no cells. Height alone fills pages, so a small package can ask for a very long
  // document.
  for (std::size_t i = 0; i < kMaxSheetRows; ++i) rows += "<row ht=\"600\"/>";
  ooxml::ZipWriter zip;
  for (int i = 0; i < 21; ++i)
    zip.add_file(fmt::format("xl/worksheets/sheet{:02}.xml", i), as_bytes(namespaced_worksheet(rows)));
  // 21 * 5000 makes 105000 pages. No single sheet passes the limit, so the count has to run across
  // sheets.
  EXPECT_EQ(message_of([&] { xlsx_to_pdf(zip.finish()); }),
            fmt::format("The converted document would have more than {} pages", kMaxImportPages));
}

}  // namespace
}  // namespace quira::convert::xlsx
