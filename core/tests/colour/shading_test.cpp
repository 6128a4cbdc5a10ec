/*
 * Checks what Shading::parse makes of shading objects and what the parsed Shading then answers,
 * with numbers worked out by hand and nothing drawn. Helpers build a dictionary, or pack mesh
 * records bit by bit into a stream, and the tests parse it and look at its kind, its parameter or
 * colour at a point, its average colour or its triangles. The widths the helpers write have to
 * match the BitsPer entries and Decode array of the dictionary they are used with. Two kinds of
 * bad input are kept apart: some objects give no shading at all, while others parse but come out
 * as Flat.
 */
#include "content/shading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/function.h"

namespace quira::testing {
namespace {

// For input that has to parse. A failure is recorded and an empty Shading is returned, so the
// caller carries on without touching an empty optional. Tests that expect a refusal call
// Shading::parse directly.
Shading parse(const Document& doc, const PdfObject& o) {
  std::optional<Shading> s = Shading::parse(doc, o);
  EXPECT_TRUE(s.has_value());
  return s ? std::move(*s) : Shading{};
}

// The default Extend is an empty array, which counts as no extension at either end, as the cases
// before the start and after the end show.
PdfObject axial(PdfObject coords, PdfObject extend = arr({})) {
  return dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")}, {"Coords", std::move(coords)},
               {"Function", exponential(nums({1, 0, 0}), nums({0, 0, 1}))}, {"Extend", std::move(extend)}});
}
// Coords are x, y and radius of the start circle and then of the end circle.
PdfObject radial(PdfObject coords, PdfObject extend = arr({})) {
  return dict({{"ShadingType", integer(3)}, {"ColorSpace", name("DeviceRGB")}, {"Coords", std::move(coords)},
               {"Function", exponential(nums({1, 0, 0}), nums({0, 0, 1}))}, {"Extend", std::move(extend)}});
}

