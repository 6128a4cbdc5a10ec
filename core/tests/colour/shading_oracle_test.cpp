// Shading pages rendered by us and by pdftoppm, compared under a tolerance.
// The pages are our own (every shading type, built here) and ghostscript's
// (shfill of types 4 to 7 written from PostScript), so the mesh data of the
// latter comes from an encoder that is not ours. Until the page renderer
// draws these pages, a small walker here reads their content: q, Q, cm, re,
// f, sh and a shading pattern selected by scn.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "colour_fixtures.h"
#include "content/pdf_numbers.h"
#include "content/shading.h"
#include "content/tokenizer.h"
#include "render/canvas.h"
#include "render/png.h"
#include "render/shading_fill.h"
#include "support/test_support.h"

namespace quira {
namespace {

using namespace quira::testing;

struct Image {
  std::uint32_t w = 0, h = 0;
  std::vector<std::uint8_t> rgb;
};

Image read_ppm(const std::string& bytes) {
  Image img;
  std::size_t pos = 0;
  auto word = [&]() {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (word() != "P6") return img;
  img.w = static_cast<std::uint32_t>(std::stoul(word()));
  img.h = static_cast<std::uint32_t>(std::stoul(word()));
  word();  // maxval
  ++pos;
  img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  img.rgb.resize(std::size_t{img.w} * img.h * 3);
  return img;
}

Image pdftoppm(const std::filesystem::path& pdf, int dpi) {
  const std::filesystem::path out = pdf.parent_path() / "oracle";
  CommandResult r = run_command("pdftoppm -r " + std::to_string(dpi) + " -singlefile '" + pdf.string() + "' '" +
                                out.string() + "'");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return read_ppm(read_file(out.string() + ".ppm"));
}

double number_of(const Token& t) { return graphics::num_f64(t); }

const PdfObject* resource(const Document& doc, const PdfObject& page, std::string_view kind, std::string_view name) {
  const PdfObject* res = page.get("Resources");
  if (!res) return nullptr;
  const PdfObject* group = doc.resolve(*res).get(kind);
  if (!group) return nullptr;
  const PdfObject* entry = doc.resolve(*group).get(name);
  return entry ? &doc.resolve(*entry) : nullptr;
}

// Page 1 through the small walker onto a white canvas.
Image render_ours(const Document& doc, int dpi) {
  const PdfObject& page = doc.resolve_id(doc.collect_page_refs().at(0));
  std::vector<double> box = graphics::numbers_from(doc, page.get("MediaBox"));
  Image img;
  img.w = static_cast<std::uint32_t>(std::lround(box.at(2) * dpi / 72.0));
  img.h = static_cast<std::uint32_t>(std::lround(box.at(3) * dpi / 72.0));
  Rasterizer canvas(img.w, img.h, {1, 1, 1, 1});
  canvas.scale = dpi / 72.0;
  ShadingCache cache;
  Bytes content = doc.collect_stream_data(*page.get("Contents"));
  std::vector<Token> tokens = graphics::tokenize(content);
  std::vector<Token> operands;
  std::vector<Matrix> saved;
  Matrix ctm;
  Path path;
  SharedShading fill_pattern;
  Matrix fill_pattern_matrix;
  for (const Token& t : tokens) {
    const std::string* op = t.operator_if();
    if (!op) {
      operands.push_back(t);
      continue;
    }
    if (*op == "q") {
      saved.push_back(ctm);
    } else if (*op == "Q" && !saved.empty()) {
      ctm = saved.back();
      saved.pop_back();
    } else if (*op == "cm" && operands.size() == 6) {
      Matrix m{number_of(operands[0]), number_of(operands[1]), number_of(operands[2]),
               number_of(operands[3]), number_of(operands[4]), number_of(operands[5])};
      ctm = Matrix::concat(m, ctm);
    } else if (*op == "re" && operands.size() == 4) {
      path.rect(number_of(operands[0]), number_of(operands[1]), number_of(operands[2]), number_of(operands[3]));
    } else if (*op == "scn" && !operands.empty() && operands.back().name_if()) {
      const PdfObject* pattern = resource(doc, page, "Pattern", *operands.back().name_if());
      if (pattern && pattern->get("Shading")) {
        fill_pattern = cache.get(doc, *pattern->get("Shading"));
        fill_pattern_matrix = graphics::matrix_from_pdf(doc, pattern->get("Matrix"));
      }
    } else if ((*op == "f" || *op == "f*") && fill_pattern) {
      renderer::fill_shading(canvas, {path, fill_pattern, ctm, fill_pattern_matrix, 1.0,
                                      *op == "f" ? FillRule::NonZero : FillRule::EvenOdd});
      path = Path{};
    } else if (*op == "sh" && operands.size() == 1 && operands[0].name_if()) {
      if (const PdfObject* sh = resource(doc, page, "Shading", *operands[0].name_if()))
        if (SharedShading s = cache.get(doc, *sh)) renderer::fill_shading(canvas, {std::nullopt, s, ctm, ctm, 1.0, FillRule::NonZero});
    } else if (*op == "n" || *op == "f") {
      path = Path{};
    }
    operands.clear();
  }
  auto px = canvas.pixels();
  for (std::size_t i = 0; i < std::size_t{img.w} * img.h; ++i)
    for (int c = 0; c < 3; ++c) img.rgb.push_back(px[i * 4 + c]);
  return img;
}

void write_png(const std::filesystem::path& path, const Image& img) {
  Bytes rgba;
  for (std::size_t i = 0; i < std::size_t{img.w} * img.h; ++i) {
    for (int c = 0; c < 3; ++c) rgba.push_back(img.rgb[i * 3 + c]);
    rgba.push_back(255);
  }
  Bytes png = renderer::encode_png(img.w, img.h, rgba);
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
}

// Mean channel difference at most 3 (of 255), and at most 2 % of pixels
// off by more than 48 in a channel (edges sampled differently). On failure
// both images and their difference are written for inspection.
void expect_close(const Image& ours, const Image& theirs, const std::string& label) {
  ASSERT_EQ(ours.w, theirs.w) << label;
  ASSERT_EQ(ours.h, theirs.h) << label;
  double total = 0;
  std::size_t bad = 0;
  Image diff = ours;
  for (std::size_t i = 0; i < std::size_t{ours.w} * ours.h; ++i) {
    int worst = 0;
    for (int c = 0; c < 3; ++c) {
      int d = std::abs(int{ours.rgb[i * 3 + c]} - int{theirs.rgb[i * 3 + c]});
      total += d;
      worst = std::max(worst, d);
      diff.rgb[i * 3 + c] = static_cast<std::uint8_t>(255 - std::min(255, d * 4));
    }
    if (worst > 48) ++bad;
  }
  const double pixels = static_cast<double>(std::size_t{ours.w} * ours.h);
  const double mean = total / (pixels * 3);
  const double bad_share = static_cast<double>(bad) / pixels;
  const bool ok = mean <= 3.0 && bad_share <= 0.02;
  std::printf("%s: mean channel difference %.3f, share of pixels off %.4f\n", label.c_str(), mean, bad_share);
  EXPECT_TRUE(ok) << label << ": mean difference " << mean << ", share of pixels off " << bad_share;
  if (!ok) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / "quira-shading-diffs";
    std::filesystem::create_directories(dir);
    write_png(dir / (label + "-ours.png"), ours);
    write_png(dir / (label + "-pdftoppm.png"), theirs);
    write_png(dir / (label + "-diff.png"), diff);
    ADD_FAILURE() << "images written to " << dir;
  }
}

// A 200 x 200 page whose content paints shading Sh0 (or pattern P0).
Document shading_page(PdfObject shading, const std::string& content) {
  Document doc = Document::create();
  ObjectId page = doc.add_page(200, 200);
  ObjectId sh = doc.add_object(std::move(shading));
  ObjectId pattern = doc.add_object(dict({{"PatternType", integer(2)}, {"Shading", PdfObject::reference(sh)},
                                          {"Matrix", nums({1, 0, 0, 1, 0, 0})}}));
  ObjectId contents = doc.add_object(stream({}, content));
  PdfObject& p = *doc.get_object_mut(page);
  p.as_dict().set("Contents", PdfObject::reference(contents));
  p.as_dict().set("Resources", dict({{"Shading", dict({{"Sh0", PdfObject::reference(sh)}})},
                                     {"Pattern", dict({{"P0", PdfObject::reference(pattern)}})}}));
  return doc;
}

void compare_page(const Document& doc, const std::string& label, int dpi = 72) {
  if (!require_program("pdftoppm")) return;
  TempDir dir;
  const std::filesystem::path pdf = dir.file(label + ".pdf");
  Bytes bytes = doc.to_bytes();
  write_file(pdf, std::string(bytes.begin(), bytes.end()));
  expect_close(render_ours(doc, dpi), pdftoppm(pdf, dpi), label);
}

class BitWriter {
 public:
  void put(std::uint64_t value, unsigned bits) {
    for (unsigned i = bits; i-- > 0;) {
      if (used_ == 0) bytes_.push_back(0);
      if ((value >> i) & 1) bytes_.back() |= static_cast<char>(0x80 >> used_);
      used_ = (used_ + 1) % 8;
    }
  }
  void align() { used_ = 0; }
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
  unsigned used_ = 0;
};

// Coordinates 0..200 in 16 bits, colour components in 8 bits.
void point(BitWriter& w, double x, double y) {
  w.put(static_cast<std::uint64_t>(std::lround(x / 200 * 65535)), 16);
  w.put(static_cast<std::uint64_t>(std::lround(y / 200 * 65535)), 16);
}
void rgb(BitWriter& w, double r, double g, double b) {
  w.put(static_cast<std::uint64_t>(std::lround(r * 255)), 8);
  w.put(static_cast<std::uint64_t>(std::lround(g * 255)), 8);
  w.put(static_cast<std::uint64_t>(std::lround(b * 255)), 8);
}
PdfObject mesh(int type, const std::string& data, PdfObject extra_key = PdfObject::null()) {
  PdfObject s = stream({{"ShadingType", integer(type)}, {"ColorSpace", name("DeviceRGB")}, {"BitsPerCoordinate", integer(16)},
                        {"BitsPerComponent", integer(8)}, {"BitsPerFlag", integer(8)},
                        {"Decode", nums({0, 200, 0, 200, 0, 1, 0, 1, 0, 1})}},
                       data);
  if (!extra_key.is_null()) s.as_stream().dict.set("VerticesPerRow", std::move(extra_key));
  return s;
}

TEST(ShadingOracle, FunctionAxialAndRadialPages) {
  PdfObject stitched = dict({{"FunctionType", integer(3)}, {"Domain", nums({0, 1})}, {"Bounds", nums({0.4})},
                             {"Encode", nums({0, 1, 0, 1})},
                             {"Functions", arr({exponential(nums({1, 0, 0}), nums({1, 1, 0})),
                                                exponential(nums({0, 1, 0}), nums({0, 0, 1}), 2)})}});
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Coords", nums({30, 40, 170, 150})}, {"Function", stitched},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(true)})}}),
                             "/Sh0 sh"),
               "axial-stitched-extended");
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", name("DeviceGray")},
                                  {"Coords", nums({0, 0, 100, 0})},
                                  {"Function", calculator("{ 360 mul sin 1 add 2 div }", nums({0, 1}), nums({0, 1}))}}),
                             "q 1 0 0 1 50 20 cm /Sh0 sh Q"),
               "axial-calculator-unextended", 144);
  compare_page(shading_page(dict({{"ShadingType", integer(3)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Coords", nums({80, 90, 10, 110, 100, 80})},
                                  {"Function", exponential(nums({1, 1, 0}), nums({0, 0.3, 0.6}))},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(false)})}}),
                             "/Sh0 sh"),
               "radial");
  compare_page(shading_page(dict({{"ShadingType", integer(1)}, {"ColorSpace", name("DeviceRGB")},
                                  {"Domain", nums({0, 1, 0, 1})}, {"Matrix", nums({160, 0, 0, 160, 20, 20})},
                                  {"Function", calculator("{ 2 copy mul 3 1 roll }", nums({0, 1, 0, 1}), nums({0, 1, 0, 1, 0, 1}))}}),
                             "/Sh0 sh"),
               "function-based");
  // A tint transform in a Separation space, painted as a pattern fill of a
  // path. The alternate is RGB: pdftoppm converts CMYK by another formula.
  PdfObject sep = arr({name("Separation"), name("Spot"), name("DeviceRGB"),
                       exponential(nums({1, 1, 1}), nums({0.9, 0.2, 0.4}))});
  compare_page(shading_page(dict({{"ShadingType", integer(2)}, {"ColorSpace", sep}, {"Coords", nums({0, 0, 0, 200})},
                                  {"Function", exponential(nums({0}), nums({1}))},
                                  {"Extend", arr({PdfObject::boolean(true), PdfObject::boolean(true)})}}),
                             "/Pattern cs /P0 scn 20 20 160 120 re f"),
               "separation-pattern-fill");
}

