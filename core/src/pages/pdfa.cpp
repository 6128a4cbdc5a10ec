/*
 * Screens a document against a short list of PDF/A rules and gathers the findings in one result.
 * Screening::run calls the rule methods in order, each appending to the shared issue list, then
 * asks uncovered_reason whether the declared part or the PDF version puts the file outside the
 * rules. The conformant flag is worked out last, from both. XMP is searched as plain text, not
 * parsed as XML.
 */
#include "pages/pdfa.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <string>

#include "pdf/document.h"

namespace quira::pdfa {

namespace {

// The rules are those of PDF/A-1 to -3, all of them for PDF 1.x files.
constexpr std::string_view kCoveredParts[] = {"1", "2", "3"};
// The identification sits near the XMP packet's start; a larger stream is
// read this far only.
constexpr std::size_t kMaxXmpScan = 1u << 20;

// The value of an XMP property written as an attribute (pdfaid:part="2") or
// as an element (<pdfaid:part>2</pdfaid:part>); empty when absent.
std::string xmp_property(std::string_view xmp, std::string_view name) {
  const std::string attribute = std::string(name) + "=";
  // Only the first match is tried. For pdfaid:part="2" the character after the equals sign is the
  // quote, and the value runs to the next quote of the same kind. Without a proper pair of quotes
  // the search goes on to the element form.
  if (auto at = xmp.find(attribute); at != std::string_view::npos && at + attribute.size() < xmp.size()) {
    const char quote = xmp[at + attribute.size()];
    const auto begin = at + attribute.size() + 1;
    const auto end = xmp.find(quote, begin);
    if ((quote == '"' || quote == '\'') && end != std::string_view::npos) return std::string(xmp.substr(begin, end - begin));
  }
  const std::string open = "<" + std::string(name) + ">";
  if (auto at = xmp.find(open); at != std::string_view::npos) {
    const auto begin = at + open.size();
    const auto end = xmp.find('<', begin);
    if (end != std::string_view::npos) return std::string(xmp.substr(begin, end - begin));
  }
  return {};
}

std::string declared_part(const Document& doc, const Dictionary& catalog) {
  const PdfObject* metadata = catalog.get("Metadata");
  if (!metadata) return {};
  const Bytes xmp = doc.decompress_stream(*metadata);
  // The view points into `xmp`, so the decompressed bytes must stay alive until the property has
  // been copied out.
  const std::string_view text(reinterpret_cast<const char*>(xmp.data()), std::min(xmp.size(), kMaxXmpScan));
  std::string part = xmp_property(text, "pdfaid:part");
  // For a value of blanks only, the first erase gets npos as its length and empties the string; in
  // the second, npos + 1 wraps to 0, which is a valid position in an empty string.
  part.erase(0, part.find_first_not_of(" \t\r\n"));
  part.erase(part.find_last_not_of(" \t\r\n") + 1);
  return part;
}

// Why the rules do not cover the file; empty when they do.
std::string uncovered_reason(const Document& doc, const PdfObject* catalog) {
  std::string version = doc.version;
  if (catalog && catalog->is_dict()) {
    const std::string part = declared_part(doc, catalog->as_dict());
    // A file that declares no part is not held back by this test; it goes on to the version test
    // alone.
    if (!part.empty() && std::find(std::begin(kCoveredParts), std::end(kCoveredParts), part) == std::end(kCoveredParts))
      return "The document declares PDF/A-" + part + ", which this check does not cover";
    // A catalog's version names a later one than the header's.
    if (auto named = catalog->get_name("Version"); named && *named > version) version = std::string(*named);
  }
  // An empty version gives no reason either; "1.7" passes, while "2.0" is reported.
  if (!version.empty() && !version.starts_with("1."))
    return "The document is PDF " + version + ", which this check does not cover";
  return {};
}

bool is_part_one(PdfALevel level) { return level == PdfALevel::A1b || level == PdfALevel::A1a; }
bool is_level_a(PdfALevel level) { return level == PdfALevel::A1a || level == PdfALevel::A2a; }

// Holds the state of a single run. The document is kept by reference and must outlive the object,
// and run moves the result out, so each instance serves for one call.
class Screening {
 public:
  Screening(const Document& doc, PdfALevel level) : doc_(doc), level_(level) {}

