/*
 * Decodes a stream into text operators, picks a range of them by position and text, and rebuilds
 * the stream with just those byte ranges replaced. The two entry points differ in how much they
 * dare: blank_text_ops_at_position insists on the font but falls back to blanking its candidates
 * when the text does not match, while remove_text_at_span_in_stream takes any font and gives up
 * without a text match. Operators are passed around as indexes into one decoded vector, so the
 * indexes, that vector and the stream belong together.
 */
#include "text_edit/blank.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "text_edit/codecs.h"
#include "text_edit/replace_in_stream.h"

namespace quira::text_edit {

namespace {

// Both ends are included; a single operator k is {k, k}.
struct OpRange {
  std::size_t first = 0, last = 0;
};

std::string collapsed_trimmed(std::string_view text) { return collapse_ws(trim_ws(text)); }

// Indexes of the operators in the font at the position, in stream order.
std::vector<std::size_t> candidates_of(const std::vector<DecodedTextOp>& ops, std::string_view font_name, double x,
                                       double y, double tolerance) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < ops.size(); ++k)
    if (ops[k].font == font_name && op_at_position(ops[k], x, y, tolerance)) out.push_back(k);
  return out;
}

std::optional<OpRange> find_range(const std::vector<DecodedTextOp>& ops, const std::vector<std::size_t>& candidates,
                                  std::string_view text) {
  if (candidates.empty()) return std::nullopt;
  const std::string target = collapsed_trimmed(text);
  const std::string_view trimmed = trim_ws(text);
  // A separate pass over the candidates before runs are tried, so an operator showing the text
  // alone wins even over a run that starts at an earlier candidate.
  for (std::size_t k : candidates)
    if (collapsed_trimmed(ops[k].text) == target || trim_ws(ops[k].text) == trimmed) return OpRange{k, k};
  // Blank text gives an empty target, which a run cannot be matched against; it goes straight to
  // the fallback.
  if (!target.empty()) {
    for (std::size_t k : candidates)
      if (auto last = op_run_end(ops, k, target, target, RunMatch::Collapsed)) return OpRange{k, *last};
  }
  // The range is continuous, so operators between the two candidates are blanked as well, whatever
  // their font or position.
  return OpRange{candidates.front(), candidates.back()};
}

// The stream with the operators of the range blanked.
std::string with_range_blanked(std::string_view stream, const std::vector<DecodedTextOp>& ops, OpRange range,
                               const FontTable& fonts) {
  std::string out;
  // The 16 bytes per operator are only a guess at the replacement's length; a longer one makes the
  // string grow.
  out.reserve(stream.size() + 16 * (range.last - range.first + 1));
  std::size_t copied = 0;
  // Needs the operators in stream order and not overlapping, as each step copies the bytes from
  // the end of the previous operator to the start of this one.
  for (std::size_t k = range.first; k <= range.last; ++k) {
    out.append(stream.substr(copied, ops[k].start - copied));
    out += blanked_operator(ops[k], fonts);
    copied = ops[k].end;
  }
  out.append(stream.substr(copied));
  return out;
}

}  // namespace

// Size 12 gives 1.8; size 8 would give 1.2 and is raised to 1.5. The minimum takes over below size
// 10.
double position_tolerance(double font_size) { return std::max(0.15 * font_size, 1.5); }

bool op_at_position(const DecodedTextOp& op, double x, double y, double tolerance) {
  return std::abs(op.matrix[4] - x) <= tolerance && std::abs(op.matrix[5] - y) <= tolerance;
}

std::vector<std::size_t> ops_starting_before(const std::vector<DecodedTextOp>& ops, double x, double y,
                                             double tolerance, std::optional<std::string_view> font_name) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < ops.size(); ++k) {
    const DecodedTextOp& op = ops[k];
    // There is no limit to the left: a long operator may start far before x and still draw the
    // text at x.
    if ((!font_name || op.font == *font_name) && std::abs(op.matrix[5] - y) <= tolerance &&
        op.matrix[4] <= x + tolerance)
      out.push_back(k);
  }
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return ops[a].matrix[4] > ops[b].matrix[4]; });
  return out;
}

std::vector<std::size_t> ops_starting_after(const std::vector<DecodedTextOp>& ops, double x, double y,
                                            double tolerance) {
  std::vector<std::size_t> out;
  for (std::size_t k = 0; k < ops.size(); ++k)
    if (std::abs(ops[k].matrix[5] - y) <= tolerance && ops[k].matrix[4] > x + tolerance) out.push_back(k);
  std::stable_sort(out.begin(), out.end(),
                   [&](std::size_t a, std::size_t b) { return ops[a].matrix[4] < ops[b].matrix[4]; });
  return out;
}

std::string blanked_operator(const DecodedTextOp& op, const FontTable& fonts) {
  auto found = fonts.find(op.font);
  // The test for empty parts also keeps parts.size() - 1 below from wrapping around.
  if (found == fonts.end() || !found->second || op.parts.empty()) return "() Tj";
  const std::int64_t advance = region_advance_em(op, OpRegion{0, op.parts.size() - 1, 0, 0}, *found->second);
  if (advance == 0) return "() Tj";
  // TJ subtracts its numbers from the position, so a forward advance needs a minus sign: 1500
  // becomes "[-1500] TJ".
  return "[" + std::to_string(-advance) + "] TJ";
}

std::optional<std::string> blank_text_ops_at_position(std::string_view stream, const FontTable& fonts,
                                                      std::string_view font_name, double font_size, double x,
                                                      double y, std::string_view text) {
  const std::vector<DecodedTextOp> ops = find_decoded_text_ops_from(stream, fonts, "");
  const auto range = find_range(ops, candidates_of(ops, font_name, x, y, position_tolerance(font_size)), text);
  if (!range) return std::nullopt;
  return with_range_blanked(stream, ops, *range, fonts);
}

std::optional<std::string> remove_text_at_span_in_stream(std::string_view stream, const FontTable& fonts,
                                                         std::string_view initial_font, double font_size, double x,
                                                         double y, std::string_view text) {
  const std::string_view trimmed = trim_ws(text);
  // An empty target would equal the collapsed text of any operator that shows only blanks, and
  // that one would be removed.
  if (trimmed.empty()) return std::nullopt;
  const std::string target = collapse_ws(trimmed);
  const std::vector<DecodedTextOp> ops = find_decoded_text_ops_from(stream, fonts, initial_font);
  const double tolerance = position_tolerance(font_size);
  // Alone and run are both tried at one operator before the next is looked at, so the first match
  // in stream order wins, unlike in find_range.
  for (std::size_t k = 0; k < ops.size(); ++k) {
    if (!op_at_position(ops[k], x, y, tolerance)) continue;
    if (collapsed_trimmed(ops[k].text) == target) return with_range_blanked(stream, ops, {k, k}, fonts);
    if (auto last = op_run_end(ops, k, target, target, RunMatch::Collapsed))
      return with_range_blanked(stream, ops, {k, *last}, fonts);
  }
  // Reached when no operator at the position starts the text. The text is then looked for inside
  // operators, nearest start first, and one whose rewrite fails is passed over for the next.
  for (std::size_t k : ops_starting_before(ops, x, y, tolerance, std::nullopt)) {
    if (auto region = locate_region_in_op(ops[k], trimmed))
      if (auto out = inplace_rewrite_region(stream, ops[k], *region, "", fonts)) return out;
  }
  return std::nullopt;
}

}  // namespace quira::text_edit
