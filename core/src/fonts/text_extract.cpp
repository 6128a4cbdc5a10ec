#include "fonts/text_extract.h"

#include <charconv>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/text_string.h"

namespace quira::text {

namespace {

bool is_space(std::uint8_t c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return 0;
}

// What a page's scan needs to follow its form XObjects.
struct FormScope {
  const Document& doc;
  std::unordered_set<ObjectId> seen;  // forms already scanned on this page
};

// One content stream's resources: its fonts and its XObject dictionary.
struct ContentResources {
  const FontMap& fonts;
  const Dictionary* xobjects = nullptr;
};

const Dictionary* resolved_dict(const Document& doc, const PdfObject* entry) {
  return entry ? doc.resolve(*entry).dict_if() : nullptr;
}

// The /XObject dictionary of a page's or form's own /Resources.
const Dictionary* xobject_dict(const Document& doc, const PdfObject& holder) {
  const Dictionary* resources = resolved_dict(doc, holder.get("Resources"));
  return resources ? resolved_dict(doc, resources->get("XObject")) : nullptr;
}

class Scanner {
 public:
  // Writes into out, which the scans of a page and its forms share. forms
  // is null where only the content itself is scanned.
  Scanner(ByteView content, ContentResources resources, FormScope* forms, int depth, const FontInfo* font,
          std::string& out)
      : d_(content),
        fonts_(resources.fonts),
        xobjects_(resources.xobjects),
        forms_(forms),
        depth_(depth),
        font_(font),
        dict_budget_(content.size() * kDictScanBytesPerContentByte + kDictScanAllowance),
        out_(out) {}

  void run() {
    std::size_t pos = 0;
    while (pos < d_.size()) {
      switch (d_[pos]) {
        case '(':
          if (!literal_string(pos)) return;
          break;
        case '/':
          name(pos);
          break;
        case '<':
          if (at(pos + 1) == '<')
            property_dictionary(pos);
          else
            hex_string(pos);
          break;
        case '[':
          if (!array(pos)) return;
          break;
        case 'B':
          pos = marked_content_begin(pos);
          break;
        case 'E':
          pos = marked_content_end(pos);
          break;
        case 'T':
          if (at(pos + 1) == 'd' || at(pos + 1) == 'D' || at(pos + 1) == '*') {
            if (emitting()) write("\n");
            pos += 2;
          } else if (at(pos + 1) == 'm') {
            text_matrix(pos);
            pos += 2;
          } else {
            ++pos;
          }
          break;
        default:
          ++pos;
      }
    }
  }

 private:
  int at(std::size_t i) const { return i < d_.size() ? d_[i] : -1; }
  bool at_word(std::size_t i, std::string_view word) const {
    return i <= d_.size() && d_.size() - i >= word.size() && as_chars(d_.subspan(i, word.size())) == word;
  }
  std::size_t skip_space(std::size_t i) const {
    while (i < d_.size() && is_space(d_[i])) ++i;
    return i;
  }
  bool emitting() const { return set_flags_ == 0; }
  void write(std::string_view text) {
    if (out_.size() >= kMaxPageTextBytes) return;
    out_.append(text.substr(0, kMaxPageTextBytes - out_.size()));
  }
  std::string decode(std::string_view bytes) const {
    return decode_with_font(bytes, font_, kMaxPageTextBytes - std::min(out_.size(), kMaxPageTextBytes));
  }
  // Returns false when the content ends after the string.
  bool literal_string(std::size_t& pos) {
    std::string s = read_literal_string(d_, pos);
    std::size_t q = skip_space(pos);
    if (q >= d_.size()) return false;
    if (d_[q] == '\'') {
      if (emitting()) {
        write("\n");
        write(decode(s));
      }
      pos = q + 1;
    } else if (at_word(q, "Tj")) {
      if (emitting()) write(decode(s));
      pos = q + 2;
    } else if (emitting()) {
      write(decode(s));
    }
    return true;
  }

  void name(std::size_t& pos) {
    std::size_t start = pos + 1, end = start;
    while (end < d_.size() && !is_space(d_[end]) && d_[end] != '/' && d_[end] != '<') ++end;
    std::size_t q = skip_space(end);
    if (forms_ && at_word(q, "Do")) {
      if (emitting()) form(utf8_name(start, end));
      pos = q + 2;
      return;
    }
    while (q < d_.size() && (is_digit(d_[q]) || d_[q] == '-' || d_[q] == '.')) ++q;
    q = skip_space(q);
    if (at_word(q, "Tf")) {
      auto it = fonts_.find(utf8_name(start, end));
      font_ = it == fonts_.end() ? nullptr : it->second.get();
      pos = q + 2;
    } else {
      pos = end;
    }
  }

