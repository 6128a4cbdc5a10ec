// Redactor::run: the instruction loop, the state operators, the copying
// rule, marked content and the balance of q and Q.
#include "markup/redactor.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "markup/redact_text.h"
#include "markup/redact_xobjects.h"
#include "pdf/document.h"
#include "pdf/parser.h"
#include "pdf/writer.h"

namespace quira::redaction {

namespace {

// Property-list entries that may repeat the words of the sequence.
constexpr std::string_view kAlternateKeys[] = {"ActualText", "Alt", "E"};

double first_number(const Instr& in) { return in.operands.empty() ? 0 : num(in.operands.front()); }

// Needs at least six operands, which callers check; with fewer, the unsigned subtraction would
// wrap. Surplus operands in front are ignored.
Matrix last_matrix(const Instr& in) {
  const auto& o = in.operands;
  const std::size_t k = o.size() - 6;
  return {num(o[k]), num(o[k + 1]), num(o[k + 2]), num(o[k + 3]), num(o[k + 4]), num(o[k + 5])};
}

// NaN becomes 0 and 2.9 becomes 2. The clamp comes before the cast because casting a double
// outside the int32 range is undefined.
std::int32_t render_mode_of(double v) {
  if (std::isnan(v)) return 0;
  const double t = std::trunc(v);
  return static_cast<std::int32_t>(std::clamp<double>(t, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

// Moves from the start of the current line, not from where the last glyph ended, and resets the
// text matrix to the new line start.
void move_line(Gs& g, double tx, double ty) {
  g.tlm = Matrix::concat(Matrix::translation(tx, ty), g.tlm);
  g.tm = g.tlm;
}

// Text-state and graphics-state operators; false for any other operator.
bool run_state_operator(Gs& g, const Instr& in) {
  const std::string& op = in.op;
  const std::size_t n = in.operands.size();
  if (op == "cm") {
    if (n >= 6) g.ctm = Matrix::concat(last_matrix(in), g.ctm);
  } else if (op == "BT") {
    g.tm = g.tlm = Matrix::identity();
  } else if (op == "Tc") {
    g.char_spacing = first_number(in);
  } else if (op == "Tw") {
    g.word_spacing = first_number(in);
  } else if (op == "Tz") {
    g.horiz_scale = first_number(in);
  } else if (op == "TL") {
    g.leading = first_number(in);
  } else if (op == "Ts") {
    g.rise = first_number(in);
  } else if (op == "Tr") {
    g.render_mode = render_mode_of(first_number(in));
  } else if (op == "Tf") {
    if (n >= 2) {
      // If the operand is not a name the current font stays, but the size is still taken.
      if (const std::string* name = in.operands[n - 2].tok.name_if()) g.font = *name;
      g.font_size = num(in.operands[n - 1]);
    }
  } else if (op == "Td" || op == "TD") {
    if (n >= 2) {
      const double tx = num(in.operands[n - 2]), ty = num(in.operands[n - 1]);
      // "0 -14 TD" sets the leading to 14, so a following T* moves down by another 14.
      if (op == "TD") g.leading = -ty;
      move_line(g, tx, ty);
    }
  } else if (op == "Tm") {
    if (n >= 6) g.tm = g.tlm = last_matrix(in);
  } else if (op == "T*") {
    move_line(g, 0, -g.leading);
  } else {
    return false;
  }
  return true;
}

// Property lists are shallow; a deeper value counts as referring.
constexpr int kMaxPropertyDepth = 32;

// Stopping at the depth limit bounds the recursion, and answering true there makes the caller drop
// the entry rather than write it inline.
bool refers_to_objects(const PdfObject& value, int depth) {
  if (value.is_reference() || value.is_stream() || depth > kMaxPropertyDepth) return true;
  if (const auto* items = value.array_if())
    return std::any_of(items->begin(), items->end(), [&](const PdfObject& v) { return refers_to_objects(v, depth + 1); });
  if (const Dictionary* d = value.dict_if())
    return std::any_of(d->begin(), d->end(), [&](const auto& e) { return refers_to_objects(e.value, depth + 1); });
  return false;
}

// The dictionary a BDC operand's text holds; Null when it does not parse.
PdfObject parse_inline_dict(std::string_view text) {
  try {
    Parser parser(as_bytes(text));
    return parser.parse_object_limited(0);
  } catch (const PdfError&) {
    return PdfObject::null();
  }
}

// The property list of a BDC with the alternate texts dropped, or none when
// it has none of them. An inline list is parsed from its text; a named one
// (/Properties) becomes an inline copy, without entries that refer to
// objects, which content cannot hold.
std::optional<PdfObject> stripped_properties(const Run& run, const Operand& props) {
  PdfObject dict;
  if (const std::string* name = props.tok.name_if()) {
    const Document& doc = run.redactor.doc;
    const PdfObject* res = run.resources();
    const PdfObject* named = res ? res->get("Properties") : nullptr;
    const PdfObject& all = named ? doc.resolve(*named) : Document::shared_null();
    const PdfObject* entry = all.dict_if() ? all.get(*name) : nullptr;
    const PdfObject& list = entry ? doc.resolve(*entry) : Document::shared_null();
    if (!list.is_dict()) return std::nullopt;
    // Works on a copy, so the shared property list in the document keeps its alternate texts for
    // other content that names it.
    dict = list;
  } else if (std::holds_alternative<Tok::Other>(props.tok.value) && run.text(props.range).starts_with("<<")) {
    dict = parse_inline_dict(run.text(props.range));
    if (!dict.is_dict()) return std::nullopt;
  } else {
    return std::nullopt;
  }
  Dictionary& d = dict.as_dict();
  bool found = false;
  // The removal stands before || so that it runs for each key; the other way round, the loop would
  // stop removing after the first hit.
  for (std::string_view key : kAlternateKeys) found = d.remove(key) || found;
  if (!found) return std::nullopt;
  // Keys are collected first, because removing entries while iterating over the dictionary could
  // invalidate the loop.
  std::vector<std::string> indirect;
  for (const auto& entry : d)
    if (refers_to_objects(entry.value, 0)) indirect.push_back(entry.key);
  for (const std::string& key : indirect) d.remove(key);
  return dict;
}

// "<</Key value ...>>" on one line, as content writes property lists.
void write_inline_dict(const Dictionary& dict, Bytes& out) {
  out.insert(out.end(), {'<', '<'});
  bool first = true;
  for (const auto& entry : dict) {
    if (!first) out.push_back(' ');
    first = false;
    Writer::write_object(PdfObject::name(entry.key), out);
    out.push_back(' ');
    Writer::write_object(entry.value, out);
  }
  out.insert(out.end(), {'>', '>'});
}

// A BDC whose property list carries alternate texts: copied now, and
// recorded so that the copy can be replaced if the sequence loses glyphs.
void begin_marked_content(Run& run, const Instr& in) {
  // Remembers where the copied BDC starts, so that the patch can later cut out exactly those
  // bytes.
  const std::size_t out_pos = run.out.size();
  run.copy(in);
  const std::size_t n = in.operands.size();
  std::optional<PdfObject> stripped;
  if (n >= 2 && in.operands[n - 2].tok.name_if()) stripped = stripped_properties(run, in.operands[n - 1]);
  // An untracked sequence must still be opened on the mark stack, or its EMC would close an
  // enclosing tracked one.
  if (!stripped) return run.marks.open_untracked();
  Bytes replacement;
  const std::string tag = std::string(run.text(in.operands[n - 2].range)) + " ";
  replacement.insert(replacement.end(), tag.begin(), tag.end());
  write_inline_dict(stripped->as_dict(), replacement);
  for (char c : std::string_view(" BDC\n")) replacement.push_back(static_cast<std::uint8_t>(c));
  MarkPatch patch{out_pos, run.out.size() - out_pos, std::move(replacement), false};
  if (run.mark_patches.size() >= kMaxTrackedMarks) {
    // Too many to wait for: the alternate texts go now.
    run.out.resize(out_pos);
    run.out.insert(run.out.end(), patch.replacement.begin(), patch.replacement.end());
    run.changed = true;
    return run.marks.open_untracked();
  }
  // The patch is stored before the level is opened, since the level keeps the patch's index.
  run.mark_patches.push_back(std::move(patch));
  run.marks.open_tracked(run.mark_patches.size() - 1);
}

// The output with every BDC of a sequence that lost glyphs replaced.
void apply_mark_patches(Run& run) {
  if (std::none_of(run.mark_patches.begin(), run.mark_patches.end(), [](const MarkPatch& p) { return p.lost; }))
    return;
  Bytes out;
  out.reserve(run.out.size() + 64);
  std::size_t at = 0;
  // Patches lie in order of out_pos because they are recorded as output grows, so one forward pass
  // is enough. For a patch at 100 with length 40 and a 25-byte replacement, bytes 0 to 99 are
  // copied, then the 25 bytes, and copying resumes at 140. Output before a recorded patch must
  // therefore not be shifted during the run.
  for (const MarkPatch& p : run.mark_patches) {
    if (!p.lost) continue;
    out.insert(out.end(), run.out.begin() + at, run.out.begin() + p.out_pos);
    out.insert(out.end(), p.replacement.begin(), p.replacement.end());
    at = p.out_pos + p.out_len;
  }
  out.insert(out.end(), run.out.begin() + at, run.out.end());
  run.out = std::move(out);
  run.changed = true;
}

void push_operand(std::vector<Operand>& stack, Operand operand) {
  // Drops the older half at the cap, which bounds memory on endless operands while keeping the
  // latest ones, the ones that cm, Tm and Td read.
  if (stack.size() >= kMaxOperands) stack.erase(stack.begin(), stack.begin() + kMaxOperands / 2);
  stack.push_back(std::move(operand));
}

// Operators that change or save state, show text, build or paint paths, or
// mark content; the rest is copied.
void handle(Run& run, const Instr& in) {
  const std::string& op = in.op;
  if (run.skipped_saves > 0) {
    // Inside a q past the save cap: dropped up to its Q.
    if (op == "q") ++run.skipped_saves;
    if (op == "Q") --run.skipped_saves;
    return;
  }
  if (op == "q") {
    if (run.saved.size() >= kMaxSaveDepth) {
      // Counts this q, and nested ones add to it, so the matching Q brings the count back to 0.
      // Neither that q nor its Q reaches the output, which keeps the two balanced.
      run.skipped_saves = 1;
      run.changed = true;
      return;
    }
    run.saved.push_back(run.gs);
    return run.copy(in);
  }
  if (op == "Q") {
    // A Q without a saved state leaves the tracked state alone but is still copied.
    if (!run.saved.empty()) {
      run.gs = std::move(run.saved.back());
      run.saved.pop_back();
    }
    return run.copy(in);
  }
  // Text, path and XObject operators go to handlers that decide what is written; they return here
  // so that the instruction is not copied a second time below.
  if (is_text_showing(op)) return show_text(run, in);
  if (is_path_construction(op)) return construct_path(run, in);
  if (is_path_painting(op)) return paint_path(run, in);
  if (op == "Do") return draw_xobject(run, in);
  if (op == "BDC") return begin_marked_content(run, in);
  if (op == "BMC") run.marks.open_untracked();
  if (op == "EMC") run.marks.close();
  run_state_operator(run.gs, in);
  run.copy(in);
}

}  // namespace

double num(const Operand& o) {
  const double* v = o.tok.number_if();
  return v ? *v : 0;
}

// Untracked sequences need no level of their own, just a count on the tracked level around them or
// at the bottom, so deep BMC nesting costs no memory.
void MarkStack::open_untracked() {
  if (levels_.empty())
    ++untracked_bottom_;
  else
    ++levels_.back().untracked_inside;
}

void MarkStack::open_tracked(std::size_t patch) { levels_.push_back({patch}); }

// Closes the innermost sequence. With a tracked BDC holding a BMC, the first EMC lowers the inner
// count and the second pops the tracked level. An EMC with nothing open is ignored.
void MarkStack::close() {
  if (levels_.empty()) {
    if (untracked_bottom_ > 0) --untracked_bottom_;
    return;
  }
  if (levels_.back().untracked_inside > 0) {
    --levels_.back().untracked_inside;
    return;
  }
  levels_.pop_back();
  // Levels below flagged_ are already marked lost. Lowering it after a pop lets a new level at the
  // same index be marked in its turn.
  flagged_ = std::min(flagged_, levels_.size());
}

// A lost glyph affects all tracked sequences open around it. Starting at flagged_ avoids marking
// the outer ones again for each glyph: with two levels marked, the next removal does no work.
void MarkStack::glyph_removed(std::vector<MarkPatch>& patches) {
  for (std::size_t i = flagged_; i < levels_.size(); ++i) patches[levels_[i].patch].lost = true;
  flagged_ = levels_.size();
}

Run::Run(Redactor& r, ByteView content, const Matrix& ctm, const ResCtx& ctx, std::uint32_t d)
    : redactor(r), lexer(content), src(content), res(ctx), depth(d) {
  gs.ctm = ctm;
  fonts.share_records(redactor.fonts);
  out.reserve(content.size() + 64);
}

void Run::copy_range(Range r) {
  out.insert(out.end(), src.begin() + static_cast<std::ptrdiff_t>(r.begin),
             src.begin() + static_cast<std::ptrdiff_t>(r.end));
  // The newline separates this instruction from the next, as the source whitespace between them is
  // not copied.
  out.push_back('\n');
}

const PdfObject* Run::resources() const {
  if (!res.resources) return nullptr;
  const PdfObject* r = &*res.resources;
  return r->dict_if() ? r : nullptr;
}

graphics::FontRecord Run::font() { return fonts.resolve_pdf_font_widths(redactor.doc, resources(), gs.font); }

// Operands pile up until an operator arrives, then both go to handle, which updates the state and
// writes the output. Inline images arrive as one lexeme and bypass handle.
RunOutput Redactor::run(ByteView content, const Matrix& ctm, const ResCtx& res, std::uint32_t depth) {
  Run state(*this, content, ctm, res, depth);
  Lexer& lexer = state.lexer;
  std::vector<Operand> operands;
  while (true) {
    lexer.skip_whitespace_and_comments();
    if (lexer.at_end()) break;
    const std::size_t start = lexer.pos();
    Lexeme lexeme = lexer.read_lexeme();
    if (auto* tok = std::get_if<Tok>(&lexeme)) {
      push_operand(operands, {std::move(*tok), {start, lexer.pos()}});
    } else if (std::holds_alternative<NoLexeme>(lexeme)) {
      // If the lexer yields nothing and has not moved, one byte is skipped; otherwise this loop
      // would never end.
      if (lexer.pos() == start) lexer.set_pos(start + 1);
    } else if (auto* image = std::get_if<InlineImage>(&lexeme)) {
      operands.clear();
      // Inline images do not pass through handle, so the skipped-save rule has to be repeated
      // here.
      if (state.skipped_saves == 0) draw_inline_image(state, *image, {start, lexer.pos()});
    } else {
      Instr in{std::move(std::get<Operator>(lexeme).text), std::move(operands), {start, lexer.pos()}};
      // Widens the range to the first operand kept, so that copying the instruction reproduces its
      // operands as they were written.
      if (!in.operands.empty()) in.range.begin = in.operands.front().range.begin;
      operands.clear();
      handle(state, in);
    }
  }
  // Closes each q still open at the end, so the graphics state does not leak into whatever is
  // drawn next. Skipped saves need no Q, because their q was never written.
  for (std::size_t i = 0; i < state.saved.size(); ++i) state.write("Q\n");
  // Comes last, since replacing BDCs shifts the offsets that the patches hold. A sequence that
  // never met its EMC is patched as well, because patches outlive the mark levels.
  apply_mark_patches(state);
  return {std::move(state.out), state.changed};
}

}  // namespace quira::redaction
