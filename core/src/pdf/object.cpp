/*
 * Holds the in-memory form of PDF values: a variant for the value kinds, a dictionary kept as a
 * sorted vector, and stream data that may stay in its file until needed. The as_ accessors throw
 * when the kind is wrong, while the _if and get forms answer with null or an empty optional, so
 * callers choose between demanding and probing. Copies of a StreamData share one holder, and with
 * it the bytes loaded on first use. The debug functions at the end render any value as text,
 * recursing through containers.
 */
#include "pdf/object.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/file_bytes.h"

namespace quira {

namespace {

// Compares an entry with a bare key, so lookups need no temporary string. It must order keys as
// the sort in from_pairs does, or the binary searches miss entries.
bool key_less(const Dictionary::Entry& e, std::string_view key) { return std::string_view(e.key) < key; }

std::string debug_bytes(std::string_view bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (i) out += ", ";
    // Through unsigned char, bytes from 0x80 up print as 128 to 255 instead of as negative
    // numbers.
    out += std::to_string(static_cast<unsigned char>(bytes[i]));
  }
  out += "]";
  return out;
}

std::string debug_entries(const Dictionary& d) {
  std::string out = "{";
  bool first = true;
  for (const auto& e : d) {
    if (!first) out += ", ";
    first = false;
    out += debug_quote(e.key);
    out += ": ";
    out += e.value.debug_text();
  }
  out += "}";
  return out;
}

// Being [[noreturn]], it lets the as_ accessors end without a return value after calling it.
[[noreturn]] void wrong_kind(const char* expected, const PdfObject& found) {
  throw PdfError::invalid_object_type(expected, found.kind_name());
}

}  // namespace

// ---- Dictionary ----

Dictionary::Dictionary(std::initializer_list<std::pair<std::string_view, PdfObject>> pairs) {
  // Going through set keeps the entries sorted, and a repeated key takes the later value.
  for (const auto& [k, v] : pairs) set(k, v);
}

// Sorts once at the end instead of inserting pair by pair, which would shift entries each time.
Dictionary Dictionary::from_pairs(std::vector<std::pair<std::string, PdfObject>> pairs) {
  Dictionary d;
  d.entries_.reserve(pairs.size());
  for (auto& [k, v] : pairs) d.entries_.push_back(Entry{std::move(k), std::move(v)});
  // Must be stable: equal keys keep the order they were given in, so the last of a run is the
  // latest. B:1, A:2, B:3 sorts to A:2, B:1, B:3 and ends as A:2, B:3.
  std::stable_sort(d.entries_.begin(), d.entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.key < b.key; });
  // Keep the last of each run of equal keys.
  std::vector<Entry> unique;
  unique.reserve(d.entries_.size());
  for (auto& e : d.entries_) {
    if (!unique.empty() && unique.back().key == e.key)
      unique.back() = std::move(e);
    else
      unique.push_back(std::move(e));
  }
  d.entries_ = std::move(unique);
  return d;
}

// The pointer leads into the entry vector, so a later set or remove may leave it dangling.
const PdfObject* Dictionary::get(std::string_view key) const {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  // lower_bound gives the first key not less than the one sought, which may be a different key or
  // the end.
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

// Exposes only the value, so a caller cannot disturb the key order.
PdfObject* Dictionary::get_mut(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  return it != entries_.end() && it->key == key ? &it->value : nullptr;
}

// The search position doubles as the insertion point, which keeps the vector sorted and free of
// duplicate keys.
void Dictionary::set(std::string_view key, PdfObject value) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it != entries_.end() && it->key == key)
    it->value = std::move(value);
  else
    entries_.insert(it, Entry{std::string(key), std::move(value)});
}

bool Dictionary::remove(std::string_view key) {
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key, key_less);
  if (it == entries_.end() || it->key != key) return false;
  entries_.erase(it);
  return true;
}

bool operator==(const Dictionary& a, const Dictionary& b) { return a.entries_ == b.entries_; }

// Gives bytes() something to refer to when there is no holder; the static lives until the program
// ends.
const Bytes& StreamData::no_bytes() {
  static const Bytes none;
  return none;
}

// Only records where the data lies; nothing is read until it is asked for.
StreamData StreamData::in_file(std::shared_ptr<const FileBytes> file, std::uint64_t offset, std::uint64_t length) {
  StreamData data;
  data.holder_ = std::make_shared<const Holder>(std::move(file), offset, static_cast<std::size_t>(length));
  return data;
}

// Loads file data on first use. call_once makes concurrent callers wait for a single read, and if
// that read throws, the next call tries again.
const Bytes& StreamData::bytes() const {
  if (!holder_) return no_bytes();
  const Holder& h = *holder_;
  if (h.file)
    std::call_once(h.loaded, [&] {
      h.file->append(h.offset, h.size, h.bytes);
      // Set after the bytes are filled in. The release pairs with the acquire loads below, so a
      // thread that sees ready also sees the complete bytes.
      h.ready.store(true, std::memory_order_release);
    });
  return h.bytes;
}

