// The object syntax every written file uses: locale-free numbers, strings in
// the shorter-looking of the two forms, escaped names, sorted dictionaries.
#include "pdf/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <exception>
#include <limits>
#include <optional>
#include <span>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira {

namespace {

constexpr char kHexDigits[] = "0123456789ABCDEF";

// PDF has no syntax for non-finite reals; the largest magnitude readers are
// required to accept (a 32-bit float's) keeps the sign and the file readable.
constexpr double kLargestWrittenReal = 3.4028234663852886e38;

void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

void put_int(Bytes& out, std::int64_t value) {
  fmt::format_int text(value);
  out.insert(out.end(), text.data(), text.data() + text.size());
}

void put_uint(Bytes& out, std::uint64_t value) {
  fmt::format_int text(value);
  out.insert(out.end(), text.data(), text.data() + text.size());
}

void write_real(double value, Bytes& out) {
  if (std::isnan(value)) value = 0.0;
  if (std::isinf(value)) value = value < 0 ? -kLargestWrittenReal : kLargestWrittenReal;
  // The shortest positional form of any double is at most 326 characters
  // (309 integer digits, or "0." and 324 fraction digits).
  char buf[400];
  auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed).ptr;
  put(out, std::string_view(buf, static_cast<std::size_t>(end - buf)));
  if (value == std::trunc(value) && std::fabs(value) < 1e15) put(out, ".0");
}

void write_string(const std::string& bytes, Bytes& out) {
  std::size_t unprintable = 0;
  for (unsigned char c : bytes)
    if (c < 0x20 || c > 0x7E) ++unprintable;
  if (unprintable > bytes.size() / 4) {
    out.reserve(out.size() + 2 * bytes.size() + 2);
    out.push_back('<');
    for (unsigned char c : bytes) {
      out.push_back(static_cast<std::uint8_t>(kHexDigits[c >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[c & 0x0F]));
    }
    out.push_back('>');
    return;
  }
  out.push_back('(');
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n': put(out, "\\n"); break;
      case '\r': put(out, "\\r"); break;
      case '(': put(out, "\\("); break;
      case ')': put(out, "\\)"); break;
      case '\\': put(out, "\\\\"); break;
      default: out.push_back(c);
    }
  }
  out.push_back(')');
}

void write_name(std::string_view name, Bytes& out) {
  out.push_back('/');
  for (unsigned char c : name) {
    bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                 c == '.' || c == '_';
    if (plain) {
      out.push_back(c);
    } else {
      out.push_back('#');
      out.push_back(static_cast<std::uint8_t>(kHexDigits[c >> 4]));
      out.push_back(static_cast<std::uint8_t>(kHexDigits[c & 0x0F]));
    }
  }
}

void write_entry(std::string_view key, const PdfObject& value, Bytes& out) {
  write_name(key, out);
  out.push_back(' ');
  Writer::write_object(value, out);
  out.push_back('\n');
}

struct Override {
  std::string_view key;
  PdfObject value;
};

// The dictionary's entries with some keys replaced or added in their sorted
// places; `overrides` is sorted by key. Saves copying a stream's dictionary.
void write_dict(const Dictionary& dict, std::span<const Override> overrides, Bytes& out) {
  put(out, "<<\n");
  std::size_t k = 0;
  for (const auto& entry : dict) {
    while (k < overrides.size() && overrides[k].key < entry.key) {
      write_entry(overrides[k].key, overrides[k].value, out);
      ++k;
    }
    if (k < overrides.size() && overrides[k].key == entry.key) {
      write_entry(overrides[k].key, overrides[k].value, out);
      ++k;
      continue;
    }
    write_entry(entry.key, entry.value, out);
  }
  for (; k < overrides.size(); ++k) write_entry(overrides[k].key, overrides[k].value, out);
  put(out, ">>");
}

void write_stream(const Stream& stream, Bytes& out) {
  // Parameters without a filter would apply to the Flate added here and
  // change the bytes on reading: such a stream is written as it stands.
  const bool bare = !stream.dict.contains("Filter") && !stream.dict.contains("DecodeParms") &&
                    !stream.dict.contains("DP");
  const Bytes* packed = bare ? stream.data.compressed_form(writer::flate_if_smaller) : nullptr;
  auto length = PdfObject::integer(static_cast<std::int64_t>(packed ? packed->size() : stream.data.size()));
  if (packed) {
    const Override overrides[] = {{"Filter", PdfObject::name("FlateDecode")}, {"Length", std::move(length)}};
    write_dict(stream.dict, overrides, out);
  } else {
    const Override overrides[] = {{"Length", std::move(length)}};
    write_dict(stream.dict, overrides, out);
  }
  put(out, "\nstream\n");
  // Bytes that stay as they are go from where they lie (the opened file)
  // straight into the output.
  if (packed)
    out.insert(out.end(), packed->begin(), packed->end());
  else
    stream.data.append_to(out);
  put(out, "\nendstream");
}

}  // namespace

