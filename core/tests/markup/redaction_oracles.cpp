/*
 * Runs outside PDF programs through the shell and turns their text or images into words, glyph
 * boxes and pixel counts. Boxes are converted to page space with y up, so those read from a file
 * can serve directly as redaction areas; the pixel counters flip them back with the page height. A
 * program that exits with an error fails the test through EXPECT, yet parsing goes on with
 * whatever it printed. Only redact_first_page changes a document, and it does so in memory, so the
 * caller has to save it before the file readers can see the result.
 */
#include "redaction_oracles.h"

#include <cmath>
#include <cstring>
#include <regex>

#include <gtest/gtest.h>

#include "render/page_render.h"
#include "support/test_support.h"

namespace quira::redaction::testing {

namespace {

using quira::testing::run_command;

std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The leading space in the marker keeps a short key from matching the end of a longer name: x="
// also occurs in bbox=". A missing attribute gives an empty string.
std::string attribute(const std::string& tag, const std::string& key) {
  const std::string marker = " " + key + "=\"";
  const auto at = tag.find(marker);
  if (at == std::string::npos) return {};
  const auto start = at + marker.size();
  return tag.substr(start, tag.find('"', start) - start);
}

// Spaces after a number are skipped so that stod is not called on an empty rest, where it throws.
// Empty text gives an empty list, which callers catch by checking the size.
std::vector<double> numbers(const std::string& text) {
  std::vector<double> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t used = 0;
    out.push_back(std::stod(text.substr(at), &used));
    at += used;
    while (at < text.size() && text[at] == ' ') ++at;
  }
  return out;
}

std::string unescape_xml(std::string s) {
  // The ampersand comes last: &amp;lt; must end as &lt;, and decoding &amp; first would let the
  // next step turn it into <.
  const std::pair<const char*, const char*> entities[] = {
      {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&apos;", "'"}, {"&amp;", "&"}};
  for (const auto& [from, to] : entities)
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + 1)) s.replace(at, std::strlen(from), to);
  return s;
}

}  // namespace

std::vector<Word> pdftotext_words(const std::filesystem::path& pdf) {
  const auto r = run_command("pdftotext -f 1 -l 1 -bbox " + quoted(pdf) + " -");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<Word> words;
  double height = 0;
  const std::regex page(R"re(<page width="([0-9.]+)" height="([0-9.]+)")re");
  std::smatch m;
  // The height must be known before the words are read, since their y values are subtracted from
  // it.
  if (std::regex_search(r.output, m, page)) height = std::stod(m[2]);
  const std::regex word(R"re(<word xMin="([-0-9.]+)" yMin="([-0-9.]+)" xMax="([-0-9.]+)" yMax="([-0-9.]+)">([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(r.output.begin(), r.output.end(), word); it != std::sregex_iterator(); ++it) {
    const auto& w = *it;
    // pdftotext measures y downward, so yMax becomes the bottom edge and yMin the top: on a 792
    // point page, 80 to 92 turns into 700 to 712.
    words.push_back({unescape_xml(w[5]),
                     {std::stod(w[1]), height - std::stod(w[4]), std::stod(w[3]), height - std::stod(w[2])}});
  }
  return words;
}

Rect word_box(const std::vector<Word>& words, const std::string& text) {
  std::vector<Rect> found;
  for (const Word& w : words)
    if (w.text == text) found.push_back(w.box);
  EXPECT_EQ(found.size(), 1u) << text;
  return found.empty() ? Rect{} : found.front();
}

