// Tiling patterns expanded into the display list: tile ranges, steps, the
// cell box clip, uncoloured cells, nesting, strokes and the tile bounds.
#include <gtest/gtest.h>

#include <cmath>

#include "content/tiling_pattern.h"
#include "interp_fixtures.h"

namespace quira::interp_test {
namespace {

struct Pattern {
  std::string cell = "0 0 10 10 re f";
  PdfObject::Array bbox = {integer(0), integer(0), integer(10), integer(10)};
  std::optional<PdfObject> xstep = integer(10);
  std::optional<PdfObject> ystep = integer(10);
  int paint_type = 1;
  std::optional<PdfObject::Array> matrix;
  std::optional<PdfObject> resources;
};

PdfObject pattern_stream(const Pattern& p) {
  Dictionary d;
  d.set("PatternType", integer(1));
  d.set("PaintType", integer(p.paint_type));
  d.set("TilingType", integer(1));
  d.set("BBox", array(p.bbox));
  if (p.xstep) d.set("XStep", *p.xstep);
  if (p.ystep) d.set("YStep", *p.ystep);
  if (p.matrix) d.set("Matrix", array(*p.matrix));
  if (p.resources) d.set("Resources", *p.resources);
  return PdfObject::stream(std::move(d), Bytes(p.cell.begin(), p.cell.end()));
}

PdfObject resources_with(const Pattern& p) {
  Dictionary patterns;
  patterns.set("P", pattern_stream(p));
  Dictionary res;
  res.set("Pattern", PdfObject::dict(std::move(patterns)));
  return PdfObject::dict(std::move(res));
}

struct Counts {
  int fills = 0, clips = 0, saves = 0, restores = 0, strokes = 0;
};

Counts counts_of(const DisplayList& list) {
  Counts c;
  for (const auto& command : list) {
    c.fills += command.kind() == DrawCommand::Kind::Fill;
    c.strokes += command.kind() == DrawCommand::Kind::Stroke;
    c.clips += command.kind() == DrawCommand::Kind::Clip;
    c.saves += command.kind() == DrawCommand::Kind::Save;
    c.restores += command.kind() == DrawCommand::Kind::Restore;
  }
  return c;
}

TEST(TilingPattern, TilesCoverThePaintedAreaWithPaddedInclusiveRanges) {
  struct Case {
    const char* content;
    int fills;
  };
  const Case cases[] = {
      // Columns and rows -1 to 14: 256 tiles, the first of them touching the edge.
      {"/Pattern cs /P scn 0 0 140 140 re f", 256},
      // 17 x 16 counted tiles: past the old bound of 256, still tiled.
      {"/Pattern cs /P scn 0 0 150 140 re f", 17 * 16},
      // A path inside one cell: -1 to 1 considered, only the cell and the ones it touches kept.
      {"/Pattern cs /P scn 2 2 5 5 re f", 1},
      {"/Pattern cs /P scn 0 0 10 10 re f", 9},
  };
  for (const auto& c : cases) {
    auto list = run(c.content, resources_with({}));
    auto n = counts_of(list);
    // The painted path's clip, then the cell repeated; the cell stays inside its box: no clip per tile.
    EXPECT_EQ(n.fills, c.fills) << c.content;
    EXPECT_EQ(n.clips, 1) << c.content;
    EXPECT_EQ(list.front().kind(), DrawCommand::Kind::Save);
    EXPECT_EQ(list.back().kind(), DrawCommand::Kind::Restore);
  }
}

TEST(TilingPattern, StepsAndMatrixPlaceTheTiles) {
  Pattern p;
  p.cell = "0 0 1 1 re f";
  p.xstep = integer(0);  // the box width
  p.ystep = real(20);
  p.matrix = PdfObject::Array{integer(2), integer(0), integer(0), integer(2), integer(100), integer(50)};
  auto list = run("/Pattern cs /P scn 100 50 20 40 re f", resources_with(p));
  std::vector<std::pair<double, double>> origins;
  for (const auto& command : list) {
    if (const auto* f = command.fill_if()) origins.emplace_back(f->ctm.e, f->ctm.f);
  }
  // Pattern space x 0..10 and y 0..20 in cells of 10 x 20: tile origins at
  // x = 100 + 2·10·i and y = 50 + 2·20·j.
  ASSERT_FALSE(origins.empty());
  for (auto [x, y] : origins) {
    EXPECT_EQ(std::fmod(x - 100, 20), 0) << x;
    EXPECT_EQ(std::fmod(y - 50, 40), 0) << y;
  }
  EXPECT_EQ(list[3].fill_if()->ctm.a, 2);

  // A box 0.5 wide with XStep 0 steps by 1.
  Pattern narrow;
  narrow.cell = "0 0 0.5 0.5 re f";
  narrow.bbox = {integer(0), integer(0), real(0.5), real(0.5)};
  narrow.xstep = integer(0);
  narrow.ystep = integer(1);
  int fills = counts_of(run("/Pattern cs /P scn 0.1 0.1 3.8 0.2 re f", resources_with(narrow))).fills;
  EXPECT_EQ(fills, 4);
}

TEST(TilingPattern, CellsReachingPastTheirBoxAreClippedPerTile) {
  struct Case {
    const char* cell;
    bool clipped;
  };
  const Case cases[] = {
      {"0 0 10 10 re f", false},
      {"-5 -5 20 20 re f", true},
      {"2 2 m 8 8 l S", false},
      {"5 w 2 2 m 8 8 l S", true},  // the wide stroke reaches past
      {"BT /F 12 Tf (a) Tj ET", true},
  };
  for (const auto& c : cases) {
    Pattern p;
    p.cell = c.cell;
    auto n = counts_of(run("/Pattern cs /P scn 1 1 18 18 re f", resources_with(p)));
    const int tiles = 4;  // columns and rows 0 and 1 overlap the area
    EXPECT_EQ(n.clips, c.clipped ? tiles + 1 : 1) << c.cell;
    EXPECT_EQ(n.saves, n.restores) << c.cell;
  }
}

TEST(TilingPattern, UncolouredCellsPaintInTheSelectedColour) {
  Pattern p;
  p.paint_type = 2;
  p.cell = "0 0 1 rg 0 0 10 10 re f 0 1 0 RG 1 1 m 9 9 l S";
  auto list = run("/Pattern cs 1 0 0 /P scn /A gs 0 0 10 10 re f",
                  [&] {
                    auto res = resources_with(p);
                    Dictionary gs;
                    gs.set("ca", real(0.5));
                    Dictionary ext;
                    ext.set("A", PdfObject::dict(std::move(gs)));
                    res.dict_if()->set("ExtGState", PdfObject::dict(std::move(ext)));
                    return res;
                  }());
  int painted = 0;
  for (const auto& command : list) {
    if (const auto* f = command.fill_if()) {
      EXPECT_EQ(describe(f->color), "(1 0 0 0.5)");
      ++painted;
    }
    if (const auto* s = command.stroke_if()) {
      EXPECT_EQ(describe(s->color), "(1 0 0 0.5)");
      ++painted;
    }
  }
  EXPECT_EQ(painted, 18);

  // A coloured cell keeps its own colours, under the constant alpha.
  Pattern coloured = p;
  coloured.paint_type = 1;
  for (const auto& command : run("/Pattern cs /P scn 2 2 5 5 re f", resources_with(coloured))) {
    if (const auto* f = command.fill_if()) {
      EXPECT_EQ(describe(f->color), "(0 0 1 1)");
    }
  }
}

TEST(TilingPattern, StrokesTileTheStrokePaintInTheStrokeColour) {
  Pattern p;
  p.paint_type = 2;
  auto list = run("/Pattern CS 0 0 1 /P SCN 5 w 10 10 m 30 10 l S", resources_with(p));
  ASSERT_GE(list.size(), 4u);
  EXPECT_EQ(list[0].kind(), DrawCommand::Kind::Save);
  EXPECT_EQ(list[1].kind(), DrawCommand::Kind::StrokeClip);
  int fills = 0;
  for (const auto& command : list) {
    if (const auto* f = command.fill_if()) {
      EXPECT_EQ(describe(f->color), "(0 0 1 1)");
      ++fills;
    }
  }
  EXPECT_GT(fills, 0);
}

TEST(TilingPattern, BoundsAndFailuresFallBack) {
  using graphics::kMaxTiledEntries;
  using graphics::kMaxTilesPerPaint;
  // A square of side s in cells of one unit counts (s + 2)^2 tiles.
  const auto side_for = [](std::uint64_t tiles) { return static_cast<int>(std::sqrt(double(tiles))) - 2; };
  Pattern unit;
  unit.cell = "0 0 1 1 re f";
  unit.bbox = {integer(0), integer(0), integer(1), integer(1)};
  unit.xstep = unit.ystep = integer(1);
  Pattern uncoloured = unit;
  uncoloured.paint_type = 2;
  Pattern two_fills = unit;
  two_fills.cell = "0 0 1 1 re f 0 0 0.5 0.5 re f";
  Pattern no_bbox = unit;
  no_bbox.bbox = {integer(0), integer(0), integer(1)};
  Pattern empty_cell = unit;
  empty_cell.cell = "";
  const int fits = side_for(kMaxTilesPerPaint);
  struct Case {
    const Pattern* pattern;
    int side;
    const char* expected;  // "tiled", "flat" (fallback colour) or "none"
  };
  const Case cases[] = {
      {&unit, fits, "tiled"},
      {&unit, fits + 1, "none"},
      {&uncoloured, fits + 1, "flat"},
      {&two_fills, side_for(kMaxTiledEntries / 2), "tiled"},
      {&two_fills, side_for(kMaxTiledEntries / 2) + 1, "none"},
      {&no_bbox, 4, "none"},
      {&empty_cell, 4, "none"},
  };
  for (const auto& c : cases) {
    std::string content = "/Pattern cs 0.5 /P scn 0 0 " + std::to_string(c.side) + " " + std::to_string(c.side) + " re f";
    auto list = run(content, resources_with(*c.pattern));
    std::string got = list.empty() ? "none" : list.size() == 1 ? "flat" : "tiled";
    EXPECT_EQ(got, c.expected) << c.side;
    if (got == "flat") {
      EXPECT_EQ(describe(list[0].fill_if()->color), "(0.5 0.5 0.5 1)");
    }
  }
}

TEST(TilingPattern, ThirdNestedLevelFallsBack) {
  // P2's cell tiles with P3, whose cell tiles with the uncoloured P4.
  auto level = [](std::string cell, std::optional<PdfObject> res, int paint_type) {
    Pattern p;
    p.cell = cell + " 1 1 8 8 re f";
    p.resources = std::move(res);
    p.paint_type = paint_type;
    return pattern_stream(p);
  };
  auto wrap = [](const char* name, PdfObject pattern) {
    Dictionary patterns;
    patterns.set(name, std::move(pattern));
    Dictionary res;
    res.set("Pattern", PdfObject::dict(std::move(patterns)));
    return PdfObject::dict(std::move(res));
  };
  auto p4 = level("0 0 1 rg", std::nullopt, 2);
  auto p3 = level("/Pattern cs 1 0 0 /P4 scn", wrap("P4", p4), 1);
  auto p2 = level("/Pattern cs /P3 scn", wrap("P3", p3), 1);
  auto list = run("/Pattern cs /P2 scn 2 2 5 5 re f", wrap("P2", p2));
  // P2 and P3 tile (one tile each); P4 at the third level paints its
  // fallback colour flat instead of tiling.
  auto n = counts_of(list);
  EXPECT_EQ(n.saves, 2);
  EXPECT_EQ(n.clips, 2);
  ASSERT_EQ(n.fills, 1);
  for (const auto& command : list) {
    if (const auto* f = command.fill_if()) {
      EXPECT_EQ(describe(f->color), "(1 0 0 1)");
    }
  }
}

TEST(TilingPattern, CellFontsJoinTheInterpretersCache) {
  Document doc = Document::create();
  Dictionary font;
  font.set("Type", name("Font"));
  font.set("Subtype", name("Type1"));
  font.set("BaseFont", name("Courier"));
  Dictionary fonts;
  fonts.set("CellFont", PdfObject::dict(std::move(font)));
  Dictionary cell_res;
  cell_res.set("Font", PdfObject::dict(std::move(fonts)));
  Pattern p;
  p.cell = "BT /CellFont 5 Tf (x) Tj ET";
  p.resources = PdfObject::dict(std::move(cell_res));
  ContentStreamInterpreter interp(doc, resources_with(p));
  auto list = interp.interpret(as_bytes("/Pattern cs /P scn 0 0 20 20 re f"));
  EXPECT_FALSE(list.empty());
  ASSERT_TRUE(interp.font_cache().find("CellFont"));
  EXPECT_EQ(interp.font_cache().find("CellFont")->base_font, "Courier");
}

}  // namespace
}  // namespace quira::interp_test
