/*
 * Runs the operators of a content stream and turns them into a display list of drawing commands.
 * interpret_segment reads tokens, gathers operands until an operator arrives, and hands both to
 * execute_operator, which changes the graphics state, path and save stack in InterpState or
 * appends commands. Because the state is passed in, content split into segments can be run piece
 * by piece, in order, with one state. Marked-content nesting is kept in the interpreter itself,
 * while the limits on operators and display list entries sit in a budget that nested interpreters
 * share.
 */
#include "content/interpreter.h"

#include <atomic>
#include <cmath>
#include <limits>

#include "content/interpreter_colour.h"
#include "content/soft_mask.h"
#include "pdf/diag.h"
#include "pdf/document.h"

namespace quira {

namespace graphics {

// Reals are cut towards zero, so 2.9 gives 2. Values outside the 64-bit range are pinned to its
// ends, because casting them would be undefined behaviour.
std::int64_t operand_int(const Token& token) {
  if (const auto* i = token.integer_if()) return *i;
  double v = num_f64(token);
  if (std::isnan(v)) return 0;
  // The largest int64 has no exact double; this constant is 2^63, the first value too large, hence
  // the test with >= and not >.
  if (v >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (v <= -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(v);
}

}  // namespace graphics

namespace {

using graphics::num_f64;

// The fixed operand count of an operator; none for those that take all.
std::optional<std::size_t> fixed_operand_count(std::string_view op) {
  struct Entry {
    std::string_view op;
    std::size_t count;
  };
  static constexpr Entry kTable[] = {
      {"B", 0},   {"B*", 0},  {"BT", 0},  {"BX", 0},  {"EMC", 0}, {"ET", 0},  {"EX", 0},  {"F", 0},
      {"Q", 0},   {"S", 0},   {"T*", 0},  {"W", 0},   {"W*", 0},  {"b", 0},   {"b*", 0},  {"f", 0},
      {"f*", 0},  {"h", 0},   {"n", 0},   {"q", 0},   {"s", 0},   {"'", 1},   {"BMC", 1}, {"CS", 1},
      {"Do", 1},  {"G", 1},   {"J", 1},   {"M", 1},   {"MP", 1},  {"TL", 1},  {"Tc", 1},  {"Tj", 1},
      {"Tr", 1},  {"Ts", 1},  {"Tw", 1},  {"Tz", 1},  {"cs", 1},  {"g", 1},   {"gs", 1},  {"i", 1},
      {"j", 1},   {"ri", 1},  {"sh", 1},  {"w", 1},   {"BDC", 2}, {"DP", 2},  {"TD", 2},  {"Td", 2},
      {"Tf", 2},  {"d0", 2},  {"l", 2},   {"m", 2},   {"\"", 3},  {"RG", 3},  {"rg", 3},  {"K", 4},
      {"k", 4},   {"re", 4},  {"v", 4},   {"y", 4},   {"Tm", 6},  {"c", 6},   {"cm", 6},  {"d1", 6},
  };
  for (const auto& e : kTable) {
    if (e.op == op) return e.count;
  }
  // Operators such as d, TJ, SC and scn end here, so execute_operator passes them their operands
  // untrimmed.
  return std::nullopt;
}

// n is left out because it paints nothing; execute_operator handles its clip and path clearing
// separately.
bool is_painting_operator(std::string_view op) {
  return op == "B" || op == "F" || op == "S" || op == "b" || op == "f" || op == "s" || op == "f*" ||
         op == "B*" || op == "b*";
}

bool is_text_operator(std::string_view op) {
  static constexpr std::string_view kText[] = {"BT", "ET", "Tc", "Tw", "Tz", "TL", "Tf", "Tr", "Ts",
                                               "Td", "TD", "Tm", "T*", "Tj", "TJ", "'",  "\""};
  for (auto t : kText) {
    if (t == op) return true;
  }
  return false;
}

// Reads six operands without checking, so callers must test the count first.
Matrix matrix_of(std::span<const Token> o) {
  return {num_f64(o[0]), num_f64(o[1]), num_f64(o[2]), num_f64(o[3]), num_f64(o[4]), num_f64(o[5])};
}

std::uint8_t cap_or_join(const Token& token) {
  auto v = graphics::operand_int(token);
  // Whatever is neither 1 nor 2 falls back to 0, so 7 or -1 gives style 0, and 1.7 is cut to 1
  // first.
  return v == 1 ? 1 : v == 2 ? 2 : 0;
}

// The end point of the last segment that is not a Close; (0, 0) without one.
Point current_point(const Path& path) {
  for (auto it = path.segments.rbegin(); it != path.segments.rend(); ++it) {
    if (const auto* m = it->move_to_if()) return {m->x, m->y};
    if (const auto* l = it->line_to_if()) return {l->x, l->y};
    if (const auto* c = it->curve_to_if()) return {c->x3, c->y3};
  }
  return {0, 0};
}

// One counter for the whole process. Relaxed order is enough, as only the count matters and no
// other data is published through it.
std::atomic<std::uint64_t> g_interpretations_begun{0};

}  // namespace

std::uint64_t interpretations_begun() { return g_interpretations_begun.load(std::memory_order_relaxed); }

// Keeps a pointer to doc, so the document must outlive the interpreter. Each interpreter built
// this way starts with a budget of its own, and its font cache is tied to that budget's records.
ContentStreamInterpreter::ContentStreamInterpreter(const Document& doc, std::optional<PdfObject> resources)
    : doc_(&doc), resources_(std::move(resources)), budget_(std::make_shared<InterpretBudget>()) {
  font_cache_.share_records(budget_->fonts);
}

ContentStreamInterpreter ContentStreamInterpreter::nested(std::optional<PdfObject> resources,
                                                          std::uint32_t form_depth,
                                                          std::uint32_t tiling_depth) const {
  ContentStreamInterpreter inner(*doc_, std::move(resources));
  inner.form_depth_ = form_depth;
  inner.tiling_depth_ = tiling_depth;
  // The constructor gave inner a fresh budget. Replacing it makes nested content spend from the
  // same allowance, so nesting cannot multiply the limits.
  inner.budget_ = budget_;
  // Must be repeated after the budget is swapped, or the font cache would stay tied to the records
  // of the budget just dropped.
  inner.font_cache_.share_records(budget_->fonts);
  inner.colour_cache_ = colour_cache_.nested();
  return inner;
}

// Limits can only be lowered: with 1000 operators left, asking for 5000 changes nothing. The
// budget is shared, so nested interpreters feel the change as well.
void ContentStreamInterpreter::limit_budget(std::uint64_t operators, std::uint64_t entries) {
  budget_->operators = std::min(budget_->operators, operators);
  budget_->entries = std::min(budget_->entries, entries);
}

const PdfObject* ContentStreamInterpreter::resource_entry(std::string_view category, std::string_view name) const {
  if (!resources_) return nullptr;
  // The resources, the category and the entry may each be an indirect reference, so each level is
  // resolved before it is used.
  const PdfObject& resources = doc_->resolve(*resources_);
  if (!resources.dict_if()) return nullptr;
  const PdfObject* group = resources.get(category);
  if (!group) return nullptr;
  const PdfObject& resolved_group = doc_->resolve(*group);
  if (!resolved_group.dict_if()) return nullptr;
  const PdfObject* entry = resolved_group.get(name);
  if (!entry) return nullptr;
  const PdfObject& resolved = doc_->resolve(*entry);
  // An entry that resolves to the null object counts as absent, so callers have one test for both
  // cases.
  return resolved.is_null() ? nullptr : &resolved;
}

// Once the entry allowance is used up the command is dropped and false comes back.
// execute_operator ignores that result, so the state keeps following the content though the list
// no longer grows.
bool ContentStreamInterpreter::append(DisplayList& out, DrawCommand command) {
  if (budget_->entries == 0) return false;
  --budget_->entries;
  out.push_back(std::move(command));
  return true;
}

DisplayList ContentStreamInterpreter::interpret(ByteView content) { return interpret_with_gs(content, GraphicsState{}); }

// Starts from a copy of the given graphics state with a new path, operand list and save stack, all
// discarded at the end. Marked-content nesting is held in the interpreter and is not reset here.
DisplayList ContentStreamInterpreter::interpret_with_gs(ByteView content, const GraphicsState& graphics) {
  InterpState state;
  state.graphics = graphics;
  DisplayList out;
  interpret_segment(content, state, out);
  return out;
}

void ContentStreamInterpreter::interpret_segment(ByteView content, InterpState& state, DisplayList& out) {
  // The flag sits in the shared budget, so an interpretation counts once, however many segments
  // and nested interpreters take part in it.
  if (!budget_->begun) {
    budget_->begun = true;
    g_interpretations_begun.fetch_add(1, std::memory_order_relaxed);
  }
  // The member is the working copy while the segment runs; it is loaded here and written back
  // after the loop, so the flag carries over to the next segment.
  text_clip_pending_ = state.text_clip_pending;
  graphics::Tokenizer tokenizer(content);
  while (auto token = tokenizer.next()) {
    if (const auto* op = token->operator_if()) {
      // Running out ends the segment quietly: the list built so far stands, and the write-back
      // after the loop still happens.
      if (budget_->operators == 0) break;
      --budget_->operators;
      execute_operator(*op, state.operands, state, out);
      // Cleared whether or not the operator used them, so surplus operands cannot reach the next
      // one. Operands left at the end of a segment stay in the state for an operator in the next.
      state.operands.clear();
      continue;
    }
    if (const auto* image = token->inline_image_if()) {
      // An inline image arrives as one token and bypasses execute_operator, so hidden content has
      // to be checked here as well.
      if (!any_hidden()) emit_image(graphics::inline_image_object(*image), state.graphics, out);
      continue;
    }
    if (state.operands.size() >= graphics::kMaxOperands) {
      // Operators take their operands from the end, so the oldest half is given up. Dropping many
      // at once avoids shifting the whole list for each further token.
      state.operands.erase(state.operands.begin(), state.operands.begin() + graphics::kMaxOperands / 2);
    }
    state.operands.push_back(std::move(*token));
  }
  state.text_clip_pending = text_clip_pending_;
}

void ContentStreamInterpreter::execute_operator(std::string_view op, std::span<const Token> all, InterpState& state,
                                                DisplayList& out) {
  // The marked-content operators come before the hidden test, because a hidden sequence can end
  // only if its EMC, and those of sequences nested in it, are still counted.
  if (op == "BMC") {
    // BMC never hides anything, but its entry is needed so that its EMC does not close an outer
    // BDC.
    marked_content_.push_back(false);
    return;
  }
  if (op == "BDC") {
    bool hidden = marked_content_hidden(all.size() > 2 ? all.last(2) : all);
    marked_content_.push_back(hidden);
    // hidden_sequences_ is the number of true entries on marked_content_; the two must change
    // together, here and at EMC.
    if (hidden) ++hidden_sequences_;
    return;
  }
  if (op == "EMC") {
    // An EMC with nothing open is ignored.
    if (!marked_content_.empty()) {
      if (marked_content_.back()) --hidden_sequences_;
      marked_content_.pop_back();
    }
    return;
  }
  if (any_hidden()) return;
  // SCN and scn are the only three-letter operators still to be handled at this point; longer or
  // other three-letter words are skipped early.
  if (op.size() > 3 || (op.size() == 3 && op != "SCN" && op != "scn")) return;

  std::span<const Token> o = all;
  // Surplus operands are dropped from the front: "9 1 0 0 rg" keeps 1 0 0. Too few operands pass
  // through, so the branches below still check sizes.
  if (auto count = fixed_operand_count(op); count && o.size() > *count) o = o.last(*count);

  if (is_painting_operator(op) || (op == "n" && state.pending_clip)) {
    // W copied the path as it was then, but segments may have been added since. The clip takes the
    // final path here, before painting or n clears it.
    if (state.pending_clip) state.pending_clip->path = state.path;
  }

  GraphicsState& gs = state.graphics;
  // Gives null when there is no operand or the first is not a name; the operators that use it then
  // do nothing.
  const auto name_operand = [&o]() -> const std::string* { return o.empty() ? nullptr : o[0].name_if(); };

  if (is_text_operator(op)) {
    run_text_operator(op, o, state, out);
    return;
  }
  if (is_painting_operator(op)) {
    paint_operator(op[0], op, state, out);
    return;
  }

  if (op == "q") {
    // Beyond the depth limit a q is only counted, which bounds the memory for saved states.
    if (state.save_stack.size() >= graphics::kMaxSaveDepth) {
      ++state.skipped_saves;
      return;
    }
    state.save_stack.push_back({state.graphics, state.text});
    append(out, DrawCommand::Save{});
  } else if (op == "Q") {
    // Skipped saves are the innermost ones, so they are matched first. With two skipped, the next
    // two Q only lower the counter and the third restores a real state.
    if (state.skipped_saves > 0) {
      --state.skipped_saves;
      return;
    }
    if (!state.save_stack.empty()) {
      state.graphics = std::move(state.save_stack.back().graphics);
      state.text = std::move(state.save_stack.back().text);
      state.save_stack.pop_back();
    }
    append(out, DrawCommand::Restore{});
  } else if (op == "cm") {
    if (o.size() == 6) gs.ctm = Matrix::concat(matrix_of(o), gs.ctm);
  } else if (op == "w") {
    if (!o.empty()) gs.line_width = num_f64(o[0]);
  } else if (op == "J") {
    if (!o.empty()) gs.line_cap = cap_or_join(o[0]);
  } else if (op == "j") {
    if (!o.empty()) gs.line_join = cap_or_join(o[0]);
  } else if (op == "M") {
    if (!o.empty()) gs.miter_limit = num_f64(o[0]);
  } else if (op == "d") {
    if (o.size() >= 2) {
      if (const auto* items = o[0].array_if()) {
        // An empty array leaves no dashes, which means a solid line.
        gs.dash_array.clear();
        for (const auto& item : *items) gs.dash_array.push_back(num_f64(item));
      }
      gs.dash_phase = num_f64(o[1]);
    }
  } else if (op == "i") {
    if (!o.empty()) gs.flatness = num_f64(o[0]);
  } else if (op == "gs") {
    if (const auto* name = name_operand()) {
      // The values from before are kept so that a command is added only when the dictionary really
      // changed the mask or the blend mode.
      SharedSoftMask mask_before = gs.soft_mask;
      BlendMode blend_before = gs.blend_mode;
      apply_ext_gstate(*name, gs);
      if (gs.soft_mask != mask_before || gs.blend_mode != blend_before) {
        append(out, DrawCommand::SetSoftMask{gs.soft_mask, gs.blend_mode});
      }
    }
  } else if (op == "m") {
    if (o.size() == 2) state.path.move_to(num_f64(o[0]), num_f64(o[1]));
  } else if (op == "l") {
    if (o.size() == 2) state.path.line_to(num_f64(o[0]), num_f64(o[1]));
  } else if (op == "c") {
    if (o.size() == 6) {
      state.path.curve_to(num_f64(o[0]), num_f64(o[1]), num_f64(o[2]), num_f64(o[3]), num_f64(o[4]),
                          num_f64(o[5]));
    }
  } else if (op == "v") {
    if (o.size() == 4) {
      // v gives no first control point; the current point serves. From (1, 2), "3 4 5 6 v" becomes
      // the curve 1 2 3 4 5 6.
      Point p = current_point(state.path);
      state.path.curve_to(p.x, p.y, num_f64(o[0]), num_f64(o[1]), num_f64(o[2]), num_f64(o[3]));
    }
  } else if (op == "y") {
    if (o.size() == 4) {
      // y gives no second control point, so the end point is passed twice.
      double x3 = num_f64(o[2]), y3 = num_f64(o[3]);
      state.path.curve_to(num_f64(o[0]), num_f64(o[1]), x3, y3, x3, y3);
    }
  } else if (op == "h") {
    state.path.close();
  } else if (op == "re") {
    if (o.size() == 4) state.path.rect(num_f64(o[0]), num_f64(o[1]), num_f64(o[2]), num_f64(o[3]));
  } else if (op == "W" || op == "W*") {
    // Only notes the clip; it takes effect with the painting operator or n that ends the path. A
    // second W before that replaces the first.
    state.pending_clip = PendingClip{state.path, op == "W" ? FillRule::NonZero : FillRule::EvenOdd};
  } else if (op == "n") {
    // Without painting, n is what puts the noted clip into the list. The path can be moved out, as
    // it is the clip's own copy and the clip is reset right after.
    if (state.pending_clip) {
      append(out, DrawCommand::Clip{std::move(state.pending_clip->path), gs.ctm, state.pending_clip->fill_rule});
      state.pending_clip.reset();
    }
    state.path.segments.clear();
  } else if (op == "CS" || op == "cs") {
    if (const auto* name = name_operand()) {
      bool stroke = op == "CS";
      // If the space cannot be resolved, the old space and colour stay, but the pattern is still
      // cleared below.
      if (auto space = resolve_color_space(*name)) {
        (stroke ? gs.stroke_color_space : gs.fill_color_space) = *space;
        if (auto initial = graphics::initial_color(*space)) (stroke ? gs.stroke_color : gs.fill_color) = *initial;
      }
      (stroke ? gs.stroke_pattern : gs.fill_pattern).reset();
    }
  } else if (op == "SC" || op == "SCN" || op == "sc" || op == "scn") {
    set_color(o, op[0] == 'S', gs);
  } else if (op == "G" || op == "g") {
    // A missing operand counts as 0, which is black.
    double v = o.empty() ? 0.0 : num_f64(o[0]);
    bool stroke = op == "G";
    (stroke ? gs.stroke_color_space : gs.fill_color_space) = graphics::device_color_space(1);
    (stroke ? gs.stroke_color : gs.fill_color) = Rgba{v, v, v, 1};
    // A device colour replaces the side's pattern as it replaces its space.
    (stroke ? gs.stroke_pattern : gs.fill_pattern).reset();
  } else if (op == "RG" || op == "rg") {
    if (o.size() == 3) {
      bool stroke = op == "RG";
      (stroke ? gs.stroke_color_space : gs.fill_color_space) = graphics::device_color_space(3);
      (stroke ? gs.stroke_color : gs.fill_color) = Rgba{num_f64(o[0]), num_f64(o[1]), num_f64(o[2]), 1};
      (stroke ? gs.stroke_pattern : gs.fill_pattern).reset();
    }
  } else if (op == "K" || op == "k") {
    if (o.size() == 4) {
      bool stroke = op == "K";
      // Each channel is what its ink and the black leave over: "0 1 1 0 k" gives (1, 0, 0), red,
      // and k = 1 gives black whatever the others are.
      double c = num_f64(o[0]), m = num_f64(o[1]), y = num_f64(o[2]), k = num_f64(o[3]);
      (stroke ? gs.stroke_color_space : gs.fill_color_space) = graphics::device_color_space(4);
      (stroke ? gs.stroke_color : gs.fill_color) = Rgba{(1 - c) * (1 - k), (1 - m) * (1 - k), (1 - y) * (1 - k), 1};
      (stroke ? gs.stroke_pattern : gs.fill_pattern).reset();
    }
  } else if (op == "sh") {
    if (const auto* name = name_operand()) {
      if (auto shading = lookup_shading(*name)) {
        append(out, DrawCommand::Shading{std::nullopt, std::move(shading), gs.ctm, gs.ctm, gs.fill_alpha,
                                         FillRule::NonZero});
      }
    }
  } else if (op == "Do") {
    if (const auto* name = name_operand()) handle_xobject(*name, gs, out);
  }
  // ri, d0, d1, BX, EX, MP, DP and unknown operators do nothing.
}

void ContentStreamInterpreter::set_color(std::span<const Token> o, bool stroke, GraphicsState& gs) const {
  auto& pattern = stroke ? gs.stroke_pattern : gs.fill_pattern;
  auto& color = stroke ? gs.stroke_color : gs.fill_color;
  // A name as last operand selects a pattern. The operands before it go to pattern_paint with the
  // side's colour space, and a colour that the pattern carries also becomes the current colour.
  if (!o.empty() && o.back().name_if()) {
    pattern = pattern_paint(*o.back().name_if(), o.first(o.size() - 1),
                            stroke ? gs.stroke_color_space : gs.fill_color_space);
    if (pattern->color) color = *pattern->color;
    return;
  }
  // Plain components end the use of a pattern on this side; otherwise it would remain set beside
  // the new colour.
  pattern.reset();
  std::vector<double> components;
  components.reserve(o.size());
  for (const auto& token : o) components.push_back(num_f64(token));
  color = graphics::color_from_components(stroke ? gs.stroke_color_space : gs.fill_color_space, components);
}

void ContentStreamInterpreter::paint_operator(char op0, std::string_view op, InterpState& state, DisplayList& out) {
  // Among the painting operators only the starred forms B*, b* and f* have two characters, so the
  // length alone gives the rule.
  const bool even_odd = op.size() == 2;
  const FillRule rule = even_odd ? FillRule::EvenOdd : FillRule::NonZero;
  // b and s close the path first, so the stroke also covers the edge back to the start.
  if (op0 == 'b' || op0 == 's') state.path.close();
  if (op0 == 'S' || op0 == 's') {
    paint_stroke(out, state.path, state.graphics, state.pending_clip);
  } else {
    // f, F and the B and b forms come here; the last argument asks for a stroke on top of the fill
    // and is true only for the B and b forms.
    paint_fill(out, state.path, state.graphics, rule, state.pending_clip, op0 == 'B' || op0 == 'b');
  }
  // Painting uses the path up, so the next one starts empty.
  state.path.segments.clear();
}

// Each hook has one bit in warned_, so a stream that repeats the same problem logs it once per
// interpreter. nested does not copy the bits, so an inner interpreter can report it again.
void ContentStreamInterpreter::warn_once(WarnedHook hook, std::string_view message) const {
  if (warned_ & (1u << hook)) return;
  warned_ |= 1u << hook;
  diag::warn("quira_core::content", message);
}

}  // namespace quira
