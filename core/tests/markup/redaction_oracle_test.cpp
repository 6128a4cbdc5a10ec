// The engine's output installed as page content and read back by outside
// programs: removed glyphs are gone from mutool trace and pdftotext, kept
// ones stay where they were, the files pass qpdf, and renders match the
// original outside the areas.
#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

#include "fonts/cid_embed.h"
#include "markup/redact_text.h"
#include "redaction_oracles.h"
#include "support/test_support.h"

namespace quira::redaction {
namespace {

using quira::testing::read_file;
using quira::testing::require_program;
using quira::testing::run_command;
using quira::testing::TempDir;
using quira::testing::write_file;
using testing::expect_qpdf_ok;
using testing::ink_inside;
using testing::pdftotext_words;
using testing::pixels_differing_outside;
using testing::redact_first_page;
using testing::render_first_page;
using testing::Renderer;
using testing::traced_glyphs;
using testing::TracedGlyph;
using testing::Word;

constexpr double kLetterHeight = 792;

void save(const Document& doc, const std::filesystem::path& path) {
  const Bytes bytes = doc.to_bytes();
  write_file(path, std::string(as_chars(bytes)));
}

Document load(const std::filesystem::path& path) {
  const std::string bytes = read_file(path);
  return Document::from_bytes(as_bytes(bytes));
}

ObjectId page_with(Document& doc, PdfObject resources, std::string_view content) {
  const ObjectId page = doc.add_page(612, kLetterHeight);
  const ObjectId stream = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(content.begin(), content.end())));
  PdfObject& p = *doc.get_object_mut(page);
  p.as_dict().set("Resources", std::move(resources));
  p.as_dict().set("Contents", PdfObject::reference(stream));
  return page;
}

PdfObject helvetica_resources() {
  Dictionary font{{"Type", PdfObject::name("Font")},
                  {"Subtype", PdfObject::name("Type1")},
                  {"BaseFont", PdfObject::name("Helvetica")},
                  {"Encoding", PdfObject::name("WinAnsiEncoding")}};
  return PdfObject::dict(Dictionary{{"Font", PdfObject::dict(Dictionary{{"F1", PdfObject::dict(std::move(font))}})}});
}

// The box around the traced glyphs that spell `word` (its first occurrence
// after `skip` earlier ones).
Rect traced_word_box(const std::vector<TracedGlyph>& glyphs, const std::string& word, int skip = 0) {
  // Adding on the left avoids an unsigned wrap: glyphs.size() - word.size() would become huge for
  // a trace shorter than the word, while this form just ends the loop.
  for (std::size_t i = 0; i + word.size() <= glyphs.size(); ++i) {
    bool match = true;
    for (std::size_t k = 0; k < word.size() && match; ++k) match = glyphs[i + k].unicode == std::string(1, word[k]);
    // The short circuit lowers skip on full matches only. With skip 1 the first match sees 1 > 0
    // and moves on; the second sees 0 > 0 and is used.
    if (!match || skip-- > 0) continue;
    Rect box = glyphs[i].box;
    for (std::size_t k = 1; k < word.size(); ++k) {
      const Rect& b = glyphs[i + k].box;
      box = {std::min(box[0], b[0]), std::min(box[1], b[1]), std::max(box[2], b[2]), std::max(box[3], b[3])};
    }
    return box;
  }
  ADD_FAILURE() << "no traced word " << word;
  return {};
}