  std::string utf8_name(std::size_t start, std::size_t end) const;
  void form(const std::string& name);

  // Tm at pos. Producers such as cairo place every line with Tm alone, and
  // without a break their lines' last and first words would run together.
  // A Tm that keeps the vertical position of the previous one (glyphs or
  // words placed one by one along a line) still writes nothing.
  void text_matrix(std::size_t pos) {
    std::size_t end = pos;
    while (end > 0 && is_space(d_[end - 1])) --end;
    std::size_t start = end;
    while (start > 0 && (is_digit(d_[start - 1]) || d_[start - 1] == '.' || d_[start - 1] == '-' ||
                         d_[start - 1] == '+'))
      --start;
    double f = 0;
    const char* first = reinterpret_cast<const char*>(d_.data()) + start;
    const char* last = reinterpret_cast<const char*>(d_.data()) + end;
    if (first != last && *first == '+') ++first;
    if (start == end || std::from_chars(first, last, f).ptr != last) return;
    if (last_tm_f_ && *last_tm_f_ == f) return;
    last_tm_f_ = f;
    if (emitting()) write("\n");
  }

  void hex_string(std::size_t& pos) {
    std::string s = read_hex_string(d_, pos);
    std::size_t q = skip_space(pos);
    if (at_word(q, "Tj")) {
      if (emitting()) write(decode(s));
      pos = q + 2;
    }
  }

  void property_dictionary(std::size_t& pos) {
    std::optional<std::string> pending;
    std::size_t p = pos + 2;
    int depth = 1;
    bool closed = false;
    const std::size_t scan_start = p;
    while (p < d_.size() && p - scan_start < dict_budget_) {
      if (at_word(p, "<<")) {
        ++depth;
        p += 2;
      } else if (at_word(p, ">>")) {
        p += 2;
        if (--depth == 0) {
          closed = true;
          break;
        }
      } else if (at_word(p, "/ActualText")) {
        p = skip_space(p + 11);
        if (at(p) == '(') {
          pending = decode_pdf_text(read_literal_string(d_, p));
        } else if (at(p) == '<' && at(p + 1) != '<') {
          pending = decode_pdf_text(read_hex_string(d_, p));
        }
      } else if (d_[p] == '(') {
        read_literal_string(d_, p);
      } else {
        ++p;
      }
    }
    dict_budget_ -= std::min(dict_budget_, p - scan_start);
    std::size_t q = skip_space(p);
    if (closed && at_word(q, "BDC")) {
      if (pending) {
        if (emitting()) write(*pending);
        push_flag(true);
      } else {
        push_flag(false);
      }
      pos = q + 3;
      return;
    }
    pos += 2;
  }

  bool array(std::size_t& pos) {
    std::string buffer;
    std::size_t p = pos + 1;
    while (p < d_.size() && d_[p] != ']') {
      std::uint8_t c = d_[p];
      if (c == '(') {
        buffer += decode(read_literal_string(d_, p));
      } else if (c == '<') {
        buffer += decode(read_hex_string(d_, p));
      } else if (c == '-' || c == '.' || is_digit(c)) {
        std::size_t start = p++;
        while (p < d_.size() && (is_digit(d_[p]) || d_[p] == '.')) ++p;
        double value = 0;
        auto text = as_chars(d_.subspan(start, p - start));
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && value < -200) buffer += ' ';
      } else {
        ++p;
      }
      if (buffer.size() > kMaxPageTextBytes) buffer.resize(kMaxPageTextBytes);
    }
    if (p >= d_.size()) return false;
    std::size_t q = skip_space(p + 1);
    if (at_word(q, "TJ")) {
      if (emitting()) write(buffer);
      pos = q + 2;
    } else {
      pos = p + 1;
    }
    return true;
  }

  std::size_t marked_content_begin(std::size_t pos) {
    if (!(at_word(pos, "BMC") || at_word(pos, "BDC"))) return pos + 1;
    bool before = pos == 0 || is_space(d_[pos - 1]) || d_[pos - 1] == '>';
    int after = at(pos + 3);
    if (!before || !(after < 0 || is_space(static_cast<std::uint8_t>(after)) || after == '/')) return pos + 1;
    push_flag(false);
    return pos + 3;
  }

