// The accessibility check: a fixed list of findings over a document (tags,
// language, title, alternate text of figures and formulas, image-only
// pages), each with a code, message and severity. It only reads.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace quira {

class Document;

namespace tags {

enum class IssueSeverity { Error, Warning, Info };
// "error", "warning", "info".
const char* severity_text(IssueSeverity severity);

struct AccessibilityIssue {
  std::optional<std::size_t> page;  // for page findings only
  std::string code;
  std::string message;
  IssueSeverity severity = IssueSeverity::Warning;
};

struct StructElement;

// A /StructTreeRoot in the catalog, or /MarkInfo with /Marked true.
bool is_tagged(const Document& doc);
// The catalog's /Lang text (an empty string counts as set).
std::optional<std::string> get_lang(const Document& doc);
// MISSING_ALT findings of an element and its descendants, parents first.
void collect_struct_issues(const StructElement& element, std::vector<AccessibilityIssue>& out);
// Every finding in the fixed order. Never fails.
std::vector<AccessibilityIssue> check_accessibility(const Document& doc);

}  // namespace tags
}  // namespace quira
