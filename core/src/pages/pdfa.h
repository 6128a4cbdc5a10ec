// PDF/A screening: nine quick rules (encryption, catalog, XMP metadata,
// MarkInfo for level A, output intents, PDF/A-1 transparency, unembedded
// standard fonts, external files, PDF/A-1 version), each looking at a few
// keys. It is a screening, not validation: a clean result means "no issues
// found by screening", never that the file conforms to ISO 19005. A file
// that declares a part or is of a PDF version the rules were not written for
// is reported as not checked.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace quira {

class Document;

namespace pdfa {

enum class PdfALevel { A1b, A1a, A2b, A2a, A3b };
enum class Severity { Error, Warning };

// "A1b", ... and "Error", "Warning".
const char* level_name(PdfALevel level);
const char* severity_name(Severity severity);

struct ValidationIssue {
  Severity severity;
  std::string message;
  std::string clause;  // of ISO 19005, such as "6.1.13"
};

struct ValidationResult {
  PdfALevel level;
  // No Error among the issues, and the file is one the screening covers.
  bool conformant = true;
  std::vector<ValidationIssue> issues;
  // Why the rules do not cover this file (it declares PDF/A-4, or it is PDF
  // 2.0); empty when they do. Such a file is never called conformant.
  std::string not_checked;
};

// Exactly the fourteen standard font names, case-sensitive.
bool is_standard_14_font(std::string_view name);
// The rules' findings in rule order. Never fails.
ValidationResult validate_pdfa(const Document& doc, PdfALevel level);

}  // namespace pdfa
}  // namespace quira
