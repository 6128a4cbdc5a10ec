/*
 * Turns a document's annotations into a package tied to that document by a hash, and applies such
 * a package to a document again. Export walks the pages into plain records, and the JSON writer
 * puts those out under fixed keys. Reading goes the other way through one reader class that checks
 * type and size field by field before a record is built. Import settles format and match first,
 * since from then on it changes the document in place, entry by entry. No state outlives a call,
 * so locking and rollback rest with the caller.
 */
#include "review/review_package.h"

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <span>

#include "audit/audit_log.h"
#include "markup/annotation.h"
#include "markup/annotation_add.h"
#include "markup/annotation_list.h"
#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "session/command_error.h"

namespace quira::app::review {
namespace {

namespace an = annotations;

// Two digits a byte, zero-padded, so the length is fixed and digests compare as plain strings:
// bytes 0x0f 0xa0 give "0fa0".
std::string hex(ByteView bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const std::uint8_t b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

// The system clock, not the steady one, because the value becomes a calendar time in the package.
std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Flattens the rectangle to a corner and a size, which annotation_of adds up again: corners (100,
// 200) and (150, 220) are stored as x 100, y 200, width 50, height 20. A field added here must
// also go into annotation_of, annotation_json, annotation_from_json and kAnnotationFields, or it
// is lost on the way.
ReviewAnnotation record_of(std::uint64_t page_index, const an::Annotation& a) {
  ReviewAnnotation r;
  r.page_index = page_index;
  r.annot_type = std::string(an::to_string(a.annot_type));
  r.x = a.rect.x1;
  r.y = a.rect.y1;
  r.width = a.rect.width();
  r.height = a.rect.height();
  r.contents = a.contents;
  r.author = a.author;
  r.color = a.color;
  r.opacity = a.opacity;
  r.quad_points = a.quad_points;
  r.line_endpoints = a.line_endpoints;
  r.ink_list = a.ink_list;
  return r;
}

// The annotation an entry stands for; none when it is to be skipped.
std::optional<an::Annotation> annotation_of(const ReviewAnnotation& r, std::size_t page_count) {
  const auto type = an::from_pdf_name(r.annot_type);
  // Page indexes count from zero, so with 5 pages index 4 is the last one taken and 5 is skipped.
  if (!type || r.page_index >= page_count) return std::nullopt;
  const an::Rect rect{r.x, r.y, r.x + r.width, r.y + r.height};
  // Tested on the summed corners, not on the four inputs: x and width of 1e308 are each finite,
  // but x2 overflows to infinity.
  if (!std::isfinite(rect.x1) || !std::isfinite(rect.y1) || !std::isfinite(rect.x2) || !std::isfinite(rect.y2))
    return std::nullopt;
  an::Annotation a(*type, rect);
  a.contents = r.contents;
  a.author = r.author;
  a.color = r.color;
  // The with_ calls hand back an annotation instead of changing this one, so the result has to be
  // assigned.
  if (r.opacity) a = a.with_opacity(*r.opacity);
  if (r.quad_points) a = a.with_quad_points(*r.quad_points);
  a.line_endpoints = r.line_endpoints;
  a.ink_list = r.ink_list;
  return a;
}

void remove_existing_annotations(Document& doc) {
  for (std::size_t page = 0; page < doc.page_count(); ++page) {
    for (const an::Annotation& a : an::get_annotations(doc, page)) {
      // Removal goes by object id, so an annotation without one cannot be addressed. Popups are
      // passed over here just as export leaves them out.
      if (a.annot_type == an::AnnotationType::Popup || !a.obj_id) continue;
      try {
        an::remove_annotation(doc, page, *a.obj_id);
      } catch (const PdfError&) {
        // Left in place; the rest are still removed.
      }
    }
  }
}

// Shared by the strict and the lenient check, so both give the same text. It does not return,
// because fail throws.
[[noreturn]] void page_count_mismatch(std::uint64_t document_pages, std::uint64_t package_pages) {
  fail(fmt::format("Page count mismatch: open document has {} pages, review package expects {}.", document_pages,
                   package_pages));
}

// --- JSON form ---------------------------------------------------------------

template <class T>
ipc::Json or_null(const std::optional<T>& value) {
  // A default-built Json is null, which RecordReader::find later takes for an absent value, so an
  // empty optional survives the round trip.
  return value ? ipc::Json(*value) : ipc::Json();
}

// The keys must match kAnnotationFields letter for letter, because the reader looks values up by
// those names. Absent optionals are written as null, except ink_list, whose key is left out.
ipc::Json annotation_json(const ReviewAnnotation& r) {
  ipc::Json out = ipc::Json::object();
  out["page_index"] = r.page_index;
  out["annot_type"] = r.annot_type;
  out["x"] = r.x;
  out["y"] = r.y;
  out["width"] = r.width;
  out["height"] = r.height;
  out["contents"] = or_null(r.contents);
  out["author"] = or_null(r.author);
  out["color"] = or_null(r.color);
  out["opacity"] = or_null(r.opacity);
  out["quad_points"] = or_null(r.quad_points);
  out["line_endpoints"] = or_null(r.line_endpoints);
  if (r.ink_list) out["ink_list"] = *r.ink_list;
  return out;
}

// One record in either JSON form: an object by key, or an array of the
// values in field order. Null reads as absent.
class RecordReader {
 public:
  // Keeps a reference and a span, not copies, so the JSON value and the field table must outlive
  // the reader. Scalars, strings and null are turned away here, which lets find assume an object
  // or an array.
  RecordReader(const ipc::Value& value, std::string_view record, std::span<const char* const> fields)
      : value_(value), fields_(fields) {
    if (!value.is_object() && !value.is_array())
      fail(fmt::format("invalid type: {}, expected struct {}", value.type_name(), record));
  }

  // The one place that knows both forms; the other readers name a field by its index in the table.
  // An array shorter than the table leaves its trailing fields absent, while unknown keys and
  // surplus elements are not looked at.
  const ipc::Value* find(std::size_t field) const {
    const ipc::Value* found = nullptr;
    if (value_.is_object()) {
      const auto it = value_.find(fields_[field]);
      if (it != value_.end()) found = &*it;
    } else if (field < value_.size()) {
      found = &value_[field];
    }
    return found != nullptr && !found->is_null() ? found : nullptr;
  }
  // A null counts as missing here too, because find has already turned it into no value.
  const ipc::Value& require(std::size_t field) const {
    const ipc::Value* found = find(field);
    if (found == nullptr) fail(fmt::format("missing field `{}`", fields_[field]));
    return *found;
  }
  [[noreturn]] void wrong(std::size_t field, std::string_view expected) const {
    fail(fmt::format("invalid type for `{}`: expected {}", fields_[field], expected));
  }

  std::string text(std::size_t field, std::size_t max_bytes = kMaxPackageFileBytes) const {
    return text_of(require(field), field, max_bytes);
  }
  std::optional<std::string> optional_text(std::size_t field, std::size_t max_bytes) const {
    const ipc::Value* v = find(field);
    return v != nullptr ? std::optional(text_of(*v, field, max_bytes)) : std::nullopt;
  }
  std::uint64_t unsigned_number(std::size_t field) const {
    const ipc::Value& v = require(field);
    // The JSON parser stores 3 as unsigned, -1 as signed and 3.0 as floating point, so the last
    // two are refused instead of being converted.
    if (!v.is_number_unsigned()) wrong(field, "an unsigned integer");
    return v.get<std::uint64_t>();
  }
  double number(std::size_t field) const { return number_of(require(field), field); }
  std::optional<double> optional_number(std::size_t field) const {
    const ipc::Value* v = find(field);
    return v != nullptr ? std::optional(number_of(*v, field)) : std::nullopt;
  }
  std::optional<std::vector<double>> numbers(std::size_t field, std::size_t max_count) const {
    const ipc::Value* v = find(field);
    if (v == nullptr) return std::nullopt;
    return numbers_of(*v, field, max_count);
  }
  // Passing N as the limit makes a longer list fail inside numbers; the size test below catches
  // the shorter ones. A colour of two values ends as "invalid length 2 for `color`, expected 3".
  template <std::size_t N>
  std::optional<std::array<double, N>> fixed_numbers(std::size_t field) const {
    const auto list = numbers(field, N);
    if (!list) return std::nullopt;
    if (list->size() != N) fail(fmt::format("invalid length {} for `{}`, expected {}", list->size(), fields_[field], N));
    std::array<double, N> out{};
    std::copy(list->begin(), list->end(), out.begin());
    return out;
  }
  std::optional<std::vector<std::vector<double>>> ink(std::size_t field) const {
    const ipc::Value* v = find(field);
    if (v == nullptr) return std::nullopt;
    if (!v->is_array()) wrong(field, "a list of strokes");
    std::vector<std::vector<double>> strokes;
    std::size_t points = 0;
    for (const ipc::Value& stroke : *v) {
      // All strokes share one budget of points, at two numbers a point. After a stroke of 12,000
      // numbers, 6,000 points are used and the next may hold at most 8,000 numbers. Since a stroke
      // never exceeds what is left, points stays within kMaxInkPoints and the unsigned subtraction
      // cannot wrap.
      strokes.push_back(numbers_of(stroke, field, 2 * (kMaxInkPoints - points)));
      points += strokes.back().size() / 2;
    }
    return strokes;
  }

 private:
  std::string text_of(const ipc::Value& v, std::size_t field, std::size_t max_bytes) const {
    if (!v.is_string()) wrong(field, "a string");
    // A reference, so an overlong string is refused before it is copied. The limit counts bytes,
    // and a non-ASCII character takes several in UTF-8.
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > max_bytes) fail(fmt::format("`{}` is longer than {} bytes", fields_[field], max_bytes));
    return s;
  }
  double number_of(const ipc::Value& v, std::size_t field) const {
    if (!v.is_number()) wrong(field, "a number");
    return v.get<double>();
  }
  // A long list of small whole numbers arrives from the command surface
  // stored compactly as bytes.
  std::vector<double> numbers_of(const ipc::Value& v, std::size_t field, std::size_t max_count) const {
    if (!v.is_array() && !v.is_binary()) wrong(field, "a list of numbers");
    // size() answers 1 for a binary value however long it is, so the bytes have to be counted on
    // the blob itself. Each byte then becomes one number from 0 to 255.
    const std::size_t count = v.is_binary() ? v.get_binary().size() : v.size();
    if (count > max_count) fail(fmt::format("`{}` holds more than {} numbers", fields_[field], max_count));
    if (v.is_binary()) return std::vector<double>(v.get_binary().begin(), v.get_binary().end());
    std::vector<double> out;
    out.reserve(v.size());
    for (const ipc::Value& item : v) out.push_back(number_of(item, field));
    return out;
  }

  const ipc::Value& value_;
  std::span<const char* const> fields_;
};

// The position in this table is the field number package_from_json uses, and also the place of the
// value in the array form. Reordering breaks both.
constexpr const char* kPackageFields[] = {"format",     "exported_at", "document_title", "page_count",
                                          "document_fingerprint", "annotations"};
// Same contract with annotation_from_json. New fields belong at the end, so that arrays written
// without them still line up; ink_list at index 12 may be missing that way.
constexpr const char* kAnnotationFields[] = {"page_index", "annot_type", "x",        "y",
                                             "width",      "height",     "contents", "author",
                                             "color",      "opacity",    "quad_points", "line_endpoints",
                                             "ink_list"};

// Checks shape and size only. Whether the page exists, the type is known or the rectangle is
// finite is decided in annotation_of, where such an entry is skipped instead of failing the
// package.
ReviewAnnotation annotation_from_json(const ipc::Value& value) {
  const RecordReader r(value, "ReviewAnnotationDto", kAnnotationFields);
  ReviewAnnotation a;
  a.page_index = r.unsigned_number(0);
  a.annot_type = r.text(1, kMaxTextBytes);
  a.x = r.number(2);
  a.y = r.number(3);
  a.width = r.number(4);
  a.height = r.number(5);
  a.contents = r.optional_text(6, kMaxTextBytes);
  a.author = r.optional_text(7, kMaxTextBytes);
  a.color = r.fixed_numbers<3>(8);
  a.opacity = r.optional_number(9);
  a.quad_points = r.numbers(10, kMaxQuadNumbers);
  a.line_endpoints = r.fixed_numbers<4>(11);
  a.ink_list = r.ink(12);
  return a;
}

}  // namespace

// Of the plain bytes: an encrypted save draws fresh random bytes each time.
std::string document_fingerprint(const Document& doc) { return hex(crypto::sha256(doc.to_plain_bytes())); }

// Reads the document without changing it. The recorded page index counts from zero, and a document
// without annotations gives a valid package with an empty list.
ReviewPackage export_review_package(const Document& doc, std::optional<std::string> title) {
  ReviewPackage package;
  package.page_count = doc.page_count();
  package.document_fingerprint = document_fingerprint(doc);
  for (std::size_t page = 0; page < package.page_count; ++page) {
    for (const an::Annotation& a : an::get_annotations(doc, page)) {
      if (a.annot_type != an::AnnotationType::Popup) package.annotations.push_back(record_of(page, a));
    }
  }
  package.format = std::string(kFormat);
  package.exported_at = audit::rfc3339_utc(now_ns());
  package.document_title = std::move(title);
  return package;
}

void verify_review_fingerprint(const Document& doc, const ReviewPackage& package) {
  if (!package.document_fingerprint || package.document_fingerprint->empty()) return;
  // Serialises and hashes the whole document, which is costly for a large one, so it is done only
  // once there is a fingerprint to compare with.
  const std::string actual = document_fingerprint(doc);
  if (actual != *package.document_fingerprint) {
    fail(fmt::format("Review package was exported from a different document (fingerprint mismatch).\n"
                     "Expected {}\nActual   {}\n"
                     "Re-export the package from the matching PDF or import with allow_mismatch=true.",
                     *package.document_fingerprint, actual));
  }
  // Comes after the fingerprint, so a different document is reported as such and not by its page
  // count.
  if (doc.page_count() != package.page_count) page_count_mismatch(doc.page_count(), package.page_count);
}

std::uint64_t import_review_package(Document& doc, const ReviewPackage& package, bool merge, bool allow_mismatch) {
  // An exact match on the whole string, version included: "quira-review/2" is refused. It stands
  // first, because the other fields mean nothing in an unknown format.
  if (package.format != kFormat) fail(fmt::format("Unsupported review format: {}", package.format));
  if (allow_mismatch) {
    // Allowing a mismatch waives the fingerprint but not the page count, since entries are placed
    // by page index.
    if (doc.page_count() != package.page_count) page_count_mismatch(doc.page_count(), package.page_count);
  } else {
    verify_review_fingerprint(doc, package);
  }
  // Must follow the checks: a refused package then leaves the document untouched, and the
  // fingerprint is taken before removals alter the bytes.
  if (!merge) remove_existing_annotations(doc);
  std::uint64_t added = 0;
  for (const ReviewAnnotation& entry : package.annotations) {
    const auto annotation = annotation_of(entry, doc.page_count());
    if (!annotation) continue;
    an::add_annotation(doc, entry.page_index, *annotation);
    // Counts what was really added, so a package of 10 entries with 2 skipped answers 8.
    ++added;
  }
  return added;
}

ipc::Json package_json(const ReviewPackage& package) {
  ipc::Json out = ipc::Json::object();
  out["format"] = package.format;
  out["exported_at"] = package.exported_at;
  out["document_title"] = or_null(package.document_title);
  out["page_count"] = package.page_count;
  out["document_fingerprint"] = or_null(package.document_fingerprint);
  // Built as an array from the start, so an empty package writes [] and not null, which the reader
  // would refuse as a missing field.
  ipc::Json list = ipc::Json::array();
  for (const ReviewAnnotation& a : package.annotations) list.push_back(annotation_json(a));
  out["annotations"] = std::move(list);
  return out;
}

// Accepts any format string; import_review_package is what compares it. The first field that fails
// ends the reading, and no partial package comes back.
ReviewPackage package_from_json(const ipc::Value& value) {
  const RecordReader r(value, "ReviewPackage", kPackageFields);
  ReviewPackage p;
  p.format = r.text(0, kMaxTextBytes);
  p.exported_at = r.text(1, kMaxTextBytes);
  p.document_title = r.optional_text(2, kMaxTextBytes);
  p.page_count = r.unsigned_number(3);
  p.document_fingerprint = r.optional_text(4, kMaxTextBytes);
  const ipc::Value& list = r.require(5);
  if (!list.is_array()) r.wrong(5, "a list of annotations");
  // Tested before the reserve and before any entry is converted. Exactly 100,000 entries pass, one
  // more refuses the whole package.
  if (list.size() > kMaxAnnotations) fail(fmt::format("`annotations` holds more than {} entries", kMaxAnnotations));
  p.annotations.reserve(list.size());
  for (const ipc::Value& entry : list) p.annotations.push_back(annotation_from_json(entry));
  return p;
}

}  // namespace quira::app::review