// The glyphs of the redacted file are the original's uncovered glyphs, in
// order and in place.
void expect_trace_keeps_uncovered(const std::vector<TracedGlyph>& before, const std::vector<TracedGlyph>& after,
                                  const std::vector<Rect>& rects, double tolerance) {
  std::vector<TracedGlyph> kept;
  for (const TracedGlyph& g : before)
    if (!glyph_covered(g.box, rects)) kept.push_back(g);
  for (const TracedGlyph& g : after) EXPECT_FALSE(glyph_covered(g.box, rects)) << "covered glyph " << g.unicode;
  // Fatal, because the loop below indexes both lists up to kept.size(). ASSERT leaves only this
  // helper; check_text_fixture goes on with its other checks.
  ASSERT_EQ(after.size(), kept.size());
  // An area that missed the text would leave both traces equal and let the rest pass, so at least
  // one glyph has to be covered.
  ASSERT_LT(kept.size(), before.size()) << "nothing was covered";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    EXPECT_EQ(after[i].unicode, kept[i].unicode) << i;
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(after[i].box[k], kept[i].box[k], tolerance) << after[i].unicode;
  }
}

// Every word but the removed ones keeps its pdftotext box (in any reading
// order: pdftotext may group what is left into other flows).
void expect_words_kept(const std::vector<Word>& before, std::vector<Word> after, const std::string& removed) {
  for (const Word& w : after) EXPECT_EQ(w.text.find(removed), std::string::npos) << w.text;
  for (const Word& w : before) {
    // Only a word equal to the marker is excused. One that merely contains it would have to come
    // back unchanged, which the loop above forbids, so markers checked this way must stand apart
    // as whole words.
    if (w.text == removed) continue;
    const auto same = [&](const Word& a) {
      if (a.text != w.text) return false;
      for (int k = 0; k < 4; ++k)
        if (std::abs(a.box[k] - w.box[k]) > 0.01) return false;
      return true;
    };
    const auto it = std::find_if(after.begin(), after.end(), same);
    if (it == after.end()) {
      ADD_FAILURE() << "word lost or moved: " << w.text;
      continue;
    }
    // Each match is used up, which is why the list is taken by value: two equal words in one place
    // need two partners. What is left at the end had no counterpart before.
    after.erase(it);
  }
  EXPECT_TRUE(after.empty()) << after.size() << " new words, first " << (after.empty() ? "" : after[0].text);
}

// One input for check_text_fixture. The tests fill it by position, so the order of the fields
// matters.
struct TextFixture {
  // Also names the output, so labels must differ within one test directory.
  std::string label;
  std::filesystem::path pdf;
  std::string marker;     // removed wherever it is drawn
  // Must equal the number of times the marker is drawn. Too high, and traced_word_box finds no
  // further match; too low, and expect_words_kept, where it runs, still meets the marker.
  int occurrences = 1;
  bool pdftotext = true;  // pdftotext reads its words (not for vertical text)
  // How far mutool may place a kept glyph from where it was.
  double trace_tolerance = 0.01;
};

// Redacts every occurrence of the marker and checks all oracles.
void check_text_fixture(const TextFixture& f, const TempDir& dir) {
  SCOPED_TRACE(f.label);
  // The areas come from mutool's view of the original, not from the engine, so a glyph the engine
  // places wrongly can show up as one missed or one too many.
  const auto before = traced_glyphs(f.pdf);
  std::vector<Rect> rects;
  for (int k = 0; k < f.occurrences; ++k) rects.push_back(traced_word_box(before, f.marker, k));
  Document doc = load(f.pdf);
  const double page_height = doc.page_info(0).height;
  const RedactionResult counts = redact_first_page(doc, rects);
  // Counts glyphs, not words: Secret drawn 3 times must give 6 * 3 = 18. A neighbouring letter or
  // space taken along with the marker makes the number too high.
  EXPECT_EQ(counts.glyphs_removed, f.marker.size() * static_cast<std::size_t>(f.occurrences));
  const auto out = dir.file(f.label + "-redacted.pdf");
  save(doc, out);
  expect_qpdf_ok(out);
  expect_trace_keeps_uncovered(before, traced_glyphs(out), rects, f.trace_tolerance);
  if (f.pdftotext) expect_words_kept(pdftotext_words(f.pdf), pdftotext_words(out), f.marker);
  // At 72 dpi one pixel is one point. The two-pixel margin below leaves out the ring around each
  // area, where ink of a removed glyph may reach past its advance box.
  const auto was = render_first_page(f.pdf, Renderer::Pdftoppm, 72);
  const auto now = render_first_page(out, Renderer::Pdftoppm, 72);
  EXPECT_EQ(pixels_differing_outside(was, now, rects, page_height, 72, 2), 0u);
}

