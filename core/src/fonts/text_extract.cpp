#include "fonts/text_extract.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <optional>
#include <unordered_set>
#include <vector>

#include "pdf/document.h"
#include "pdf/lexer.h"
#include "pdf/matrix.h"
#include "pdf/text_string.h"

namespace quira::text {

namespace {

// Placing strings: a string that starts more than this many text sizes off
// the baseline of the text before it begins a new line; one that starts more
// than kWordGap sizes after its end begins a new word.
constexpr double kLineShift = 0.5;
constexpr double kWordGap = 0.15;
// A TJ number below minus this many thousandths of the size is a word space:
// justified lines shrink word gaps to under 0.2 of the size, and kerns stay
// near 0.1.
constexpr double kArrayWordGap = 150;
// The width of a code, in thousandths, where no font is known.
constexpr double kUnknownWidth = 500;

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

// Where the text written so far ends on the page, so that the next string
// is set apart by a space or a line break by where it starts, not by the
// operator that moved there.
struct Pen {
  bool placed = false;
  Point end;                // user space, after the last string
  Point direction{1, 0};    // unit vector along its baseline
  double size = 0;          // its text size in user space
};

// The text of a page and its forms, written by every scan of them.
struct Output {
  std::string text;
  Pen pen;
  std::optional<std::size_t> hyphen;  // at the end of text, a line break held back after it
};

// Whether text ends in a hyphen after a letter: a word broken at the line's end.
bool ends_in_broken_word(std::string_view text) {
  if (text.size() < 2 || text.back() != '-') return false;
  const auto before = static_cast<unsigned char>(text[text.size() - 2]);
  return std::isalpha(before) || before >= 0x80;
}

// Whether text begins with a lower-case letter (Latin or Cyrillic), as the
// rest of a broken word does.
bool continues_word(std::string_view text) {
  if (text.empty()) return false;
  const Utf8Char c = read_utf8_char(text, 0);
  if (!c.value) return false;
  const char32_t v = *c.value;
  return (v >= 'a' && v <= 'z') || (v >= 0xDF && v <= 0xFF && v != 0xF7) || (v >= 0x430 && v <= 0x45F);
}

// The parts of the graphics state that place strings; q and Q save and
// restore them, forms start from their caller's.
struct PlacingState {
  Matrix ctm;
  const FontInfo* font = nullptr;
  double font_size = 0;
  double char_spacing = 0;
  double word_spacing = 0;
  double scale = 1;  // Tz / 100
  double leading = 0;
};

// A form's /Matrix; the identity when it has none or it is malformed.
Matrix form_matrix(const Document& doc, const PdfObject& form) {
  const PdfObject* entry = form.get("Matrix");
  const PdfObject* matrix = entry ? &doc.resolve(*entry) : nullptr;
  if (!matrix || !matrix->is_array() || matrix->as_array().size() != 6) return {};
  std::array<double, 6> v{};
  for (std::size_t k = 0; k < 6; ++k) {
    const auto n = doc.resolve(matrix->as_array()[k]).number_if();
    if (!n || !std::isfinite(*n)) return {};
    v[k] = *n;
  }
  return {v[0], v[1], v[2], v[3], v[4], v[5]};
}

class Scanner {
 public:
  // Writes into out, which the scans of a page and its forms share. forms
  // is null where only the content itself is scanned.
  Scanner(ByteView content, ContentResources resources, FormScope* forms, int depth, PlacingState state,
          Output& out)
      : d_(content),
        fonts_(resources.fonts),
        xobjects_(resources.xobjects),
        forms_(forms),
        depth_(depth),
        state_(state),
        dict_budget_(content.size() * kDictScanBytesPerContentByte + kDictScanAllowance),
        out_(out) {}