TEST(ShadingAxialRadial, ParameterAtPoints) {
  Document doc = Document::create();
  PdfObject yes = PdfObject::boolean(true), no = PdfObject::boolean(false);
  struct Case {
    const char* name;
    PdfObject shading;
    Point p;
    std::optional<double> t;
  };
  // Axial t is the projection on the axis: (2.5, 7) gives 2.5 / 10 = 0.25, and y plays no part.
  // For the radial cases t picks the circle through the point. With radius 2 and centre 10t, |5 -
  // 10t| = 2 holds at 0.3 and 0.7, and the larger is taken. In the touching case centre and radius
  // grow alike, so the equation loses its square term, and 5 - 5t = 5t gives 0.5. At (12, 0) the
  // circle would be t = 1.2, which Extend holds at 1.
  const std::vector<Case> cases = {
      {"coinciding axial points", axial(nums({3, 3, 3, 3})), {100, -7}, 0.0},
      {"axial inside", axial(nums({0, 0, 10, 0})), {2.5, 7}, 0.25},
      {"axial before start", axial(nums({0, 0, 10, 0})), {-1, 0}, std::nullopt},
      {"axial after end", axial(nums({0, 0, 10, 0})), {11, 0}, std::nullopt},
      {"axial start extended", axial(nums({0, 0, 10, 0}), arr({yes, no})), {-1, 0}, 0.0},
      {"axial end not extended", axial(nums({0, 0, 10, 0}), arr({yes, no})), {11, 0}, std::nullopt},
      {"axial end extended", axial(nums({0, 0, 10, 0}), arr({no, yes})), {11, 0}, 1.0},
      {"radial inside", radial(nums({0, 0, 0, 0, 0, 10})), {5, 0}, 0.5},
      {"radial outside", radial(nums({0, 0, 0, 0, 0, 10})), {12, 0}, std::nullopt},
      {"radial outside extended", radial(nums({0, 0, 0, 0, 0, 10}), arr({no, yes})), {12, 0}, 1.0},
      {"radial touching circles", radial(nums({0, 0, 0, 5, 0, 5})), {5, 0}, 0.5},
      {"radial outside both circles", radial(nums({0, 0, 1, 10, 0, 1})), {5, 5}, std::nullopt},
      {"radial larger root wins", radial(nums({0, 0, 2, 10, 0, 2})), {5, 0}, 0.7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Shading s = parse(doc, c.shading);
    std::optional<double> t = s.t_at(c.p.x, c.p.y);
    // A mismatch has to end the test here, because the comparison below reads both optionals once
    // t has a value.
    ASSERT_EQ(t.has_value(), c.t.has_value());
    if (t) {
      EXPECT_NEAR(*t, *c.t, 1e-12);
    }
  }
  Shading s = parse(doc, axial(nums({0, 0, 10, 0})));
  EXPECT_EQ(s.kind, ShadingKind::Axial);
  Rgba mid = s.eval_functions(std::vector<double>{0.5});
  EXPECT_EQ(mid, (Rgba{0.5, 0, 0.5, 1}));
}

TEST(ShadingParse, FlatKindsAndAverages) {
  Document doc = Document::create();
  // Axial shadings need four Coords. With three the object still parses but becomes Flat, and t_at
  // then answers 0.5 although there is no axis to measure along.
  Shading three_coords = parse(doc, axial(nums({0, 0, 10})));
  EXPECT_EQ(three_coords.kind, ShadingKind::Flat);
  EXPECT_EQ(three_coords.t_at(1, 1), 0.5);
  // Without a Function there is nothing to vary along the axis, so the kind is Flat and the
  // average is the Background, 0.25 grey.
  Shading no_fn = parse(doc, dict({{"ShadingType", integer(2)}, {"Coords", nums({0, 0, 1, 1})},
                                   {"ColorSpace", name("DeviceGray")}, {"Background", nums({0.25})}}));
  EXPECT_EQ(no_fn.kind, ShadingKind::Flat);
  EXPECT_EQ(no_fn.average_color(), (Rgba{0.25, 0.25, 0.25, 1}));
  // An unknown ShadingType is not refused. With no Background to use either, the average falls
  // back to mid grey.
  Shading bare = parse(doc, dict({{"ShadingType", integer(9)}}));
  EXPECT_EQ(bare.kind, ShadingKind::Flat);
  EXPECT_EQ(bare.average_color(), (Rgba{0.5, 0.5, 0.5, 1}));
  // An unreadable colour space is DeviceRGB.
  Shading bad_cs = parse(doc, dict({{"ShadingType", integer(2)}, {"ColorSpace", name("Nope")}}));
  EXPECT_EQ(bad_cs.color_space.family(), ColorSpace::Family::DeviceRGB);
  // Sixteen samples over the domain of t.
  Shading ax = parse(doc, axial(nums({0, 0, 1, 0})));
  // The function is linear, so samples placed evenly about the middle of the domain average to its
  // value at t = 0.5. The tolerance allows for rounding in the sum.
  Rgba avg = ax.average_color();
  EXPECT_NEAR(avg.r, 0.5, 1e-12);
  EXPECT_NEAR(avg.b, 0.5, 1e-12);
  // These three give no shading at all: a ShadingType built by num instead of integer, even though
  // its value is 2, no ShadingType, and an object that is no dictionary.
  EXPECT_FALSE(Shading::parse(doc, dict({{"ShadingType", num(2)}})).has_value());
  EXPECT_FALSE(Shading::parse(doc, dict({})).has_value());
  EXPECT_FALSE(Shading::parse(doc, nums({2})).has_value());
  // Domain of axial shadings: one number gives (Domain[0], 1).
  PdfObject one_domain = axial(nums({0, 0, 1, 0}));
  one_domain.as_dict().set("Domain", nums({0.25}));
  EXPECT_EQ(parse(doc, one_domain).t_domain, (std::array<double, 2>{0.25, 1}));
}

TEST(ShadingParse, FunctionArraysKeepTheEntriesThatParse) {
  Document doc = Document::create();
  // The first function has two outputs and the second entry is no function. Only the first output
  // of each function counts, so the 9 must not reach green. The surviving functions close up: red
  // is 0.2, green comes from the third entry, and blue, which has none, is 0.
  PdfObject s = dict({{"ShadingType", integer(2)}, {"Coords", nums({0, 0, 1, 0})},
                      {"Function", arr({exponential(nums({0.2, 9}), nums({0.2, 9})), integer(5),
                                        exponential(nums({0}), nums({1}))})}});
  Shading sh = parse(doc, s);
  ASSERT_EQ(sh.functions.size(), 2u);
  EXPECT_EQ(sh.eval_functions(std::vector<double>{0.5}), (Rgba{0.2, 0.5, 0, 1}));
}

TEST(ShadingFunctionBased, DomainAndMatrix) {
  Document doc = Document::create();
  // The empty program leaves its two inputs on the stack, so red is x and green is y in the
  // shading's own space. That makes the colour show directly which point was looked up.
  PdfObject fn = calculator("{ }", nums({0, 1, 0, 1}), nums({0, 1, 0, 1}));
  PdfObject s = dict({{"ShadingType", integer(1)}, {"ColorSpace", name("DeviceRGB")}, {"Domain", nums({0, 1})},
                      {"Matrix", nums({10, 0, 0, 20, 5, 5})}, {"Function", fn}});
  Shading sh = parse(doc, s);
  EXPECT_EQ(sh.kind, ShadingKind::FunctionBased);
  // Two numbers are too few for a function-based Domain, and the result is the unit square.
  EXPECT_EQ(sh.domain, (std::array<double, 4>{0, 1, 0, 1}));
  // The point goes back through the Matrix: (10 - 5) / 10 = 0.5 and (15 - 5) / 20 = 0.5.
  std::optional<Rgba> c = sh.color_at_point(10, 15);
  ASSERT_TRUE(c);
  EXPECT_NEAR(c->r, 0.5, 1e-12);
  EXPECT_NEAR(c->g, 0.5, 1e-12);
  // x = 4 maps to -0.1 and, on the next line, y = 26 maps to 1.05. Both lie outside the Domain and
  // have no colour.
  EXPECT_FALSE(sh.color_at_point(4, 15));
  EXPECT_FALSE(sh.color_at_point(10, 26));
  PdfObject singular = s;
  // The determinant is 1 x 1 - 1 x 1 = 0, so the matrix has no inverse and a page point cannot be
  // taken back to the Domain.
  singular.as_dict().set("Matrix", nums({1, 1, 1, 1, 0, 0}));
  EXPECT_FALSE(parse(doc, singular).color_at_point(0, 0));
}

// A free-form mesh in DeviceRGB: 8-bit flag, coordinates and components.
PdfObject free_form(const std::string& data, PdfObject decode) {
  return stream({{"ShadingType", integer(4)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(8)},
                 {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)}, {"Decode", std::move(decode)}},
                data);
}
// Coordinates decode to their own byte values, so the tests can write 10 and expect 10. The ten
// numbers are the 4 + 2n that a mesh with n = 3 components needs.
PdfObject rgb_decode() { return nums({0, 255, 0, 255, 0, 1, 0, 1, 0, 1}); }