class RedactionOracles : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no check is made with a program
  // missing.
  void SetUp() override {
    for (const char* p : {"mutool", "pdftotext", "pdftoppm", "qpdf"}) ASSERT_TRUE(require_program(p));
  }
  TempDir dir;
};

// Draws the marker as plain text, as text that also carries it in ActualText, and in render mode
// 3, which paints nothing, so only the text readers can vouch for that one. The TJ gaps, 250 /
// 1000 * 12 = 3 points before the marker, keep it a word of its own, as expect_words_kept needs.
TEST_F(RedactionOracles, SimpleFontTextInvisibleTextAndActualTextAreRemoved) {
  Document doc = Document::create();
  page_with(doc, helvetica_resources(),
            "BT /F1 12 Tf 72 700 Td (Alpha Bravo Secret Charlie) Tj ET\n"
            "BT /F1 12 Tf 72 680 Td (Golf ) Tj /Span <</ActualText (Secret)>> BDC (Secret) Tj EMC ( Hotel) Tj ET\n"
            "BT 3 Tr /F1 12 Tf 72 660 Td [(Hidden) -250 (Secret) -300 (Text)] TJ ET\n");
  const auto pdf = dir.file("simple.pdf");
  save(doc, pdf);
  check_text_fixture({"simple", pdf, "Secret", 3}, dir);
  const Document redacted = load(dir.file("simple-redacted.pdf"));
  // Reads the stream itself, since ActualText is a property and not a drawn glyph: the glyph count
  // could be right with it still there.
  const Bytes content = redacted.collect_stream_data(*redacted.get_object(redacted.collect_page_refs()[0])->get("Contents"));
  EXPECT_EQ(as_chars(content).find("Secret"), std::string_view::npos);
  // The property list is emptied and the operator kept, so the EMC that follows still has its BDC.
  EXPECT_NE(as_chars(content).find("/Span <<>> BDC"), std::string_view::npos);
}

// Writes each character as its CID in four hex digits, high byte first, the two-byte code that
// Identity-H and Identity-V read. A CID of 0x0124 gives 0124, one digit for each shift from 12
// down to 0.
std::string hex_codes(const fonts::CidCharMap& map, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    const std::uint16_t cid = map.at(c);
    for (int shift : {12, 8, 4, 0}) out += kHex[(cid >> shift) & 15];
  }
  return out;
}

// The page is built in two steps because the font's resource name and the CIDs are known only
// after embedding. They come back through font_name and map, and set_content then writes operators
// that use them. The text must hold each character to be drawn later.
Document cid_font_page(const std::string& text, bool vertical, std::string& font_name, fonts::CidCharMap& map) {
  Document doc = Document::create();
  page_with(doc, PdfObject::dict(Dictionary{}), "");
  const std::string font = read_file("/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf");
  auto embedded = fonts::embed_cid_type0_for_text_on_owner(doc, as_bytes(font), text, 0, std::nullopt);
  font_name = embedded.resource_name;
  map = embedded.char_map;
  if (vertical) {
    // The Type0 font is the last object the embedding added.
    PdfObject& type0 = *doc.get_object_mut({doc.next_id - 1, 0});
    // Only the writing mode changes: Identity-V reads two-byte codes as CIDs just as Identity-H
    // does, so hex_codes serves both.
    type0.as_dict().set("Encoding", PdfObject::name("Identity-V"));
  }
  return doc;
}

void set_content(Document& doc, std::string_view content) {
  const ObjectId stream = doc.add_object(PdfObject::stream(Dictionary{}, Bytes(content.begin(), content.end())));
  doc.get_object_mut(doc.collect_page_refs()[0])->as_dict().set("Contents", PdfObject::reference(stream));
}

