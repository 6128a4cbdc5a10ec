/*
 * Runs pdftoppm, mutool or gs on a PDF, reads back the PPM written beside it, and scores two
 * images pixel by pixel. The three runners end in read_ppm, which returns an empty image for data
 * it can't use, and compare_pixels gives an empty or mismatched pair the fixed score {255, 1}.
 * expect_pixels_close turns a score into a pass, or into a test failure with PNGs to look at.
 */
#include "support/pixel_oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <fstream>

#include "render/page_render.h"
#include "render/png.h"
#include "support/test_support.h"

namespace quira::testing {

RgbImage read_ppm(const std::string& bytes) {
  std::size_t pos = 0;
  // Takes the next run of non-space bytes and leaves pos on the whitespace that ended it. PPM
  // comments are not skipped, which is why ghostscript_page cuts its comment line out beforehand.
  auto token = [&] {
    while (pos < bytes.size() && std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    const std::size_t start = pos;
    while (pos < bytes.size() && !std::isspace(static_cast<unsigned char>(bytes[pos]))) ++pos;
    return bytes.substr(start, pos - start);
  };
  if (token() != "P6") return {};
  RgbImage img;
  // Declarators are evaluated from left to right, so the width is read before the height.
  const std::string w = token(), h = token();
  if (w.empty() || h.empty() || token() != "255") return {};
  img.width = static_cast<std::uint32_t>(std::strtoul(w.c_str(), nullptr, 10));
  img.height = static_cast<std::uint32_t>(std::strtoul(h.c_str(), nullptr, 10));
  // Exactly one whitespace byte stands between the header and the pixels. Skipping more would
  // swallow leading pixel bytes that happen to have the value of a space or newline.
  ++pos;
  // The size must match exactly, so a 2 x 2 image needs 12 bytes and both short and overlong data
  // give an empty image. The min keeps the unsigned subtraction from wrapping when the header ends
  // the data.
  if (bytes.size() - std::min(pos, bytes.size()) != std::size_t{img.width} * img.height * 3) return {};
  img.rgb.assign(bytes.begin() + static_cast<std::ptrdiff_t>(pos), bytes.end());
  return img;
}

namespace {

// A fontconfig configuration over one folder, its cache beside it.
std::string fontconfig_over(const std::filesystem::path& pdf, const std::filesystem::path& font_dir) {
  if (font_dir.empty()) return {};
  const std::filesystem::path conf = pdf.parent_path() / (pdf.stem().string() + "-fonts.conf");
  write_file(conf, "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n<dir>" +
                       font_dir.string() + "</dir>\n<cachedir>" + (pdf.parent_path() / "fc-cache").string() +
                       "</cachedir>\n</fontconfig>\n");
  // The trailing space makes this a shell assignment in front of the command, so the variable is
  // set for that one program run and not for the test process.
  return "FONTCONFIG_FILE='" + conf.string() + "' ";
}

}  // namespace

RgbImage pdftoppm_page(const std::filesystem::path& pdf, double dpi, int page, const std::filesystem::path& font_dir) {
  const std::filesystem::path out = pdf.parent_path() / (pdf.stem().string() + "-pdftoppm");
  const std::string p = std::to_string(page);
  // With -singlefile pdftoppm adds no page number to the output name, so the result is found at
  // the given stem plus ".ppm".
  const CommandResult run =
      run_command(fontconfig_over(pdf, font_dir) + "pdftoppm -cropbox -r " + std::to_string(dpi) + " -f " + p +
                  " -l " + p + " -singlefile '" + pdf.string() + "' '" + out.string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return read_ppm(read_file(out.string() + ".ppm"));
}

RgbImage mutool_page(const std::filesystem::path& pdf, double dpi, int page) {
  const std::filesystem::path out = pdf.parent_path() / (pdf.stem().string() + "-mutool.ppm");
  const CommandResult run = run_command("mutool draw -q -r " + std::to_string(dpi) + " -o '" + out.string() +
                                        "' '" + pdf.string() + "' " + std::to_string(page));
  EXPECT_EQ(run.exit_code, 0) << run.output;
  return read_ppm(read_file(out));
}

RgbImage ghostscript_page(const std::filesystem::path& pdf, double dpi) {
  const std::filesystem::path out = pdf.parent_path() / (pdf.stem().string() + "-gs.ppm");
  const CommandResult run =
      run_command("gs -q -dSAFER -dNOPAUSE -dBATCH -sDEVICE=ppmraw -dGraphicsAlphaBits=4 -dTextAlphaBits=4 -r" +
                  std::to_string(dpi) + " -dFirstPage=1 -dLastPage=1 -sOutputFile='" + out.string() + "' '" +
                  pdf.string() + "'");
  EXPECT_EQ(run.exit_code, 0) << run.output;
  // Its PPM carries a comment line after the magic number.
  std::string bytes = read_file(out.string());
  // For "P6\n# text\n10 10" the '#' is at index 3, and the cut runs through the next newline,
  // leaving "P6\n10 10".
  if (bytes.size() > 3 && bytes[3] == '#') bytes.erase(3, bytes.find('\n', 3) + 1 - 3);
  return read_ppm(bytes);
}

RgbImage rgb_of(const RenderResult& render) {
  RgbImage img{render.width, render.height, {}};
  const std::size_t n = std::size_t{render.width} * render.height;
  img.rgb.resize(n * 3);
  // Copies the first three of each four bytes, which drops the alpha. The second condition stops
  // at the end of a short pixel buffer, and the pixels after that stay black from the resize.
  for (std::size_t i = 0; i < n && i * 4 + 3 < render.pixels.size(); ++i)
    std::copy_n(render.pixels.begin() + static_cast<std::ptrdiff_t>(i * 4), 3,
                img.rgb.begin() + static_cast<std::ptrdiff_t>(i * 3));
  return img;
}

namespace {

int channel(const RgbImage& img, std::int64_t x, std::int64_t y, int k) {
  return img.rgb[(static_cast<std::size_t>(y) * img.width + static_cast<std::size_t>(x)) * 3 + k];
}

// How far a's pixel lies outside the range of b's 3 x 3 neighbourhood in
// the worst channel.
int outside_neighbourhood(const RgbImage& a, const RgbImage& b, std::int64_t x, std::int64_t y) {
  // Stays 0 while the value lies within the range. With neighbours from 100 to 140, a value of 150
  // or of 90 counts as 10 outside and 120 as 0.
  int worst = 0;
  for (int k = 0; k < 3; ++k) {
    int lo = 255, hi = 0;
    // The window is clipped at the image edges, so a corner pixel sees 2 x 2 neighbours. Signed
    // coordinates let y - 1 become -1 in the first row before the max lifts it to 0.
    for (std::int64_t yy = std::max<std::int64_t>(0, y - 1); yy <= std::min<std::int64_t>(b.height - 1, y + 1); ++yy)
      for (std::int64_t xx = std::max<std::int64_t>(0, x - 1); xx <= std::min<std::int64_t>(b.width - 1, x + 1); ++xx) {
        lo = std::min(lo, channel(b, xx, yy, k));
        hi = std::max(hi, channel(b, xx, yy, k));
      }
    const int v = channel(a, x, y, k);
    worst = std::max({worst, lo - v, v - hi});
  }
  return worst;
}

void write_png(const std::string& name, std::uint32_t width, std::uint32_t height, const Bytes& rgba) {
  const Bytes png = renderer::encode_png(width, height, rgba);
  std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(png.data()),
                                              static_cast<std::streamsize>(png.size()));
}

Bytes rgba_of(const RgbImage& img) {
  // Filling with 255 first makes every pixel opaque, as the loop writes only the three colour
  // bytes.
  Bytes out(std::size_t{img.width} * img.height * 4, 255);
  for (std::size_t i = 0; i * 3 + 2 < img.rgb.size(); ++i) std::copy_n(&img.rgb[i * 3], 3, &out[i * 4]);
  return out;
}

}  // namespace

PixelScore compare_pixels(const RgbImage& ours, const RgbImage& theirs, Bytes* diff_rgba) {
  PixelScore score;
  const std::size_t n = std::size_t{ours.width} * ours.height;
  // Both buffers must hold three bytes per pixel for the shared size, because the loops below
  // index them without further checks.
  if (n == 0 || ours.width != theirs.width || ours.height != theirs.height || ours.rgb.size() != n * 3 ||
      theirs.rgb.size() != n * 3)
    return {255, 1};
  // The diff starts as opaque white. Only green and blue are lowered later, so deviations show as
  // deepening red.
  if (diff_rgba) diff_rgba->assign(n * 4, 255);
  double sum = 0;
  std::size_t off = 0;
  for (std::size_t i = 0; i < n; ++i) {
    for (int k = 0; k < 3; ++k) sum += std::abs(int{ours.rgb[i * 3 + k]} - int{theirs.rgb[i * 3 + k]});
    const auto x = static_cast<std::int64_t>(i % ours.width), y = static_cast<std::int64_t>(i / ours.width);
    // Both directions are needed. If a one-pixel black line is missing from ours, our white pixels
    // still fall within the range of theirs, but their black pixels lie 255 outside our all-white
    // neighbourhood.
    const int worst = std::max(outside_neighbourhood(ours, theirs, x, y), outside_neighbourhood(theirs, ours, x, y));
    if (worst > 32) ++off;
    if (diff_rgba) {
      // The deviation is amplified four times to make small ones visible: 32 gives 127, and 64 or
      // more gives 0, which is full red.
      const auto v = static_cast<std::uint8_t>(255 - std::min(255, worst * 4));
      (*diff_rgba)[i * 4 + 1] = v;
      (*diff_rgba)[i * 4 + 2] = v;
    }
  }
  score.mean = sum / (3.0 * static_cast<double>(n));
  score.off_fraction = static_cast<double>(off) / static_cast<double>(n);
  return score;
}

bool expect_pixels_close(const RgbImage& ours, const RgbImage& theirs, const std::string& label,
                         PixelTolerance tolerance) {
  Bytes diff;
  const PixelScore s = compare_pixels(ours, theirs, &diff);
  const bool same_size = ours.width == theirs.width && ours.height == theirs.height;
  // The limits are exclusive. With the default fraction of 0.005, a 100 x 100 image passes with 49
  // pixels off and fails with 50.
  const bool ok = same_size && s.mean < tolerance.max_mean && s.off_fraction < tolerance.max_off_fraction;
  if (ok) return true;
  ADD_FAILURE() << label << ": ours " << ours.width << "x" << ours.height << ", pdftoppm " << theirs.width << "x"
                << theirs.height << ", mean " << s.mean << ", off " << s.off_fraction * 100 << "%; images in "
                << label << "-*.png";
  write_png(label + "-ours.png", ours.width, ours.height, rgba_of(ours));
  write_png(label + "-pdftoppm.png", theirs.width, theirs.height, rgba_of(theirs));
  // compare_pixels returns before filling the diff when the sizes differ, so there would be
  // nothing to write.
  if (same_size) write_png(label + "-diff.png", ours.width, ours.height, diff);
  return false;
}

PixelTolerance mutool_tolerance(const RgbImage& pdftoppm, const RgbImage& mutool) {
  const PixelTolerance base;
  const PixelScore peers = compare_pixels(pdftoppm, mutool);
  // The default limits act as a floor. If the peers differ by a mean of 2 and a fraction of 0.001,
  // the result is 4 and 0.005.
  return {std::max(base.max_mean, 2 * peers.mean), std::max(base.max_off_fraction, 2 * peers.off_fraction)};
}

}  // namespace quira::testing
