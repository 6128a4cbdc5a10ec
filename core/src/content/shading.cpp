/*
 * Turns a PDF shading object into a Shading and computes parameters and colours from it. Parsing
 * reads the colour space and functions first, because background and mesh colours are calculated
 * from them. Types 1 to 3 keep their functions for evaluation point by point, while types 4 to 7
 * are decoded at once from the stream's bits into coloured triangles. A shading whose data is
 * insufficient still parses but keeps the kind it was created with. Evaluation works in scratch
 * buffers that callers can reuse, and the cache shares parsed results by object id.
 */
#include "content/shading.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "content/function.h"
#include "content/pdf_numbers.h"
#include "pdf/document.h"
#include "pdf/error.h"

namespace quira {
namespace {

using shading::kMaxMeshTriangles;

const PdfObject* resolved_entry(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* v = dict.get(key);
  return v ? &doc.resolve(*v) : nullptr;
}

std::optional<std::int64_t> integer_entry(const Document& doc, const PdfObject& dict, std::string_view key) {
  const PdfObject* v = resolved_entry(doc, dict, key);
  return v ? v->integer_if() : std::nullopt;
}

// A missing or non-integer entry gives 16, or max if that is smaller, and other values are
// clamped: a BitsPerFlag of 12 becomes 8. Widths therefore stay within the 1 to 32 bits that
// MeshReader accepts.
std::uint32_t width_entry(const Document& doc, const PdfObject& dict, std::string_view key, std::int64_t max) {
  std::optional<std::int64_t> v = integer_entry(doc, dict, key);
  return static_cast<std::uint32_t>(v ? std::clamp<std::int64_t>(*v, 1, max) : std::min<std::int64_t>(max, 16));
}

bool bool_element(const Document& doc, const PdfObject::Array& arr, std::size_t i) {
  if (i >= arr.size()) return false;
  const PdfObject& v = doc.resolve(arr[i]);
  return v.is_bool() && v.as_bool();
}

// The point of the bicubic patch at (u, v) and its grid colour.
struct Patch {
  // The points run round the edge, so the corners sit at multiples of three and neighbouring sides
  // share one.
  std::array<Point, 12> p;  // boundary P0..P11
  std::array<Rgba, 4> c;    // at P0, P3, P6, P9
  std::array<Point, 4> interior;  // Q11, Q21, Q22, Q12
};

void tessellate(const Patch& patch, std::vector<MeshTriangle>& out) {
  const auto& p = patch.p;
  Point q[4][4];
  // The first index of q goes with u and the second with v: P0 to P3 lie along v = 0, and P9 is
  // the corner at u = 0, v = 1.
  q[0][0] = p[0], q[1][0] = p[1], q[2][0] = p[2], q[3][0] = p[3];
  q[3][1] = p[4], q[3][2] = p[5], q[3][3] = p[6], q[2][3] = p[7];
  q[1][3] = p[8], q[0][3] = p[9], q[0][2] = p[10], q[0][1] = p[11];
  q[1][1] = patch.interior[0], q[2][1] = patch.interior[1], q[2][2] = patch.interior[2], q[1][2] = patch.interior[3];
  constexpr int kG = shading::kPatchGrid;
  double basis[kG][4];
  for (int i = 0; i < kG; ++i) {
    // The divisor is the number of grid steps, so t covers 0 to 1 exactly when kPatchGrid is 11. A
    // change to that constant needs the same change here and in the colour parameters below.
    double t = i / 10.0, s = 1 - t;
    // Cubic Bernstein weights, which sum to 1: t = 0.5 gives 0.125, 0.375, 0.375 and 0.125.
    basis[i][0] = s * s * s;
    basis[i][1] = 3 * t * s * s;
    basis[i][2] = 3 * t * t * s;
    basis[i][3] = t * t * t;
  }
  MeshVertex v[kG][kG];
  const auto& c = patch.c;
  for (int i = 0; i < kG; ++i) {
    for (int j = 0; j < kG; ++j) {
      double x = 0, y = 0;
      for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b) {
          double w = basis[i][a] * basis[j][b];
          x += w * q[a][b].x;
          y += w * q[a][b].y;
        }
      double u = i / 10.0, w = j / 10.0;
      // Bilinear blend of the corner colours. They run round the patch, so c3 belongs to u = 0 and
      // c2 to u = 1 on the far side, which is why c3 comes first in the second term.
      auto mix = [&](double c0, double c1, double c2, double c3) {
        return (1 - w) * ((1 - u) * c0 + u * c1) + w * ((1 - u) * c3 + u * c2);
      };
      v[i][j] = {mix(c[0].r, c[1].r, c[2].r, c[3].r), mix(c[0].g, c[1].g, c[2].g, c[3].g),
                 mix(c[0].b, c[1].b, c[2].b, c[3].b), 1, x, y};
    }
  }
  for (int i = 0; i + 1 < kG; ++i)
    for (int j = 0; j + 1 < kG; ++j) {
      // Two triangles per grid cell, sharing the diagonal from (i, j + 1) to (i + 1, j).
      out.push_back({v[i][j], v[i][j + 1], v[i + 1][j]});
      out.push_back({v[i][j + 1], v[i + 1][j + 1], v[i + 1][j]});
    }
}

// The interior control points of a Coons patch, from its boundary.
void coons_interior(Patch& patch) {
  // One formula serves all four points, with the arguments named as seen from the corner nearest
  // to the point wanted. The weights -4, 6, 6, -2, -2, 3, 3 and -1 sum to 9, so after the division
  // moving the boundary moves the interior points by the same amount.
  const auto& p = patch.p;
  auto combine = [](Point q00, Point q10, Point q01, Point q30, Point q03, Point q31, Point q13, Point q33) {
    return Point{(-4 * q00.x + 6 * (q10.x + q01.x) - 2 * (q30.x + q03.x) + 3 * (q31.x + q13.x) - q33.x) / 9,
                 (-4 * q00.y + 6 * (q10.y + q01.y) - 2 * (q30.y + q03.y) + 3 * (q31.y + q13.y) - q33.y) / 9};
  };
  // Q00 P0, Q10 P1, Q20 P2, Q30 P3, Q31 P4, Q32 P5, Q33 P6, Q23 P7, Q13 P8, Q03 P9, Q02 P10, Q01 P11.
  patch.interior[0] = combine(p[0], p[1], p[11], p[3], p[9], p[4], p[8], p[6]);    // Q11
  patch.interior[1] = combine(p[3], p[2], p[4], p[0], p[6], p[7], p[11], p[9]);    // Q21
  patch.interior[2] = combine(p[6], p[5], p[7], p[3], p[9], p[10], p[2], p[0]);    // Q22
  patch.interior[3] = combine(p[9], p[8], p[10], p[0], p[6], p[1], p[5], p[3]);    // Q12
}

// Vertices A, B and C form a first triangle. A next vertex D with flag 1 then gives B, C, D, and
// with flag 2 it gives A, C, D. The pending list holds the vertices of a triangle begun afresh,
// and prev the last finished one, whose side the flags extend.
void read_free_form(MeshReader& r, std::vector<MeshTriangle>& out) {
  std::vector<MeshVertex> pending;
  std::optional<MeshTriangle> prev;
  // Bits of one vertex without its padding. Fewer bits than this left over cannot hold another
  // vertex, so reading ends there.
  const std::uint64_t record = std::uint64_t{r.bits_per_flag()} + 2ull * r.bits_per_coordinate() +
                               static_cast<std::uint64_t>(r.components()) * r.bits_per_component();
  // Each vertex makes at most one triangle.
  out.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(kMaxMeshTriangles, r.bits_left() / std::max<std::uint64_t>(record, 8))));
  while (out.size() < kMaxMeshTriangles && r.bits_left() >= record) {
    std::optional<std::uint32_t> flag = r.read_flag();
    std::optional<Point> pt = r.read_point();
    if (!flag || !pt) break;
    std::optional<Rgba> col = r.read_color();
    if (!col) break;
    // Each vertex is padded to a whole byte; without this step the next flag would be read from
    // the filler bits.
    r.align_to_byte();
    MeshVertex v{col->r, col->g, col->b, col->a, pt->x, pt->y};
    // Once a triangle is begun, the next two vertices complete it whatever their flags say.
    if (!pending.empty()) {
      pending.push_back(v);
      if (pending.size() == 3) {
        prev = MeshTriangle{pending[0], pending[1], pending[2]};
        out.push_back(*prev);
        pending.clear();
      }
    } else if (*flag == 1 && prev) {
      prev = MeshTriangle{(*prev)[1], (*prev)[2], v};
      out.push_back(*prev);
    } else if (*flag == 2 && prev) {
      prev = MeshTriangle{(*prev)[0], (*prev)[2], v};
      out.push_back(*prev);
    } else {
      // Reached by flag 0 or an unknown flag, and also by 1 or 2 while there is no triangle to
      // extend.
      pending.push_back(v);
    }
  }
}