// A record is six whole bytes, so records follow one another without padding.
void vertex(BitWriter& w, unsigned flag, unsigned x, unsigned y, unsigned r = 0, unsigned g = 0, unsigned b = 0) {
  w.put(flag, 8), w.put(x, 8), w.put(y, 8), w.put(r, 8), w.put(g, 8), w.put(b, 8);
}

// Leaves out the colours, so a comparison shows only which vertices were shared and in what order.
std::vector<Point> corners(const MeshTriangle& t) { return {{t[0].x, t[0].y}, {t[1].x, t[1].y}, {t[2].x, t[2].y}}; }

TEST(ShadingMesh, FreeFormFlagsShareEdges) {
  Document doc = Document::create();
  BitWriter w;
  const Point a{0, 0}, b{10, 0}, c{0, 10}, d{10, 10}, e{20, 20};
  vertex(w, 0, 0, 0);
  vertex(w, 0, 10, 0);
  vertex(w, 0, 0, 10);
  vertex(w, 1, 10, 10);
  vertex(w, 2, 20, 20);
  w.put(0, 8);  // a cut-off record is dropped
  Shading s = parse(doc, free_form(w.bytes(), rgb_decode()));
  ASSERT_EQ(s.kind, ShadingKind::Mesh);
  ASSERT_EQ(s.triangles.size(), 3u);
  EXPECT_EQ(corners(s.triangles[0]), (std::vector<Point>{a, b, c}));
  // Flag 1 keeps the last two corners of the triangle before, b and c. Flag 2 keeps its first and
  // last, which by then are b and d, not corners of the first triangle.
  EXPECT_EQ(corners(s.triangles[1]), (std::vector<Point>{b, c, d}));
  EXPECT_EQ(corners(s.triangles[2]), (std::vector<Point>{b, d, e}));

  // A first vertex with flag 1 starts a new triangle.
  BitWriter w2;
  // The flags of the next two vertices are not obeyed either: until a triangle has its three
  // corners, a vertex is simply added. The three records therefore make one triangle.
  vertex(w2, 1, 0, 0, 255, 0, 0);
  vertex(w2, 1, 10, 0, 0, 255, 0);
  vertex(w2, 2, 0, 10, 0, 0, 255);
  Shading s2 = parse(doc, free_form(w2.bytes(), rgb_decode()));
  ASSERT_EQ(s2.triangles.size(), 1u);
  EXPECT_EQ(s2.triangles[0][1], (MeshVertex{0, 1, 0, 1, 10, 0}));
  // The average counts every vertex of every triangle.
  EXPECT_EQ(s2.average_color(), (Rgba{1.0 / 3, 1.0 / 3, 1.0 / 3, 1}));
  // The vertices were written with the default components, all zero, so the average is opaque
  // black.
  EXPECT_EQ(s.average_color(), (Rgba{0, 0, 0, 1}));

  // Decode with fewer than 4 + 2n numbers: flat.
  EXPECT_EQ(parse(doc, free_form(w.bytes(), nums({0, 255, 0, 255, 0, 1, 0, 1, 0}))).kind, ShadingKind::Flat);
  // Not a stream: flat.
  EXPECT_EQ(parse(doc, dict({{"ShadingType", integer(4)}, {"Decode", rgb_decode()}})).kind, ShadingKind::Flat);
}