TEST(ShadingOracle, OurMeshPages) {
  BitWriter t4;
  auto vertex4 = [&](int flag, double x, double y, double r, double g, double b) {
    t4.put(static_cast<std::uint64_t>(flag), 8), point(t4, x, y), rgb(t4, r, g, b);
  };
  vertex4(0, 20, 20, 1, 0, 0), vertex4(0, 180, 30, 0, 1, 0), vertex4(0, 60, 180, 0, 0, 1), vertex4(1, 190, 190, 1, 1, 0);
  compare_page(shading_page(mesh(4, t4.bytes()), "/Sh0 sh"), "type4");

  BitWriter t5;
  for (int row = 0; row < 3; ++row)
    for (int col = 0; col < 3; ++col)
      point(t5, 20 + col * 80 + row * 10, 20 + row * 80), rgb(t5, col / 2.0, row / 2.0, (col + row) % 2);
  compare_page(shading_page(mesh(5, t5.bytes(), integer(3)), "/Sh0 sh"), "type5");

  const std::vector<Point> curved = {{20, 20},   {70, 0},    {130, 40},  {180, 20}, {200, 70},  {160, 130},
                                     {180, 180}, {130, 150}, {70, 200},  {20, 180}, {40, 130},  {0, 70}};
  BitWriter t6;
  t6.put(0, 8);
  for (const Point& p : curved) point(t6, p.x, p.y);
  rgb(t6, 1, 0, 0), rgb(t6, 0, 1, 0), rgb(t6, 0, 0, 1), rgb(t6, 1, 1, 0);
  compare_page(shading_page(mesh(6, t6.bytes()), "/Sh0 sh"), "type6");

  BitWriter t7;
  t7.put(0, 8);
  for (const Point& p : curved) point(t7, p.x, p.y);
  for (const Point& p : std::vector<Point>{{60, 60}, {150, 50}, {140, 140}, {50, 150}}) point(t7, p.x, p.y);
  rgb(t7, 0, 0, 1), rgb(t7, 1, 0, 1), rgb(t7, 1, 1, 1), rgb(t7, 0, 1, 1);
  compare_page(shading_page(mesh(7, t7.bytes()), "/Sh0 sh"), "type7");
}