// Avoids a copy where the file is already held in memory by pointing straight into it; otherwise
// it falls back to bytes(), which may read the file. The view owns nothing and must not outlive
// the data behind it.
ByteView StreamData::view() const {
  if (!holder_) return {};
  const Holder& h = *holder_;
  if (const Bytes* memory = h.file ? h.file->memory() : nullptr)
    return ByteView(*memory).subspan(static_cast<std::size_t>(h.offset), h.size);
  return bytes();
}

std::size_t StreamData::bytes_in_memory() const {
  if (!holder_) return 0;
  const Holder& h = *holder_;
  if (!h.file) return h.bytes.size();
  // File data counts only once bytes() has loaded it; its size must not be read before ready is
  // seen, as another thread may be filling it.
  return h.ready.load(std::memory_order_acquire) ? h.bytes.size() : 0;
}

bool StreamData::unread_on_disk() const {
  return holder_ && holder_->file && !holder_->file->memory() && !holder_->ready.load(std::memory_order_acquire);
}

void StreamData::append_to(Bytes& out) const {
  if (!holder_) return;
  const Holder& h = *holder_;
  if (unread_on_disk()) {
    // Reads straight into the caller's buffer without filling the holder, so a single pass over a
    // large stream does not keep a second copy in memory.
    h.file->append(h.offset, h.size, out);
    return;
  }
  const ByteView data = view();
  out.insert(out.end(), data.begin(), data.end());
}

// ---- PdfObject ----

PdfObject PdfObject::stream(quira::Dictionary d, Bytes data) {
  return Value(quira::Stream{std::move(d), StreamData(std::move(data))});
}

const char* PdfObject::kind_name() const {
  static constexpr const char* names[] = {"Null", "Boolean", "Integer",    "Real",   "String",
                                          "Name", "Array",   "Dictionary", "Stream", "Reference"};
  // Indexed by the variant's active alternative, so the names must stay in the order of the
  // variant's types.
  return names[value_.index()];
}

bool PdfObject::as_bool() const {
  if (auto* b = std::get_if<bool>(&value_)) return *b;
  wrong_kind("Boolean", *this);
}

// Does not convert: a Real throws even when its value is whole.
std::int64_t PdfObject::as_i64() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  wrong_kind("Integer", *this);
}

// Takes an Integer or a Real, and throws for the other kinds.
double PdfObject::as_number() const {
  if (auto n = number_if()) return *n;
  wrong_kind("Number", *this);
}

const std::string& PdfObject::as_string() const {
  if (auto* s = std::get_if<String>(&value_)) return s->bytes;
  wrong_kind("String", *this);
}

const std::string& PdfObject::as_name() const {
  if (auto* n = std::get_if<Name>(&value_)) return n->text;
  wrong_kind("Name", *this);
}

const PdfObject::Array& PdfObject::as_array() const {
  if (auto* a = array_if()) return *a;
  wrong_kind("Array", *this);
}

PdfObject::Array& PdfObject::as_array() {
  if (auto* a = array_if()) return *a;
  wrong_kind("Array", *this);
}

// Strict about the kind: a Stream throws here, while dict_if also accepts one and gives its
// dictionary.
const quira::Dictionary& PdfObject::as_dict() const {
  if (auto* d = std::get_if<quira::Dictionary>(&value_)) return *d;
  wrong_kind("Dictionary", *this);
}

quira::Dictionary& PdfObject::as_dict() {
  if (auto* d = std::get_if<quira::Dictionary>(&value_)) return *d;
  wrong_kind("Dictionary", *this);
}

const quira::Stream& PdfObject::as_stream() const {
  if (auto* s = stream_if()) return *s;
  wrong_kind("Stream", *this);
}

quira::Stream& PdfObject::as_stream() {
  if (auto* s = stream_if()) return *s;
  wrong_kind("Stream", *this);
}

// Returns the id itself and does not look up the object it names.
ObjectId PdfObject::as_reference() const {
  if (auto* r = std::get_if<ObjectId>(&value_)) return *r;
  wrong_kind("Reference", *this);
}

const quira::Dictionary* PdfObject::dict_if() const {
  if (auto* d = std::get_if<quira::Dictionary>(&value_)) return d;
  // A stream's dictionary counts too, so get and its relatives work on streams as on plain
  // dictionaries.
  if (auto* s = std::get_if<quira::Stream>(&value_)) return &s->dict;
  return nullptr;
}

quira::Dictionary* PdfObject::dict_if() {
  if (auto* d = std::get_if<quira::Dictionary>(&value_)) return d;
  if (auto* s = std::get_if<quira::Stream>(&value_)) return &s->dict;
  return nullptr;
}

