// Review packages: a document's annotations as JSON, bound to the exact
// document by the SHA-256 of its serialisation, built from a Document,
// checked against one and applied to one. Reading a package is strict and
// bounded; the session side (locks, undo, audit) is review_session's.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ipc/json_fwd.h"
#include "pdf/document.h"

namespace quira::app::review {

inline constexpr std::string_view kFormat = "quira-review/1";

// Bounds on a package from outside; past one the package is refused whole.
inline constexpr std::size_t kMaxPackageFileBytes = 64u << 20;
inline constexpr std::size_t kMaxAnnotations = 100'000;
inline constexpr std::size_t kMaxQuadNumbers = 80'000;
inline constexpr std::size_t kMaxInkPoints = 10'000;
inline constexpr std::size_t kMaxTextBytes = 1u << 20;  // contents, author

struct ReviewAnnotation {
  std::uint64_t page_index = 0;
  std::string annot_type;
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  std::optional<std::string> contents;
  std::optional<std::string> author;
  std::optional<std::array<double, 3>> color;
  std::optional<double> opacity;
  std::optional<std::vector<double>> quad_points;
  std::optional<std::array<double, 4>> line_endpoints;
  // Not in the first readers of the format, which skip unknown keys.
  std::optional<std::vector<std::vector<double>>> ink_list;
};

struct ReviewPackage {
  std::string format;
  std::string exported_at;
  std::optional<std::string> document_title;
  std::uint64_t page_count = 0;
  std::optional<std::string> document_fingerprint;
  std::vector<ReviewAnnotation> annotations;
};

// 64 lower-case hex digits of the SHA-256 of Document::to_bytes. Throws PdfError.
std::string document_fingerprint(const Document& doc);

// Every annotation of every page but popups, page by page. Throws PdfError.
ReviewPackage export_review_package(const Document& doc, std::optional<std::string> title);

// Throws CommandError with the mismatch text when the package carries a
// fingerprint that is not the document's, or the page counts differ.
void verify_review_fingerprint(const Document& doc, const ReviewPackage& package);

// Applies the package; answers how many annotations were added. Entries on
// pages the document lacks, of unknown types or with a rectangle that is not
// finite are skipped uncounted. Throws CommandError or PdfError; the document
// may then be partly changed (the caller restores it).
std::uint64_t import_review_package(Document& doc, const ReviewPackage& package, bool merge, bool allow_mismatch);

// The JSON form: every key in field order, absent values as null.
ipc::Json package_json(const ReviewPackage& package);
// Reads the JSON form (objects, or arrays of the values in field order).
// Throws CommandError with the reader's text, naming the bound or field.
ReviewPackage package_from_json(const ipc::Value& value);

}  // namespace quira::app::review