void Writer::write_object(const PdfObject& object, Bytes& out) {
  struct Visitor {
    Bytes& out;
    void operator()(PdfObject::Null) const { put(out, "null"); }
    void operator()(bool b) const { put(out, b ? "true" : "false"); }
    void operator()(std::int64_t i) const { put_int(out, i); }
    void operator()(double d) const { write_real(d, out); }
    void operator()(const PdfObject::String& s) const { write_string(s.bytes, out); }
    void operator()(const PdfObject::Name& n) const { write_name(n.text, out); }
    void operator()(const PdfObject::Array& a) const {
      out.push_back('[');
      for (std::size_t i = 0; i < a.size(); ++i) {
        if (i) out.push_back(' ');
        write_object(a[i], out);
      }
      out.push_back(']');
    }
    void operator()(const Dictionary& d) const { write_dict(d, {}, out); }
    void operator()(const Stream& s) const { write_stream(s, out); }
    void operator()(ObjectId id) const {
      put_uint(out, id.id);
      out.push_back(' ');
      put_uint(out, id.gen);
      put(out, " R");
    }
  };
  std::visit(Visitor{out}, object.value());
}

namespace writer {

namespace {

std::optional<Bytes> flate_at_level_if_smaller(ByteView data, int level) {
  try {
    Bytes packed = filters::encode_flate(data, level);
    if (packed.size() < data.size()) return packed;
  } catch (const std::exception&) {
    // A stream that cannot be compressed is written as stored.
  }
  return std::nullopt;
}

}  // namespace

std::optional<Bytes> flate_if_smaller(ByteView data) {
  return flate_at_level_if_smaller(data, filters::kDefaultFlateLevel);
}

std::optional<Bytes> best_flate_if_smaller(ByteView data) {
  return flate_at_level_if_smaller(data, filters::kBestFlateLevel);
}

void write_buf(Bytes& out, std::string_view text) { put(out, text); }

void write_file_header(Bytes& out, std::string_view version) {
  // The comment's high bytes mark the file as binary to transfer programs.
  static constexpr std::uint8_t kBinaryComment[] = {0x25, 0xE2, 0xE3, 0xCF, 0xD3, 0x0A};
  put(out, "%PDF-");
  put(out, version);
  out.push_back('\n');
  out.insert(out.end(), std::begin(kBinaryComment), std::end(kBinaryComment));
}

bool is_stale_file_structure(const PdfObject& object) {
  if (const Stream* stream = object.stream_if()) {
    const PdfObject* type = stream->dict.get("Type");
    return type && (type->is_name("ObjStm") || type->is_name("XRef"));
  }
  return object.is_dict() && object.as_dict().contains("Linearized");
}

Dictionary classic_trailer(const Dictionary& trailer) {
  Dictionary kept;
  for (std::string_view key : {"Encrypt", "ID", "Info", "Root"})
    if (const PdfObject* value = trailer.get(key)) kept.set(key, value->clone());
  return kept;
}

void write_xref_line(Bytes& out, std::uint64_t offset, std::uint16_t gen, char type) {
  if (offset > kMaxClassicOffset)
    throw PdfError::invalid_structure(
        fmt::format("offset {} does not fit a classic cross-reference table", offset));
  // Digits by hand: a full rewrite writes one line per object number up to
  // the table's size (millions for a stray large number), and a general
  // formatter per line dominated saving such files.
  char line[20] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', ' ', '0', '0', '0', '0', '0', ' ', type, ' ', '\n'};
  for (int i = 9; i >= 0 && offset != 0; --i, offset /= 10) line[i] = static_cast<char>('0' + offset % 10);
  for (int i = 15; i >= 11 && gen != 0; --i, gen /= 10) line[i] = static_cast<char>('0' + gen % 10);
  const std::size_t at = out.size();
  out.resize(at + sizeof line);
  std::memcpy(out.data() + at, line, sizeof line);
}

void write_free_xref_lines(Bytes& out, std::uint64_t count) {
  static constexpr char kFreeLine[] = "0000000000 00000 f \n";
  constexpr std::size_t kLine = sizeof kFreeLine - 1;
  const std::size_t at = out.size();
  out.resize(at + count * kLine);
  for (std::uint64_t i = 0; i < count; ++i) std::memcpy(out.data() + at + i * kLine, kFreeLine, kLine);
}

}  // namespace writer
}  // namespace quira