  void run() {
    std::size_t pos = 0;
    while (pos < d_.size()) {
      const std::uint8_t c = d_[pos];
      switch (c) {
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
        default:
          if (is_digit(c) || c == '-' || c == '+' || c == '.')
            number(pos);
          else if (is_regular(c))
            pos = keyword(pos);
          else
            ++pos;
      }
    }
  }

 private:
  static bool is_delimiter(std::uint8_t c) {
    return c == '(' || c == ')' || c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' ||
           c == '/' || c == '%';
  }
  static bool is_regular(std::uint8_t c) { return !is_space(c) && !is_delimiter(c) && c != 0; }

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
    settle_hyphen(text);
    std::string& out = out_.text;
    if (out.size() >= kMaxPageTextBytes) return;
    out.append(text.substr(0, kMaxPageTextBytes - out.size()));
  }
  std::string decode(std::string_view bytes) const {
    return decode_with_font(bytes, state_.font,
                            kMaxPageTextBytes - std::min(out_.text.size(), kMaxPageTextBytes));
  }

  // ---- operands and operators ----

  void number(std::size_t& pos) {
    const std::size_t start = pos++;
    while (pos < d_.size() && (is_digit(d_[pos]) || d_[pos] == '.' || d_[pos] == '-' || d_[pos] == '+')) ++pos;
    const char* first = reinterpret_cast<const char*>(d_.data()) + start;
    const char* last = reinterpret_cast<const char*>(d_.data()) + pos;
    if (*first == '+') ++first;
    double value = 0;
    if (first == last || std::from_chars(first, last, value).ptr != last || !std::isfinite(value))
      bad_operand_ = true;
    else
      push_operand(value);
  }
  void push_operand(double value) {
    if (operand_count_ == kOperands) {
      std::copy(operands_.begin() + 1, operands_.end(), operands_.begin());
      --operand_count_;
    }
    operands_[operand_count_++] = value;
  }
  // The operand k places before the operator (0: the last), 0 when absent.
  double operand(std::size_t k) const { return k < operand_count_ ? operands_[operand_count_ - 1 - k] : 0; }
  void clear_operands() {
    operand_count_ = 0;
    bad_operand_ = false;
  }
  std::optional<Matrix> matrix_operands() const {
    if (operand_count_ < 6 || bad_operand_) return std::nullopt;
    return Matrix{operand(5), operand(4), operand(3), operand(2), operand(1), operand(0)};
  }

  std::size_t keyword(std::size_t pos) {
    std::size_t end = pos;
    while (end < d_.size() && is_regular(d_[end])) ++end;
    const std::string_view word = as_chars(d_.subspan(pos, end - pos));
    if (bad_operand_) {
      // An operator with an unreadable operand places nothing.
    } else if (word == "BT") {
      line_matrix_ = text_matrix_ = Matrix::identity();
    } else if (word == "Td" || word == "TD") {
      if (word == "TD") state_.leading = -operand(0);
      move_line(operand(1), operand(0));
    } else if (word == "T*") {
      move_line(0, -state_.leading);
    } else if (word == "Tm") {
      if (auto m = matrix_operands()) line_matrix_ = text_matrix_ = *m;
    } else if (word == "TL") {
      state_.leading = operand(0);
    } else if (word == "Tc") {
      state_.char_spacing = operand(0);
    } else if (word == "Tw") {
      state_.word_spacing = operand(0);
    } else if (word == "Tz") {
      state_.scale = operand(0) / 100;
    } else if (word == "cm") {
      if (auto m = matrix_operands()) state_.ctm = Matrix::concat(*m, state_.ctm);
    } else if (word == "q") {
      save_state();
    } else if (word == "Q") {
      restore_state();
    } else if (word == "BMC" || word == "BDC") {
      const bool after_ok = end >= d_.size() || is_space(d_[end]) || d_[end] == '/';
      const bool before_ok = pos == 0 || is_space(d_[pos - 1]) || d_[pos - 1] == '>';
      if (before_ok && after_ok) push_flag(false);
    } else if (word == "EMC") {
      const bool after_ok = end >= d_.size() || is_space(d_[end]) || d_[end] == '/';
      if ((pos == 0 || is_space(d_[pos - 1])) && after_ok && !flags_.empty()) {
        set_flags_ -= flags_.back();
        flags_.pop_back();
      }
    } else if (word == "ID") {
      end = inline_image_end(end);
    }
    clear_operands();
    return end;
  }

