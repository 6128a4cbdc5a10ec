/*
 * Writes the content stream of a visible signature: the signer's name in one box, the details in
 * another. signature_stamp_content sets the rotation and hands the turned size to
 * layout_stamp_text, which splits the area, lets fit_name and fit_paragraphs shrink the font until
 * the wrapped words fit, and passes the lines to emit_lines. Measuring and drawing both go through
 * to_win_ansi_text, so the width tested is that of the characters drawn.
 */
#include "sign/signature_stamp.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "fonts/standard14.h"
#include "pdf/text_string.h"

namespace quira::signatures {

namespace {

constexpr double kLineFactor = 1.15;
constexpr double kFitSlack = 0.01;
constexpr double kShrink = 0.92;
constexpr double kMinNameSize = 4;
constexpr double kDetailStartSize = 11;
constexpr double kMinDetailSize = 3;
constexpr double kMinStampSide = 4;

void put(Bytes& out, std::string_view text) { out.insert(out.end(), text.begin(), text.end()); }

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string trim_unicode_space(std::string_view text) {
  std::vector<std::string> words = split_words(text);
  if (words.empty()) return {};
  // The first word starts and the last word ends the trimmed text.
  const std::size_t begin = text.find(words.front());
  const std::size_t end = text.rfind(words.back()) + words.back().size();
  return std::string(text.substr(begin, end - begin));
}

bool lines_fit(const std::vector<std::string>& lines, const StampBox& box, double size,
               const TextMeasure& measure) {
  for (const std::string& line : lines)
    if (measure(line, size) > box.width + kFitSlack) return false;
  return static_cast<double>(lines.size()) * size * kLineFactor <= box.height + kFitSlack;
}

// Starts with a font size equal to the box height. For a height of 30 the sizes 30 and 27.6 need
// 34.5 and 31.74, so 25.392 (29.2) is the first that can fit. At size 4 the lines are returned
// even if they do not fit, which also ends the loop.
FittedLines fit_name(const std::vector<std::string>& words, const StampBox& box, const TextMeasure& measure) {
  double size = std::max(box.height, kMinNameSize);
  for (;;) {
    std::vector<std::string> lines = wrap_words(words, measure, box.width, size);
    if (size <= kMinNameSize || lines_fit(lines, box, size, measure)) return {std::move(lines), size};
    size = std::max(size * kShrink, kMinNameSize);
  }
}

std::string escape_line(std::string_view line) {
  std::string out;
  for (unsigned char c : to_win_ansi_text(line)) {
    // Parentheses and backslashes would end or alter the PDF string, so they are escaped; bytes
    // above 127 become octal, é as \351, which keeps them out of the stream as raw bytes.
    if (c == '\\' || c == '(' || c == ')') {
      out.push_back('\\');
      out.push_back(static_cast<char>(c));
    } else if (c == '\n' || c == '\r') {
      out.push_back(' ');
    } else if (c > 127) {
      out += fmt::format("\\{:03o}", c);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  return out;
}

void emit_lines(Bytes& out, const std::vector<std::string>& lines, const StampBox& box, bool centre,
                double size) {
  if (lines.empty()) return;
  const double leading = kLineFactor * size;
  double top = box.y + box.height;
  // Centring is vertical only: two lines of size 10 in a height of 40 start 8.5 lower. Text taller
  // than the box starts at its top.
  if (centre) top -= 0.5 * std::max(0.0, box.height - static_cast<double>(lines.size()) * leading);
  put(out, fmt::format("/Helv {} Tf\n", signatures::fmt(size)));
  double baseline = top - 0.78 * size;
  const double lowest = box.y - 0.25 * size;
  for (const std::string& line : lines) {
    // Lines whose baseline falls well below the box are dropped, the case when even the smallest
    // size did not fit.
    if (baseline < lowest) break;
    put(out, fmt::format("1 0 0 1 {} {} Tm\n", signatures::fmt(box.x), signatures::fmt(baseline)));
    put(out, fmt::format("({}) Tj\n", escape_line(line)));
    baseline -= leading;
  }
}

std::string date_text(const cms::UtcDateTime& time, std::int32_t offset) {
  const cms::UtcDateTime local = time.shifted_by_minutes(offset);
  // Widened first, as abs of the smallest 32-bit number overflows. An offset of -210 is shown as
  // -03'30'.
  const std::int64_t magnitude = std::abs(static_cast<std::int64_t>(offset));
  return fmt::format("{:04}.{:02}.{:02} {:02}:{:02}:{:02} {}{:02}'{:02}'", local.year, local.month, local.day,
                     local.hour, local.minute, local.second, offset < 0 ? '-' : '+', magnitude / 60,
                     magnitude % 60);
}

std::vector<std::string> detail_lines(const SignatureInfo& info) {
  std::vector<std::string> lines{"Digitally signed by " + info.name};
  if (info.signing_time) lines.push_back("Date: " + date_text(*info.signing_time, info.utc_offset_minutes.value_or(0)));
  if (!info.reason.empty()) lines.push_back("Reason: " + info.reason);
  if (!info.location.empty()) lines.push_back("Location: " + info.location);
  return lines;
}

void layout_stamp_text(Bytes& out, const SignatureInfo& info, double w, double h) {
  const double pad = std::min(4.0, std::max(1.0, 0.06 * std::min(w, h)));
  StampBox name_box, details_box;
  // Wide stamps put the name on the left and the details on the right. At 200 by 50, pad is 3: the
  // name spans x 3 to 98.5, the details 101.5 to 197.
  if (w >= 1.5 * h) {
    name_box = {pad, pad, 0.5 * w - 1.5 * pad, h - 2 * pad};
    details_box = {0.5 * w + 0.5 * pad, pad, 0.5 * w - 1.5 * pad, h - 2 * pad};
  } else {
    // Otherwise the name takes the top 40 percent and the details the rest, less a gap of one pad.
    const double inner = h - 2 * pad;
    name_box = {pad, h - pad - 0.4 * inner, w - 2 * pad, 0.4 * inner};
    details_box = {pad, pad, w - 2 * pad, inner - 0.4 * inner - pad};
  }
  const TextMeasure measure = helvetica_width;

  put(out, "BT\n0 g\n");
  std::string name = trim_unicode_space(info.name);
  if (name.empty()) name = "Signed";
  const FittedLines fitted_name = fit_name(split_words(name), name_box, measure);
  emit_lines(out, fitted_name.lines, name_box, true, fitted_name.size);

  std::vector<std::vector<std::string>> paragraphs;
  for (const std::string& line : detail_lines(info)) paragraphs.push_back(split_words(line));
  const FittedLines details = fit_paragraphs(paragraphs, details_box, measure);
  emit_lines(out, details.lines, details_box, false, details.size);
  put(out, "ET\n");
}

}  // namespace

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t i = 0; i < text.size();) {
    const Utf8Char c = read_utf8_char(text, i);
    if (c.value && is_unicode_space(*c.value)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(i, c.length));
    }
    i += c.length;
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string fmt(double value) {
  if (!std::isfinite(value)) return "0";
  char buf[400];
  // Fixed notation, since PDF numbers have no exponent form; the largest double needs some 314
  // characters, which the buffer holds.
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 3).ptr;
  std::string text(buf, end);
  // Three decimals are always there, so only zeros after the point go: 12.500 becomes 12.5 and
  // 100.000 becomes 100.
  text.erase(text.find_last_not_of('0') + 1);
  if (!text.empty() && text.back() == '.') text.pop_back();
  return text;
}

std::string to_win_ansi_text(std::string_view utf8) {
  std::string out;
  for (std::size_t i = 0; i < utf8.size();) {
    const Utf8Char c = read_utf8_char(utf8, i);
    out.push_back(c.value && *c.value < 256 ? static_cast<char>(*c.value) : '?');
    i += c.length;
  }
  return out;
}

// Widths are in thousandths of the font size; a character outside 32 to 126 counts as 556, so é at
// size 10 is 5.56 wide.
double helvetica_width(std::string_view text, double size) {
  double units = 0;
  for (unsigned char c : to_win_ansi_text(text))
    units += c >= 32 && c <= 126 ? fonts::HELVETICA.code_width(c) : 556;
  return size * units / 1000;
}

// Greedy: a word joins the line while it fits. A word wider than the box is not split but gets its
// own line, which lines_fit then rejects, so the size shrinks while it can.
std::vector<std::string> wrap_words(const std::vector<std::string>& words, const TextMeasure& measure,
                                    double max_width, double size) {
  std::vector<std::string> lines;
  std::string current;
  for (const std::string& word : words) {
    if (current.empty()) {
      current = word;
      continue;
    }
    std::string candidate = current + " " + word;
    if (measure(candidate, size) <= max_width) {
      current = std::move(candidate);
    } else {
      lines.push_back(std::move(current));
      current = word;
    }
  }
  if (!current.empty()) lines.push_back(std::move(current));
  return lines;
}

FittedLines fit_paragraphs(const std::vector<std::vector<std::string>>& paragraphs, const StampBox& box,
                           const TextMeasure& measure) {
  double size = kDetailStartSize;
  for (;;) {
    std::vector<std::string> lines;
    for (const auto& words : paragraphs)
      for (std::string& line : wrap_words(words, measure, box.width, size)) lines.push_back(std::move(line));
    if (lines_fit(lines, box, size, measure) || size <= kMinDetailSize) return {std::move(lines), size};
    size = std::max(size * kShrink, kMinDetailSize);
  }
}

Bytes signature_stamp_content(const SignatureInfo& info, std::uint16_t rotation, double width, double height) {
  Bytes out;
  put(out, "q\n");
  // The matrix turns the stamp so that it reads upright on the rotated page, and width and height
  // swap for 90 and 270. In a 100 by 40 box at 90 the text is laid out 40 wide and 100 high, with
  // its origin moved to (100, 0).
  if (rotation == 90) put(out, fmt::format("0 1 -1 0 {} 0 cm\n", fmt(width)));
  if (rotation == 180) put(out, fmt::format("-1 0 0 -1 {} {} cm\n", fmt(width), fmt(height)));
  if (rotation == 270) put(out, fmt::format("0 -1 1 0 0 {} cm\n", fmt(height)));
  const bool turned = rotation == 90 || rotation == 270;
  const double w = turned ? height : width;
  const double h = turned ? width : height;
  // A box without room, or without a finite size, gets no text at all.
  if (std::isfinite(w) && std::isfinite(h) && w >= kMinStampSide && h >= kMinStampSide)
    layout_stamp_text(out, info, w, h);
  put(out, "Q\n");
  return out;
}

}  // namespace quira::signatures
