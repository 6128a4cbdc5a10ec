// Shadings (ShadingType 1 to 7) parsed into immutable records that painting
// needs nothing more for: function-based, axial and radial shadings answer
// per-point questions, mesh shadings become plain triangles with final RGBA
// colours (patches on a fixed grid), and everything else is flat. Painting
// them onto pixels is the renderer's (render/shading_fill.h).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "content/colour_space.h"
#include "content/shared_records.h"
#include "pdf/matrix.h"
#include "pdf/object.h"
#include "pdf/paint.h"

namespace quira {

class Document;

namespace shading {
// Triangles one mesh may hold (about 290 MB of vertices); free-form and
// patch meshes stop once they hold more, a lattice stops reading rows.
inline constexpr std::size_t kMaxMeshTriangles = 2'000'000;
// Points per patch edge of the fixed tessellation grid (10 x 10 cells).
inline constexpr int kPatchGrid = 11;
}  // namespace shading

enum class ShadingKind : std::uint8_t { FunctionBased = 0, Axial = 1, Radial = 2, Mesh = 3, Flat = 4 };

struct MeshVertex {
  double r = 0, g = 0, b = 0, a = 1;
  double x = 0, y = 0;  // shading space
  friend bool operator==(const MeshVertex&, const MeshVertex&) = default;
};
using MeshTriangle = std::array<MeshVertex, 3>;

// Working buffers of per-pixel evaluation, so a fill allocates nothing.
struct ShadingScratch {
  std::vector<double> outputs;
  std::vector<double> values;
  std::vector<double> tint;
};

class Shading {
 public:
  ShadingKind kind = ShadingKind::Flat;
  ColorSpace color_space{ColorSpace::DeviceRGB{}};
  std::vector<SharedFunction> functions;
  std::vector<double> coords;
  std::array<double, 2> t_domain{0, 1};
  std::array<bool, 2> extend{false, false};
  std::array<double, 4> domain{0, 1, 0, 1};  // x0 x1 y0 y1
  Matrix matrix;
  std::optional<Rgba> background;
  // /BBox in shading space (x0 y0 x1 y1, ordered): it clips wherever the
  // shading paints.
  std::optional<std::array<double, 4>> bbox;
  std::vector<MeshTriangle> triangles;

  // Absent only for an object that is no dictionary or stream, or has no
  // Integer ShadingType; every other defect gives a (possibly flat) record.
  static std::optional<Shading> parse(const Document& doc, const PdfObject& object);

  // Axial and radial: the parameter in 0..1, absent where nothing is
  // painted. Every other kind answers 0.5.
  std::optional<double> t_at(double x, double y) const;
  // Function-based: absent outside the domain or for a singular matrix.
  std::optional<Rgba> color_at_point(double x, double y) const;
  std::optional<Rgba> color_at_point(double x, double y, ShadingScratch& scratch) const;
  Rgba eval_functions(std::span<const double> inputs) const;
  Rgba eval_functions(std::span<const double> inputs, ShadingScratch& scratch) const;
  Rgba average_color() const;
};

// Reads mesh vertex data bit by bit during parsing.
class MeshReader {
 public:
  MeshReader(std::vector<double> decode, ByteView data, std::size_t components, const ColorSpace& space,
             const std::vector<SharedFunction>& functions, std::uint32_t bits_per_coordinate,
             std::uint32_t bits_per_component, std::uint32_t bits_per_flag);

  std::uint64_t bits_left() const { return total_bits_ - pos_; }
  std::optional<std::uint32_t> read_flag();
  std::optional<Point> read_point();
  std::optional<Rgba> read_color();
  void align_to_byte() { pos_ = (pos_ + 7) / 8 * 8; }

  std::uint32_t bits_per_coordinate() const { return bpc_; }
  std::uint32_t bits_per_component() const { return bpcomp_; }
  std::uint32_t bits_per_flag() const { return bpf_; }
  std::size_t components() const { return n_; }

 private:
  std::uint64_t read_bits(std::uint32_t w);
  double decode(std::uint64_t v, std::uint32_t w, std::size_t index) const;
  Rgba to_color();

  std::vector<double> decode_;
  ByteView data_;
  std::uint64_t pos_ = 0;
  std::uint64_t total_bits_ = 0;
  std::size_t n_;
  const ColorSpace& space_;
  const std::vector<SharedFunction>& functions_;
  std::uint32_t bpc_, bpcomp_, bpf_;
  std::vector<double> values_;
  ShadingScratch scratch_;
};

// Shadings parsed for one interpretation: the same shading object used by
// many sh operators or pattern fills is parsed (and its mesh tessellated)
// once and shared. Keyed by object id, so only shadings given by reference
// are kept (mesh shadings are streams and always are); a direct dictionary
// is parsed at each use, since its address may be reused by a later one.
class ShadingCache {
 public:
  // Null when the shading does not parse.
  SharedShading get(const Document& doc, const PdfObject& object);
  std::size_t size() const { return parsed_.size(); }

 private:
  std::map<ObjectId, SharedShading> parsed_;
};

}  // namespace quira
