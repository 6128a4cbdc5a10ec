/*
 * Runs short content streams and page areas through redact and compares the rewritten text, since
 * the exact operators and their order are what matters. Fills are checked through polygon_boxes,
 * which reduces each closed polygon to its bounding box; strokes, clips and curves are compared as
 * text. The counts and the changed flag show whether a rewrite counts as a redaction, as even
 * untouched content comes back with one instruction per line.
 */
#include "markup/redact_paths.h"

#include <gtest/gtest.h>

#include "redaction_fixtures.h"

namespace quira::redaction {
namespace {

using testing::redact;

// The boxes of the "m ... h" polygons of a rewritten fill.
std::vector<Rect> polygon_boxes(const std::string& text) {
  // Points gather until an "h" line closes the polygon, and are then cleared for the next one. The
  // text must end in a newline, since each line's start is found from the newline before it.
  std::vector<Rect> boxes;
  std::vector<Point> points;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    double x, y;
    char op[3] = {};
    if (std::sscanf(line.c_str(), "%lf %lf %2s", &x, &y, op) == 3) {
      points.push_back({x, y});
    } else if (line == "h") {
      boxes.push_back(*bounds_of(points));
      points.clear();
    }
  }
  return boxes;
}

TEST(RedactPaths, FillsLoseTheAreaAsFourStrips) {
  Document doc = Document::create();
  auto r = redact(doc, "0 0 100 100 re f", {{40, 40, 60, 60}});
  // Left and right strips take the full height, and the other two fill the gap below and above the
  // area. Their sizes add up to 4000 + 4000 + 800 + 800 = 9600, the square less the 400 removed.
  EXPECT_EQ(polygon_boxes(r.text),
            (std::vector<Rect>{{0, 0, 40, 100}, {60, 0, 100, 100}, {40, 0, 60, 40}, {40, 60, 60, 100}}));
  EXPECT_TRUE(r.text.ends_with("h\nf\n"));
  EXPECT_EQ(r.counts.paths_modified, 1u);
  // Even-odd keeps its rule; a path inside the area leaves nothing.
  EXPECT_TRUE(redact(doc, "0 0 100 100 re f*", {{40, 40, 60, 60}}).text.ends_with("h\nf*\n"));
  auto inside = redact(doc, "45 45 10 10 re f", {{40, 40, 60, 60}});
  EXPECT_EQ(inside.text, "");
  EXPECT_TRUE(inside.changed);
}

TEST(RedactPaths, StrokesLoseTheSegmentsInsideTheArea) {
  Document doc = Document::create();
  EXPECT_EQ(redact(doc, "10 10 m 90 10 l S", {{40, 0, 60, 20}}).text, "10 10 m\n40 10 l\n60 10 m\n90 10 l\nS\n");
  // s closes the line first; b becomes a fill and a separate stroke.
  EXPECT_EQ(redact(doc, "0 0 m 100 0 l 100 100 l s", {{-10, 40, 110, 60}}).text,
            "0 0 m\n100 0 l\n100 40 l\n100 60 m\n100 100 l\n60 60 l\n40 40 m\n0 0 l\nS\n");
  auto b = redact(doc, "0 0 100 100 re b", {{40, 40, 60, 60}});
  EXPECT_EQ(polygon_boxes(b.text).size(), 4u);
  EXPECT_NE(b.text.find("f\n"), std::string::npos);
  EXPECT_TRUE(b.text.ends_with("S\n"));
}

TEST(RedactPaths, ClipsAreKeptAndWrittenBeforeTheCutFill) {
  Document doc = Document::create();
  // A path that only clips paints nothing, so it stays whole even though the area lies inside it.
  auto clip = redact(doc, "0 0 100 100 re W n BT ET", {{40, 40, 60, 60}});
  EXPECT_EQ(clip.text, "0 0 100 100 re\nW\nn\nBT\nET\n");
  EXPECT_FALSE(clip.changed);
  // The clip needs the uncut path, and a painting operator uses the path up. So the original is
  // written first and ended with n, then the strips are filled.
  auto filled = redact(doc, "0 0 100 100 re W f", {{40, 40, 60, 60}});
  EXPECT_TRUE(filled.text.starts_with("0 0 100 100 re\nW\nn\n0 0 m\n")) << filled.text;
  EXPECT_EQ(polygon_boxes(filled.text).size(), 4u);
}

TEST(RedactPaths, CurvesBecomeSixteenSegmentsWhenCut) {
  Document doc = Document::create();
  // The area lies inside the curve's box but below the curve itself.
  auto r = redact(doc, "0 0 m 0 100 100 100 100 0 c S", {{40, 0, 60, 10}});
  std::size_t lines = 0;
  for (std::size_t at = r.text.find(" l\n"); at != std::string::npos; at = r.text.find(" l\n", at + 1)) ++lines;
  EXPECT_EQ(lines, 16u);
  EXPECT_TRUE(r.text.starts_with("0 0 m\n")) << r.text;
  EXPECT_TRUE(r.text.ends_with("100 0 l\nS\n"));
}

TEST(RedactPaths, PathsAreMappedBackThroughTheInverseCtm) {
  Document doc = Document::create();
  // On the page the line runs from x 10 to 90. The cuts at 40 and 60 are halved to 20 and 30,
  // because the cm stays in front of the new path.
  auto scaled = redact(doc, "2 0 0 2 0 0 cm 5 5 m 45 5 l S", {{40, 0, 60, 20}});
  EXPECT_EQ(scaled.text, "2 0 0 2 0 0 cm\n5 5 m\n20 5 l\n30 5 m\n45 5 l\nS\n");
  // A singular ctm: the overlapping path disappears.
  EXPECT_EQ(redact(doc, "0 0 0 0 0 0 cm 0 0 100 100 re f", {{-10, -10, 10, 10}}).text, "0 0 0 0 0 0 cm\n");
}

TEST(RedactPaths, OtherInstructionsInsideAPathAreWrittenFirst) {
  Document doc = Document::create();
  // The path is held back until its painting operator arrives, so the colour change overtakes it.
  // This happens even with no areas.
  EXPECT_EQ(redact(doc, "0 0 m 1 0 0 RG 100 0 l S", {}).text, "1 0 0 RG\n0 0 m\n100 0 l\nS\n");
  EXPECT_EQ(redact(doc, "0 0 m 1 0 0 RG 100 0 l S", {{40, -5, 60, 5}}).text,
            "1 0 0 RG\n0 0 m\n40 0 l\n60 0 m\n100 0 l\nS\n");
  // Too few operands: copied at once, no path state.
  EXPECT_EQ(redact(doc, "5 m 0 0 m 10 0 l S", {}).text, "5 m\n0 0 m\n10 0 l\nS\n");
}

TEST(RedactPaths, PathsPastThePointCapAreDroppedWholeAndCounted) {
  Document doc = Document::create();
  std::string content = "0 0 m";
  // Line operators numbering just over half of kMaxPathPoints are already enough to pass the cap.
  for (std::size_t i = 0; i < kMaxPathPoints / 2 + 1; ++i) content += " 1 1 l";
  // The width setting after the path shows that rewriting carries on once the path is dropped.
  content += " S 5 w";
  auto r = redact(doc, content, {});
  EXPECT_EQ(r.text, "5 w\n");
  EXPECT_EQ(r.counts.paths_modified, 1u);
  EXPECT_TRUE(r.changed);
}

}  // namespace
}  // namespace quira::redaction
