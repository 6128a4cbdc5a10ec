/*
 * Converts parsed JSON values into typed arguments, or throws DecodeError with a text that
 * separates a wrong kind (`invalid type`) from a number out of range (`invalid value`). Several
 * decoders move the data out of the tree, so a value should be read once. DecodeContext carries
 * what the tree cannot show: repeated keys and whether a secret was read. RecordReader walks one
 * structure, given as a map or as a sequence of fields; finish() belongs after the last next().
 */
#include "ipc/decode.h"

#include <fmt/format.h>

#include <cmath>
#include <limits>
#include <nlohmann/json.hpp>

#include "ipc/call.h"

namespace quira::app::ipc {

struct DecodeContext::Duplicates {
  // The object by the address of its member map, which stays put while the
  // tree is built and read; and the key it repeated.
  std::vector<std::pair<const void*, std::string>> keys;
};

namespace {

// The Value itself may move when the array around it grows, but its map is a separate allocation
// whose address does not change.
const void* identity(const Value& object) { return object.get_ptr<const Value::object_t*>(); }

// What was found, in the reader's words. Values are quoted only for numbers,
// so no text (a password given in the wrong place) reaches an error.
std::string found(const Value& v, bool quote_numbers = true) {
  const auto quoted = [&](std::string_view kind, const auto& number) {
    return quote_numbers ? fmt::format("{} `{}`", kind, number) : std::string(kind);
  };
  switch (v.type()) {
    case Value::value_t::null:
      return "null";
    case Value::value_t::boolean:
      return quote_numbers ? fmt::format("boolean `{}`", v.get<bool>()) : "boolean";
    case Value::value_t::number_integer:
      return quoted("integer", v.get<std::int64_t>());
    case Value::value_t::number_unsigned:
      return quoted("integer", v.get<std::uint64_t>());
    case Value::value_t::number_float:
      return quoted("floating point", v.get<double>());
    case Value::value_t::string:
      return "string";
    case Value::value_t::array:
    // A compact byte run was an array in the text, so the error calls it a sequence as well.
    case Value::value_t::binary:
      return "sequence";
    case Value::value_t::object:
      return "map";
    case Value::value_t::discarded:
      break;
  }
  return "value";
}

[[noreturn]] void mismatch(const Value& v, std::string_view expected, bool quote_numbers = true) {
  throw DecodeError(fmt::format("invalid type: {}, expected {}", found(v, quote_numbers), expected));
}

[[noreturn]] void out_of_range(const Value& v, std::string_view expected) {
  throw DecodeError(fmt::format("invalid value: {}, expected {}", found(v), expected));
}

// For u8, 255 passes, 300 gives "invalid value: integer `300`, expected u8", and 2.5 falls through
// to the "invalid type" error.
template <class T>
T unsigned_value(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    out_of_range(v, name);
  }
  if (v.is_number_integer()) out_of_range(v, name);  // negative
  mismatch(v, name);
}

template <class T>
T signed_value(const Value& v, std::string_view name) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    // Compared as unsigned, so a number above the signed range cannot wrap: for i32, 2147483648 is
    // one over the limit and is refused.
    if (n <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return static_cast<T>(n);
    out_of_range(v, name);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= std::numeric_limits<T>::min() && n <= std::numeric_limits<T>::max()) return static_cast<T>(n);
    out_of_range(v, name);
  }
  mismatch(v, name);
}

double number(const Value& v, std::string_view expected) {
  if (!v.is_number()) mismatch(v, expected);
  return v.get<double>();
}

// Byte runs the parser stored compactly become arrays again.
void restore_arrays(Value& v) {
  if (v.is_binary()) {
    const auto bytes = std::move(v.get_binary());
    v = Value::array();
    for (const std::uint8_t b : bytes) v.push_back(b);
  } else if (v.is_structured()) {
    for (auto& child : v) restore_arrays(child);
  }
}

}  // namespace

// Defined here because Duplicates is complete only in this file; the same holds for the
// destructor.
DecodeContext::DecodeContext() : duplicates_(std::make_unique<Duplicates>()) {}
DecodeContext::~DecodeContext() = default;

bool DecodeContext::duplicated(const Value& object, std::string_view key) const {
  // Payloads without repeated keys leave the list empty, so the linear search below runs only
  // after a repeat was noted.
  if (duplicates_->keys.empty() || !object.is_object()) return false;
  for (const auto& [id, k] : duplicates_->keys) {
    if (id == identity(object) && k == key) return true;
  }
  return false;
}