TEST_F(RedactionOracles, IdentityHAndVerticalCompositeFontTextIsRemoved) {
  std::string name;
  fonts::CidCharMap map;
  const std::string line = "Delta Secret Echo";
  Document h = cid_font_page(line, false, name, map);
  set_content(h, "BT /" + name + " 14 Tf 72 600 Td <" + hex_codes(map, line) + "> Tj ET");
  save(h, dir.file("cid-h.pdf"));
  check_text_fixture({"cid-h", dir.file("cid-h.pdf"), "Secret"}, dir);

  const std::string column = "UPSECRETDOWN";
  // Overwrites name and map, so the horizontal page must have its content by now.
  Document v = cid_font_page(column, true, name, map);
  set_content(v, "BT /" + name + " 14 Tf 300 700 Td <" + hex_codes(map, column) + "> Tj ET");
  save(v, dir.file("cid-v.pdf"));
  check_text_fixture({"cid-v", dir.file("cid-v.pdf"), "SECRET", 1, false}, dir);
}

TEST_F(RedactionOracles, Type3TextIsRemovedByItsFontMatrixBoxes) {
  Document doc = Document::create();
  Dictionary procs;
  // A number in Differences sets the code of the name after it and later names count up, so D to W
  // take codes 68 to 87.
  PdfObject::Array differences{PdfObject::integer('D')};
  for (char c = 'D'; c <= 'W'; ++c) {
    differences.push_back(PdfObject::name(std::string(1, c)));
    // Each letter is the same filled rectangle; only the glyph names differ. The advance of 60
    // units becomes 60 * 0.01 * 20 = 12 points through the font matrix and the text size.
    const std::string proc = "60 0 5 0 55 70 d1 5 0 50 70 re f";
    procs.set(std::string(1, c), PdfObject::reference(doc.add_object(PdfObject::stream(Dictionary{}, Bytes(proc.begin(), proc.end())))));
  }
  procs.set("space", PdfObject::reference(doc.add_object(PdfObject::stream(Dictionary{}, Bytes{'3', '0', ' ', '0', ' ', 'd', '0'}))));
  PdfObject::Array widths;
  for (int c = 32; c <= 'W'; ++c) widths.push_back(PdfObject::integer(c == 32 ? 30 : 60));
  Dictionary type3{{"Type", PdfObject::name("Font")},
                   {"Subtype", PdfObject::name("Type3")},
                   {"FontBBox", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(60),
                                                  PdfObject::integer(70)})},
                   {"FontMatrix", PdfObject::array({PdfObject::real(0.01), PdfObject::integer(0), PdfObject::integer(0),
                                                    PdfObject::real(0.01), PdfObject::integer(0), PdfObject::integer(0)})},
                   {"FirstChar", PdfObject::integer(32)},
                   {"LastChar", PdfObject::integer('W')},
                   {"Widths", PdfObject::array(std::move(widths))},
                   {"CharProcs", PdfObject::dict(std::move(procs))},
                   {"Encoding", PdfObject::dict(Dictionary{{"Differences", PdfObject::array({PdfObject::integer(32), PdfObject::name("space")})}})},
                   {"Resources", PdfObject::dict(Dictionary{})}};
  // Appends after the entry for the space, giving 32 /space 68 /D and so on up to /W. This has to
  // come before type3 is moved into the page, as diffs refers into it.
  auto& diffs = type3.get_mut("Encoding")->as_dict().get_mut("Differences")->as_array();
  diffs.insert(diffs.end(), differences.begin(), differences.end());
  page_with(doc, PdfObject::dict(Dictionary{{"Font", PdfObject::dict(Dictionary{{"T3", PdfObject::dict(std::move(type3))}})}}),
            "BT /T3 20 Tf 72 500 Td (ONE HIDE TWO) Tj ET");
  save(doc, dir.file("type3.pdf"));
  // mutool advances these glyphs 11.98 points, not 12, while it moves by
  // TJ numbers exactly; pdftotext still holds every word to 0.01.
  check_text_fixture({"type3", dir.file("type3.pdf"), "HIDE", 1, true, 0.1}, dir);
}

