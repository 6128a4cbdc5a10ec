// Shading fill speed on a US Letter page at 150 dpi (1275 x 1650 pixels):
// a full-page axial shading whose colour comes from a calculator function
// (one program run per pixel), the same with an exponential function, with
// a sampled function, in a Separation space with a sampled tint, and
// the parse and fill of a Coons patch mesh over the page; and the calculator
// page through the page driver (interpretation, fill, averaging), beside
// which pdftoppm -r 150 on the same file is timed by hand for comparison.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "content/shading.h"
#include "pdf/document.h"
#include "render/canvas.h"
#include "render/page_render.h"
#include "render/shading_fill.h"

namespace quira {
namespace {

constexpr std::uint32_t kW = 1275, kH = 1650;
constexpr double kScale = 150.0 / 72;

PdfObject numbers(std::initializer_list<double> v) {
  PdfObject::Array a;
  for (double x : v) a.push_back(PdfObject::real(x));
  return PdfObject::array(std::move(a));
}

SharedShading axial(const Document& doc, PdfObject function, PdfObject space = PdfObject::name("DeviceRGB"),
                    PdfObject coords = numbers({0, 0, 612, 792})) {
  PdfObject dict =
      PdfObject::dict({{"ShadingType", PdfObject::integer(2)},
                       {"ColorSpace", std::move(space)},
                       {"Coords", std::move(coords)},
                       {"Function", std::move(function)},
                       {"Extend", PdfObject::array({PdfObject::boolean(true), PdfObject::boolean(true)})}});
  return std::make_shared<const Shading>(*Shading::parse(doc, dict));
}

void fill_page(benchmark::State& state, const SharedShading& shading) {
  for (auto _ : state) {
    Rasterizer canvas(kW, kH, {1, 1, 1, 1});
    canvas.scale = kScale;
    renderer::fill_shading(canvas, {std::nullopt, shading, {}, {}, 1.0, FillRule::NonZero});
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
  state.counters["Mpixel/s"] =
      benchmark::Counter(static_cast<double>(kW) * kH * static_cast<double>(state.iterations()) / 1e6,
                         benchmark::Counter::kIsRate);
}

PdfObject calculator_function() {
  const std::string program = "{ dup 360 mul sin 1 add 2 div exch dup dup mul exch 1 exch sub }";
  Dictionary d;
  d.set("FunctionType", PdfObject::integer(4));
  d.set("Domain", numbers({0, 1}));
  d.set("Range", numbers({0, 1, 0, 1, 0, 1}));
  return PdfObject::stream(std::move(d), Bytes(program.begin(), program.end()));
}

void BM_AxialCalculatorPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  fill_page(state, axial(doc, calculator_function()));
}
BENCHMARK(BM_AxialCalculatorPage150dpi)->Unit(benchmark::kMillisecond);

// The same shading painted by "sh" on a US Letter page, rendered by the page
// driver at 150 dpi; argument 1 supersamples (the page view's default).
void BM_AxialCalculatorRenderPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(612, 792);
  ObjectId function = doc.add_object(calculator_function());
  ObjectId shading = doc.add_object(PdfObject::dict(
      {{"ShadingType", PdfObject::integer(2)}, {"ColorSpace", PdfObject::name("DeviceRGB")},
       {"Coords", numbers({0, 0, 612, 792})}, {"Function", PdfObject::reference(function)},
       {"Extend", PdfObject::array({PdfObject::boolean(true), PdfObject::boolean(true)})}}));
  const std::string content = "/Sh0 sh";
  ObjectId contents = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(content.begin(), content.end())));
  Dictionary shadings;
  shadings.set("Sh0", PdfObject::reference(shading));
  Dictionary resources;
  resources.set("Shading", PdfObject::dict(std::move(shadings)));
  PdfObject& p = *doc.get_object_mut(page);
  p.as_dict().set("Contents", PdfObject::reference(contents));
  p.as_dict().set("Resources", PdfObject::dict(std::move(resources)));
  RenderOptions options;
  options.dpi = 150;
  options.supersample = state.range(0) != 0;
  for (auto _ : state) {
    RenderResult r = renderer::render_page(doc, 0, options);
    benchmark::DoNotOptimize(r.pixels.data());
  }
}
BENCHMARK(BM_AxialCalculatorRenderPage150dpi)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_AxialExponentialPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  PdfObject f = PdfObject::dict({{"FunctionType", PdfObject::integer(2)}, {"Domain", numbers({0, 1})},
                                 {"C0", numbers({1, 0, 0})}, {"C1", numbers({0, 0, 1})}, {"N", PdfObject::real(1)}});
  fill_page(state, axial(doc, std::move(f)));
}
BENCHMARK(BM_AxialExponentialPage150dpi)->Unit(benchmark::kMillisecond);