std::vector<TracedGlyph> traced_glyphs(const std::filesystem::path& pdf) {
  const auto r = run_command("mutool trace " + quoted(pdf) + " 1 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  std::vector<TracedGlyph> out;
  Matrix to_page;  // mutool's transform, then back out of its page flip
  double page_height = 792;
  std::array<double, 4> trm{1, 0, 0, 1};
  std::size_t at = 0;
  // Walks the tags in order without building a tree. The page height, transform and trm last seen
  // stay in force for the glyph tags that follow. An unclosed last tag sets at to npos, which ends
  // the loop.
  while ((at = r.output.find('<', at)) != std::string::npos) {
    const std::size_t end = r.output.find('>', at);
    const std::string tag = r.output.substr(at, end - at);
    at = end;
    if (tag.starts_with("<page ")) {
      const auto box = numbers(attribute(tag, "mediabox"));
      if (box.size() == 4) page_height = box[3];
    } else if (tag.find(" transform=\"") != std::string::npos && !tag.starts_with("<g ")) {
      const auto t = numbers(attribute(tag, "transform"));
      // The second matrix maps y to page_height - y. With a plain flip from mutool, y 700 on a 792
      // point page goes to 92 and back to 700.
      if (t.size() == 6) to_page = Matrix::concat({t[0], t[1], t[2], t[3], t[4], t[5]}, {1, 0, 0, -1, 0, page_height});
    }
    if (tag.starts_with("<span ")) {
      const auto t = numbers(attribute(tag, "trm"));
      if (t.size() == 4) trm = {t[0], t[1], t[2], t[3]};
    } else if (tag.starts_with("<g ")) {
      const double x = std::stod(attribute(tag, "x")), y = std::stod(attribute(tag, "y"));
      const double adv = std::stod(attribute(tag, "adv"));
      // mutool gives vertical glyphs at their origin less the position
      // vector, so both modes take the band above that point.
      std::vector<Point> corners;
      // u runs along the advance and v across it, both in ems. With trm 12 0 0 12, an advance of
      // 0.5 and origin (72, 700), the box is 72 to 78 by 697.36 to 710.2 when to_page is the
      // identity.
      for (double u : {0.0, adv})
        for (double v : {-0.22, 0.85})
          corners.push_back(to_page.transform(x + trm[0] * u + trm[2] * v, y + trm[1] * u + trm[3] * v));
      // Taking the extremes of all four corners keeps the box ordered when the text is rotated or
      // mirrored.
      Rect box{corners[0].x, corners[0].y, corners[0].x, corners[0].y};
      for (const Point& p : corners) {
        box[0] = std::min(box[0], p.x), box[1] = std::min(box[1], p.y);
        box[2] = std::max(box[2], p.x), box[3] = std::max(box[3], p.y);
      }
      out.push_back({unescape_xml(attribute(tag, "unicode")), box});
    }
  }
  return out;
}

RedactionResult redact_first_page(Document& doc, const std::vector<Rect>& rects) {
  const ObjectId page = doc.collect_page_refs().at(0);
  const PdfObject& page_obj = *doc.get_object(page);
  const Bytes content = doc.collect_stream_data(page_obj.get("Contents") ? *page_obj.get("Contents") : PdfObject{});
  ResCtx res;
  res.holder = page;
  // Looks in the page dictionary itself, so a test page must carry its own Resources and not
  // inherit them.
  if (const PdfObject* r = page_obj.get("Resources")) res.resources = doc.resolve(*r);
  std::vector<Area> areas;
  for (const Rect& r : rects) {
    Area a;
    a.rect = r;
    areas.push_back(a);
  }
  Redactor redactor(doc, std::move(areas));
  RunOutput out = redactor.run(content, Matrix::identity(), res, 0);
  const ObjectId stream = doc.add_object(PdfObject::stream(Dictionary{}, std::move(out.bytes)));
  doc.get_object_mut(page)->as_dict().set("Contents", PdfObject::reference(stream));
  return redactor.counts;
}

void expect_qpdf_ok(const std::filesystem::path& pdf) {
  const auto r = run_command("qpdf --check " + quoted(pdf));
  EXPECT_EQ(r.exit_code, 0) << r.output;
}

quira::testing::RgbImage render_first_page(const std::filesystem::path& pdf, Renderer renderer, double dpi) {
  if (renderer == Renderer::Pdftoppm) return quira::testing::pdftoppm_page(pdf, dpi);
  if (renderer == Renderer::Ours) {
    const std::string bytes = quira::testing::read_file(pdf);
    const Document doc = Document::from_bytes(as_bytes(bytes));
    RenderOptions options;
    options.dpi = dpi;
    return quira::testing::rgb_of(renderer::render_page(doc, 0, options));
  }
  // Written beside the input under its stem, so files rendered from one directory need different
  // stems. The resolution is cut to a whole number for mutool.
  const std::filesystem::path out = pdf.parent_path() / (pdf.stem().string() + "-mutool.ppm");
  const auto r = run_command("mutool draw -q -r " + std::to_string(static_cast<int>(dpi)) + " -o " + quoted(out) + " " +
                             quoted(pdf) + " 1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  return quira::testing::read_ppm(quira::testing::read_file(out));
}

namespace {

// The pixel rectangle [x0, x1) x [y0, y1) of an area grown by `margin`.
std::array<long, 4> pixel_rect(const Rect& r, double page_height, double dpi, double margin) {
  // Rounds outward after the margin is applied; a negative margin shrinks the area. At 72 dpi on a
  // 792 point page, {200, 450, 320, 560} with margin 1 gives columns 199 to 320 and rows 231 to
  // 342.
  const double s = dpi / 72;
  return {static_cast<long>(std::floor(r[0] * s - margin)), static_cast<long>(std::floor((page_height - r[3]) * s - margin)),
          static_cast<long>(std::ceil(r[2] * s + margin)), static_cast<long>(std::ceil((page_height - r[1]) * s + margin))};
}

bool in_any(long x, long y, const std::vector<std::array<long, 4>>& boxes) {
  for (const auto& b : boxes)
    if (x >= b[0] && x < b[2] && y >= b[1] && y < b[3]) return true;
  return false;
}

}  // namespace

std::size_t pixels_differing_outside(const quira::testing::RgbImage& a, const quira::testing::RgbImage& b,
                                     const std::vector<Rect>& rects, double page_height, double dpi, int margin,
                                     int tolerance) {
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  // Counts the whole image as different, so no pixel is read at an index that fits only one of
  // them.
  if (a.width != b.width || a.height != b.height) return a.width * a.height;
  std::vector<std::array<long, 4>> boxes;
  for (const Rect& r : rects) boxes.push_back(pixel_rect(r, page_height, dpi, margin));
  std::size_t differing = 0;
  for (long y = 0; y < static_cast<long>(a.height); ++y)
    for (long x = 0; x < static_cast<long>(a.width); ++x) {
      if (in_any(x, y, boxes)) continue;
      const std::size_t i = (static_cast<std::size_t>(y) * a.width + static_cast<std::size_t>(x)) * 3;
      for (int k = 0; k < 3; ++k)
        if (std::abs(a.rgb[i + k] - b.rgb[i + k]) > tolerance) {
          ++differing;
          break;
        }
    }
  return differing;
}

std::size_t ink_inside(const quira::testing::RgbImage& image, const std::vector<Rect>& rects, double page_height,
                       double dpi) {
  std::size_t ink = 0;
  for (const Rect& r : rects) {
    // The shrink by one pixel leaves out edge pixels shared with content outside. Areas are
    // counted one by one, so ink where two overlap counts twice.
    const auto b = pixel_rect(r, page_height, dpi, -1);
    for (long y = std::max(0L, b[1]); y < std::min<long>(b[3], image.height); ++y)
      for (long x = std::max(0L, b[0]); x < std::min<long>(b[2], image.width); ++x) {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + static_cast<std::size_t>(x)) * 3;
        if (image.rgb[i] != 255 || image.rgb[i + 1] != 255 || image.rgb[i + 2] != 255) ++ink;
      }
  }
  return ink;
}

}  // namespace quira::redaction::testing
