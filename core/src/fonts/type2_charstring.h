// The Type 2 charstring interpreter behind CffFont::glyph_width and
// CffFont::append_outline. Hint operators only count stems; arithmetic and
// storage operators are ignored. Every interpretation is bounded by a call
// depth, an operand-stack cap and an operation budget.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "fonts/cff.h"
#include "fonts/path_seg.h"

namespace quira::fonts::type2 {

// The Type 2 format's argument-stack limit; a push beyond it fails the glyph.
inline constexpr std::size_t kMaxStack = 48;
// Subroutine nesting allowed by the format (10 levels below the charstring).
inline constexpr std::uint32_t kMaxCallDepth = 10;
// Accent composition levels; a glyph that names itself as accent stops here.
inline constexpr std::uint32_t kMaxAccentDepth = 4;
// Tokens (operands and operators) one outline request may execute, accents
// included. Real glyphs need a few thousand; this stops subroutines that call
// each other in a fan-out within milliseconds.
inline constexpr std::size_t kMaxOutlineOperations = 100'000;
// A width is found by the first stem, mask or move operator, which real fonts
// reach within a few dozen tokens; measuring all 65535 glyphs stays cheap.
inline constexpr std::size_t kMaxWidthOperations = 2'048;

class Exec {
 public:
  // `budget` counts down the tokens left for the whole request.
  Exec(const CffFont& font, const std::vector<ByteRange>& local_subrs, double dx, double dy,
       std::size_t& budget);

  // Interprets a range of the font data at a call depth; false on failure.
  bool run(ByteRange range, std::uint32_t depth);

  std::optional<double> width;
  std::optional<std::array<double, 4>> seac;  // adx, ady, bchar, achar
  std::vector<double> stack;
  std::vector<PathSeg> segments;
  double x = 0, y = 0;
  std::size_t hint_count = 0;
  bool width_parsed = false;
  bool path_open = false;
  bool done = false;
  bool width_only = false;

 private:
  void take_width(bool has_extra_operand);
  void move(double dx, double dy);
  void line(double nx, double ny);
  void curve(double x1, double y1, double x2, double y2, double x3, double y3);
  void rel_curve(std::size_t i);  // rrcurveto group of six at stack index i
  void flex(std::uint8_t op);

  const CffFont& font_;
  const std::vector<ByteRange>& local_subrs_;
  double origin_x_, origin_y_;
  std::size_t& budget_;
};

}  // namespace quira::fonts::type2