  void move_line(double tx, double ty) {
    line_matrix_ = Matrix::concat(Matrix{1, 0, 0, 1, tx, ty}, line_matrix_);
    text_matrix_ = line_matrix_;
  }

  void save_state() {
    if (saved_.size() < kMaxSavedStates)
      saved_.push_back(state_);
    else
      ++unsaved_;
  }
  void restore_state() {
    if (unsaved_ > 0) {
      --unsaved_;
    } else if (!saved_.empty()) {
      state_ = saved_.back();
      saved_.pop_back();
    }
  }

  // The image data after ID runs to an EI between white space; its bytes
  // are no operators.
  std::size_t inline_image_end(std::size_t pos) const {
    for (std::size_t p = pos; p + 1 < d_.size(); ++p)
      if (d_[p] == 'E' && d_[p + 1] == 'I' && p > 0 && is_space(d_[p - 1]) &&
          (p + 2 >= d_.size() || is_space(d_[p + 2])))
        return p + 2;
    return d_.size();
  }

  // ---- strings placed on the page ----

  Matrix text_to_user() const { return Matrix::concat(text_matrix_, state_.ctm); }

  // Writes the space or line break that the string's start asks for after
  // the text before it: a line break when it starts off that text's
  // baseline or runs back over it by more than its size, a space when it
  // starts a word gap after its end.
  void separate(Point start, double size) {
    const Pen& pen = out_.pen;
    if (!pen.placed) return;
    const double h = std::max(size, pen.size);
    const double dx = start.x - pen.end.x, dy = start.y - pen.end.y;
    const double along = dx * pen.direction.x + dy * pen.direction.y;
    const double across = dy * pen.direction.x - dx * pen.direction.y;
    if (!(std::abs(across) <= kLineShift * h) || along < -h)
      break_line();
    else if (along > kWordGap * h && !out_.text.ends_with(' '))
      write(" ");
  }

  // A line break, held back after a word broken by a hyphen until the
  // next text shows whether the word runs on.
  void break_line() {
    if (ends_in_broken_word(out_.text))
      out_.hyphen = out_.text.size() - 1;
    else
      write("\n");
  }
  // The held line break: the hyphen goes when the text runs on in lower case.
  void settle_hyphen(std::string_view next) {
    if (!out_.hyphen) return;
    if (continues_word(next))
      out_.text.erase(*out_.hyphen, 1);
    else
      out_.text += '\n';
    out_.hyphen.reset();
  }

  // The string's text: per code, spaces between, when character spacing
  // sets every glyph apart as a word gap would.
  std::string shown_text(std::string_view bytes) const {
    if (!(state_.char_spacing * state_.scale > kWordGap * std::abs(state_.font_size))) return decode(bytes);
    const std::size_t step = state_.font && state_.font->is_type0 ? 2 : 1;
    std::string text;
    for (std::size_t i = 0; i < bytes.size(); i += step) {
      const std::string glyph = decode(bytes.substr(i, step));
      if (!text.empty() && text.back() != ' ' && glyph != " ") text += ' ';
      text += glyph;
    }
    return text;
  }

  // The advance of a shown string in text space: widths, character and
  // word spacing, horizontal scale.
  double advance(std::string_view bytes) const {
    const FontInfo* font = state_.font;
    double total = 0;
    const bool two_bytes = font && font->is_type0;
    for (std::size_t i = 0; i < bytes.size(); i += two_bytes ? 2 : 1) {
      std::uint16_t code = static_cast<unsigned char>(bytes[i]);
      if (two_bytes && i + 1 < bytes.size()) code = static_cast<std::uint16_t>(code << 8 | static_cast<unsigned char>(bytes[i + 1]));
      const double width = font ? font->widths.width(code) : kUnknownWidth;
      total += width / 1000 * state_.font_size + state_.char_spacing + (!two_bytes && code == 32 ? state_.word_spacing : 0);
    }
    return total * state_.scale;
  }

