// The engine's value type for PDF objects. A PdfObject owns its payload;
// references are ids, never pointers, and are followed only by Document.
// Stream bytes are immutable and shared between copies (copy is cheap and
// indistinguishable from a deep copy, since nobody can change them in place).
#pragma once

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "pdf/object_id.h"

namespace quira {

using Bytes = std::vector<std::uint8_t>;
using ByteView = std::span<const std::uint8_t>;

inline ByteView as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_chars(ByteView b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

class PdfObject;

// A map from key text to PdfObject kept sorted in byte order. Most PDF
// dictionaries hold a handful of keys, so a sorted vector beats a node-based
// map in size and lookup speed; the last of several equal keys wins.
class Dictionary {
 public:
  struct Entry;
  using iterator = std::vector<Entry>::iterator;
  using const_iterator = std::vector<Entry>::const_iterator;

  // Special members are defined below Entry, which clang needs complete
  // wherever they are instantiated.
  Dictionary();
  ~Dictionary();
  Dictionary(const Dictionary&);
  Dictionary(Dictionary&&) noexcept;
  Dictionary& operator=(const Dictionary&);
  Dictionary& operator=(Dictionary&&) noexcept;
  Dictionary(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs);
  // Builds from pairs in any order; on duplicate keys the later pair wins.
  static Dictionary from_pairs(std::vector<std::pair<std::string, PdfObject>> pairs);

  const PdfObject* get(std::string_view key) const;
  PdfObject* get_mut(std::string_view key);
  bool contains(std::string_view key) const { return get(key) != nullptr; }
  void set(std::string_view key, PdfObject value);
  bool remove(std::string_view key);

  std::size_t size() const;
  bool empty() const;
  const_iterator begin() const;
  const_iterator end() const;
  iterator begin();
  iterator end();

  friend bool operator==(const Dictionary&, const Dictionary&);

 private:
  std::vector<Entry> entries_;
};

class FileBytes;

// Immutable, shared stream bytes: held in memory, or a span of the opened
// file read on first look (and held from then on, with the holder). The
// holder also keeps the writer's compressed form of the bytes, made at most
// once, so that saving a stream again after it was last compressed costs no
// second deflate.
class StreamData {
 public:
  StreamData() = default;
  StreamData(Bytes bytes) : holder_(std::make_shared<const Holder>(std::move(bytes))) {}
  // The bytes with their Flate form known already (the one a file held
  // them in): the writer serves it instead of compressing them again.
  StreamData(Bytes bytes, Bytes flate_form)
      : holder_(std::make_shared<const Holder>(std::move(bytes), std::move(flate_form))) {}
  // `length` bytes of the file from `offset`, not read yet.
  static StreamData in_file(std::shared_ptr<const FileBytes> file, std::uint64_t offset, std::uint64_t length);

  // Reading a span of a file on disk may throw PdfError::Io when the file
  // was cut short since it was opened.
  const Bytes& bytes() const;
  ByteView view() const;
  std::size_t size() const { return holder_ ? holder_->size : 0; }
  bool empty() const { return size() == 0; }
  // Appends the bytes; a span of a file on disk not looked at yet is read
  // straight into `out` and not kept.
  void append_to(Bytes& out) const;
  // What these bytes hold in memory of their own: 0 for a span of the
  // file not looked at yet, or one of a file held in memory (shared).
  std::size_t bytes_in_memory() const;
  // Both share one holder, so they are the same bytes without a look.
  bool shares(const StreamData& other) const { return holder_ == other.holder_; }
  friend bool operator==(const StreamData& a, const StreamData& b) {
    return a.shares(b) || (a.size() == b.size() && a.bytes() == b.bytes());
  }

  // The compressed form of the bytes, or nullptr when `encode` gave none
  // (not smaller, or failed). `encode` (ByteView -> std::optional<Bytes>,
  // must not throw) runs only on the first call for these bytes, also when
  // several threads ask at once; every copy sharing the bytes shares the
  // result. Only one encoding may be cached: the writer's Flate form.
  template <class Encode>
  const Bytes* compressed_form(Encode&& encode) const {
    if (!holder_) return nullptr;
    const Holder& h = *holder_;
    std::call_once(h.compressed_once, [&] {
      // Bytes still in the file are read for the encoder only, not kept.
      Bytes read;
      if (unread_on_disk()) append_to(read);
      h.compressed = encode(read.empty() ? view() : ByteView(read));
    });
    return h.compressed ? &*h.compressed : nullptr;
  }

 private:
  struct Holder {
    explicit Holder(Bytes b) : bytes(std::move(b)), size(bytes.size()) {}
    Holder(Bytes b, Bytes flate_form) : bytes(std::move(b)), size(bytes.size()) {
      std::call_once(compressed_once, [&] { compressed = std::move(flate_form); });
    }
    Holder(std::shared_ptr<const FileBytes> f, std::uint64_t o, std::size_t n)
        : file(std::move(f)), offset(o), size(n) {}
    // Of a file span: filled once, under loaded.
    mutable Bytes bytes;
    std::shared_ptr<const FileBytes> file;
    std::uint64_t offset = 0;
    std::size_t size = 0;
    mutable std::once_flag loaded;
    mutable std::atomic<bool> ready{false};  // set once bytes holds the span
    mutable std::once_flag compressed_once;
    mutable std::optional<Bytes> compressed;  // written once, under compressed_once
  };

  // A span of a file on disk that nobody has looked at yet.
  bool unread_on_disk() const;
  static const Bytes& no_bytes();
  std::shared_ptr<const Holder> holder_;
};

struct Stream {
  Dictionary dict;
  StreamData data;
  friend bool operator==(const Stream&, const Stream&) = default;
};

class PdfObject {
 public:
  enum class Kind { Null, Boolean, Integer, Real, String, Name, Array, Dictionary, Stream, Reference };

  struct Null {
    friend bool operator==(Null, Null) { return true; }
  };
  struct String {
    std::string bytes;  // raw bytes; no text encoding applied
    friend bool operator==(const String&, const String&) = default;
  };
  struct Name {
    std::string text;  // without the slash
    friend bool operator==(const Name&, const Name&) = default;
  };
  using Array = std::vector<PdfObject>;
  using Value = std::variant<Null, bool, std::int64_t, double, String, Name, Array, quira::Dictionary,
                             quira::Stream, ObjectId>;

  PdfObject() = default;
  PdfObject(Value v) : value_(std::move(v)) {}

  static PdfObject null() { return {}; }
  static PdfObject boolean(bool b) { return Value(b); }
  static PdfObject integer(std::int64_t i) { return Value(i); }
  static PdfObject real(double d) { return Value(d); }
  static PdfObject string(std::string bytes) { return Value(String{std::move(bytes)}); }
  static PdfObject name(std::string text) { return Value(Name{std::move(text)}); }
  static PdfObject array(Array items) { return Value(std::move(items)); }
  static PdfObject dict(quira::Dictionary d) { return Value(std::move(d)); }
  static PdfObject stream(quira::Dictionary d, Bytes data);
  static PdfObject reference(ObjectId id) { return Value(id); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  // "Dictionary", "Integer", ... as used in diagnostics and type errors.
  const char* kind_name() const;
  const Value& value() const { return value_; }
  Value& value() { return value_; }

  bool is_null() const { return kind() == Kind::Null; }
  bool is_bool() const { return kind() == Kind::Boolean; }
  bool is_integer() const { return kind() == Kind::Integer; }
  bool is_real() const { return kind() == Kind::Real; }
  bool is_number() const { return is_integer() || is_real(); }
  bool is_string() const { return kind() == Kind::String; }
  bool is_name() const { return kind() == Kind::Name; }
  bool is_name(std::string_view n) const { return is_name() && std::get<Name>(value_).text == n; }
  bool is_array() const { return kind() == Kind::Array; }
  bool is_dict() const { return kind() == Kind::Dictionary; }
  bool is_stream() const { return kind() == Kind::Stream; }
  bool is_reference() const { return kind() == Kind::Reference; }

  // Strict accessors: throw PdfError::InvalidObjectType on the wrong kind.
  bool as_bool() const;
  std::int64_t as_i64() const;
  double as_number() const;  // Integer or Real
  const std::string& as_string() const;
  const std::string& as_name() const;
  const Array& as_array() const;
  Array& as_array();
  const quira::Dictionary& as_dict() const;  // Dictionary only
  quira::Dictionary& as_dict();
  const quira::Stream& as_stream() const;
  quira::Stream& as_stream();
  ObjectId as_reference() const;

  // Lenient accessors: nullptr or nothing on the wrong kind.
  const Array* array_if() const { return std::get_if<Array>(&value_); }
  Array* array_if() { return std::get_if<Array>(&value_); }
  const quira::Stream* stream_if() const { return std::get_if<quira::Stream>(&value_); }
  quira::Stream* stream_if() { return std::get_if<quira::Stream>(&value_); }
  // The map of a Dictionary, or a Stream's dictionary.
  const quira::Dictionary* dict_if() const;
  quira::Dictionary* dict_if();
  std::optional<std::int64_t> integer_if() const;
  std::optional<double> number_if() const;  // Integer or Real
  std::optional<ObjectId> reference_if() const;
  const std::string* name_if() const;
  const std::string* string_if() const;

  // Dictionary lookup, also on a stream's dictionary; never follows references.
  const PdfObject* get(std::string_view key) const;
  PdfObject* get_mut(std::string_view key);
  std::optional<std::int64_t> get_i64(std::string_view key) const;
  std::optional<std::string_view> get_name(std::string_view key) const;

  PdfObject clone() const { return *this; }

  // The fixed diagnostic text, e.g. Dictionary({"Type": Name("Page")}).
  std::string debug_text() const;

  friend bool operator==(const PdfObject&, const PdfObject&) = default;

 private:
  Value value_;
};

struct Dictionary::Entry {
  std::string key;
  PdfObject value;
  friend bool operator==(const Entry&, const Entry&) = default;
};

inline Dictionary::Dictionary() = default;
inline Dictionary::~Dictionary() = default;
inline Dictionary::Dictionary(const Dictionary&) = default;
inline Dictionary::Dictionary(Dictionary&&) noexcept = default;
inline Dictionary& Dictionary::operator=(const Dictionary&) = default;
inline Dictionary& Dictionary::operator=(Dictionary&&) noexcept = default;
inline std::size_t Dictionary::size() const { return entries_.size(); }
inline bool Dictionary::empty() const { return entries_.empty(); }
inline Dictionary::const_iterator Dictionary::begin() const { return entries_.begin(); }
inline Dictionary::const_iterator Dictionary::end() const { return entries_.end(); }
inline Dictionary::iterator Dictionary::begin() { return entries_.begin(); }
inline Dictionary::iterator Dictionary::end() { return entries_.end(); }

// The diagnostic text of a name or key: quoted with Rust-style escapes.
std::string debug_quote(std::string_view text);
// The shortest decimal text that reads back as d, with at least one digit
// after the point; an exponent below 1e-4 and from 1e16.
std::string debug_real(double d);

}  // namespace quira