TEST(ShadingMesh, VertexColoursThroughFunctions) {
  Document doc = Document::create();
  BitWriter w;
  // With a Function each vertex carries one value t instead of three components, so Decode below
  // has six numbers. The byte serves as x, y and t at once: 51 / 255 = 0.2, which gives red 1 -
  // 0.2 = 0.8.
  for (unsigned t : {0u, 255u, 51u}) w.put(0, 8), w.put(t, 8), w.put(t, 8), w.put(t, 8);
  PdfObject s = stream({{"ShadingType", integer(4)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(8)},
                        {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)},
                        {"Decode", nums({0, 255, 0, 255, 0, 1})},
                        {"Function", exponential(nums({1, 0, 0}), nums({0, 0, 1}))}},
                       w.bytes());
  Shading sh = parse(doc, s);
  ASSERT_EQ(sh.triangles.size(), 1u);
  EXPECT_EQ(sh.triangles[0][0], (MeshVertex{1, 0, 0, 1, 0, 0}));
  EXPECT_EQ(sh.triangles[0][1], (MeshVertex{0, 0, 1, 1, 255, 255}));
  EXPECT_NEAR(sh.triangles[0][2].r, 0.8, 1e-12);
}

TEST(ShadingMesh, LatticeRows) {
  Document doc = Document::create();
  BitWriter w;
  // The third row has only two of its three vertices and has to be dropped. Two full rows have two
  // cells of two triangles each, hence 4; a counted third row would add more.
  for (unsigned row = 0; row < 3; ++row)
    for (unsigned col = 0; col < (row < 2 ? 3u : 2u); ++col) w.put(col * 10, 8), w.put(row * 10, 8), w.put(128, 8);
  PdfObject s = stream({{"ShadingType", integer(5)}, {"ColorSpace", name("DeviceGray")}, {"BitsPerCoordinate", integer(8)},
                        {"BitsPerComponent", integer(8)}, {"VerticesPerRow", integer(3)},
                        {"Decode", nums({0, 255, 0, 255, 0, 1})}},
                       w.bytes());
  Shading sh = parse(doc, s);
  ASSERT_EQ(sh.triangles.size(), 4u);
  // Each cell is split along the diagonal from its (10, 0) corner to its (0, 10) corner. Index 3
  // below is the second half of the second cell.
  EXPECT_EQ(corners(sh.triangles[0]), (std::vector<Point>{{0, 0}, {10, 0}, {0, 10}}));
  EXPECT_EQ(corners(sh.triangles[1]), (std::vector<Point>{{10, 0}, {10, 10}, {0, 10}}));
  EXPECT_EQ(corners(sh.triangles[3]), (std::vector<Point>{{20, 0}, {20, 10}, {10, 10}}));
  PdfObject narrow = s;
  // A row of one vertex has no neighbour to form a cell with, so the mesh is refused and the
  // shading is Flat.
  narrow.as_stream().dict.set("VerticesPerRow", integer(1));
  EXPECT_EQ(parse(doc, narrow).kind, ShadingKind::Flat);
}