  // One string shown at the text position; separated from the text before
  // it by where it starts unless it continues a TJ array.
  void show(std::string_view bytes, bool continues = false) {
    const Matrix m = text_to_user();
    const Point start = m.transform(0, 0);
    const double size = std::abs(state_.font_size) * std::hypot(m.c, m.d);
    if (emitting()) {
      if (!continues) separate(start, size);
      write(shown_text(bytes));
    }
    move_pen(advance(bytes));
    Pen& pen = out_.pen;
    const double length = std::hypot(m.a, m.b);
    pen.placed = true;
    pen.end = text_to_user().transform(0, 0);
    pen.direction = length > 0 ? Point{m.a / length, m.b / length} : Point{1, 0};
    pen.size = size;
  }
  void move_pen(double tx) { text_matrix_ = Matrix::concat(Matrix{1, 0, 0, 1, tx, 0}, text_matrix_); }

  // Returns false when the content ends after the string.
  bool literal_string(std::size_t& pos) {
    std::string s = read_literal_string(d_, pos);
    std::size_t q = skip_space(pos);
    if (q >= d_.size()) return false;
    if (d_[q] == '\'') {
      move_line(0, -state_.leading);
      show(s);
      pos = q + 1;
    } else if (d_[q] == '"') {
      state_.word_spacing = operand(1);
      state_.char_spacing = operand(0);
      move_line(0, -state_.leading);
      show(s);
      pos = q + 1;
    } else if (at_word(q, "Tj")) {
      show(s);
      pos = q + 2;
    } else {
      show(s);
      return true;
    }
    clear_operands();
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
    const std::size_t size_start = q;
    while (q < d_.size() && (is_digit(d_[q]) || d_[q] == '-' || d_[q] == '.')) ++q;
    const std::size_t size_end = q;
    q = skip_space(q);
    if (at_word(q, "Tf")) {
      auto it = fonts_.find(utf8_name(start, end));
      state_.font = it == fonts_.end() ? nullptr : it->second.get();
      double size = 0;
      const char* first = reinterpret_cast<const char*>(d_.data()) + size_start;
      const char* last = reinterpret_cast<const char*>(d_.data()) + size_end;
      if (std::from_chars(first, last, size).ptr == last && std::isfinite(size)) state_.font_size = size;
      clear_operands();
      pos = q + 2;
    } else {
      pos = end;
    }
  }

  std::string utf8_name(std::size_t start, std::size_t end) const;
  void form(const std::string& name);