TEST_F(RedactionOracles, GhostscriptAndCairoTextIsRemoved) {
  ASSERT_TRUE(require_program("ps2pdf"));
  ASSERT_TRUE(require_program("pdftocairo"));
  write_file(dir.file("gs.ps"),
             "%!PS\n/Times-Roman findfont 14 scalefont setfont\n72 700 moveto (Kilo Secret Lima) show\n"
             "/Helvetica-Bold findfont 11 scalefont setfont\n72 650 moveto (Mike Secret November) show\nshowpage\n");
  auto r = run_command("ps2pdf -dEmbedAllFonts=true '" + dir.file("gs.ps").string() + "' '" + dir.file("gs.pdf").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  check_text_fixture({"gs", dir.file("gs.pdf"), "Secret", 2}, dir);
  // cairo gets the untouched gs.pdf, not the redacted copy, so both markers are there again in a
  // file from another producer.
  r = run_command("pdftocairo -pdf '" + dir.file("gs.pdf").string() + "' '" + dir.file("cairo.pdf").string() + "'");
  ASSERT_EQ(r.exit_code, 0) << r.output;
  check_text_fixture({"cairo", dir.file("cairo.pdf"), "Secret", 2}, dir);
}

TEST_F(RedactionOracles, PathsLeaveNoInkInTheAreaAndMatchOutsideIt) {
  Document doc = Document::create();
  // Four painted shapes cross the area: a blue fill, a red line, a magenta fill seen through a
  // clip, and a black bar reaching 20 points in over the right edge. They make up the count of 4
  // below; the clip path itself paints nothing.
  page_with(doc, PdfObject::dict(Dictionary{}),
            // A drawn outline, not re: pdftoppm rasterises rectangles by rules
            // of their own, and the cut pieces are outlines.
            "0 0 1 rg 100 400 m 400 400 l 400 600 l 100 600 l h f\n"
            "1 0 0 RG 3 w 50 500 m 500 500 l S\n"
            "q 100 420 400 40 re W n 1 0 1 rg 0 0 612 792 re f Q\n"
            "0 g 300 350 m 420 350 l 420 700 l h f\n");
  const auto pdf = dir.file("paths.pdf");
  save(doc, pdf);
  const std::vector<Rect> rects{{200, 450, 320, 560}};
  Document redacted = load(pdf);
  EXPECT_EQ(redact_first_page(redacted, rects).paths_modified, 4u);
  const auto out = dir.file("paths-redacted.pdf");
  save(redacted, out);
  expect_qpdf_ok(out);
  for (Renderer renderer : {Renderer::Ours, Renderer::Pdftoppm, Renderer::MutoolDraw}) {
    SCOPED_TRACE(static_cast<int>(renderer));
    const auto was = render_first_page(pdf, renderer, 72);
    const auto now = render_first_page(out, renderer, 72);
    // Shows that there was something to remove. Shrunk by a pixel on each side the area is 118 *
    // 108 = 12744 pixels, and the blue fill alone covers it.
    EXPECT_GT(ink_inside(was, rects, kLetterHeight, 72), 1000u);
    EXPECT_EQ(ink_inside(now, rects, kLetterHeight, 72), 0u);
    // pdftoppm anti-aliases a fill of several outlines a row wider than the
    // same edge of a single outline: a light fringe, never ink.
    const int tolerance = renderer == Renderer::Pdftoppm ? 32 : 0;
    EXPECT_EQ(pixels_differing_outside(was, now, rects, kLetterHeight, 72, 1, tolerance), 0u);
  }
}

}  // namespace
}  // namespace quira::redaction