// Coons patches on the square 0..30 with 8-bit coordinates and colours.
void coons_points(BitWriter& w, const std::vector<Point>& pts) {
  // The cast cuts off fractions, so use coordinates that encode exactly: 10 becomes 85 and 20
  // becomes 170, while 15 would become 127 and decode a little short.
  for (const Point& p : pts) w.put(static_cast<unsigned>(p.x * 255 / 30), 8), w.put(static_cast<unsigned>(p.y * 255 / 30), 8);
}
void put_rgb_bytes(BitWriter& w, unsigned r, unsigned g, unsigned b) {
  w.put(r, 8), w.put(g, 8), w.put(b, 8);
}

PdfObject patch_mesh(int type, const std::string& data) {
  return stream({{"ShadingType", integer(type)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(8)},
                 {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)},
                 {"Decode", nums({0, 30, 0, 30, 0, 1, 0, 1, 0, 1})}},
                data);
}

// The corners are at indices 0, 3, 6 and 9. The control points divide each side in thirds, so the
// edges are straight and evenly paced and the expected interior points can be worked out by hand.
const std::vector<Point> kSquare = {{0, 0},   {10, 0},  {20, 0},  {30, 0},  {30, 10}, {30, 20},
                                    {30, 30}, {20, 30}, {10, 30}, {0, 30},  {0, 20},  {0, 10}};

TEST(ShadingMesh, CoonsPatchGridAndSharedEdges) {
  Document doc = Document::create();
  BitWriter w;
  w.put(0, 8);
  coons_points(w, kSquare);
  put_rgb_bytes(w, 255, 0, 0), put_rgb_bytes(w, 0, 255, 0), put_rgb_bytes(w, 0, 0, 255),
      put_rgb_bytes(w, 255, 255, 255);
  Shading one = parse(doc, patch_mesh(6, w.bytes()));
  // A patch is cut into 10 x 10 cells of two triangles. Cell (i, j) begins at index 2 * (10i + j),
  // with i along u: index 180 is cell (9, 0), and index 110, used below, starts at u = v = 0.5.
  ASSERT_EQ(one.triangles.size(), 200u);
  EXPECT_EQ(one.triangles[0][0], (MeshVertex{1, 0, 0, 1, 0, 0}));      // u = v = 0: P0, c0
  EXPECT_EQ(one.triangles[180][2], (MeshVertex{0, 1, 0, 1, 30, 0}));   // u = 1, v = 0: P3, c1
  EXPECT_EQ(one.triangles[199][1], (MeshVertex{0, 0, 1, 1, 30, 30}));  // u = v = 1: P6, c2
  // The Coons interior makes the straight square map linearly.
  EXPECT_NEAR(one.triangles[2 * (5 * 10 + 5)][0].x, 15, 1e-9);
  EXPECT_NEAR(one.triangles[2 * (5 * 10 + 5)][0].y, 15, 1e-9);

  // A flag-1 patch continues from the previous patch's P3 along P4, P5 to P6.
  w.align();
  // A record that shares an edge brings only eight points and two colours. The other four points
  // and two colours come from the patch before, so the writer still holding that first patch is
  // extended, not replaced.
  w.put(1, 8);
  coons_points(w, std::vector<Point>(8, {30, 30}));
  put_rgb_bytes(w, 0, 0, 0), put_rgb_bytes(w, 0, 0, 0);
  Shading two = parse(doc, patch_mesh(6, w.bytes()));
  ASSERT_EQ(two.triangles.size(), 400u);
  EXPECT_EQ(two.triangles[200][0], (MeshVertex{0, 1, 0, 1, 30, 0}));   // previous P3 and c1
  EXPECT_EQ(two.triangles[380][2], (MeshVertex{0, 0, 1, 1, 30, 30}));  // previous P6 and c2

  // A first record with flag 2 is dropped.
  BitWriter lone;
  // Unlike a vertex in a free-form mesh, a patch cannot ignore its flag, as its record lacks the
  // shared edge. With no patch before it, nothing is left to draw and the kind is Flat.
  lone.put(2, 8);
  coons_points(lone, std::vector<Point>(8, {0, 0}));
  put_rgb_bytes(lone, 0, 0, 0), put_rgb_bytes(lone, 0, 0, 0);
  EXPECT_EQ(parse(doc, patch_mesh(6, lone.bytes())).kind, ShadingKind::Flat);
}

