// Path redaction: construction operators gather the path in page space with
// the source ranges of their instructions; at the painting operator a path
// that touches no area is written back byte for byte, one that does is cut
// (fills lose the areas' rectangles, strokes the segments inside them).
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

#include "markup/path_geometry.h"
#include "markup/redaction_lexer.h"
#include "pdf/matrix.h"

namespace quira::redaction {

struct Run;
struct Instr;

struct SubPath {
  std::vector<Point> points;  // page space
  bool closed = false;
};

struct PathBuilder {
  std::vector<SubPath> subpaths;
  std::vector<Range> ranges;  // construction instructions
  Point current;  // user space
  Point start;
  bool pending_clip = false;
  std::size_t elements = 0;  // points and ranges, against kMaxPathPoints
  bool overflow = false;     // past kMaxPathPoints: the path is dropped

  void move_to(Point p, const Matrix& ctm);
  void line_to(Point p, const Matrix& ctm);
  void curve_to(Point p1, Point p2, Point p3, const Matrix& ctm);
  void close();
  std::optional<Rect> bbox() const;
  void clear() { *this = PathBuilder{}; }
  // Counts one more element; false once the path is past the cap.
  bool take(std::size_t n);
};

bool is_path_construction(std::string_view op);
bool is_path_painting(std::string_view op);
void construct_path(Run& run, const Instr& in);
void paint_path(Run& run, const Instr& in);

}  // namespace quira::redaction
