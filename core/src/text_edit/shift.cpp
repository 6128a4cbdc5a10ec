#include "text_edit/shift.h"

#include <algorithm>
#include <array>
#include <vector>

#include "text_edit/codecs.h"
#include "text_edit/string_tokens.h"

namespace quira::text_edit {

namespace {

struct Rewrite {
  std::size_t start = 0, end = 0;
  std::string bytes;
};

struct Number {
  double value = 0;
  std::size_t start = 0, end = 0;
};

// The last operands before an operator; none of the handled ones takes more than six.
class NumberOperands {
 public:
  void push(const Number& n) {
    if (count_ == values_.size()) std::shift_left(values_.begin(), values_.end(), 1), --count_;
    values_[count_++] = n;
  }
  void clear() { count_ = 0; }
  std::size_t size() const { return count_; }
  // The k-th from the end: 1 is the last operand.
  const Number& from_end(std::size_t k) const { return values_[count_ - k]; }

 private:
  std::array<Number, 6> values_{};
  std::size_t count_ = 0;
};

class Shifter {
 public:
  Shifter(std::string_view s, double threshold, double dy) : s_(s), threshold_(threshold), dy_(dy) {}

  std::vector<Rewrite> run() {
    while (pos_ < s_.size()) step();
    return std::move(rewrites_);
  }

 private:
  bool below(double v) const { return threshold_ > v; }

  void rewrite(const Number& n, double value) { rewrites_.push_back({n.start, n.end, format_pdf_number(value)}); }
  // The k-th operand from the end shifted when it lies below.
  void shift_operand(std::size_t k) {
    const Number& n = operands_.from_end(k);
    if (below(n.value)) rewrite(n, n.value - dy_);
  }

  void step() {
    const auto c = static_cast<unsigned char>(s_[pos_]);
    if (c == 0 || is_scan_white(c)) {
      ++pos_;
    } else if (c == '%') {
      pos_ = std::min(s_.find_first_of("\r\n", pos_), s_.size());
    } else if (starts_number(s_, pos_)) {
      const std::size_t end = number_end(s_, pos_, "-.");
      if (auto v = parse_number(s_.substr(pos_, end - pos_))) operands_.push({*v, pos_, end});
      pos_ = end;
    } else if (c == '(' || (c == '<' && !opens_dictionary(s_, pos_))) {
      pos_ = read_string_token(s_, pos_).end;
      operands_.clear();
    } else if (c == '<') {
      pos_ += 2;  // "<<" opens a dictionary operand and leaves the numbers alone
    } else if (c == '[' || c == '/') {
      std::size_t end = pos_ + 1;
      if (c == '/')
        while (end < s_.size() && !is_scan_delimiter(static_cast<unsigned char>(s_[end]))) ++end;
      pos_ = end;
      operands_.clear();
    } else if (is_scan_letter(c)) {
      const std::size_t end = operator_end(s_, pos_);
      apply(s_.substr(pos_, end - pos_), pos_, end);
      operands_.clear();
      pos_ = end;
    } else {
      ++pos_;
    }
  }

  // Moves the text line by ty; when that crosses the threshold the written
  // move takes dy off (now below) or puts it back (now above).
  void move_line(double ty) {
    line_y_ += ty;
    const bool now_below = below(line_y_);
    if (now_below != displaced_) {
      const Number& w = operands_.from_end(1);
      rewrite(w, now_below ? w.value - dy_ : w.value + dy_);
    }
    displaced_ = now_below;
  }

  void next_line(std::size_t start, std::size_t end) {
    line_y_ -= leading_;
    const bool now_below = below(line_y_);
    if (now_below != displaced_)
      rewrites_.push_back(
          {start, end, "0 " + format_pdf_number(now_below ? -leading_ - dy_ : -leading_ + dy_) + " Td"});
    displaced_ = now_below;
  }

  void apply(std::string_view op, std::size_t start, std::size_t end) {
    const std::size_t n = operands_.size();
    if ((op == "m" || op == "l") && n >= 2) {
      shift_operand(1);
    } else if (op == "c" && n >= 6) {
      shift_operand(5), shift_operand(3), shift_operand(1);
    } else if ((op == "v" || op == "y") && n >= 4) {
      shift_operand(3), shift_operand(1);
    } else if (op == "re" && n >= 4) {
      shift_operand(3);
    } else if (op == "cm" && n >= 6) {
      shift_operand(1);
    } else if (op == "BT") {
      line_y_ = 0;
      displaced_ = false;
    } else if (op == "TL" && n >= 1) {
      leading_ = operands_.from_end(1).value;
    } else if (op == "Tm" && n >= 6) {
      shift_operand(1);
      line_y_ = operands_.from_end(1).value;
      displaced_ = below(line_y_);
    } else if ((op == "Td" || op == "TD") && n >= 2) {
      if (op == "TD") leading_ = -operands_.from_end(1).value;
      move_line(operands_.from_end(1).value);
    } else if (op == "T*") {
      next_line(start, end);
    }
  }

  std::string_view s_;
  double threshold_, dy_;
  std::size_t pos_ = 0;
  NumberOperands operands_;
  double line_y_ = 0;  // unshifted coordinates
  bool displaced_ = false;
  double leading_ = 0;
  std::vector<Rewrite> rewrites_;
};

}  // namespace

std::string shift_content_y_below(std::string_view stream, double threshold_y, double dy) {
  const std::vector<Rewrite> rewrites = Shifter(stream, threshold_y, dy).run();
  if (rewrites.empty()) return std::string(stream);
  std::size_t extra = 0;
  for (const Rewrite& r : rewrites) extra += r.bytes.size();
  std::string out;
  out.reserve(stream.size() + extra);
  // Rewrites come in stream order and never overlap: one forward copy
  // gives what applying them from the last to the first would.
  std::size_t copied = 0;
  for (const Rewrite& r : rewrites) {
    out.append(stream.substr(copied, r.start - copied));
    out += r.bytes;
    copied = r.end;
  }
  out.append(stream.substr(copied));
  return out;
}

}  // namespace quira::text_edit
