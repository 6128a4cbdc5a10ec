/*
 * Converts text between UTF-8, big-endian UTF-16 and the single-byte encoding of PDF text strings.
 * Decoding picks the form from the leading bytes, or from whether the bytes form valid UTF-8, and
 * produces UTF-8. Encoding first repairs its input, then prefers the single-byte form and falls
 * back to UTF-16 when a character has no code or the bytes would be read back differently.
 * Malformed input does not fail; U+FFFD takes its place.
 */
#include "pdf/text_string.h"

#include <algorithm>
#include <cstdint>

#include "pdf/pdf_doc_encoding.h"

namespace quira {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool starts_with_bytes(std::string_view s, unsigned char a, unsigned char b) {
  return s.size() >= 2 && static_cast<unsigned char>(s[0]) == a && static_cast<unsigned char>(s[1]) == b;
}

// Whether the bytes are valid UTF-8 holding at least one multi-byte sequence.
bool is_non_ascii_utf8(std::string_view bytes) {
  if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return false;
  // The lossy conversion alters the bytes at the first invalid sequence, so equality means valid
  // UTF-8.
  return utf8_lossy(bytes) == bytes;
}

// Codes PDFDocEncoding defines; the table keeps its own value for the others.
bool pdfdoc_defined(unsigned code) {
  // The table cannot show which codes are undefined, as those hold their own value like ASCII
  // does. Without this test, U+007F would be encoded as the undefined code 0x7F.
  return code == 0x09 || code == 0x0A || code == 0x0D || (code >= 0x18 && code <= 0x7E) ||
         (code >= 0x80 && code <= 0x9E) || (code >= 0xA0 && code != 0xAD);
}

// Printable ASCII maps to itself and skips the scan; other characters search the table for a
// defined code.
std::optional<char> pdfdoc_code(char32_t c) {
  if (c >= 0x20 && c <= 0x7E) return static_cast<char>(c);
  for (unsigned code = 0; code < 256; ++code)
    if (pdfdoc_defined(code) && encodings::PDF_DOC_ENCODING[code] == c) return static_cast<char>(code);
  return std::nullopt;
}

}  // namespace

// pos must lie inside text. Malformed input returns a default Utf8Char, whose value callers here
// read as absent. They advance by its length, so that default must not be zero.
Utf8Char read_utf8_char(std::string_view text, std::size_t pos) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(pos);
  if (lead < 0x80) return {lead, 1};
  const std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
  if (length == 0 || lead > 0xF4 || length > text.size() - pos) return {};
  // The mask keeps the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. C3 A9 gives
  // 3, then 3 << 6 | 0x29 = 0xE9.
  char32_t value = lead & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const unsigned char c = byte(pos + k);
    if ((c & 0xC0) != 0x80) return {};
    value = (value << 6) | (c & 0x3F);
  }
  // Indexed by length, this rejects overlong forms: E0 80 80 yields 0, below the 0x800 that three
  // bytes require.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (value < kSmallest[length] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return {};
  return {value, length};
}

void append_utf16be(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  auto unit = [&](char32_t u) {
    out += static_cast<char>(u >> 8);
    out += static_cast<char>(u & 0xFF);
  };
  if (cp < 0x10000) {
    unit(cp);
    return;
  }
  // U+1F600 leaves 0xF600; its upper ten bits, 0x3D, give D83D and its lower ten, 0x200, give
  // DE00.
  cp -= 0x10000;
  unit(0xD800 + (cp >> 10));
  unit(0xDC00 + (cp & 0x3FF));
}

// Writes no byte order mark; encode_pdf_text adds it.
std::string utf8_to_utf16be(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    append_utf16be(out, c.value.value_or(kReplacement));
    i += c.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string utf16be_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  auto unit_at = [&](std::size_t k) -> char32_t {
    return (static_cast<unsigned char>(bytes[k]) << 8) | static_cast<unsigned char>(bytes[k + 1]);
  };
  while (i + 1 < bytes.size()) {
    char32_t u = unit_at(i);
    i += 2;
    // A high surrogate is joined only with a low one right after it. Otherwise it alone is
    // replaced and the next unit is read afresh, so D83D 0041 becomes U+FFFD and "A".
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < bytes.size()) {
      char32_t low = unit_at(i);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
        i += 2;
        continue;
      }
    }
    append_utf8(out, (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u);
  }
  // An odd final byte is half a unit and becomes one U+FFFD.
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  const std::size_t n = bytes.size();
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  while (i < n) {
    unsigned char c = byte(i);
    if (c < 0x80) {
      out += static_cast<char>(c);
      ++i;
      continue;
    }
    std::size_t len = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
    // Leads from 0xF5 up got length 3 above, so they need this separate test.
    if (len == 0 || (c >= 0xF5)) {
      append_utf8(out, kReplacement);
      ++i;
      continue;
    }
    // Bounds of the second byte per RFC 3629, so overlongs and surrogates fail.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
    std::size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      unsigned char b = byte(i + k);
      if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF)) break;
    }
    // Also reached when the input ends early. E2 82 41 stops at k = 2: one U+FFFD covers E2 82,
    // and 41 is then read as "A".
    if (k < len) {
      append_utf8(out, kReplacement);
      i += k;  // the maximal invalid prefix counts as one error
      continue;
    }
    out.append(bytes.substr(i, len));
    i += len;
  }
  return out;
}

namespace text {

// The order matters: marks are tested first and removed, then unmarked bytes that are valid
// non-ASCII UTF-8 are kept as they are. C3 A9 without a mark is thus read as "é" and not as two
// table characters.
std::string decode_pdf_text(std::string_view bytes) {
  if (starts_with_bytes(bytes, 0xFE, 0xFF)) return utf16be_to_utf8(bytes.substr(2));
  if (bytes.size() >= 3 && starts_with_bytes(bytes, 0xEF, 0xBB) && static_cast<unsigned char>(bytes[2]) == 0xBF)
    return utf8_lossy(bytes.substr(3));
  if (is_non_ascii_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) append_utf8(out, encodings::PDF_DOC_ENCODING[static_cast<unsigned char>(c)]);
  return out;
}

std::string encode_pdf_text(std::string_view text) {
  const std::string wanted = utf8_lossy(text);
  std::string doc_bytes;
  doc_bytes.reserve(wanted.size());
  bool fits = true;
  for (std::size_t i = 0; i < wanted.size() && fits;) {
    const Utf8Char c = read_utf8_char(wanted, i);
    i += c.length;
    // The value is present because wanted has already been made valid UTF-8.
    const auto code = pdfdoc_code(*c.value);
    if (code) doc_bytes += *code;
    fits = code.has_value();
  }
  // Decoding again catches bytes that would be taken for another form. "Ã©" would be stored as C3
  // A9 and read back as "é", so it is written as UTF-16 instead.
  if (fits && decode_pdf_text(doc_bytes) == wanted) return doc_bytes;
  return "\xFE\xFF" + utf8_to_utf16be(wanted);
}

}  // namespace text

}  // namespace quira
