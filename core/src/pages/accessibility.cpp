/*
 * Checks a document for accessibility problems and returns them as a list. check_accessibility
 * runs the document-wide tests first, then walks the structure tree, then looks at the pages one
 * by one, with each finding appended through add to one vector. The order of these steps is
 * therefore the order of the findings.
 */
#include "pages/accessibility.h"

#include <string_view>

#include "pages/scanned_page.h"
#include "pages/structure_tree.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/text_string.h"

namespace quira::tags {

namespace {

bool blank(std::string_view text) {
  return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

const Dictionary* catalog_of(const Document& doc) {
  // Gives null both for a missing catalog and for one that is not a dictionary, so callers need
  // one test.
  const PdfObject* catalog = doc.get_object(doc.root());
  return catalog ? catalog->dict_if() : nullptr;
}

void add(std::vector<AccessibilityIssue>& out, std::optional<std::size_t> page, const char* code, std::string message,
         IssueSeverity severity) {
  out.push_back({page, code, std::move(message), severity});
}

}  // namespace

const char* severity_text(IssueSeverity severity) {
  switch (severity) {
    case IssueSeverity::Error:
      return "error";
    case IssueSeverity::Warning:
      return "warning";
    case IssueSeverity::Info:
      return "info";
  }
  // Reached only for a value outside the enumeration, which then reads as the mildest severity.
  return "info";
}

bool is_tagged(const Document& doc) {
  const Dictionary* catalog = catalog_of(doc);
  if (!catalog) return false;
  // The presence of the key is enough; its value is not examined.
  if (catalog->contains("StructTreeRoot")) return true;
  const PdfObject* mark_info = catalog->get("MarkInfo");
  if (!mark_info) return false;
  const PdfObject* marked = doc.resolve(*mark_info).get("Marked");
  // Only a real boolean counts, so a name or number under /Marked leaves the document untagged.
  return marked && marked->is_bool() && marked->as_bool();
}

std::optional<std::string> get_lang(const Document& doc) {
  const Dictionary* catalog = catalog_of(doc);
  const PdfObject* lang = catalog ? catalog->get("Lang") : nullptr;
  const std::string* bytes = lang ? lang->string_if() : nullptr;
  if (!bytes) return std::nullopt;
  return text::decode_pdf_text(*bytes);
}

void collect_struct_issues(const StructElement& element, std::vector<AccessibilityIssue>& out) {
  const auto kind = element.struct_type.kind();
  const bool needs_alt = kind == StructureType::Kind::Figure || kind == StructureType::Kind::Formula;
  // Text made only of blanks is treated like absent text.
  if (needs_alt && (!element.alt || blank(*element.alt)))
    add(out, std::nullopt, "MISSING_ALT",
        std::string(element.struct_type.display_name()) + " element is missing alternate text (/Alt).",
        IssueSeverity::Warning);
  // Children are visited whatever the parent's type or result, so a figure nested in a figure gets
  // its own finding. Recursion goes as deep as the tree.
  for (const auto& child : element.children) collect_struct_issues(child, out);
}

std::vector<AccessibilityIssue> check_accessibility(const Document& doc) {
  std::vector<AccessibilityIssue> out;
  if (!is_tagged(doc))
    add(out, std::nullopt, "NOT_TAGGED",
        "Document is not tagged. Screen readers may not read content in logical order.", IssueSeverity::Warning);
  if (!get_lang(doc))
    add(out, std::nullopt, "NO_LANG", "Document language (/Lang) is not set.", IssueSeverity::Warning);
  const auto title = doc.title();
  // Unlike the language test above, which accepts an empty string, a blank title is reported.
  if (!title || blank(*title))
    add(out, std::nullopt, "NO_TITLE", "Document title is missing from metadata.", IssueSeverity::Warning);
  for (const auto& element : get_structure_tree(doc)) collect_struct_issues(element, out);
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    // The try sits inside the loop so that one unreadable page does not end the check of those
    // after it.
    try {
      // The scan test runs only for pages without extractable text. The index stored in the
      // finding counts from 0.
      if (blank(doc.extract_text(i)) && ocr::is_scanned_page(doc, i))
        add(out, i, "SCANNED_PAGE", "Page appears to be image-only. Run OCR for searchable text.",
            IssueSeverity::Info);
    } catch (const PdfError&) {
      // A page that cannot be read is skipped without a finding.
    }
  }
  return out;
}

}  // namespace quira::tags
