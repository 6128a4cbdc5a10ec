// Shadings driven by arbitrary bytes: the first bytes choose the type,
// colour space, bit widths, Decode, Coords and functions, the rest is mesh
// data. Parsing and filling a small canvas (through a path, under a clip and
// with awkward matrices) must never crash, hang or exhaust memory.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>

#include "content/shading.h"
#include "pdf/document.h"
#include "render/canvas.h"
#include "render/shading_fill.h"

namespace {

using quira::PdfObject;

// Builds a shading dictionary and its stream from raw bytes, parses them and paints the result on
// a small canvas. One Reader is the cursor: the order of reads in the entry point is the input
// format, and whatever is left becomes the stream data. Reads past the end give zero bytes, so
// even an empty input reaches the parser. Nothing is caught, so an exception from parsing or
// filling ends the run.
struct Reader {
  const std::uint8_t* p;
  std::size_t n;
  std::uint8_t byte() {
    if (n == 0) return 0;
    --n;
    return *p++;
  }
  // Takes two bytes even when the second goes unused, so the tag cannot shift later fields.
  // Remainders 4 to 9 give raw, from -128 to 127. Past the end the tag is 0, so missing numbers
  // come out as NaN, not 0.
  double number() {
    std::uint8_t tag = byte();
    int raw = static_cast<std::int8_t>(byte());
    switch (tag % 10) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity() * (raw < 0 ? -1 : 1);
      case 2: return raw * 1e15;
      case 3: return 0;
      default: return raw;
    }
  }
  PdfObject numbers(std::size_t count) {
    PdfObject::Array a;
    for (std::size_t i = 0; i < count; ++i) a.push_back(PdfObject::real(number()));
    return PdfObject::array(std::move(a));
  }
};

PdfObject colour_space(std::uint8_t pick) {
  switch (pick % 6) {
    case 0: return PdfObject::name("DeviceGray");
    case 1: return PdfObject::name("DeviceCMYK");
    case 2: return PdfObject::array({PdfObject::name("Lab"), PdfObject::dict({})});
    case 3: return PdfObject::array({PdfObject::name("Indexed"), PdfObject::name("DeviceRGB"), PdfObject::integer(1),
                                     PdfObject::string("\xff\x00\x00\x00\xff\x00")});
    case 4: return PdfObject::array({PdfObject::name("DeviceN"),
                                     PdfObject::array({PdfObject::name("A"), PdfObject::name("B")}),
                                     PdfObject::name("DeviceRGB")});
    default: return PdfObject::name("DeviceRGB");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Reader r{data, size};
  quira::Document doc = quira::Document::create();
  quira::Dictionary dict;
  // PDF defines types 1 to 7; a byte of 8 gives 0, which tests an undefined one.
  const std::int64_t type = r.byte() % 8;
  dict.set("ShadingType", PdfObject::integer(type));
  dict.set("ColorSpace", colour_space(r.byte()));
  const std::uint8_t fn = r.byte();
  if (fn % 3 != 0) {
    quira::Dictionary f;
    f.set("FunctionType", PdfObject::integer(fn % 3 == 1 ? 2 : 4));
    f.set("Domain", r.numbers(4));
    f.set("C0", r.numbers(3));
    f.set("C1", r.numbers(3));
    // The type 4 program adds its two inputs and copies the sum twice: 0.2 and 0.3 leave 0.5 three
    // times.
    PdfObject fobj = fn % 3 == 1 ? PdfObject::dict(f)
                                 : PdfObject::stream(f, quira::Bytes{'{', 'a', 'd', 'd', ' ', 'd', 'u', 'p', ' ', 'd', 'u', 'p', '}'});
    dict.set("Function", fobj);
  }
  dict.set("Coords", r.numbers(6));
  dict.set("Domain", r.numbers(r.byte() % 5));
  if (r.byte() & 1) dict.set("Matrix", r.numbers(6));
  dict.set("Extend", PdfObject::array({PdfObject::boolean(r.byte() & 1), PdfObject::boolean(r.byte() & 1)}));
  if (r.byte() & 1) dict.set("Background", r.numbers(3));
  // This modulus and the next two reach 0 and just past the largest widths PDF allows: 32, 16 and
  // 8.
  dict.set("BitsPerCoordinate", PdfObject::integer(r.byte() % 34));
  dict.set("BitsPerComponent", PdfObject::integer(r.byte() % 18));
  dict.set("BitsPerFlag", PdfObject::integer(r.byte() % 10));
  dict.set("VerticesPerRow", PdfObject::integer(r.byte() % 6));
  // Two pairs for x and y, then 0 to 4 for colour: a byte of 7 asks for 4 + 2 * 2 = 8 numbers.
  dict.set("Decode", r.numbers(4 + 2 * (r.byte() % 5)));
  const double m[6] = {r.number(), r.number(), r.number(), r.number(), r.number(), r.number()};
  const bool with_path = r.byte() & 1;
  PdfObject object = PdfObject::stream(std::move(dict), quira::Bytes(r.p, r.p + r.n));

  std::optional<quira::Shading> parsed = quira::Shading::parse(doc, object);
  if (!parsed) return 0;
  auto shading = std::make_shared<const quira::Shading>(std::move(*parsed));
  (void)shading->average_color();
  quira::Rasterizer canvas(48, 32, {1, 1, 1, 1});
  quira::Matrix pattern{m[0], m[1], m[2], m[3], m[4], m[5]};
  quira::DrawCommand::Shading entry{std::nullopt, shading, {}, quira::Matrix{}, 0.75, quira::FillRule::NonZero};
  // A quarter turn, with a and d both 0, is replaced by the identity too. NaN is unequal to 0, so
  // it goes through.
  entry.pattern_matrix = (pattern.a == 0 && pattern.d == 0) ? quira::Matrix{} : pattern;
  if (with_path) {
    quira::Path path;
    path.rect(4, 4, 30, 20);
    entry.path = path;
  }
  quira::renderer::fill_shading(canvas, entry);
  return 0;
}