  std::size_t marked_content_end(std::size_t pos) {
    if (!at_word(pos, "EMC")) return pos + 1;
    bool before = pos == 0 || is_space(d_[pos - 1]);
    int after = at(pos + 3);
    if (!before || !(after < 0 || is_space(static_cast<std::uint8_t>(after)) || after == '/')) return pos + 1;
    if (!flags_.empty()) {
      set_flags_ -= flags_.back();
      flags_.pop_back();
    }
    return pos + 3;
  }

  void push_flag(bool set) {
    flags_.push_back(set);
    set_flags_ += set;
  }

  ByteView d_;
  const FontMap& fonts_;
  const Dictionary* xobjects_;
  FormScope* forms_;
  int depth_;  // of form XObjects around this content; the page is 0
  const FontInfo* font_;
  std::optional<double> last_tm_f_;  // vertical translation of the last Tm read
  std::vector<bool> flags_;  // one per open marked-content sequence: opened with /ActualText
  std::size_t set_flags_ = 0;
  std::size_t dict_budget_;
  std::string& out_;
};

std::string Scanner::utf8_name(std::size_t start, std::size_t end) const {
  return utf8_lossy(as_chars(d_.subspan(start, end - start)));
}

// Whole pages often live in a form (imposition, page import, stamping,
// scanners' text layers), so their text is read where the form is drawn:
// with the form's own fonts, or the caller's when it has no resources, and
// the caller's font in force, as Do saves and restores the state around it.
void Scanner::form(const std::string& name) {
  const PdfObject* entry = xobjects_ ? xobjects_->get(name) : nullptr;
  if (!entry || depth_ >= kMaxFormDepth) return;
  const Document& doc = forms_->doc;
  const auto id = entry->reference_if();
  const PdfObject& object = doc.resolve(*entry);
  if (!object.is_stream() || object.get_name("Subtype") != "Form") return;
  if (id && !forms_->seen.insert(*id).second) return;
  const Bytes content = doc.decompress_stream(object);
  if (resolved_dict(doc, object.get("Resources"))) {
    const FontMap fonts = build_font_map(doc, object);
    Scanner(content, {fonts, xobject_dict(doc, object)}, forms_, depth_ + 1, font_, out_).run();
  } else {
    Scanner(content, {fonts_, xobjects_}, forms_, depth_ + 1, font_, out_).run();
  }
}

}  // namespace

std::string read_literal_string(ByteView d, std::size_t& pos) {
  std::string out;
  std::size_t p = pos + 1;
  int depth = 1;
  while (p < d.size()) {
    std::uint8_t c = d[p++];
    if (c == '\\') {
      if (p >= d.size()) break;
      parser::decode_string_escape(d.data(), d.size(), p, out);
      continue;
    }
    if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      pos = p;
      return out;
    }
    out += static_cast<char>(c);
  }
  pos = d.size();
  return out;
}

std::string read_hex_string(ByteView d, std::size_t& pos) {
  std::string digits;
  std::size_t p = pos + 1;
  while (p < d.size() && d[p] != '>') {
    if (!is_space(d[p])) digits += static_cast<char>(d[p]);
    ++p;
  }
  pos = p < d.size() ? p + 1 : p;
  if (digits.size() % 2) digits += '0';
  std::string out;
  out.reserve(digits.size() / 2);
  for (std::size_t i = 0; i < digits.size(); i += 2)
    out += static_cast<char>(hex_value(static_cast<std::uint8_t>(digits[i])) * 16 +
                             hex_value(static_cast<std::uint8_t>(digits[i + 1])));
  return out;
}

std::string extract_text_with_fonts(ByteView content, const FontMap& fonts) {
  std::string out;
  Scanner(content, {fonts}, nullptr, 0, nullptr, out).run();
  return std::string(detail::trim_unicode_space(out));
}

std::string extract_text_from_page(const PdfObject& page, const Document& doc) {
  const PdfObject* contents = page.dict_if() ? page.get("Contents") : nullptr;
  if (!contents) return {};
  const FontMap fonts = build_font_map(doc, page);
  const Bytes data = doc.collect_stream_data(*contents);
  FormScope forms{doc, {}};
  std::string out;
  Scanner(data, {fonts, xobject_dict(doc, page)}, &forms, 0, nullptr, out).run();
  return std::string(detail::trim_unicode_space(out));
}

std::string extract_page_text(const Document& doc, std::size_t index) {
  ObjectId id = doc.page_id(index);
  const PdfObject* page = doc.get_object(id);
  if (!page) throw PdfError::object_not_found(id);
  return extract_text_from_page(*page, doc);
}

}  // namespace quira::text

namespace quira {

std::string Document::extract_text(std::size_t index) const {
  return text::extract_text_from_page(resolve_id(page_id(index)), *this);
}

}  // namespace quira