// Ghostscript's shfill turns a PostScript shading into a PDF shading pattern.
void compare_ghostscript(const std::string& shading_dict, const std::string& label) {
  if (!require_program("gs") || !require_program("pdftoppm")) return;
  TempDir dir;
  write_file(dir.file("in.ps"), "%!PS\n" + shading_dict + " shfill\nshowpage\n");
  CommandResult r = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dDEVICEWIDTHPOINTS=200 "
                                "-dDEVICEHEIGHTPOINTS=200 -dFIXEDMEDIA -sOutputFile='" +
                                dir.file("gs.pdf").string() + "' '" + dir.file("in.ps").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  std::string bytes = read_file(dir.file("gs.pdf"));
  Document doc = Document::from_bytes(as_bytes(bytes));
  expect_close(render_ours(doc, 72), pdftoppm(dir.file("gs.pdf"), 72), label);
}

TEST(ShadingOracle, GhostscriptMeshPages) {
  compare_ghostscript("<< /ShadingType 4 /ColorSpace /DeviceRGB /DataSource [ 0 10 10 1 0 0  0 190 20 0 1 0  "
                      "0 90 190 0 0 1  1 195 180 1 1 0  2 20 150 0 1 1 ] >>",
                      "gs-type4");
  compare_ghostscript("<< /ShadingType 5 /ColorSpace /DeviceRGB /VerticesPerRow 3 /DataSource [ 10 10 1 0 0  "
                      "100 20 0 1 0  190 10 0 0 1  20 100 1 1 0  100 110 1 1 1  180 100 0 1 1  10 190 1 0 1  "
                      "100 180 0 0 0  190 190 1 0 0 ] >>",
                      "gs-type5");
  compare_ghostscript("<< /ShadingType 6 /ColorSpace /DeviceRGB /DataSource [ 0  20 20 70 0 130 40 180 20 200 70 "
                      "160 130 180 180 130 150 70 200 20 180 40 130 0 70  1 0 0 0 1 0 0 0 1 1 1 0 ] >>",
                      "gs-type6");
  compare_ghostscript("<< /ShadingType 7 /ColorSpace /DeviceRGB /DataSource [ 0  20 20 70 0 130 40 180 20 200 70 "
                      "160 130 180 180 130 150 70 200 20 180 40 130 0 70 60 60 150 50 140 140 50 150  "
                      "0 0 1 1 0 1 1 1 1 0 1 1 ] >>",
                      "gs-type7");
}

}  // namespace
}  // namespace quira
