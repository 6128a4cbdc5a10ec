#include "text_edit/font_aware.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <limits>
#include <tuple>
#include <utility>
#include <vector>

#include "content/stamp_common.h"
#include "content/tokenizer.h"
#include "text_edit/bidi.h"
#include "text_edit/blank.h"
#include "text_edit/codecs.h"
#include "text_edit/measure.h"
#include "text_edit/replace_in_stream.h"
#include "text_edit/string_tokens.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {

namespace {

// What every strategy starts from.
struct Prepared {
  std::vector<DecodedTextOp> ops;
  std::string_view old_trimmed;
  double tolerance = 0;
  std::string visual;  // glyph order
  bool rtl = false;    // the new text needs reordering and ActualText
};

Prepared prepare(std::string_view stream, const FontAwareEdit& edit, const FontTable& fonts) {
  Prepared p{find_decoded_text_ops_from(stream, fonts, edit.initial_font), trim_ws(edit.old_text),
             position_tolerance(edit.font_size), std::string(edit.new_text), has_rtl(edit.new_text)};
  if (p.rtl) p.visual = bidi_logical_to_visual(edit.new_text);
  return p;
}

bool wraps_rtl(const FontAwareEdit& edit, const Prepared& p) { return !edit.new_text.empty() && p.rtl; }

// The replacement wrapped as marked content that carries the logical text.
std::string with_actual_text(std::string_view shown, const FontAwareEdit& edit) {
  return "/Span << /ActualText <" + encode_utf16be_hex(edit.new_text) + "> >> BDC\n" + std::string(shown) + "\nEMC";
}

std::string shown_operator(std::string_view operand, const FontAwareEdit& edit, const Prepared& p) {
  const std::string shown = std::string(operand) + " Tj";
  return wraps_rtl(edit, p) ? with_actual_text(shown, edit) : shown;
}

// The values separated by spaces in the shortest form that reads back the
// same; none when one is not finite.
std::optional<std::string> number_list(std::initializer_list<double> values) {
  std::string out;
  for (double v : values) {
    if (!std::isfinite(v)) return std::nullopt;
    if (!out.empty()) out += ' ';
    out += content::format_number(v);
  }
  return out;
}

// The offset just after the ET that closes the text object open at `from`.
std::optional<std::size_t> text_object_end(std::string_view stream, std::size_t from) {
  graphics::Tokenizer tokens(as_bytes(stream.substr(from)));
  while (auto token = tokens.next())
    if (token->is_operator("ET")) return from + tokens.position();
  return std::nullopt;
}

// The new text drawn as its own text object in its own graphics state:
// nothing it sets reaches what follows.
std::optional<std::string> inserted_line(const StringOperand& s, const LineMatrix& m, std::string_view state,
                                         const FontAwareEdit& edit, const Prepared& p) {
  const auto size = number_list({edit.font_size});
  const auto color = number_list({edit.color[0], edit.color[1], edit.color[2]});
  const auto matrix = number_list({m[0], m[1], m[2], m[3], edit.x, edit.y});
  if (!size || !color || !matrix) return std::nullopt;
  return "\nq BT\n" + std::string(state) + "/" + s.resource_name + " " + *size + " Tf\n" + *color + " rg\n" +
         *matrix + " Tm\n" + shown_operator(s.operand, edit, p) + "\nET Q";
}

std::string spliced(std::string_view s, std::size_t at, std::string_view text) {
  std::string out;
  out.reserve(s.size() + text.size());
  out.append(s.substr(0, at));
  out.append(text);
  out.append(s.substr(at));
  return out;
}

// The new text with the white space that the operator's own text has
// around what it matched (its leading space glyph parts it from the word
// before), unless the new text brings its own or is empty.
std::string with_own_spaces(std::string_view op_text, std::string_view new_text) {
  if (new_text.empty()) return {};
  const std::string_view trimmed = trim_ws(op_text);
  const std::size_t lead = static_cast<std::size_t>(trimmed.data() - op_text.data());
  const std::size_t trail = op_text.size() - lead - trimmed.size();
  const std::string_view new_trimmed = trim_ws(new_text);
  const bool new_lead = new_trimmed.data() != new_text.data();
  const bool new_trail = new_trimmed.data() + new_trimmed.size() != new_text.data() + new_text.size();
  std::string out;
  if (!new_lead) out += op_text.substr(0, lead);
  out += new_text;
  if (!new_trail) out += op_text.substr(op_text.size() - trail);
  return out;
}

std::optional<std::string> whole_operator_replacement(const DecodedTextOp& op, std::string_view stream,
                                                      const FontAwareEdit& edit, const Prepared& p,
                                                      const FontTable& fonts) {
  auto found = fonts.find(op.font);
  if (found == fonts.end() || !found->second) return std::nullopt;
  const graphics::PdfFontWidths& font = *found->second;
  const CharToCodeMap map = build_char_to_code_map(font);
  const std::string shown = with_own_spaces(op.text, p.visual);
  const auto codes = encode_for_font(shown, font, map);
  if (!codes || !fw_renders_text(font, shown, map)) return std::nullopt;
  const std::int64_t d = static_cast<std::int64_t>(measure_glyph_bytes_em(*codes, font)) -
                         static_cast<std::int64_t>(measure_glyph_bytes_em(op.bytes, font));
  const std::string token = string_token(*codes, stream[op.start] == '<');
  std::string replacement = d != 0 ? "[" + token + " " + std::to_string(d) + "] TJ" : token + " Tj";
  if (wraps_rtl(edit, p)) replacement = with_actual_text(replacement, edit);
  if (!edit.new_text.empty() && op.render_mode == 3) replacement = "0 Tr\n" + replacement + "\n3 Tr";
  std::string out;
  out.reserve(stream.size() + replacement.size());
  out.append(stream.substr(0, op.start));
  out += replacement;
  out.append(stream.substr(op.end));
  return out;
}

std::optional<std::string> whole_operator(std::string_view stream, const FontAwareEdit& edit, const Prepared& p,
                                          const FontTable& fonts) {
  for (const DecodedTextOp& op : p.ops) {
    if (!op.single_string || op.font != edit.font_name || !op_at_position(op, edit.x, edit.y, p.tolerance) ||
        trim_ws(op.text) != p.old_trimmed)
      continue;
    if (auto out = whole_operator_replacement(op, stream, edit, p, fonts)) return out;
  }
  return std::nullopt;
}

std::optional<std::string> region_in_operator(std::string_view stream, const FontAwareEdit& edit, const Prepared& p,
                                              const FontTable& fonts) {
  for (std::size_t k : ops_starting_before(p.ops, edit.x, edit.y, p.tolerance, edit.font_name)) {
    const DecodedTextOp& op = p.ops[k];
    const auto region = locate_region_in_op(op, p.old_trimmed);
    if (!region) continue;
    if (auto out = inplace_rewrite_region(stream, op, *region, p.visual, fonts)) return out;
    const auto blanked = inplace_rewrite_region(stream, op, *region, "", fonts);
    const auto et = text_object_end(stream, op.end);
    if (!blanked || !et) continue;
    const StringOperand s = try_encode_with_font(p.visual, edit.font_name, fonts);
    const std::string_view state = !edit.new_text.empty() && op.render_mode == 3 ? "0 Tr\n" : "";
    const auto line = inserted_line(s, op.matrix, state, edit, p);
    if (!line) continue;
    // The blanked operator changed the length; nothing after it moved otherwise.
    return spliced(*blanked, *et + blanked->size() - stream.size(), *line);
  }
  return std::nullopt;
}

std::optional<std::string> operator_run(std::string_view stream, const FontAwareEdit& edit, const Prepared& p,
                                        const FontTable& fonts) {
  const std::string target = collapse_ws(p.old_trimmed);
  for (std::size_t j = 0; j < p.ops.size(); ++j) {
    const DecodedTextOp& first = p.ops[j];
    if (first.font != edit.font_name || !op_at_position(first, edit.x, edit.y, p.tolerance)) continue;
    const auto k = op_run_end(p.ops, j, p.old_trimmed, target);
    if (!k) continue;
    const auto et = text_object_end(stream, p.ops[*k].end);
    const StringOperand s = try_encode_with_font(p.visual, edit.font_name, fonts);
    const std::string_view state = !edit.new_text.empty() && first.render_mode == 3 ? "0 Tr\n100 Tz\n" : "";
    const auto line = inserted_line(s, first.matrix, state, edit, p);
    if (!et || !line) continue;
    std::string out;
    out.reserve(stream.size() + line->size() + 16 * (*k - j + 1));
    std::size_t copied = 0;
    for (std::size_t m = j; m <= *k; ++m) {
      out.append(stream.substr(copied, p.ops[m].start - copied));
      out += blanked_operator(p.ops[m], fonts);
      copied = p.ops[m].end;
    }
    out.append(stream.substr(copied, *et - copied));
    out += *line;
    out.append(stream.substr(*et));
    return out;
  }
  return std::nullopt;
}

// Bytes a and b share at their start, and then at their end without
// overlapping that, both backed off to whole UTF-8 characters.
std::pair<std::size_t, std::size_t> common_ends(std::string_view a, std::string_view b) {
  auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  std::size_t head = 0;
  while (head < a.size() && head < b.size() && a[head] == b[head]) ++head;
  while (head > 0 && head < a.size() && is_continuation(a[head])) --head;
  std::size_t tail = 0;
  while (tail < a.size() - head && tail < b.size() - head && a[a.size() - 1 - tail] == b[b.size() - 1 - tail])
    ++tail;
  while (tail > 0 && is_continuation(a[a.size() - tail])) --tail;
  return {head, tail};
}

bool on_one_baseline(const DecodedTextOp& a, const DecodedTextOp& b) {
  return a.matrix[0] == b.matrix[0] && a.matrix[1] == b.matrix[1] &&
         a.matrix[2] == b.matrix[2] && a.matrix[3] == b.matrix[3] && a.matrix[5] == b.matrix[5];
}

// What the operators from `first` along its baseline show, without spaces:
// the page text writes in spaces that kerning or positioning only implies.
struct BaselineRun {
  std::size_t last = 0;
  std::string bare;
  std::vector<std::size_t> kept;  // per byte of bare, its offset in the operators' texts joined
};

// Up to `limit` bytes of the run when a limit is given.
BaselineRun baseline_run(const Prepared& p, std::size_t first,
                         std::size_t limit = std::numeric_limits<std::size_t>::max()) {
  BaselineRun run{first, {}, {}};
  std::size_t offset = 0;
  for (std::size_t k = first; k < p.ops.size() && run.bare.size() < limit; ++k) {
    if (k > first && !on_one_baseline(p.ops[first], p.ops[k])) break;
    run.last = k;
    for (char c : p.ops[k].text) {
      if (c != ' ') {
        run.kept.push_back(offset);
        run.bare += c;
      }
      ++offset;
    }
  }
  return run;
}

std::size_t bare_size(std::string_view text) { return remove_spaces(text).size(); }

// Where the old text's bytes [from, to) stand in the run, given that the
// bare old text from byte `start` on stands at bare offset `at` of it.
std::optional<OpTextRange> range_in_run(const Prepared& p, std::size_t first, const BaselineRun& run,
                                        std::size_t at, std::size_t start, std::size_t from, std::size_t to) {
  const std::size_t bare_from = at + bare_size(p.old_trimmed.substr(start, from - start));
  const std::size_t bare_to = at + bare_size(p.old_trimmed.substr(start, to - start));
  if (bare_to <= bare_from || bare_to > run.kept.size()) return std::nullopt;
  const std::size_t begin = run.kept[bare_from], end = run.kept[bare_to - 1] + 1;
  return text_range_in_run(p.ops, first, run.last, begin, end - begin);
}

// Where bytes [from, to) of the old text stand when the run shows the
// whole old text.
std::optional<OpTextRange> whole_text_range(const Prepared& p, std::size_t first, std::size_t from, std::size_t to) {
  const BaselineRun run = baseline_run(p, first);
  const std::size_t at = run.bare.find(remove_spaces(p.old_trimmed));
  if (at == std::string::npos) return std::nullopt;
  return range_in_run(p, first, run, at, 0, from, to);
}

// For every offset i of text, how many bytes from i on equal the start of
// prefix: a Z-array over prefix, a separator and text, each value capped at
// the prefix's length (so the separator's byte may occur anywhere). Linear.
std::vector<std::size_t> common_prefix_lengths(std::string_view prefix, std::string_view text) {
  std::string joined(prefix);
  joined += '\0';
  joined += text;
  std::vector<std::size_t> z(joined.size(), 0);
  for (std::size_t i = 1, l = 0, r = 0; i < joined.size(); ++i) {
    if (i < r) z[i] = std::min(r - i, z[i - l]);
    while (i + z[i] < joined.size() && joined[z[i]] == joined[i + z[i]]) ++z[i];
    if (i + z[i] > r) l = i, r = i + z[i];
  }
  std::vector<std::size_t> out;
  out.reserve(text.size());
  for (std::size_t i = prefix.size() + 1; i < joined.size(); ++i) out.push_back(std::min(z[i], prefix.size()));
  return out;
}

// Where bytes [from, to) of the old text stand when the run shows only a
// part of it: a line's text may hold spans drawn on other baselines (a
// superscript, a number set apart, the lowered E of a TeX logo, after
// which the run starts mid-word) or accents composed with the letters
// they are drawn after. The part is the old text from some byte up to
// where it and the run first differ; it must begin the run and hold the
// changed bytes, the longest such part winning.
std::optional<OpTextRange> partial_text_range(const Prepared& p, std::size_t first, std::size_t from,
                                              std::size_t to) {
  const std::string bare_old = remove_spaces(p.old_trimmed);
  // No match reaches past the old text: the rest of a long run is not read.
  const BaselineRun run = baseline_run(p, first, bare_old.size());
  const std::vector<std::size_t> shared = common_prefix_lengths(run.bare, bare_old);
  const std::size_t bare_to = bare_size(p.old_trimmed.substr(0, to));
  std::size_t bare_start = 0;  // where byte `start` stands in the bare old text
  for (std::size_t start = 0; start <= from; ++start) {
    if (p.old_trimmed[start] != ' ' && shared[bare_start] >= bare_to - bare_start)
      return range_in_run(p, first, run, 0, start, from, to);
    if (p.old_trimmed[start] != ' ') ++bare_start;
  }
  return std::nullopt;
}

// Whether the new characters are the old ones in another order: then,
// shown in one font, they take the same room, and keeping every other
// glyph where it was cannot make them overlap. Wider or narrower text
// re-lays the operator through the other strategies.
bool same_characters_reordered(std::string_view old_part, std::string_view new_part) {
  std::string a = remove_spaces(old_part), b = remove_spaces(new_part);
  std::sort(a.begin(), a.end());
  std::sort(b.begin(), b.end());
  return a == b && old_part.size() == new_part.size();
}

bool in_one_font(const std::vector<DecodedTextOp>& ops, const OpTextRange& range) {
  for (std::size_t k = range.first_op; k <= range.last_op; ++k)
    if (ops[k].font != ops[range.first_op].font) return false;
  return true;
}

// Only the characters that differ rewritten, in the operators and fonts
// that show them, each operator keeping its advance: the rest of the line
// keeps its glyphs, kerning, spacing and text matrix. Right-to-left text
// and text the fonts cannot show are left to the other strategies.
std::optional<std::string> changed_characters(std::string_view stream, const FontAwareEdit& edit, const Prepared& p,
                                              const FontTable& fonts) {
  const std::string_view new_trimmed = trim_ws(edit.new_text);
  if (p.rtl || new_trimmed.empty() || p.old_trimmed.empty()) return std::nullopt;
  // Plain names, not a structured binding: the lambda below captures them.
  std::size_t head = 0;
  std::size_t tail = 0;
  std::tie(head, tail) = common_ends(p.old_trimmed, new_trimmed);
  if (head == p.old_trimmed.size() && head == new_trimmed.size()) return std::string(stream);
  // A pure insertion or removal still needs a character to hang on.
  if (head + tail == p.old_trimmed.size()) {
    if (tail > 0)
      --tail;
    else
      --head;
  }
  const std::string middle(new_trimmed.substr(head, new_trimmed.size() - head - tail));
  const std::string_view old_middle = p.old_trimmed.substr(head, p.old_trimmed.size() - head - tail);
  const std::size_t to = p.old_trimmed.size() - tail;
  if (!same_characters_reordered(old_middle, middle)) return std::nullopt;
  const auto rewrite_from = [&](const std::vector<std::size_t>& firsts, auto locate) -> std::optional<std::string> {
    for (std::size_t j : firsts) {
      const auto range = locate(p, j, head, to);
      if (!range || !in_one_font(p.ops, *range)) continue;
      if (auto out = rewrite_text_range(stream, p.ops, *range, middle, fonts)) return out;
    }
    return std::nullopt;
  };
  // The operators that start the line first, then those further along it,
  // which may show the changed part in fonts of their own.
  // Each candidate reads a run along the line: the nearest few are tried,
  // so that a line of many thousand operators costs what a few runs do.
  constexpr std::size_t kCandidates = 64;
  const auto nearest = [&](std::vector<std::size_t> ops) {
    if (ops.size() > kCandidates) ops.resize(kCandidates);
    return ops;
  };
  // A word of a span may stand whole in an operator further along, the
  // span having begun in another (a TeX logo's letters before it).
  std::vector<std::size_t> firsts =
      nearest(ops_starting_before(p.ops, edit.x, edit.y, p.tolerance, edit.font_name));
  for (std::size_t k : nearest(ops_starting_after(p.ops, edit.x, edit.y, p.tolerance))) firsts.push_back(k);
  if (auto out = rewrite_from(firsts, whole_text_range)) return out;
  return rewrite_from(firsts, partial_text_range);
}

using Strategy = std::optional<std::string> (*)(std::string_view, const FontAwareEdit&, const Prepared&,
                                                const FontTable&);

std::optional<std::string> run(std::string_view stream, const FontAwareEdit& edit, const FontTable& fonts,
                               std::initializer_list<Strategy> strategies) {
  const Prepared p = prepare(stream, edit, fonts);
  if (p.ops.empty()) return std::nullopt;
  for (Strategy strategy : strategies)
    if (auto out = strategy(stream, edit, p, fonts)) return out;
  return std::nullopt;
}

}  // namespace

std::optional<std::string> replace_text_font_aware(std::string_view stream, const FontAwareEdit& edit,
                                                   const FontTable& fonts) {
  return run(stream, edit, fonts, {changed_characters, whole_operator, region_in_operator, operator_run});
}

std::optional<std::string> replace_changed_characters(std::string_view stream, const FontAwareEdit& edit,
                                                      const FontTable& fonts) {
  return run(stream, edit, fonts, {changed_characters});
}

std::optional<std::string> replace_whole_operator(std::string_view stream, const FontAwareEdit& edit,
                                                  const FontTable& fonts) {
  return run(stream, edit, fonts, {whole_operator});
}

std::optional<std::string> replace_region_in_operator(std::string_view stream, const FontAwareEdit& edit,
                                                      const FontTable& fonts) {
  return run(stream, edit, fonts, {region_in_operator});
}

std::optional<std::string> replace_operator_run(std::string_view stream, const FontAwareEdit& edit,
                                                const FontTable& fonts) {
  return run(stream, edit, fonts, {operator_run});
}

}  // namespace quira::text_edit
