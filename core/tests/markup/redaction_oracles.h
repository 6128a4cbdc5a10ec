// Outside programs as oracles for redacted pages: the words pdftotext finds
// with their boxes, the glyphs mutool trace lists with their page boxes,
// renders by us, pdftoppm and mutool draw, and the one-call redaction of a
// page whose output replaces the page's content.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "markup/redaction_records.h"
#include "pdf/document.h"
#include "support/pixel_oracle.h"

namespace quira::redaction::testing {

struct Word {
  std::string text;
  Rect box;  // page space, y up
};
// pdftotext -bbox of page 1, boxes turned to page space.
std::vector<Word> pdftotext_words(const std::filesystem::path& pdf);
// The word's box, failing the test when the page does not hold it once.
Rect word_box(const std::vector<Word>& words, const std::string& text);

struct TracedGlyph {
  std::string unicode;
  Rect box;  // page space: the advance by the -0.22..0.85 em band
};
// mutool trace of page 1.
std::vector<TracedGlyph> traced_glyphs(const std::filesystem::path& pdf);

// Runs the engine over page 1's content with these areas and makes the
// output the page's only content stream. Returns the counters.
RedactionResult redact_first_page(Document& doc, const std::vector<Rect>& rects);

// qpdf --check passes.
void expect_qpdf_ok(const std::filesystem::path& pdf);

enum class Renderer { Ours, Pdftoppm, MutoolDraw };
quira::testing::RgbImage render_first_page(const std::filesystem::path& pdf, Renderer renderer, double dpi);

// Pixels outside the areas, each grown by `margin` pixels, that differ by
// more than `tolerance` in a channel.
std::size_t pixels_differing_outside(const quira::testing::RgbImage& a, const quira::testing::RgbImage& b,
                                     const std::vector<Rect>& rects, double page_height, double dpi, int margin,
                                     int tolerance = 0);
// Pixels inside the areas, each shrunk by one pixel, that are not white.
std::size_t ink_inside(const quira::testing::RgbImage& image, const std::vector<Rect>& rects, double page_height,
                       double dpi);

}  // namespace quira::redaction::testing