void DecodeContext::note_duplicate(const Value& object, std::string key) {
  if (!duplicated(object, key)) duplicates_->keys.emplace_back(identity(object), std::move(key));
}

bool Decode<bool>::from(Value& v, const DecodeContext&) {
  if (!v.is_boolean()) mismatch(v, "a boolean");
  return v.get<bool>();
}

std::uint8_t Decode<std::uint8_t>::from(Value& v, const DecodeContext&) {
  return unsigned_value<std::uint8_t>(v, "u8");
}
std::uint16_t Decode<std::uint16_t>::from(Value& v, const DecodeContext&) {
  return unsigned_value<std::uint16_t>(v, "u16");
}
std::uint32_t Decode<std::uint32_t>::from(Value& v, const DecodeContext&) {
  return unsigned_value<std::uint32_t>(v, "u32");
}
std::uint64_t Decode<std::uint64_t>::from(Value& v, const DecodeContext&) {
  return unsigned_value<std::uint64_t>(v, "u64");
}
std::int32_t Decode<std::int32_t>::from(Value& v, const DecodeContext&) {
  return signed_value<std::int32_t>(v, "i32");
}
std::int64_t Decode<std::int64_t>::from(Value& v, const DecodeContext&) {
  return signed_value<std::int64_t>(v, "i64");
}
double Decode<double>::from(Value& v, const DecodeContext&) { return number(v, "f64"); }

std::string Decode<std::string>::from(Value& v, const DecodeContext&) {
  if (!v.is_string()) mismatch(v, "a string");
  return std::move(v.get_ref<std::string&>());
}

Secret Decode<Secret>::from(Value& v, const DecodeContext& c) {
  // With quoting off, a number or boolean in a secret's place is named by kind alone: "invalid
  // type: integer, expected a string".
  if (!v.is_string()) mismatch(v, "a string", false);
  // Tells Args, through the shared context, to wipe the payload text when it is destroyed.
  c.note_secret();
  auto& text = v.get_ref<std::string&>();
  Secret out(text);
  // Growing to the full capacity does not reallocate, so the zeroing covers the whole buffer,
  // including bytes past the old end.
  text.resize(text.capacity());
  secure_zero(text.data(), text.size());
  text.clear();
  return out;
}

Dpi Decode<Dpi>::from(Value& v, const DecodeContext&) {
  const double dpi = number(v, "a resolution in dpi");
  // Written as a negated range so that NaN, which fails both comparisons, is refused too; the
  // limits on lengths, coordinates and font sizes below use the same form.
  if (!(dpi >= kMinDpi && dpi <= kMaxDpi)) {
    throw DecodeError(
        fmt::format("invalid value: {} dpi, expected a resolution from {} to {} dpi", dpi, kMinDpi, kMaxDpi));
  }
  return Dpi{dpi};
}

PageLength Decode<PageLength>::from(Value& v, const DecodeContext&) {
  const double points = number(v, "a length in points");
  if (!(points > 0 && points <= kMaxPageLength)) {
    throw DecodeError(
        fmt::format("invalid value: {} points, expected a page length above 0 and up to {} points", points,
                    kMaxPageLength));
  }
  return PageLength{points};
}

Coordinate Decode<Coordinate>::from(Value& v, const DecodeContext&) {
  const double points = number(v, "a coordinate in points");
  if (!(std::fabs(points) <= kMaxCoordinate)) {
    throw DecodeError(fmt::format("invalid value: {} points, expected a coordinate from -{} to {} points", points,
                                  kMaxCoordinate, kMaxCoordinate));
  }
  return Coordinate{points};
}

FontSize Decode<FontSize>::from(Value& v, const DecodeContext&) {
  const double points = number(v, "a font size in points");
  if (!(points > 0 && points <= kMaxFontSize)) {
    throw DecodeError(fmt::format("invalid value: {} points, expected a font size above 0 and up to {} points",
                                  points, kMaxFontSize));
  }
  return FontSize{points};
}

AnnotationText Decode<AnnotationText>::from(Value& v, const DecodeContext& c) {
  // The limit counts bytes, not characters, so one `é` in UTF-8 uses two. A value that is not a
  // string goes on to the string decoder for its error.
  if (v.is_string() && v.get_ref<const std::string&>().size() > kMaxAnnotationText) {
    throw DecodeError(fmt::format("invalid length {}, expected a text of at most {} bytes",
                                  v.get_ref<const std::string&>().size(), kMaxAnnotationText));
  }
  return AnnotationText{Decode<std::string>::from(v, c)};
}