  ValidationResult run() {
    if (doc_.trailer.contains("Encrypt")) error("PDF/A documents must not be encrypted", "6.1.13");
    catalog_rules();
    if (is_part_one(level_)) transparency_rule();
    object_rules();
    if (is_part_one(level_) && !doc_.version.starts_with("1."))
      warning("PDF/A-1 is based on PDF 1.4, document is version " + doc_.version, "6.1.2");
    result_.level = level_;
    // The root may be missing, in which case uncovered_reason receives null and judges by the
    // document's version alone.
    result_.not_checked = uncovered_reason(doc_, doc_.get_object(doc_.root()));
    // Warnings do not count against conformance, but a reason in not_checked does: a 2.0 file
    // screened as A1b gets only a warning from the version rule above, yet is still not
    // conformant.
    result_.conformant = result_.not_checked.empty() &&
                         std::none_of(result_.issues.begin(), result_.issues.end(),
                                      [](const ValidationIssue& i) { return i.severity == Severity::Error; });
    // result_ is a member, so a plain return would copy it.
    return std::move(result_);
  }

 private:
  void error(std::string message, const char* clause) { result_.issues.push_back({Severity::Error, std::move(message), clause}); }
  void warning(std::string message, const char* clause) {
    result_.issues.push_back({Severity::Warning, std::move(message), clause});
  }

  void catalog_rules() {
    const PdfObject* catalog = doc_.get_object(doc_.root());
    // Without a catalog the key checks below have nothing to look at, so one error stands for them
    // all; the other rules still run.
    if (!catalog || !catalog->is_dict()) {
      error("Missing document catalog", "6.1.2");
      return;
    }
    const Dictionary& dict = catalog->as_dict();
    if (!dict.contains("Metadata")) error("Missing XMP Metadata stream in catalog", "6.7.2");
    if (is_level_a(level_) && !dict.contains("MarkInfo")) error("PDF/A level A requires MarkInfo with Marked=true", "6.8");
    if (!dict.contains("OutputIntents")) error("Missing OutputIntents array in catalog", "6.2.2");
  }

  void transparency_rule() {
    // Each page with such a group adds its own error, so three of them give three issues.
    for (ObjectId id : doc_.collect_page_refs()) {
      const PdfObject* page = doc_.get_object(id);
      const PdfObject* group = page && page->is_dict() ? page->get("Group") : nullptr;
      if (group && group->is_dict() && group->get_name("S") == "Transparency")
        error("PDF/A-1 prohibits transparency", "6.4");
    }
  }

  // Goes through the object table rather than the pages, so a font is judged whether or not a page
  // uses it.
  void object_rules() {
    for (const auto& [id, object] : doc_.objects()) {
      if (!object.is_dict()) continue;
      if (object.get_name("Type") == "Font") font_rule(object);
      if (object.get("F") && object.get("FS")) warning("External file references may violate PDF/A", "6.1.7");
    }
  }

  void font_rule(const PdfObject& font) {
    const auto subtype = font.get_name("Subtype");
    if (subtype != "TrueType" && subtype != "Type1") return;
    if (font.get("FontDescriptor")) return;
    const std::string base(font.get_name("BaseFont").value_or("Unknown"));
    // The name must match exactly: "Helvetica" without a descriptor is warned about, a subset name
    // such as "ABCDEF+Helvetica" is not. A font without /BaseFont becomes "Unknown", which is not
    // in the list, and passes silently.
    if (is_standard_14_font(base)) warning("Font '" + base + "' should be embedded for PDF/A", "6.3.5");
  }

  const Document& doc_;
  PdfALevel level_;
  ValidationResult result_{};
};

}  // namespace

const char* level_name(PdfALevel level) {
  // Indexed by the enum's value, so the order must follow PdfALevel; a new level needs a name at
  // the same place and a larger array.
  constexpr std::array<const char*, 5> kNames = {"A1b", "A1a", "A2b", "A2a", "A3b"};
  return kNames[static_cast<std::size_t>(level)];
}

const char* severity_name(Severity severity) { return severity == Severity::Error ? "Error" : "Warning"; }

bool is_standard_14_font(std::string_view name) {
  constexpr std::array<std::string_view, 14> kFonts = {
      "Courier",     "Courier-Bold",     "Courier-Oblique",     "Courier-BoldOblique",
      "Helvetica",   "Helvetica-Bold",   "Helvetica-Oblique",   "Helvetica-BoldOblique",
      "Times-Roman", "Times-Bold",       "Times-Italic",        "Times-BoldItalic",
      "Symbol",      "ZapfDingbats"};
  return std::find(kFonts.begin(), kFonts.end(), name) != kFonts.end();
}

ValidationResult validate_pdfa(const Document& doc, PdfALevel level) { return Screening(doc, level).run(); }

}  // namespace quira::pdfa