void read_lattice(MeshReader& r, std::int64_t per_row, std::vector<MeshTriangle>& out) {
  // A row longer than this can never be followed by a second one before
  // the cap stops reading, so such a lattice has no triangle at all.
  if (per_row < 2 || static_cast<std::uint64_t>(per_row) > kMaxMeshTriangles / 2) return;
  const auto vpr = static_cast<std::size_t>(per_row);
  std::vector<std::vector<MeshVertex>> rows;
  std::vector<MeshVertex> row;
  const std::uint64_t record =
      2ull * r.bits_per_coordinate() + static_cast<std::uint64_t>(r.components()) * r.bits_per_component();
  while (r.bits_left() >= record) {
    std::optional<Point> pt = r.read_point();
    if (!pt) break;
    std::optional<Rgba> col = r.read_color();
    if (!col) break;
    row.push_back({col->r, col->g, col->b, col->a, pt->x, pt->y});
    if (row.size() == vpr) {
      rows.push_back(std::move(row));
      row.clear();
      // Every row after the first adds fewer than twice vpr triangles, and this check ran after
      // the row before, so the loop below stays within the cap. Three rows of four vertices make
      // 12 triangles but count as 24 here.
      if (rows.size() * vpr * 2 > kMaxMeshTriangles) break;
    }
  }
  // Only full rows were stored, so a cut-off last row plays no part. Writing k + 1 on the left
  // avoids a wrap-around when there are no rows.
  for (std::size_t k = 0; k + 1 < rows.size(); ++k)
    for (std::size_t j = 1; j < vpr; ++j) {
      const auto& a = rows[k];
      const auto& b = rows[k + 1];
      out.push_back({a[j - 1], a[j], b[j - 1]});
      out.push_back({a[j], b[j], b[j - 1]});
    }
}