std::optional<std::int64_t> PdfObject::integer_if() const {
  if (auto* i = std::get_if<std::int64_t>(&value_)) return *i;
  return std::nullopt;
}

std::optional<double> PdfObject::number_if() const {
  // Integers beyond 2^53 may be rounded, as a double cannot hold all of them.
  if (auto* i = std::get_if<std::int64_t>(&value_)) return static_cast<double>(*i);
  if (auto* d = std::get_if<double>(&value_)) return *d;
  return std::nullopt;
}

std::optional<ObjectId> PdfObject::reference_if() const {
  if (auto* r = std::get_if<ObjectId>(&value_)) return *r;
  return std::nullopt;
}

const std::string* PdfObject::name_if() const {
  auto* n = std::get_if<Name>(&value_);
  return n ? &n->text : nullptr;
}

const std::string* PdfObject::string_if() const {
  auto* s = std::get_if<String>(&value_);
  return s ? &s->bytes : nullptr;
}

// Null means either that this value has no dictionary or that the key is absent. A key stored with
// a Null object still gives a pointer.
const PdfObject* PdfObject::get(std::string_view key) const {
  auto* d = dict_if();
  return d ? d->get(key) : nullptr;
}

PdfObject* PdfObject::get_mut(std::string_view key) {
  auto* d = dict_if();
  return d ? d->get_mut(key) : nullptr;
}

// A missing key, a value without a dictionary and an entry that is not an Integer all give an
// empty result.
std::optional<std::int64_t> PdfObject::get_i64(std::string_view key) const {
  auto* v = get(key);
  return v ? v->integer_if() : std::nullopt;
}

// The view refers to the stored name and is valid only while that entry stays unchanged.
std::optional<std::string_view> PdfObject::get_name(std::string_view key) const {
  auto* v = get(key);
  auto* n = v ? v->name_if() : nullptr;
  return n ? std::optional<std::string_view>(*n) : std::nullopt;
}

// ---- Diagnostic text ----

std::string debug_quote(std::string_view text) {
  std::string out = "\"";
  // Reading as unsigned char keeps bytes from 0x80 up out of the control range below, so UTF-8
  // text passes through unaltered.
  for (unsigned char c : text) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\t': out += "\\t"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f)
          out += fmt::format("\\u{{{:x}}}", c);
        else
          out += static_cast<char>(c);
    }
  }
  out += "\"";
  return out;
}

std::string debug_real(double d) {
  if (std::isnan(d)) return "NaN";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  double mag = std::fabs(d);
  // Very small and very large values switch to an exponent, which also bounds the length of the
  // fixed form so that it fits buf.
  if (mag != 0 && (mag < 1e-4 || mag >= 1e16)) {
    auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
    std::string s(buf, res.ptr);
    auto e = s.find('e');
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    bool negative = exponent[0] == '-';
    // to_chars writes a sign and at least two exponent digits; both are trimmed, so 1e+16 becomes
    // 1e16 and 1.5e-05 becomes 1.5e-5.
    std::size_t digits = exponent.find_first_not_of("+-0");
    exponent = digits == std::string::npos ? "0" : exponent.substr(digits);
    return mantissa + "e" + (negative ? "-" : "") + exponent;
  }
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::fixed);
  std::string s(buf, res.ptr);
  // A whole value gets ".0", so 5 prints as 5.0 and still reads as a real.
  if (s.find('.') == std::string::npos) s += ".0";
  return s;
}

std::string PdfObject::debug_text() const {
  struct Visitor {
    std::string operator()(Null) const { return "Null"; }
    std::string operator()(bool b) const { return b ? "Boolean(true)" : "Boolean(false)"; }
    std::string operator()(std::int64_t i) const { return fmt::format("Integer({})", i); }
    std::string operator()(double d) const { return "Real(" + debug_real(d) + ")"; }
    std::string operator()(const String& s) const { return "String(" + debug_bytes(s.bytes) + ")"; }
    std::string operator()(const Name& n) const { return "Name(" + debug_quote(n.text) + ")"; }
    std::string operator()(const Array& a) const {
      std::string out = "Array([";
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out += ", ";
        out += a[i].debug_text();
      }
      return out + "])";
    }
    std::string operator()(const quira::Dictionary& d) const { return "Dictionary(" + debug_entries(d) + ")"; }
    std::string operator()(const quira::Stream& s) const {
      // Asking for the view may load the stream from its file, so printing a value can cause a
      // read and can fail like one.
      return "Stream { dict: " + debug_entries(s.dict) + ", data: " + debug_bytes(as_chars(s.data.view())) + " }";
    }
    // Prints only the id, so objects that refer to each other do not lead to endless recursion.
    std::string operator()(ObjectId id) const { return "Reference(" + id.debug_text() + ")"; }
  };
  return std::visit(Visitor{}, value_);
}

}  // namespace quira