TEST(ShadingMesh, TensorPatchTakesItsInteriorPoints) {
  Document doc = Document::create();
  BitWriter w;
  w.put(4, 8);  // only the two low bits count: flag 0
  coons_points(w, kSquare);
  coons_points(w, {{30, 30}, {30, 30}, {30, 30}, {30, 30}});  // interior pulled to a corner
  put_rgb_bytes(w, 0, 0, 0), put_rgb_bytes(w, 0, 0, 0), put_rgb_bytes(w, 0, 0, 0), put_rgb_bytes(w, 0, 0, 0);
  Shading t = parse(doc, patch_mesh(7, w.bytes()));
  ASSERT_EQ(t.triangles.size(), 200u);
  // The same vertex as the centre in the Coons test, which lies at 15 when the interior follows
  // the edges. Each interior point has weight (3/8) x (3/8) at u = v = 0.5, so moving all four to
  // (30, 30) takes it to about 23.4.
  const MeshVertex centre = t.triangles[2 * (5 * 10 + 5)][0];
  EXPECT_GT(centre.x, 15.5);  // the interior points pull the middle toward (30, 30)
  EXPECT_GT(centre.y, 15.5);
}

TEST(ShadingMesh, TriangleCap) {
  Document doc = Document::create();
  // A strip in which every vertex after the third adds a triangle, at 1 bit
  // per coordinate and component and 2 bits per flag: one byte per vertex.
  const std::size_t vertices = shading::kMaxMeshTriangles + 10;
  // The first three vertices make one triangle and each later one adds another, so cap + 10
  // vertices would give cap + 8. Exactly the cap must remain, which shows that reading stops there
  // and what was read is kept.
  std::string data(vertices, static_cast<char>(0x40));  // flag 1, x 0, y 0, grey 0
  data[0] = 0;
  data[1] = 0x20;  // flag 0, x 1
  data[2] = 0x10;  // flag 0, y 1
  PdfObject s = stream({{"ShadingType", integer(4)}, {"ColorSpace", name("DeviceGray")}, {"BitsPerCoordinate", integer(1)},
                        {"BitsPerComponent", integer(1)}, {"BitsPerFlag", integer(2)},
                        {"Decode", nums({0, 1, 0, 1, 0, 1})}},
                       data);
  Shading sh = parse(doc, s);
  EXPECT_EQ(sh.triangles.size(), shading::kMaxMeshTriangles);

  // A lattice row too long for a second one before the cap: no triangles.
  PdfObject lattice = stream({{"ShadingType", integer(5)}, {"ColorSpace", name("DeviceGray")},
                              {"BitsPerCoordinate", integer(1)}, {"BitsPerComponent", integer(1)},
                              {"VerticesPerRow", integer(shading::kMaxMeshTriangles / 2 + 1)},
                              {"Decode", nums({0, 1, 0, 1, 0, 1})}},
                             std::string(shading::kMaxMeshTriangles, '\0'));
  // A vertex record takes a whole byte, so the data holds as many vertices as the cap. Two rows of
  // cap / 2 + 1 need more than that, and one row alone has no cells.
  EXPECT_EQ(parse(doc, lattice).kind, ShadingKind::Flat);
}

}  // namespace
}  // namespace quira::testing