void read_patches(MeshReader& r, bool tensor, std::vector<MeshTriangle>& out) {
  std::optional<Patch> prev;
  while (r.bits_left() >= r.bits_per_flag()) {
    std::optional<std::uint32_t> raw = r.read_flag();
    if (!raw) break;
    // Only the low two bits count, which also keeps the flag a valid index into the tables below.
    const std::uint32_t flag = *raw & 3;
    // A patch joined to the previous one takes four points and two colours from it, so the stream
    // holds that many fewer. Tensor patches carry four interior points in addition.
    const std::size_t points = flag == 0 ? (tensor ? 16 : 12) : (tensor ? 12 : 8);
    const std::size_t colours = flag == 0 ? 4 : 2;
    std::array<Point, 16> pts{};
    std::array<Rgba, 4> cols{};
    bool ok = true;
    for (std::size_t i = 0; ok && i < points; ++i) {
      std::optional<Point> p = r.read_point();
      ok = p.has_value();
      if (ok) pts[i] = *p;
    }
    for (std::size_t i = 0; ok && i < colours; ++i) {
      std::optional<Rgba> c = r.read_color();
      ok = c.has_value();
      if (ok) cols[i] = *c;
    }
    // A patch cut short is dropped whole, and the triangles made so far are kept.
    if (!ok) break;
    r.align_to_byte();
    // The record has been consumed by now, so a joined patch without a predecessor is skipped and
    // reading goes on at the next one.
    if (flag != 0 && !prev) continue;
    Patch patch;
    if (flag == 0) {
      std::copy_n(pts.begin(), 12, patch.p.begin());
      patch.c = cols;
    } else {
      // Rows are chosen by flag: 1 shares the side P3 to P6 of the previous patch, 2 the side P6
      // to P9, and 3 the side from P9 round to P0. Row 0 is a placeholder, as flag 0 is handled
      // above.
      static constexpr int kShared[4][4] = {{}, {3, 4, 5, 6}, {6, 7, 8, 9}, {9, 10, 11, 0}};
      static constexpr int kSharedColour[4][2] = {{}, {1, 2}, {2, 3}, {3, 0}};
      for (int i = 0; i < 4; ++i) patch.p[i] = prev->p[kShared[flag][i]];
      patch.c[0] = prev->c[kSharedColour[flag][0]];
      patch.c[1] = prev->c[kSharedColour[flag][1]];
      std::copy_n(pts.begin(), 8, patch.p.begin() + 4);
      patch.c[2] = cols[0];
      patch.c[3] = cols[1];
    }
    if (tensor) {
      // The interior points are the last four read: from index 12 in a full patch, from index 8 in
      // a joined one.
      std::copy_n(pts.begin() + (points - 4), 4, patch.interior.begin());
    } else {
      coons_interior(patch);
    }
    tessellate(patch, out);
    prev = patch;
    // Tested after a whole patch, so the list can pass the cap by part of one patch.
    if (out.size() >= kMaxMeshTriangles) break;
  }
}

