// The state of one redaction run: instructions with their source ranges,
// the saved graphics and text state, the path under construction, marked
// content that may lose glyphs, and the output. Redactor::run (defined in
// redactor.cpp) walks a stream with it; text, paths and XObjects have
// their own files and work on this state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/font_cache.h"
#include "markup/redact_paths.h"
#include "markup/redaction_lexer.h"
#include "markup/redaction_records.h"
#include "pdf/matrix.h"

namespace quira::redaction {

// Saved states one run keeps; a q past it is dropped with everything up to
// its Q, so content nested that deep never escapes the hit tests.
inline constexpr std::size_t kMaxSaveDepth = 4096;
// Operands kept for one instruction; past it the oldest half is dropped.
inline constexpr std::size_t kMaxOperands = 1024;
// Marked-content sequences with alternate texts one run tracks; past it a
// further such sequence has those entries dropped at once.
inline constexpr std::size_t kMaxTrackedMarks = 1u << 16;

struct Operand {
  Tok tok;
  Range range;
};

struct Instr {
  std::string op;
  std::vector<Operand> operands;
  Range range;
};

// The number an operand stands for: its Number, else 0.
double num(const Operand& o);

struct Gs {
  std::string font;
  double char_spacing = 0;
  double word_spacing = 0;
  double horiz_scale = 100;
  double leading = 0;
  double font_size = 12;
  double rise = 0;
  Matrix tm;
  Matrix tlm;
  std::int32_t render_mode = 0;
  Matrix ctm;
};

// BDC sequences whose property lists carry /ActualText, /Alt or /E. Their
// copied BDC is replaced at the end of the run by `replacement` when a
// glyph inside the sequence was removed.
struct MarkPatch {
  std::size_t out_pos = 0;
  std::size_t out_len = 0;
  Bytes replacement;
  bool lost = false;
};

// Open marked-content sequences: the tracked ones, each with a count of
// untracked ones opened inside it, and those opened before any tracked one.
class MarkStack {
 public:
  void open_untracked();
  void open_tracked(std::size_t patch);
  void close();
  // Every open tracked sequence lost a glyph.
  void glyph_removed(std::vector<MarkPatch>& patches);

 private:
  struct Level {
    std::size_t patch;
    std::uint64_t untracked_inside = 0;
  };
  std::uint64_t untracked_bottom_ = 0;
  std::vector<Level> levels_;
  std::size_t flagged_ = 0;  // levels_[0, flagged_) are marked lost already
};

struct Run {
  Run(Redactor& r, ByteView content, const Matrix& ctm, const ResCtx& res, std::uint32_t depth);

  Redactor& redactor;
  Lexer lexer;
  ByteView src;
  const ResCtx& res;
  std::uint32_t depth;
  Gs gs;
  std::vector<Gs> saved;
  std::size_t skipped_saves = 0;  // open q past kMaxSaveDepth
  graphics::FontCache fonts;
  PathBuilder path;
  MarkStack marks;
  std::vector<MarkPatch> mark_patches;
  Bytes out;
  bool changed = false;

  std::string_view text(Range r) const { return as_chars(src.subspan(r.begin, r.end - r.begin)); }
  void write(std::string_view bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }
  // The instruction's source bytes and a line feed.
  void copy(const Instr& in) { copy_range(in.range); }
  void copy_range(Range r);
  const PdfObject* resources() const;
  graphics::FontRecord font();
  // A glyph of the current marked content was removed.
  void glyph_removed() { marks.glyph_removed(mark_patches); }
};

}  // namespace quira::redaction