ChoiceOptions Decode<ChoiceOptions>::from(Value& v, const DecodeContext& c) {
  const std::size_t n = detail::array_size(v, "a sequence");
  if (n > kMaxChoiceOptions) {
    throw DecodeError(fmt::format("invalid length {}, expected at most {} options", n, kMaxChoiceOptions));
  }
  return ChoiceOptions{Decode<std::vector<std::string>>::from(v, c)};
}

std::vector<std::uint8_t> Decode<std::vector<std::uint8_t>>::from(Value& v, const DecodeContext&) {
  // The compact form is handed over whole without a copy; the cast picks the plain vector that the
  // binary type derives from.
  if (v.is_binary()) return std::move(static_cast<std::vector<std::uint8_t>&>(v.get_binary()));
  if (!v.is_array()) mismatch(v, "a sequence");
  std::vector<std::uint8_t> out;
  out.reserve(v.size());
  for (const auto& element : v) out.push_back(unsigned_value<std::uint8_t>(element, "u8"));
  return out;
}

Value Decode<Value>::from(Value& v, const DecodeContext&) {
  Value out = std::move(v);
  // Without this, a receiver that prints the value would get an object with `bytes` and `subtype`
  // instead of the array that was sent.
  restore_arrays(out);
  return out;
}

namespace detail {

bool is_null(const Value& v) { return v.is_null(); }

std::size_t array_size(const Value& v, std::string_view expected) {
  if (v.is_array()) return v.size();
  if (v.is_binary()) return v.get_binary().size();
  mismatch(v, expected);
}

void throw_length(std::size_t found, std::size_t expected) {
  // Three elements where two are expected give this text; one where two are expected gives
  // "invalid length 1, expected an array of length 2".
  if (found > expected) throw DecodeError(fmt::format("invalid length {}, expected fewer elements in array", found));
  throw DecodeError(fmt::format("invalid length {}, expected an array of length {}", found, expected));
}

Elements::Elements(Value& array) : array_(&array), scratch_(std::make_unique<Value>()) {}
Elements::~Elements() = default;

// A byte has no Value of its own, so it is copied into the one scratch value, and the reference
// holds its content only until the next call. For an array the element itself is returned; check
// the index first, because operator[] would extend the array with nulls.
Value& Elements::at(std::size_t i) {
  if (array_->is_binary()) {
    *scratch_ = array_->get_binary()[i];
    return *scratch_;
  }
  return (*array_)[i];
}

}  // namespace detail

RecordReader::RecordReader(Value& v, const DecodeContext& c, std::string_view record)
    : value_(v), context_(c), record_(record) {
  // elements_ doubles as the mode flag: set for a sequence, null for a map.
  if (v.is_array() || v.is_binary()) {
    elements_ = std::make_unique<detail::Elements>(v);
  } else if (!v.is_object()) {
    mismatch(v, fmt::format("struct {}", record));
  }
}

Value* RecordReader::next(std::string_view name) {
  if (elements_) {
    // Advances past the end too, so that finish() knows how many fields were asked for; the name
    // plays no part in this form.
    const std::size_t at = position_++;
    return at < detail::array_size(value_, "") ? &elements_->at(at) : nullptr;
  }
  ++position_;
  if (context_.duplicated(value_, name)) throw DecodeError(fmt::format("duplicate field `{}`", name));
  const auto it = value_.find(name);
  return it == value_.end() ? nullptr : &*it;
}

void RecordReader::finish() const {
  // In a map, members that no next() asked for are ignored.
  if (!elements_) return;
  const std::size_t n = detail::array_size(value_, "");
  // With three fields, `[1,2]` gets here with position_ at 3 and is refused, while four elements
  // fail the test below. Called before the last field, this would find a complete sequence too
  // long.
  if (n < position_) {
    throw DecodeError(
        fmt::format("invalid length {}, expected struct {} with {} elements", n, record_, position_));
  }
  if (n > position_) throw DecodeError(fmt::format("invalid length {}, expected fewer elements in array", n));
}

std::string RecordReader::missing_field(std::string_view name) {
  return fmt::format("missing field `{}`", name);
}

}  // namespace quira::app::ipc