void parse_mesh(const Document& doc, const PdfObject& obj, std::int64_t type, Shading& s) {
  const Stream* stream = obj.stream_if();
  if (!stream) return;
  // The reader below holds only a view of these bytes, so they must outlive it.
  Bytes data = doc.decompress_stream_if_needed(stream->dict, stream->data.view());
  const std::uint32_t bpc = width_entry(doc, obj, "BitsPerCoordinate", 32);
  const std::uint32_t bpcomp = width_entry(doc, obj, "BitsPerComponent", 16);
  const std::uint32_t bpf = width_entry(doc, obj, "BitsPerFlag", 8);
  std::vector<double> decode;
  // Entries that are not numbers are left out instead of being read as 0, so a damaged array may
  // end up too short and be refused below.
  if (const PdfObject* d = resolved_entry(doc, obj, "Decode"); d && d->array_if())
    for (const PdfObject& e : *d->array_if())
      if (std::optional<double> v = doc.resolve(e).number_if()) decode.push_back(*v);
  // With functions each vertex carries one parameter value in place of the colour components.
  std::size_t n = s.functions.empty() ? s.color_space.component_count() : 1;
  if (n == 0) n = 1;
  // Two pairs for x and y and one pair per component are needed: three components take 10 numbers.
  // Dividing the size instead of doubling n avoids overflow.
  if (decode.size() < 4 || (decode.size() - 4) / 2 < n) return;
  MeshReader reader(std::move(decode), data, n, s.color_space, s.functions, bpc, bpcomp, bpf);
  if (type == 4) read_free_form(reader, s.triangles);
  else if (type == 5) read_lattice(reader, integer_entry(doc, obj, "VerticesPerRow").value_or(0), s.triangles);
  else read_patches(reader, type == 7, s.triangles);
  // Mesh is set only for a non-empty list, since average_color divides by the number of vertices.
  if (!s.triangles.empty()) s.kind = ShadingKind::Mesh;
}

}  // namespace

// ---- MeshReader ----

MeshReader::MeshReader(std::vector<double> decode, ByteView data, std::size_t components, const ColorSpace& space,
                       const std::vector<SharedFunction>& functions, std::uint32_t bits_per_coordinate,
                       std::uint32_t bits_per_component, std::uint32_t bits_per_flag)
    : decode_(std::move(decode)),
      data_(data),
      total_bits_(static_cast<std::uint64_t>(data.size()) * 8),
      n_(components),
      space_(space),
      functions_(functions),
      bpc_(bits_per_coordinate),
      bpcomp_(bits_per_component),
      bpf_(bits_per_flag) {
  values_.reserve(n_);
}

// Reads the highest bit first: 3 bits from the byte 0xB0 give 101, which is 5. There is no bounds
// check here, so callers compare bits_left with the width beforehand.
std::uint64_t MeshReader::read_bits(std::uint32_t w) {
  std::uint64_t v = 0;
  for (std::uint32_t i = 0; i < w; ++i, ++pos_) {
    std::uint8_t byte = data_[static_cast<std::size_t>(pos_ / 8)];
    v = (v << 1) | ((byte >> (7 - pos_ % 8)) & 1u);
  }
  return v;
}

