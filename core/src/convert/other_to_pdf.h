// CSV, RTF and HTML files as new documents: CSV (RFC 4180) set as columns
// of text on fixed-size pages, RTF and HTML reduced to plain text for the
// text typesetter of to_pdf. The text comes in as UTF-8; reading the file
// and saving the result are the caller's.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "convert/page_builder.h"
#include "convert/to_pdf.h"
#include "pdf/document.h"

namespace quira::convert {

// Columns one CSV table may have: past it every column is a sliver of a
// point, and a row of commas would ask for millions of drawn cells.
inline constexpr std::size_t kMaxCsvColumns = 1'000;

using CsvTable = std::vector<std::vector<std::string>>;

// RFC 4180: a field that starts with a double quote is quoted (commas,
// line breaks and doubled quotes inside it are its text); a quote inside an
// unquoted field is an ordinary character. CR outside quotes is dropped. A
// final line feed adds no row.
CsvTable parse_csv(std::string_view text);
// "CSV file has no rows", "Page too small for CSV table", "The CSV table
// has more than 1000 columns", too_many_pages().
Document csv_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control = {});

// The body text of an RTF document: destination groups (font and colour
// tables, style sheet, information, pictures, {\*...}) skipped, \'hh
// decoded by the \ansicpg code page (1252 by default), \uN with its \ucN
// fallback skipped, \par and \line as line feeds, \tab as a tab; the
// source's own line breaks are ignored, as RTF readers do.
std::string rtf_to_text(std::string_view rtf);
Document rtf_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control = {});

// The text of an HTML document, line by line: block tags break lines,
// script and style contents dropped, the common named references and
// numeric ones decoded, runs of blank lines kept as one.
std::string html_to_text(std::string_view html);
Document html_to_pdf(std::string_view text, const TextToPdfOptions& options, const ImportControl& control = {});

}  // namespace quira::convert