// 256 samples of `outputs` values each, one input.
PdfObject sampled_function(int outputs) {
  Dictionary d;
  d.set("FunctionType", PdfObject::integer(0));
  d.set("Domain", numbers({0, 1}));
  PdfObject::Array range;
  for (int k = 0; k < outputs; ++k)
    range.push_back(PdfObject::integer(0)), range.push_back(PdfObject::integer(1));
  d.set("Range", PdfObject::array(std::move(range)));
  d.set("Size", numbers({256}));
  d.set("BitsPerSample", PdfObject::integer(8));
  Bytes samples;
  for (int i = 0; i < 256; ++i)
    for (int k = 0; k < outputs; ++k) samples.push_back(static_cast<std::uint8_t>(k % 2 ? 255 - i : i));
  return PdfObject::stream(std::move(d), std::move(samples));
}

// A sampled function over a diagonal axis: a new input at every pixel.
void BM_AxialSampledPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  fill_page(state, axial(doc, sampled_function(3)));
}
BENCHMARK(BM_AxialSampledPage150dpi)->Unit(benchmark::kMillisecond);

// A Separation space whose tint transform is sampled, across a horizontal
// axis: every row repeats the inputs of the row above.
void BM_AxialSeparationSampledTintPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  PdfObject space = PdfObject::array({PdfObject::name("Separation"), PdfObject::name("Spot"),
                                      PdfObject::name("DeviceCMYK"), sampled_function(4)});
  PdfObject tint = PdfObject::dict({{"FunctionType", PdfObject::integer(2)},
                                    {"Domain", numbers({0, 1})},
                                    {"C0", numbers({0})},
                                    {"C1", numbers({1})},
                                    {"N", PdfObject::real(1)}});
  fill_page(state, axial(doc, std::move(tint), std::move(space), numbers({0, 0, 612, 0})));
}
BENCHMARK(BM_AxialSeparationSampledTintPage150dpi)->Unit(benchmark::kMillisecond);

// One Coons patch over the page: 200 triangles of about 10,000 pixels each.
void BM_CoonsPatchPage150dpi(benchmark::State& state) {
  Document doc = Document::create();
  std::string data(1, '\0');
  auto put16 = [&](double v, double range) {
    unsigned u = static_cast<unsigned>(v / range * 65535);
    data.push_back(static_cast<char>(u >> 8));
    data.push_back(static_cast<char>(u & 0xFF));
  };
  const double pts[12][2] = {{0, 0},     {204, 60},  {408, -40}, {612, 0},   {560, 264}, {660, 528},
                             {612, 792}, {408, 700}, {204, 830}, {0, 792},   {60, 528},  {-40, 264}};
  for (const auto& p : pts) put16(p[0] + 100, 900), put16(p[1] + 100, 1000);
  for (int c = 0; c < 12; ++c) data.push_back(static_cast<char>(c % 3 == c / 4 ? 255 : 0));
  Dictionary d;
  d.set("ShadingType", PdfObject::integer(6));
  d.set("ColorSpace", PdfObject::name("DeviceRGB"));
  d.set("BitsPerCoordinate", PdfObject::integer(16));
  d.set("BitsPerComponent", PdfObject::integer(8));
  d.set("BitsPerFlag", PdfObject::integer(8));
  d.set("Decode", numbers({-100, 800, -100, 900, 0, 1, 0, 1, 0, 1}));
  PdfObject stream = PdfObject::stream(std::move(d), Bytes(data.begin(), data.end()));
  for (auto _ : state) {
    auto shading = std::make_shared<const Shading>(*Shading::parse(doc, stream));
    Rasterizer canvas(kW, kH, {1, 1, 1, 1});
    canvas.scale = kScale;
    renderer::fill_shading(canvas, {std::nullopt, shading, {}, {}, 1.0, FillRule::NonZero});
    benchmark::DoNotOptimize(canvas.pixels().data());
  }
}
BENCHMARK(BM_CoonsPatchPage150dpi)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace quira