// Maps 0 to the lower bound and the largest w-bit value to the upper: with 8 bits and a range of 0
// to 10, 51 gives 2 and 255 gives 10. The index is that of the lower bound, 0 for x, 2 for y and 4
// + 2k for component k. A width of 0 would divide by zero, which the callers rule out.
double MeshReader::decode(std::uint64_t v, std::uint32_t w, std::size_t index) const {
  double lo = index < decode_.size() ? decode_[index] : 0;
  double hi = index + 1 < decode_.size() ? decode_[index + 1] : 1;
  return lo + static_cast<double>(v) * (hi - lo) / (std::ldexp(1.0, static_cast<int>(w)) - 1);
}

std::optional<std::uint32_t> MeshReader::read_flag() {
  if (bpf_ < 1 || bpf_ > 32 || bits_left() < bpf_) return std::nullopt;
  return static_cast<std::uint32_t>(read_bits(bpf_));
}

std::optional<Point> MeshReader::read_point() {
  if (bpc_ < 1 || bpc_ > 32 || bits_left() < bpc_) return std::nullopt;
  double x = decode(read_bits(bpc_), bpc_, 0);
  if (bits_left() < bpc_) return std::nullopt;
  double y = decode(read_bits(bpc_), bpc_, 2);
  return Point{x, y};
}

std::optional<Rgba> MeshReader::read_color() {
  if (bpcomp_ < 1 || bpcomp_ > 32) return std::nullopt;
  values_.clear();
  for (std::size_t k = 0; k < n_; ++k) {
    if (bits_left() < bpcomp_) return std::nullopt;
    values_.push_back(decode(read_bits(bpcomp_), bpcomp_, 4 + 2 * k));
  }
  return to_color();
}

// A single function supplies all colour components, whereas several functions supply one each. The
// swap leaves the result in outputs either way and keeps the storage of both buffers for the next
// vertex.
Rgba MeshReader::to_color() {
  if (functions_.empty()) return color::components_to_color(space_, values_, scratch_.tint);
  const double t = values_.empty() ? 0 : values_[0];
  std::span<const double> in(&t, 1);
  if (functions_.size() == 1) {
    functions_[0]->eval_into(in, scratch_.outputs);
  } else {
    scratch_.values.clear();
    for (const SharedFunction& f : functions_) {
      f->eval_into(in, scratch_.outputs);
      scratch_.values.push_back(scratch_.outputs.empty() ? 0 : scratch_.outputs[0]);
    }
    scratch_.outputs.swap(scratch_.values);
  }
  return color::components_to_color(space_, scratch_.outputs, scratch_.tint);
}

// ---- Shading ----

std::optional<Shading> Shading::parse(const Document& doc, const PdfObject& object) {
  const PdfObject& obj = doc.resolve(object);
  if (!obj.dict_if()) return std::nullopt;
  std::optional<std::int64_t> type = integer_entry(doc, obj, "ShadingType");
  if (!type) return std::nullopt;
  Shading s;
  if (const PdfObject* cs = obj.get("ColorSpace")) {
    try {
      s.color_space = ColorSpace::from_pdf_object_in(doc, *cs);
    } catch (const PdfError&) {
      // An unreadable colour space does not discard the shading; its numbers are then taken as
      // RGB.
      s.color_space = ColorSpace(ColorSpace::DeviceRGB{});
    }
  }
  if (const PdfObject* fn = resolved_entry(doc, obj, "Function")) {
    if (const PdfObject::Array* list = fn->array_if()) {
      for (const PdfObject& e : *list)
        if (SharedFunction f = Function::parse_shared(doc, e)) s.functions.push_back(std::move(f));
    } else if (SharedFunction f = Function::parse_shared(doc, *fn)) {
      s.functions.push_back(std::move(f));
    }
  }
  s.coords = graphics::numbers_from(doc, obj.get("Coords"));
  std::vector<double> dom = graphics::numbers_from(doc, obj.get("Domain"));
  // One entry feeds two fields: the first two numbers are the parameter range of axial and radial
  // shadings, and four numbers are the input rectangle of a function-based one.
  if (dom.size() >= 2) s.t_domain = {dom[0], dom[1]};
  else if (dom.size() == 1) s.t_domain = {dom[0], 1};
  if (dom.size() >= 4) s.domain = {dom[0], dom[1], dom[2], dom[3]};
  s.matrix = graphics::matrix_from_pdf(doc, obj.get("Matrix"));
  if (const PdfObject* ext = resolved_entry(doc, obj, "Extend"); ext && ext->array_if())
    s.extend = {bool_element(doc, *ext->array_if(), 0), bool_element(doc, *ext->array_if(), 1)};
  // The corners may come in either order: [100 50 0 0] is stored as 0, 0, 100, 50. A box of
  // another length or with a non-finite number is ignored.
  if (std::vector<double> box = graphics::numbers_from(doc, obj.get("BBox"));
      box.size() == 4 && std::all_of(box.begin(), box.end(), [](double v) { return std::isfinite(v); }))
    s.bbox = {std::min(box[0], box[2]), std::min(box[1], box[3]), std::max(box[0], box[2]), std::max(box[1], box[3])};
  if (const PdfObject* bg = resolved_entry(doc, obj, "Background"); bg && bg->array_if()) {
    std::vector<double> c = graphics::numbers_from(doc, bg);
    s.background = color::components_to_color(s.color_space, c);
  }
  const bool has_fn = !s.functions.empty();
  // The lengths of coords are checked here because t_at indexes them without looking: four numbers
  // for axial, six for radial.
  switch (*type) {
    case 1: if (has_fn) s.kind = ShadingKind::FunctionBased; break;
    case 2: if (has_fn && s.coords.size() >= 4) s.kind = ShadingKind::Axial; break;
    case 3: if (has_fn && s.coords.size() >= 6) s.kind = ShadingKind::Radial; break;
    case 4: case 5: case 6: case 7: parse_mesh(doc, obj, *type, s); break;
    default: break;
  }
  return s;
}