  void hex_string(std::size_t& pos) {
    std::string s = read_hex_string(d_, pos);
    std::size_t q = skip_space(pos);
    if (at_word(q, "Tj")) {
      show(s);
      clear_operands();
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

  // One element of a TJ array: a string, or a number that moves the pen.
  struct ArrayItem {
    std::string bytes;
    std::optional<double> shift;
  };

  bool array(std::size_t& pos) {
    std::vector<ArrayItem> items;
    std::size_t p = pos + 1, bytes = 0;
    while (p < d_.size() && d_[p] != ']') {
      std::uint8_t c = d_[p];
      if (c == '(' || c == '<') {
        std::string s = c == '(' ? read_literal_string(d_, p) : read_hex_string(d_, p);
        bytes += s.size();
        if (bytes <= kMaxPageTextBytes) items.push_back({std::move(s), std::nullopt});
      } else if (c == '-' || c == '.' || is_digit(c)) {
        std::size_t start = p++;
        while (p < d_.size() && (is_digit(d_[p]) || d_[p] == '.')) ++p;
        double value = 0;
        auto text = as_chars(d_.subspan(start, p - start));
        auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (ec == std::errc() && end == text.data() + text.size() && std::isfinite(value) &&
            items.size() < kMaxPageTextBytes)
          items.push_back({{}, value});
      } else {
        ++p;
      }
    }
    if (p >= d_.size()) return false;
    std::size_t q = skip_space(p + 1);
    if (at_word(q, "TJ")) {
      show_array(items);
      clear_operands();
      pos = q + 2;
    } else {
      pos = p + 1;
    }
    return true;
  }

  // A TJ array: its first string is placed like any string; within the
  // array a number below -kArrayWordGap sets a word apart, as producers
  // write word spaces there, and every number moves the pen.
  void show_array(const std::vector<ArrayItem>& items) {
    bool first = true;
    for (const ArrayItem& item : items) {
      if (item.shift) {
        if (*item.shift < -kArrayWordGap && emitting() && !first) write(" ");
        move_pen(-*item.shift / 1000 * state_.font_size * state_.scale);
        continue;
      }
      show(item.bytes, !first);
      first = false;
    }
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
  PlacingState state_;
  std::vector<PlacingState> saved_;  // by q, at most kMaxSavedStates
  std::size_t unsaved_ = 0;          // q beyond the limit, undone by Q first
  Matrix line_matrix_, text_matrix_;
  static constexpr std::size_t kOperands = 6;  // the most any operator read here takes
  std::array<double, kOperands> operands_{};
  std::size_t operand_count_ = 0;
  bool bad_operand_ = false;  // since the last operator
  std::vector<bool> flags_;  // one per open marked-content sequence: opened with /ActualText
  std::size_t set_flags_ = 0;
  std::size_t dict_budget_;
  Output& out_;
};

std::string Scanner::utf8_name(std::size_t start, std::size_t end) const {
  return utf8_lossy(as_chars(d_.subspan(start, end - start)));
}

// Whole pages often live in a form (imposition, page import, stamping,
// scanners' text layers), so their text is read where the form is drawn:
// with the form's own fonts, or the caller's when it has no resources, and
// the caller's state in force, as Do saves and restores the state around it.
void Scanner::form(const std::string& name) {
  const PdfObject* entry = xobjects_ ? xobjects_->get(name) : nullptr;
  if (!entry || depth_ >= kMaxFormDepth) return;
  const Document& doc = forms_->doc;
  const auto id = entry->reference_if();
  const PdfObject& object = doc.resolve(*entry);
  if (!object.is_stream() || object.get_name("Subtype") != "Form") return;
  if (id && !forms_->seen.insert(*id).second) return;
  const Bytes content = doc.decompress_stream(object);
  PlacingState inner = state_;
  inner.ctm = Matrix::concat(form_matrix(doc, object), state_.ctm);
  if (resolved_dict(doc, object.get("Resources"))) {
    const FontMap fonts = build_font_map(doc, object);
    Scanner(content, {fonts, xobject_dict(doc, object)}, forms_, depth_ + 1, inner, out_).run();
  } else {
    Scanner(content, {fonts_, xobjects_}, forms_, depth_ + 1, inner, out_).run();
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
  Output out;
  Scanner(content, {fonts}, nullptr, 0, {}, out).run();
  return std::string(detail::trim_unicode_space(out.text));
}

std::string extract_text_from_page(const PdfObject& page, const Document& doc) {
  const PdfObject* contents = page.dict_if() ? page.get("Contents") : nullptr;
  if (!contents) return {};
  const FontMap fonts = build_font_map(doc, page);
  const Bytes data = doc.collect_stream_data(*contents);
  FormScope forms{doc, {}};
  Output out;
  Scanner(data, {fonts, xobject_dict(doc, page)}, &forms, 0, {}, out).run();
  return std::string(detail::trim_unicode_space(out.text));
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
