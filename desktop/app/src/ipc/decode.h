// Argument decoding: how each argument type is read from a parsed JSON value.
// Decode<T>::from(value, context) returns the T or throws DecodeError with the
// reader's detail text. Scalars, texts, secrets and byte lists are defined
// out of line; lists, optionals, fixed arrays and pairs compose them here.
// A record type gets a Decode specialisation written with read_record:
//
//   template <> struct ipc::Decode<PermissionsDto> {
//     static PermissionsDto from(ipc::Value& v, const ipc::DecodeContext& c) {
//       return ipc::read_record(v, c, "PermissionsDto", [](ipc::RecordReader& r) {
//         return PermissionsDto{r.field<bool>("print"), r.field<bool>("modify")};
//       });
//     }
//   };
//
// Decoding may move out of the value (a byte list is taken, not copied), so
// each value is decoded once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "ipc/errors.h"
#include "ipc/json_fwd.h"
#include "ipc/limits.h"
#include "ipc/secret.h"

namespace quira::app::ipc {

// What decoding needs beyond the value: the duplicate keys the parser saw,
// and a note that a secret was read (so the call's text is wiped).
class DecodeContext {
 public:
  DecodeContext();
  ~DecodeContext();
  DecodeContext(const DecodeContext&) = delete;
  DecodeContext& operator=(const DecodeContext&) = delete;

  // True when `object` (a parsed JSON object) held `key` more than once.
  bool duplicated(const Value& object, std::string_view key) const;
  void note_duplicate(const Value& object, std::string key);
  void note_secret() const { secret_read_ = true; }
  bool secret_read() const { return secret_read_; }

 private:
  struct Duplicates;
  std::unique_ptr<Duplicates> duplicates_;
  mutable bool secret_read_ = false;
};

template <class T>
struct Decode;

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};

// The scalar types.
#define QUIRA_IPC_DECODE_SCALAR(T)                   \
  template <>                                        \
  struct Decode<T> {                                 \
    static T from(Value& v, const DecodeContext& c); \
  };
QUIRA_IPC_DECODE_SCALAR(bool)
QUIRA_IPC_DECODE_SCALAR(std::uint8_t)
QUIRA_IPC_DECODE_SCALAR(std::uint16_t)
QUIRA_IPC_DECODE_SCALAR(std::uint32_t)
QUIRA_IPC_DECODE_SCALAR(std::uint64_t)
QUIRA_IPC_DECODE_SCALAR(std::int32_t)
QUIRA_IPC_DECODE_SCALAR(std::int64_t)
QUIRA_IPC_DECODE_SCALAR(double)
QUIRA_IPC_DECODE_SCALAR(std::string)
QUIRA_IPC_DECODE_SCALAR(Secret)
QUIRA_IPC_DECODE_SCALAR(Dpi)
QUIRA_IPC_DECODE_SCALAR(PageLength)
QUIRA_IPC_DECODE_SCALAR(Coordinate)
QUIRA_IPC_DECODE_SCALAR(FontSize)
QUIRA_IPC_DECODE_SCALAR(AnnotationText)
QUIRA_IPC_DECODE_SCALAR(ChoiceOptions)
// A list of bytes: integers from 0 to 255.
QUIRA_IPC_DECODE_SCALAR(std::vector<std::uint8_t>)
// Any JSON value, passed on unchanged.
QUIRA_IPC_DECODE_SCALAR(Value)
#undef QUIRA_IPC_DECODE_SCALAR

namespace detail {
bool is_null(const Value& v);
// The element count of an array; DecodeError naming `expected` otherwise.
std::size_t array_size(const Value& v, std::string_view expected);
[[noreturn]] void throw_length(std::size_t found, std::size_t expected);

// Walks the elements of an array, also one the parser stored compactly as
// bytes (the element then comes back as an integer value).
class Elements {
 public:
  explicit Elements(Value& array);
  ~Elements();
  Value& at(std::size_t i);

 private:
  Value* array_;
  std::unique_ptr<Value> scratch_;
};
}  // namespace detail

template <class T>
struct Decode<std::optional<T>> {
  static std::optional<T> from(Value& v, const DecodeContext& c) {
    if (detail::is_null(v)) return std::nullopt;
    return Decode<T>::from(v, c);
  }
};

template <class T>
struct Decode<std::vector<T>> {
  static std::vector<T> from(Value& v, const DecodeContext& c) {
    const std::size_t n = detail::array_size(v, "a sequence");
    detail::Elements elements(v);
    std::vector<T> out;
    out.reserve(n);
    for (std::size_t i = 0; i < n; ++i) out.push_back(Decode<T>::from(elements.at(i), c));
    return out;
  }
};

template <class T, std::size_t N>
struct Decode<std::array<T, N>> {
  static std::array<T, N> from(Value& v, const DecodeContext& c) {
    const std::size_t n = detail::array_size(v, "an array");
    if (n != N) detail::throw_length(n, N);
    detail::Elements elements(v);
    return fill(elements, c, std::make_index_sequence<N>{});
  }

 private:
  template <std::size_t... I>
  static std::array<T, N> fill(detail::Elements& e, const DecodeContext& c, std::index_sequence<I...>) {
    return {Decode<T>::from(e.at(I), c)...};  // braces: elements in order
  }
};

template <class A, class B>
struct Decode<std::pair<A, B>> {
  static std::pair<A, B> from(Value& v, const DecodeContext& c) {
    const std::size_t n = detail::array_size(v, "a pair");
    if (n != 2) detail::throw_length(n, 2);
    detail::Elements elements(v);
    return std::pair<A, B>{Decode<A>::from(elements.at(0), c), Decode<B>::from(elements.at(1), c)};
  }
};

// Reads one record: from a JSON object by field name (unknown keys skipped,
// a repeated field refused), or from a JSON array holding exactly one value
// per field, in field order. Fields are read in declaration order through
// field<T>(); an array too short is refused by finish(), once the number of
// fields is known.
class RecordReader {
 public:
  RecordReader(Value& v, const DecodeContext& c, std::string_view record);

  template <class T>
  T field(std::string_view name) {
    Value* slot = next(name);
    if (slot == nullptr) {
      if (elements_) {
        static_assert(std::is_default_constructible_v<T>, "a record field must have a default");
        return T{};  // a stand-in: finish() refuses the short array
      }
      if constexpr (IsOptional<T>::value) {
        return std::nullopt;
      } else {
        throw DecodeError(missing_field(name));
      }
    }
    return Decode<T>::from(*slot, context_);
  }

  // Refuses an array form with fewer or more values than the record has fields.
  void finish() const;

 private:
  Value* next(std::string_view name);
  static std::string missing_field(std::string_view name);

  Value& value_;
  const DecodeContext& context_;
  std::string_view record_;
  std::size_t position_ = 0;
  std::unique_ptr<detail::Elements> elements_;
};

template <class F>
auto read_record(Value& v, const DecodeContext& c, std::string_view record, F&& fields) {
  RecordReader reader(v, c, record);
  auto out = fields(reader);
  reader.finish();
  return out;
}

}  // namespace quira::app::ipc