std::optional<double> Shading::t_at(double x, double y) const {
  if (kind == ShadingKind::Axial) {
    const double x0 = coords[0], y0 = coords[1], dx = coords[2] - x0, dy = coords[3] - y0;
    const double len = dx * dx + dy * dy;
    // The two ends coincide, so there is no direction to project on and the start value is used.
    if (len < 2.220446049250313e-16) return 0.0;
    // Projection onto the axis, with 0 at the start and 1 at the end: for (0,0) to (10,0), the
    // point (3,7) gives 30 / 100 = 0.3. The result is not yet mapped through t_domain.
    const double t = ((x - x0) * dx + (y - y0) * dy) / len;
    if (t < 0) return extend[0] ? std::optional<double>(0.0) : std::nullopt;
    if (t > 1) return extend[1] ? std::optional<double>(1.0) : std::nullopt;
    // A NaN fails both comparisons above and would otherwise be returned as a parameter.
    if (std::isnan(t)) return std::nullopt;
    return t;
  }
  if (kind != ShadingKind::Radial) return 0.5;
  const double x0 = coords[0], y0 = coords[1], r0 = coords[2];
  const double dx = coords[3] - x0, dy = coords[4] - y0, dr = coords[5] - r0;
  const double px = x - x0, py = y - y0;
  // The circle at t has its centre at the start plus t times (dx, dy) and the radius r0 + t * dr.
  // Asking that it pass through the point gives a*t*t - 2*b*t + c = 0. For concentric circles of
  // radius 0 and 10 and a point 5 from the centre, a = -100, b = 0 and c = 25, so t is -0.5 or
  // 0.5; the first has a negative radius and drops out below.
  const double a = dx * dx + dy * dy - dr * dr;
  const double b = px * dx + py * dy + r0 * dr;
  const double c = px * px + py * py - r0 * r0;
  double candidates[2];
  int count = 0;
  // With a near zero the equation is linear and has one root, c / (2b); dividing by a would blow
  // up.
  if (std::fabs(a) < 1e-9) {
    if (std::fabs(b) < 1e-9) return std::nullopt;
    candidates[count++] = c / (2 * b);
  } else {
    const double d = b * b - a * c;
    if (d < 0) return std::nullopt;
    const double root = std::sqrt(d);
    candidates[count++] = (b + root) / a;
    candidates[count++] = (b - root) / a;
  }
  std::optional<double> best;
  for (int i = 0; i < count; ++i) {
    const double t = candidates[i];
    if (!std::isfinite(t) || r0 + t * dr < 0) continue;
    if ((t < 0 && !extend[0]) || (t > 1 && !extend[1])) continue;
    // The larger parameter wins, because circles with a larger t are painted over those before
    // them.
    if (!best || t > *best) best = t;
  }
  if (!best) return std::nullopt;
  // Clamping comes last: an extended part takes the colour of its end, but the choice between
  // roots needs the unclamped values.
  return std::clamp(*best, 0.0, 1.0);
}

