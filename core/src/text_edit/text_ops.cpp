/*
 * Scans content streams for the Tj and TJ operators that show text and maps stretches of that text
 * back to string codes. DecodedScan walks the bytes once, feeding numbers to Operands and
 * operators to TextState, and records each show operator with the font, matrix and mode in force
 * at that point. The records keep their byte spans, so a rewriter can replace an operator where it
 * stands. op_run_end and region_of_text_range then work on the records alone, without the stream.
 * The quote operators are not recorded by the scans; normalize_text_show_ops turns them into Tj
 * beforehand.
 */
#include "text_edit/text_ops.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "pdf/text_string.h"
#include "text_edit/codecs.h"
#include "text_edit/string_tokens.h"

namespace quira::text_edit {

namespace {

// Casting a double outside the target's range is undefined, so NaN and the extremes are handled
// first. The upper literal rounds to 2^63 as a double, which is exactly the first value that no
// longer fits.
std::int64_t to_i64_saturated(double v) {
  if (std::isnan(v)) return 0;
  if (v >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

std::string text_of(const CodeList& codes) {
  std::string out;
  for (const auto& code : codes) out += code.second;
  return out;
}

// The last operands of the scan; no operator takes more than six.
class Operands {
 public:
  // A seventh number pushes out the oldest, so the buffer holds the operands nearest to the
  // operator.
  void push(double v) {
    if (count_ == values_.size()) std::shift_left(values_.begin(), values_.end(), 1), --count_;
    values_[count_++] = v;
  }
  void clear() { count_ = 0; }
  bool has(std::size_t n) const { return count_ >= n; }
  // The k-th of the last n operands.
  double at(std::size_t n, std::size_t k) const { return values_[count_ - n + k]; }

 private:
  std::array<double, 6> values_{};
  std::size_t count_ = 0;
};

// BT resets only the matrix; font, leading, render mode and scaling carry over from one text
// object to the next.
struct TextState {
  std::string font;
  LineMatrix matrix{1, 0, 0, 1, 0, 0};
  double leading = 0;
  std::int64_t render_mode = 0;
  // A percentage, as Tz takes it: 100 is unscaled.
  double horizontal_scaling = 100;

  // The offset goes through the linear part of the matrix. With matrix 2 0 0 2 10 20, "5 -3 Td"
  // adds 10 and -6 and gives the origin 20, 14. Entries 0 to 3 are only read, so the order of the
  // two lines does not matter.
  void move(double tx, double ty) {
    matrix[4] += tx * matrix[0] + ty * matrix[2];
    matrix[5] += tx * matrix[1] + ty * matrix[3];
  }

  // An operator with too few operands is ignored and leaves the state as it was. Extra operands do
  // no harm, as they are counted from the last one back.
  void apply(std::string_view op, const Operands& operands) {
    if (op == "BT") {
      matrix = {1, 0, 0, 1, 0, 0};
    } else if (op == "Tm" && operands.has(6)) {
      for (std::size_t k = 0; k < 6; ++k) matrix[k] = operands.at(6, k);
    } else if (op == "Td" && operands.has(2)) {
      move(operands.at(2, 0), operands.at(2, 1));
    } else if (op == "TD" && operands.has(2)) {
      // The sign flips because leading counts downwards: "0 -14 TD" sets 14, and a later T* moves
      // down by another 14.
      leading = -operands.at(2, 1);
      move(operands.at(2, 0), operands.at(2, 1));
    } else if (op == "TL" && operands.has(1)) {
      leading = operands.at(1, 0);
    } else if (op == "T*") {
      move(0, -leading);
    } else if (op == "Tr" && operands.has(1)) {
      render_mode = to_i64_saturated(operands.at(1, 0));
    } else if (op == "Tz" && operands.has(1)) {
      horizontal_scaling = operands.at(1, 0);
    }
  }
};

// Each branch of step moves pos_ forward by at least one byte, which is what ends the loop in run.
// The font table is held by reference and must outlive the scan; run moves the records out, so a
// scan serves once.
class DecodedScan {
 public:
  DecodedScan(std::string_view s, const FontTable& fonts, std::string_view initial_font) : s_(s), fonts_(fonts) {
    // Covers text shown before the stream's first Tf, such as when the font was set earlier.
    state_.font = initial_font;
  }

  std::vector<DecodedTextOp> run() {
    while (pos_ < s_.size()) step();
    return std::move(ops_);
  }

 private:
  void step() {
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == 0 || is_scan_white(c)) {
      ++pos_;
    } else if (c == '%') {
      pos_ = std::min(s_.find_first_of("\r\n", pos_), s_.size());
    } else if (c == '(' || (c == '<' && !opens_dictionary(s_, pos_))) {
      string_operand();
    } else if (c == '<') {
      // Both bytes are skipped together; otherwise the second "<" would be read as the start of a
      // hex string.
      pos_ += 2;
    } else if (c == '[') {
      array_operand();
    } else if (c == '/') {
      name();
    } else if (starts_number(s_, pos_)) {
      const std::size_t end = number_end(s_, pos_, ".");
      if (auto v = parse_number(s_.substr(pos_, end - pos_))) operands_.push(*v);
      pos_ = end;
    } else if (is_scan_letter(c)) {
      const std::size_t end = operator_end(s_, pos_);
      // The operator sees its operands before they are dropped, and the next operator starts with
      // none.
      state_.apply(s_.substr(pos_, end - pos_), operands_);
      operands_.clear();
      pos_ = end;
    } else {
      ++pos_;
    }
  }

  TjPart string_part(std::size_t at, StringToken& token) {
    // The token's own span and its hex flag are kept with the codes, so one element of an array
    // can be rewritten alone and in the same form.
    TjPart::String part{decode_codes_with_font(token.bytes, state_.font, fonts_), at, token.end, token.hex};
    return {std::move(part)};
  }

  void record(std::size_t start, std::size_t end, std::string bytes, std::vector<TjPart> parts, std::string text,
              bool single) {
    DecodedTextOp op{std::move(text),   state_.font,  std::move(bytes),         std::move(parts), start, end,
                     state_.matrix,     state_.render_mode, state_.horizontal_scaling, single};
    ops_.push_back(std::move(op));
  }

  void string_operand() {
    const std::size_t start = pos_;
    StringToken token = read_string_token(s_, pos_);
    const std::size_t after = skip_white(s_, token.end);
    // A string that is not followed by Tj belongs to something else, so only the string is skipped
    // and the scan goes on right behind it.
    if (!operator_at(s_, after, "Tj")) {
      pos_ = token.end;
      return;
    }
    TjPart part = string_part(start, token);
    // Taken before the part is moved into the list, after which its codes are gone.
    std::string text = text_of(part.string_if()->codes);
    std::vector<TjPart> parts;
    parts.push_back(std::move(part));
    // The span runs from the string's first byte past the two bytes of "Tj", so replacing it
    // replaces operand and operator together.
    record(start, after + 2, std::move(token.bytes), std::move(parts), std::move(text), true);
    operands_.clear();
    pos_ = after + 2;
  }

  void array_operand() {
    const std::size_t start = pos_;
    std::size_t k = pos_ + 1;
    std::vector<TjPart> parts;
    std::string bytes;
    std::size_t strings = 0;
    // A "]" inside a string does not end the array, because read_string_token steps over the whole
    // string.
    while (k < s_.size() && s_[k] != ']') {
      const auto c = static_cast<unsigned char>(s_[k]);
      if (c == '(' || (c == '<' && !opens_dictionary(s_, k))) {
        StringToken token = read_string_token(s_, k);
        bytes += token.bytes;
        parts.push_back(string_part(k, token));
        ++strings;
        k = token.end;
      } else if (c == '<') {
        k += 2;
      } else if (starts_number(s_, k)) {
        const std::size_t end = number_end(s_, k, ".");
        // Adjustments stay in the list between the strings, in stream order: "[(AB) -120 (C)] TJ"
        // gives three parts, the bytes "ABC" and a single flag of false.
        if (auto v = parse_number(s_.substr(k, end - k))) parts.push_back({*v});
        k = end;
      } else {
        ++k;
      }
    }
    // In an array that never closes, k is already the stream's size, hence the clamp.
    const std::size_t close_end = std::min(k + 1, s_.size());
    const std::size_t after = skip_white(s_, close_end);
    // Other arrays, such as the dash pattern of the d operator, are stepped over and nothing is
    // recorded.
    if (k >= s_.size() || !operator_at(s_, after, "TJ")) {
      pos_ = close_end;
      return;
    }
    // An array holding only adjustments or empty strings shows nothing and gets no record, but its
    // operator is still consumed below.
    if (!bytes.empty()) {
      // The whole array's bytes at once, so a code split between strings decodes.
      std::string text = text_of(decode_codes_with_font(bytes, state_.font, fonts_));
      record(start, after + 2, std::move(bytes), std::move(parts), std::move(text), strings == 1);
    }
    operands_.clear();
    pos_ = after + 2;
  }

  // Sets the font only when the name is followed by a number and Tf, as in "/F1 12 Tf".
  void name() {
    std::size_t end = pos_ + 1;
    while (end < s_.size() && !is_scan_delimiter(static_cast<unsigned char>(s_[end]))) ++end;
    const std::size_t name_start = pos_ + 1;
    // Set before the checks, so each early return leaves the scan just past the name and whatever
    // follows is read as ordinary tokens.
    pos_ = end;
    std::size_t k = skip_white(s_, end);
    if (k >= s_.size()) return;
    const auto c = static_cast<unsigned char>(s_[k]);
    if (!is_scan_digit(c) && c != '-' && c != '.') return;
    k = skip_white(s_, number_end(s_, k, "+-."));
    if (!operator_at(s_, k, "Tf")) return;
    // A longer operator that merely begins with Tf must not change the font; the end of the stream
    // counts as a proper end.
    if (k + 2 < s_.size() && !is_scan_delimiter(static_cast<unsigned char>(s_[k + 2]))) return;
    state_.font = utf8_lossy(s_.substr(name_start, end - name_start));
    pos_ = k + 2;
  }

  std::string_view s_;
  const FontTable& fonts_;
  std::size_t pos_ = 0;
  TextState state_;
  Operands operands_;
  std::vector<DecodedTextOp> ops_;
};

// Collapsed white space of a growing text, kept as pieces are added.
class CollapsedText {
 public:
  // A space is held back until a visible character follows, so the result has none at either end.
  // The flag lasts between calls: adding "a " and then " b" gives "a b".
  void add(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
      const Utf8Char c = read_utf8_char(text, i);
      if (c.value && is_edit_space(*c.value)) {
        pending_space_ = !out_.empty();
      } else {
        if (pending_space_) out_ += ' ';
        pending_space_ = false;
        out_.append(text.substr(i, c.length));
      }
      i += c.length;
    }
  }
  // A word break, as a space between two operators' texts gives.
  void add_break() { pending_space_ = !out_.empty(); }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
  bool pending_space_ = false;
};

// Where one code's text begins in the joined text of an operator's strings, with the part and the
// code's index in it.
struct Boundary {
  std::optional<std::size_t> part;  // none for the closing entry
  std::size_t code = 0;
  std::size_t offset = 0;
};

}  // namespace

std::vector<DecodedTextOp> find_decoded_text_ops_from(std::string_view stream, const FontTable& fonts,
                                                      std::string_view initial_font) {
  return DecodedScan(stream, fonts, initial_font).run();
}

// Works without fonts: each byte is taken as one Latin-1 character, so the text is readable only
// where the font's codes agree with that. White space, names and numbers need no branches here, as
// only strings and arrays matter.
std::vector<TextOp> find_text_ops(std::string_view s) {
  std::vector<TextOp> ops;
  std::size_t pos = 0;
  while (pos < s.size()) {
    const char c = s[pos];
    if (c == '(' || (c == '<' && !opens_dictionary(s, pos))) {
      StringToken token = read_string_token(s, pos);
      const std::size_t after = skip_white(s, token.end);
      if (operator_at(s, after, "Tj")) {
        ops.push_back({latin1_to_utf8(token.bytes), pos, after + 2});
        pos = after + 2;
      } else {
        pos = token.end;
      }
    } else if (c == '<') {
      pos += 2;
    } else if (c == '[') {
      const std::size_t start = pos;
      std::string text;
      std::size_t k = pos + 1;
      while (k < s.size() && s[k] != ']') {
        if (s[k] == '(' || (s[k] == '<' && !opens_dictionary(s, k))) {
          StringToken token = read_string_token(s, k);
          text += latin1_to_utf8(token.bytes);
          k = token.end;
        } else {
          // Inside the array, "<" arrives here only as half of "<<", so both bytes are passed at
          // once.
          k += s[k] == '<' ? 2 : 1;
        }
      }
      const std::size_t close_end = std::min(k + 1, s.size());
      const std::size_t after = skip_white(s, close_end);
      if (k < s.size() && operator_at(s, after, "TJ")) {
        if (!text.empty()) ops.push_back({std::move(text), start, after + 2});
        pos = after + 2;
      } else {
        pos = close_end;
      }
    } else {
      ++pos;
    }
  }
  return ops;
}

// Rewrites the ' and " operators as the plain operators they stand for. `2 1 (Hi) "` becomes "2 Tw
// 1 Tc T* (Hi) Tj", and "(Hi) '" becomes "T* (Hi) Tj". The string is copied as written, never
// decoded, and a stream without such operators comes back unchanged.
std::string normalize_text_show_ops(std::string_view s) {
  struct Range {
    std::size_t start = 0, end = 0;
  };
  struct Rewrite {
    Range range;
    std::string bytes;
  };
  std::vector<Rewrite> rewrites;
  std::optional<Range> string;
  std::optional<Range> numbers[2];  // the last two, newest second
  auto forget = [&] {
    string.reset();
    numbers[0].reset();
    numbers[1].reset();
  };
  auto text = [&](Range r) { return s.substr(r.start, r.end - r.start); };
  std::size_t pos = 0;
  while (pos < s.size()) {
    const auto c = static_cast<unsigned char>(s[pos]);
    if (c == 0 || is_scan_white(c)) {
      ++pos;
    } else if (c == '%') {
      pos = std::min(s.find_first_of("\r\n", pos), s.size());
    } else if (starts_number(s, pos)) {
      const std::size_t end = number_end(s, pos, "+-.");
      // After a single number numbers[0] is still empty, which is how the \" branch knows that an
      // operand is lacking.
      numbers[0] = numbers[1];
      numbers[1] = Range{pos, end};
      pos = end;
    } else if (c == '(' || (c == '<' && !opens_dictionary(s, pos))) {
      const std::size_t end = read_string_token(s, pos).end;
      string = Range{pos, end};
      pos = end;
    } else if ((c == '\'' || c == '"') && string &&
               (pos + 1 == s.size() || is_scan_delimiter(static_cast<unsigned char>(s[pos + 1]))) &&
               (c == '\'' || numbers[0])) {
      if (c == '\'') {
        rewrites.push_back({{string->start, pos + 1}, "T* " + std::string(text(*string)) + " Tj"});
      } else {
        // The range starts at the first of the two numbers, since they are written again in front
        // of their new operators.
        rewrites.push_back({{numbers[0]->start, pos + 1},
                            std::string(text(*numbers[0])) + " Tw " + std::string(text(*numbers[1])) + " Tc T* " +
                                std::string(text(*string)) + " Tj"});
      }
      forget();
      ++pos;
    } else {
      // An operator, a name, "<<" or any other byte: one token forgets.
      std::size_t end = pos + 1;
      // Names and operators are taken whole up to a delimiter, so a quote character inside one is
      // not mistaken for an operator.
      if (c == '/' || is_scan_letter(c))
        while (end < s.size() && !is_scan_delimiter(static_cast<unsigned char>(s[end]))) ++end;
      // Operands belong to the next operator only, so a string or number from before this token
      // must not reach a later quote.
      forget();
      pos = end;
    }
  }
  if (rewrites.empty()) return std::string(s);
  std::string out;
  std::size_t extra = 0;
  // The 2 allows for the spaces that may be added on either side of a rewrite.
  for (const auto& r : rewrites) extra += r.bytes.size() + 2;
  out.reserve(s.size() + extra);
  // The rewrites were collected in stream order and do not overlap, so one forward pass copies the
  // gaps between them.
  std::size_t copied = 0;
  // A rewrite touching a regular byte gets a space there, so that its
  // operators never run into the bytes around it ("Tj(a)'" must not give "TjT*").
  auto regular_at = [&](std::size_t k) { return k < s.size() && !is_scan_delimiter(static_cast<unsigned char>(s[k])); };
  for (const auto& r : rewrites) {
    out.append(s.substr(copied, r.range.start - copied));
    if (r.range.start > 0 && regular_at(r.range.start - 1)) out += ' ';
    out += r.bytes;
    if (regular_at(r.range.end)) out += ' ';
    copied = r.range.end;
  }
  out.append(s.substr(copied));
  return out;
}

// Joins the texts from first onwards until they equal the target and returns the index of the last
// operator needed. Operators "Hel", "lo" and "world" for the target "Hello world" give
// "Helloworld" joined plainly and "Hel lo world" with breaks. Neither matches, so the run is found
// only when the match mode also compares without spaces.
std::optional<std::size_t> op_run_end(const std::vector<DecodedTextOp>& ops, std::size_t first,
                                      std::string_view target, std::string_view target_collapsed, RunMatch match) {
  const std::string target_bare = remove_spaces(target);
  CollapsedText plain, spaced;
  std::string bare;  // the plain concatenation without spaces
  for (std::size_t j = first; j < ops.size(); ++j) {
    const std::string& text = ops[j].text;
    plain.add(text);
    spaced.add_break();
    spaced.add(text);
    bare += remove_spaces(text);
    if (plain.text() == target_collapsed || spaced.text() == target_collapsed) return j;
    if (const std::string_view trimmed = trim_ws(bare);
        match == RunMatch::AlsoWithoutSpaces && trimmed.size() == target_bare.size() && trimmed == target_bare)
      return j;
    // The plain text never gets shorter, so once it has outgrown the target by more than the slack
    // the search stops instead of joining the rest of the page.
    if (plain.text().size() > target_collapsed.size() + kRunSlackBytes) return std::nullopt;
  }
  return std::nullopt;
}

// Only the first occurrence is considered, and a needle that is nothing but white space finds
// none.
std::optional<OpRegion> locate_region_in_op(const DecodedTextOp& op, std::string_view needle) {
  needle = trim_ws(needle);
  if (needle.empty()) return std::nullopt;
  const std::size_t at = op.text.find(needle);
  if (at == std::string::npos) return std::nullopt;
  return region_of_text_range(op, at, needle.size());
}

// Both ends of the range must fall between codes. Take strings "AB" and "C" with an adjustment
// between them, as parts 0, 1 and 2: the boundaries are at 0, 1, 2 and a closing one at 3. Bytes 1
// to 3 start at code 1 of part 0 and end with code 0 of part 2, with no codes after.
std::optional<OpRegion> region_of_text_range(const DecodedTextOp& op, std::size_t at, std::size_t length) {
  if (length == 0) return std::nullopt;
  std::string flat;
  std::vector<Boundary> bounds;
  for (std::size_t p = 0; p < op.parts.size(); ++p) {
    const TjPart::String* part = op.parts[p].string_if();
    if (!part) continue;
    for (std::size_t k = 0; k < part->codes.size(); ++k) {
      bounds.push_back({p, k, flat.size()});
      flat += part->codes[k].second;
    }
  }
  // Gives a range that reaches the end of the text a boundary to end on.
  bounds.push_back({std::nullopt, 0, flat.size()});
  if (at + length > flat.size()) return std::nullopt;
  auto first_at = [&](std::size_t offset) {
    // Offsets never decrease, so a binary search works, and among codes with empty text that share
    // an offset the first is taken. An offset inside a code's text, as in the middle of a ligature
    // shown by one code, has no boundary and gives none.
    auto it = std::lower_bound(bounds.begin(), bounds.end(), offset,
                               [](const Boundary& b, std::size_t o) { return b.offset < o; });
    return it != bounds.end() && it->offset == offset ? std::optional<std::size_t>(it - bounds.begin()) : std::nullopt;
  };
  const auto start = first_at(at), end = first_at(at + length);
  if (!start || !end || *end <= *start) return std::nullopt;
  const Boundary& s = bounds[*start];
  const Boundary& e = bounds[*end];
  OpRegion region{*s.part, *s.part, s.code, 0};
  std::size_t end_code = e.code;
  // An end that falls on the first code of a later part is moved back to the code before it. In
  // the example above, bytes 0 to 2 end in part 0 after 2 codes, so the adjustment and part 2 stay
  // outside the region.
  if (!e.part || (*e.part != *s.part && e.code == 0)) {
    const Boundary& before = bounds[*end - 1];
    region.last_part = *before.part;
    end_code = before.code + 1;
  } else {
    region.last_part = *e.part;
  }
  const TjPart::String* last = op.parts[region.last_part].string_if();
  // Counted from the end of the last part: byte 0 alone in that example ends at code 1 of 2,
  // leaving 1 code after it.
  region.codes_after = last && last->codes.size() > end_code ? last->codes.size() - end_code : 0;
  return region;
}

}  // namespace quira::text_edit
