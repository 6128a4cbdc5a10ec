// render_sweep FOLDER: renders page 1 of every PDF in the folder at 36 dpi
// with ours, pdftoppm and `mutool draw`, and lists the pages where both
// peers put ink on more than 0.1 % of the page (a lone note icon; a page
// that one image fills counts too) while ours has less than a fifth of the
// lesser peer's ink. A pixel is ink when a channel lies more than 32 below
// white. Prints one line per file and the flagged ones last; exit 1 when
// any page is flagged.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

#include "pdf/document.h"
#include "pdf/error.h"
#include "render/page_render.h"

namespace {

namespace fs = std::filesystem;

constexpr double kDpi = 36;
constexpr int kInkBelow = 255 - 32;

struct Ink {
  std::size_t inked = 0, total = 0;
  double fraction() const { return total ? static_cast<double>(inked) / static_cast<double>(total) : 0; }
};

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Binary PPM ("P6 w h 255"); nullopt on anything else.
std::optional<Ink> ppm_ink(const std::string& bytes) {
  unsigned width = 0, height = 0, max = 0;
  int used = 0;
  if (std::sscanf(bytes.c_str(), "P6 %u %u %u%n", &width, &height, &max, &used) != 3 || max != 255) return {};
  const std::size_t start = static_cast<std::size_t>(used) + 1;
  const std::size_t pixels = std::size_t{width} * height;
  if (bytes.size() < start || (bytes.size() - start) / 3 < pixels) return {};
  Ink ink{0, pixels};
  for (std::size_t i = 0; i < pixels; ++i) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data() + start + i * 3);
    if (std::min({p[0], p[1], p[2]}) < kInkBelow) ++ink.inked;
  }
  return ink;
}

std::string quoted(const fs::path& p) {
  std::string out = "'";
  for (char c : p.string()) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::optional<Ink> peer_ink(const std::string& command, const fs::path& ppm) {
  fs::remove(ppm);
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) return {};
  return ppm_ink(read_all(ppm));
}

std::optional<Ink> our_ink(const fs::path& pdf) {
  try {
    const std::string bytes = read_all(pdf);
    quira::Document doc = quira::Document::from_bytes(
        quira::ByteView(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
    if (!doc.try_empty_password()) return {};
    const quira::RenderResult r = quira::renderer::render_page(doc, 0, {kDpi, {1, 1, 1, 1}, true});
    Ink ink{0, std::size_t{r.width} * r.height};
    for (std::size_t i = 0; i < ink.total && i * 4 + 2 < r.pixels.size(); ++i)
      if (std::min({r.pixels[i * 4], r.pixels[i * 4 + 1], r.pixels[i * 4 + 2]}) < kInkBelow) ++ink.inked;
    return ink;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", pdf.string().c_str(), e.what());
    return {};
  }
}

bool draws(const std::optional<Ink>& ink) { return ink && ink->fraction() > 0.001; }

std::string percent(const std::optional<Ink>& ink) {
  if (!ink) return "fail";
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.2f%%", ink->fraction() * 100);
  return buf;
}

int run(const fs::path& folder) {
  const fs::path scratch = fs::temp_directory_path() / ("render_sweep_" + std::to_string(::getpid()));
  fs::create_directories(scratch);
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder))
    if (entry.is_regular_file() && entry.path().extension() == ".pdf") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  std::vector<std::string> flagged;
  const std::string dpi = std::to_string(static_cast<int>(kDpi));
  for (const fs::path& file : files) {
    const auto poppler = peer_ink("pdftoppm -f 1 -l 1 -singlefile -r " + dpi + " " + quoted(file) + " " +
                                      quoted(scratch / "poppler"),
                                  scratch / "poppler.ppm");
    const auto mupdf =
        peer_ink("mutool draw -q -r " + dpi + " -o " + quoted(scratch / "mupdf.ppm") + " " + quoted(file) + " 1",
                 scratch / "mupdf.ppm");
    const auto ours = our_ink(file);
    std::printf("%s ours %s pdftoppm %s mutool %s\n", file.string().c_str(), percent(ours).c_str(),
                percent(poppler).c_str(), percent(mupdf).c_str());
    if (!draws(poppler) || !draws(mupdf)) continue;
    const double peers = std::min(poppler->fraction(), mupdf->fraction());
    if (!ours || ours->fraction() < peers / 5) flagged.push_back(file.string());
  }
  fs::remove_all(scratch);
  std::printf("%zu files, %zu blank where both peers draw\n", files.size(), flagged.size());
  for (const auto& f : flagged) std::printf("BLANK %s\n", f.c_str());
  return flagged.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: render_sweep FOLDER\n");
    return 2;
  }
  try {
    return run(argv[1]);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 2;
  }
}