// Allocates new buffers per call, so a loop over many points should hold one ShadingScratch and
// pass it in.
std::optional<Rgba> Shading::color_at_point(double x, double y) const {
  ShadingScratch scratch;
  return color_at_point(x, y, scratch);
}

std::optional<Rgba> Shading::color_at_point(double x, double y, ShadingScratch& scratch) const {
  const Matrix& m = matrix;
  const double det = m.a * m.d - m.b * m.c;
  // A singular matrix has no inverse, so the point cannot be carried back into the domain.
  if (std::fabs(det) < 1e-12) return std::nullopt;
  // Applies the inverse matrix directly: with a plain scale by 100, the point (50, 25) gives u =
  // 0.5 and v = 0.25.
  const double u = (m.d * (x - m.e) - m.c * (y - m.f)) / det;
  const double v = (m.a * (y - m.f) - m.b * (x - m.e)) / det;
  const auto [x0, x1, y0, y1] = domain;
  // Written as a negated condition so that a NaN u or v also counts as outside. The min and max
  // accept a domain given in reverse.
  if (!(u >= std::min(x0, x1) && u <= std::max(x0, x1) && v >= std::min(y0, y1) && v <= std::max(y0, y1)))
    return std::nullopt;
  const double in[2] = {u, v};
  return eval_functions(in, scratch);
}

Rgba Shading::eval_functions(std::span<const double> inputs) const {
  ShadingScratch scratch;
  return eval_functions(inputs, scratch);
}

// Follows the same rule as MeshReader::to_color for one or several functions. The scratch buffers
// are overwritten, so concurrent calls must not share them.
Rgba Shading::eval_functions(std::span<const double> inputs, ShadingScratch& scratch) const {
  if (functions.size() == 1) {
    functions[0]->eval_into(inputs, scratch.outputs);
  } else {
    scratch.values.clear();
    for (const SharedFunction& f : functions) {
      f->eval_into(inputs, scratch.outputs);
      scratch.values.push_back(scratch.outputs.empty() ? 0 : scratch.outputs[0]);
    }
    scratch.outputs.swap(scratch.values);
  }
  return color::components_to_color(color_space, scratch.outputs, scratch.tint);
}

Rgba Shading::average_color() const {
  double r = 0, g = 0, b = 0;
  if (kind == ShadingKind::Mesh) {
    for (const MeshTriangle& t : triangles)
      for (const MeshVertex& v : t) r += v.r, g += v.g, b += v.b;
    // The mean is over vertices and not over area, so a tiny triangle weighs as much as a large
    // one.
    const double n = static_cast<double>(triangles.size() * 3);
    return {r / n, g / n, b / n, 1};
  }
  if (!functions.empty()) {
    ShadingScratch scratch;
    // Sixteen samples, with both ends included. A function-based shading is sampled only along the
    // diagonal of its domain.
    for (int k = 0; k < 16; ++k) {
      const double w = k / 15.0;
      Rgba c;
      if (kind == ShadingKind::FunctionBased) {
        const double in[2] = {domain[0] + (domain[1] - domain[0]) * w, domain[2] + (domain[3] - domain[2]) * w};
        c = eval_functions(in, scratch);
      } else {
        const double in = t_domain[0] + (t_domain[1] - t_domain[0]) * w;
        c = eval_functions(std::span<const double>(&in, 1), scratch);
      }
      r += c.r, g += c.g, b += c.b;
    }
    return {r / 16, g / 16, b / 16, 1};
  }
  if (background) return *background;
  return {0.5, 0.5, 0.5, 1};
}

// ---- ShadingCache ----

SharedShading ShadingCache::get(const Document& doc, const PdfObject& object) {
  auto parse = [&] {
    std::optional<Shading> s = Shading::parse(doc, doc.resolve(object));
    return s ? std::make_shared<const Shading>(std::move(*s)) : nullptr;
  };
  std::optional<ObjectId> id = object.reference_if();
  // A direct object has no id to serve as a key, so it is parsed again on each call.
  if (!id) return parse();
  if (auto it = parsed_.find(*id); it != parsed_.end()) return it->second;
  SharedShading shared = parse();
  // A failed parse is stored as null too, so a broken shading is not parsed again. The key is the
  // id alone, which means one cache must serve one document.
  parsed_.emplace(*id, shared);
  return shared;
}

}  // namespace quira
