// One word of a page replaced by its reversal through each text-editing
// entry point, on pages built in the shapes real files take (content
// arrays behind a reference, one-byte CMaps, encodings by /Differences,
// ...). Only the outside tools judge: pdftotext shows the new word and not
// the old, every other word of `pdftotext -bbox` stays within 0.5 pt,
// pdftoppm shows no change away from the word, and qpdf passes the file.
#include <algorithm>
#include <cmath>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "markup/replace_line.h"
#include "markup/replace_smart.h"
#include "support/pixel_oracle.h"
#include "text_edit/grouping.h"
#include "text_edit/page_text.h"
#include "text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;
using quira::testing::TempDir;
using testing::add_page_with;
using testing::count_of;
using testing::expect_sound_file;
using testing::helvetica_page;
using testing::identity_dejavu_font;
using testing::one_byte_cmap;
using testing::page_content;
using testing::pdftotext;
using testing::pdftotext_words_of;
using testing::simple_font;
using testing::to_unicode_cmap;
using testing::type0_font;
using testing::WordBox;

PdfObject helvetica(Document& doc) { return simple_font(doc, "Helvetica", std::string("WinAnsiEncoding")); }

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// Two content streams, listed in an array that /Contents reaches by reference.
Document contents_array_behind_reference() {
  Document doc = Document::create();
  const ObjectId page = add_page_with(doc, {{"F1", helvetica(doc)}}, "");
  const ObjectId first = doc.add_object(O::stream({}, bytes_of("BT /F1 12 Tf 40 150 Td (Some quick words) Tj ET\n")));
  const ObjectId second = doc.add_object(O::stream({}, bytes_of("BT /F1 12 Tf 40 110 Td (more text here) Tj ET\n")));
  const ObjectId list = doc.add_object(O::array({O::reference(first), O::reference(second)}));
  doc.get_object_mut(page)->dict_if()->set("Contents", O::reference(list));
  return doc;
}

// A composite font whose CMap gives every code one byte.
Document one_byte_cmap_font() {
  Document doc = Document::create();
  std::vector<std::pair<std::uint32_t, std::string>> unicode;
  for (char c : std::string("abcdefghijklmnopqrstuvwxyz "))
    unicode.push_back({static_cast<unsigned char>(c), fmt::format("{:04X}", static_cast<unsigned char>(c))});
  PdfObject font = type0_font(doc, "Identity-H", {}, to_unicode_cmap(unicode, 1));
  font.dict_if()->set("Encoding", one_byte_cmap(doc));
  add_page_with(doc, {{"F1", std::move(font)}},
                "BT /F1 10 Tf 40 150 Td <6A756D7073206F766572> Tj ET\n"   // "jumps over"
                "BT /F1 10 Tf 40 110 Td <746865206C617A79> Tj ET\n");    // "the lazy"
  return doc;
}

// A composite font whose /W leaves out a letter of the word, which takes
// the default width then: producers leave out the CIDs of that width.
Document cid_width_left_to_default() {
  Document doc = Document::create();
  const std::string text = "Lazy quick brown";
  std::vector<std::pair<std::uint32_t, std::string>> unicode;
  PdfObject::Array widths;
  for (char c : std::string("Lazy quickbrwn")) {
    const auto code = static_cast<unsigned char>(c);
    unicode.push_back({code, fmt::format("{:04X}", code)});
    if (c != 'k') widths.insert(widths.end(), {O::integer(code), O::array({O::integer(500)})});
  }
  std::string hex;
  for (char c : text) hex += fmt::format("{:04X}", static_cast<unsigned char>(c));
  add_page_with(
      doc,
      {{"F1", type0_font(doc, "Identity-H", {}, to_unicode_cmap(unicode, 2), O::array(std::move(widths)))}},
      "BT /F1 12 Tf 40 150 Td <" + hex + "> Tj ET\n");
  return doc;
}

// A subset whose encoding shows "ff" only by its ligature, the letter's
// own code drawing another glyph.
Document ligature_alone_shows_letters() {
  Document doc = Document::create();
  PdfObject font = simple_font(doc, "Helvetica", std::nullopt);
  font.dict_if()->set(
      "Encoding",
      O::dict({{"BaseEncoding", O::name("WinAnsiEncoding")},
               {"Differences", O::array({O::integer(11), O::name("ff"), O::integer(102), O::name("g")})}}));
  add_page_with(doc, {{"F1", std::move(font)}}, "BT /F1 12 Tf 40 150 Td (Lazy Je\\013rey brown) Tj ET\n");
  return doc;
}

// A simple font without ToUnicode whose /Differences put the word's letters
// at low codes and other glyphs where WinAnsi has those letters.
Document differences_without_to_unicode() {
  Document doc = Document::create();
  PdfObject::Array differences{O::integer(65)};
  for (const char* glyph : {"q", "u", "i", "c", "k", "space", "b", "r", "o", "w", "n"})
    differences.push_back(O::name(glyph));
  differences.push_back(O::integer(97));
  for (char c = 'A'; c <= 'Z'; ++c) differences.push_back(O::name(std::string(1, c)));
  PdfObject font = O::dict({{"Type", O::name("Font")},
                            {"Subtype", O::name("Type1")},
                            {"BaseFont", O::name("Helvetica")},
                            {"Encoding", O::dict({{"Differences", O::array(std::move(differences))}})}});
  add_page_with(doc, {{"F1", std::move(font)}},
                "BT /F1 12 Tf 40 150 Td (ABCDEFGHIJK) Tj ET\n"  // "quick brown"
                "BT /F1 12 Tf 40 110 Td (GHIJK) Tj ET\n");      // "brown"
  return doc;
}

// A page that draws the form Fm1 from its content; page and form both
// select Helvetica as F1.
Document page_drawing_form(std::string_view page_content, std::string_view form_body) {
  Document doc = Document::create();
  const ObjectId page = add_page_with(doc, {{"F1", helvetica(doc)}}, page_content);
  Dictionary form{{"Type", O::name("XObject")},
                  {"Subtype", O::name("Form")},
                  {"BBox", O::array({O::integer(0), O::integer(0), O::integer(400), O::integer(200)})},
                  {"Resources", O::dict({{"Font", O::dict({{"F1", helvetica(doc)}})}})}};
  const ObjectId form_id = doc.add_object(O::stream(std::move(form), bytes_of(form_body)));
  doc.get_object_mut(page)->dict_if()->get_mut("Resources")->dict_if()->set(
      "XObject", O::dict({{"Fm1", O::reference(form_id)}}));
  return doc;
}

// The text drawn by a form XObject that the page invokes.
Document text_in_form() {
  return page_drawing_form("q /Fm1 Do Q\n", "BT /F1 12 Tf 40 150 Td (Some quick words) Tj ET\n");
}

// Two fonts on one line.
Document mixed_font_line() {
  Document doc = Document::create();
  add_page_with(doc, {{"F1", helvetica(doc)}, {"F2", simple_font(doc, "Times-Roman", std::string("WinAnsiEncoding"))}},
                "BT /F1 12 Tf 40 150 Td (Lazy ) Tj /F2 12 Tf (quick brown) Tj ET\n");
  return doc;
}

// A composite font cut to the glyphs the page shows, with no space: the
// words stand apart by adjustments alone, as some producers write them.
Document composite_font_without_space() {
  Document doc = Document::create();
  std::string hex;
  PdfObject font = identity_dejavu_font(doc, "Lazyquickbrown", hex);
  const auto codes = [&](std::size_t from, std::size_t count) { return "<" + hex.substr(4 * from, 4 * count) + ">"; };
  add_page_with(doc, {{"F1", std::move(font)}},
                "BT /F1 12 Tf 40 150 Td [" + codes(0, 4) + " -300 " + codes(4, 5) + " -300 " + codes(9, 5) +
                    "] TJ ET\n");
  return doc;
}

// A line whose last span stands raised in a font of its own, as a
// footnote mark does.
Document raised_mark_ending_the_line() {
  Document doc = Document::create();
  add_page_with(doc, {{"F1", helvetica(doc)}, {"F2", simple_font(doc, "Times-Roman", std::string("WinAnsiEncoding"))}},
                "BT /F1 12 Tf 40 150 Td (Lazy quick brown) Tj /F2 8 Tf 93 5 Td (*) Tj ET\n");
  return doc;
}

// An accent drawn as its own glyph and pulled back over the letter after
// it, which page text composes with that letter.
Document accent_drawn_apart() {
  Document doc = Document::create();
  add_page_with(doc, {{"F1", helvetica(doc)}}, "BT /F1 12 Tf 40 150 Td [(Lazy quick Br) (\\250) 333 (uder)] TJ ET\n");
  return doc;
}

struct Shape {
  const char* name;
  std::function<Document()> build;
  std::string old_word, new_word;
};

const std::vector<Shape>& shapes() {
  static const std::vector<Shape> all{
      {"contents array behind a reference", contents_array_behind_reference, "quick", "kciuq"},
      {"one-byte CMap", one_byte_cmap_font, "jumps", "spmuj"},
      {"composite font leaving a letter's width to the default", cid_width_left_to_default, "quick", "kciuq"},
      {"letters a ligature alone shows", ligature_alone_shows_letters, "Jeffrey", "yerffeJ"},
      {"differences without ToUnicode", differences_without_to_unicode, "quick", "kciuq"},
      {"word after a leading space glyph",
       [] { return helvetica_page("BT /F1 12 Tf 40 150 Td (Lazy) Tj ( quick brown) Tj ET\n"); }, "quick",
       "kciuq"},
      {"word split across TJ elements",
       [] { return helvetica_page("BT /F1 12 Tf 40 150 Td [(Lazy qu) -16 (ick brown)] TJ ET\n"); }, "quick",
       "kciuq"},
      {"word split across operators",
       [] { return helvetica_page("BT /F1 12 Tf 40 150 Td (Lazy qu) Tj (ick brown) Tj ET\n"); }, "quick",
       "kciuq"},
      {"text in a form XObject", text_in_form, "quick", "kciuq"},
      {"form's words beside the page's on one line",
       [] {
         return page_drawing_form("BT /F1 12 Tf 40 150 Td (A) Tj ET q /Fm1 Do Q\n",
                                  "BT /F1 12 Tf 52 150 Td (quick brown) Tj ET\n");
       },
       "quick", "kciuq"},
      {"form's line drawn by two text objects",
       [] {
         return page_drawing_form(
             "q /Fm1 Do Q\n",
             "BT /F1 12 Tf 40 150 Td (A ) Tj ET BT /F1 12 Tf 60 150 Td (quick brown) Tj ET\n");
       },
       "quick", "kciuq"},
      {"form drawn through a matrix of the page",
       [] {
         return page_drawing_form("q 1 0 0 1 15 -40 cm /Fm1 Do Q\n",
                                  "BT /F1 12 Tf 40 150 Td (Some quick words) Tj ET\n");
       },
       "quick", "kciuq"},
      {"kerned and spaced line",
       [] {
         return helvetica_page(
             "BT /F1 12 Tf 40 150 Td 2 Tw [(The) -250 (qu) 20 (ick) -400 (brown) 30 (fox)] TJ ET\n");
       },
       "quick", "kciuq"},
      {"size in the text matrix",
       [] { return helvetica_page("BT /F1 1 Tf 12 0 0 12 40 150 Tm (The quick brown) Tj ET\n"); }, "quick",
       "kciuq"},
      {"mixed-font line", mixed_font_line, "quick", "kciuq"},
      {"composite font without a space glyph", composite_font_without_space, "quick", "kciuq"},
      {"raised mark ending the line", raised_mark_ending_the_line, "quick", "kciuq"},
      {"accent drawn apart from its letter", accent_drawn_apart, "quick", "kciuq"},
      {"word drawn further along the line by its own operator",
       [] {
         return helvetica_page(
             "BT /F1 12 Tf 40 150 Td (5.) Tj ET BT /F1 12 Tf 58 150.05 Td (quick brown) Tj ET\n");
       },
       "quick", "kciuq"},
      {"adjustment written against the word's last string",
       [] { return helvetica_page("BT /F1 12 Tf 40 150 Td [(Lazy)-250(q)20(uick)-250(brown)] TJ ET\n"); },
       "quick", "kciuq"},
      {"TeX logo ahead of the word, its E lowered",
       [] {
         return helvetica_page(
             "BT /F1 12 Tf 40 150 Td (L) Tj ET BT /F1 8.5 Tf 45.5 153 Td (A) Tj ET "
             "BT /F1 12 Tf 50.5 150 Td (T) Tj ET BT /F1 12 Tf 57 146.5 Td (E) Tj ET "
             "BT /F1 12 Tf 64 150 Td [(X) -333 (quick) -333 (brown)] TJ ET\n");
       },
       "quick", "kciuq"},
      {"line reaching into the right margin",
       [] {
         return helvetica_page("BT /F1 12 Tf 40 150 Td (Lazy quick brown words that run on until they pass the margin) Tj ET\n");
       },
       "quick", "kciuq"},
  };
  return all;
}

std::optional<std::string> with_word_replaced(const std::string& text, const Shape& s) {
  const std::size_t at = text.find(s.old_word);
  if (at == std::string::npos) return std::nullopt;
  return text.substr(0, at) + s.new_word + text.substr(at + s.old_word.size());
}

TextSpan span_with_word(const Document& doc, const Shape& s) {
  for (const TextSpan& span : get_text_spans(doc, 0))
    if (span.text.find(s.old_word) != std::string::npos) return span;
  ADD_FAILURE() << "no span shows " << s.old_word;
  return {};
}

using Edit = std::function<std::size_t(Document&, const Shape&)>;

std::size_t find_and_replace(Document& doc, const Shape& s) {
  return replace_text_on_page(doc, 0, s.old_word, s.new_word);
}

std::size_t font_aware_word(Document& doc, const Shape& s) {
  const TextSpan span = span_with_word(doc, s);
  return replace_text_smart(doc, 0, s.old_word, s.new_word, span.raw_font_size, span.raw_x, span.raw_y,
                            span.font_name, span.color);
}

std::size_t whole_span(Document& doc, const Shape& s) {
  const TextSpan span = span_with_word(doc, s);
  return replace_text_smart(doc, 0, span.text, *with_word_replaced(span.text, s), span.raw_font_size, span.raw_x,
                            span.raw_y, span.font_name, span.color);
}

std::size_t line_replacement(Document& doc, const Shape& s) {
  for (const TextLine& line : get_text_lines(doc, 0)) {
    const std::optional<std::string> replaced = with_word_replaced(line.text, s);
    if (!replaced) continue;
    return replace_line_text(doc, 0,
                             {line.text, *replaced, line.font_name, line.raw_font_size, line.raw_x, line.raw_y,
                              line.color, line.x, line.y, line.width, line.height, "line-lock"});
  }
  ADD_FAILURE() << "no line shows " << s.old_word;
  return 0;
}

constexpr double kMoveTolerance = 0.5;  // pt
constexpr double kDpi = 144;            // a pixel is half a point
constexpr int kFullStep = 128;          // a grey step only a move of about a pixel makes
constexpr double kWordPad = 2;          // pt around the edited word

// Pixels away from the word that changed by a full step in any channel.
std::size_t changed_away_from(const quira::testing::RgbImage& a, const quira::testing::RgbImage& b,
                              const WordBox& word) {
  if (a.width != b.width || a.height != b.height) return a.rgb.size();
  const double k = kDpi / 72;
  std::size_t changed = 0;
  for (std::uint32_t y = 0; y < a.height; ++y)
    for (std::uint32_t x = 0; x < a.width; ++x) {
      if (x >= (word.x_min - kWordPad) * k && x <= (word.x_max + kWordPad) * k &&
          y >= (word.y_min - kWordPad) * k && y <= (word.y_max + kWordPad) * k)
        continue;
      const std::size_t i = (std::size_t{y} * a.width + x) * 3;
      for (std::size_t c = 0; c < 3; ++c)
        if (std::abs(int{a.rgb[i + c]} - int{b.rgb[i + c]}) >= kFullStep) {
          ++changed;
          break;
        }
    }
  return changed;
}

// The largest shift of a corner between two boxes of a word.
double distance(const WordBox& a, const WordBox& b) {
  return std::max({std::abs(a.x_min - b.x_min), std::abs(a.x_max - b.x_max), std::abs(a.y_min - b.y_min),
                   std::abs(a.y_max - b.y_max)});
}

// The word of the list with the same text closest to the box: reading order
// may change when an operator is rewritten, places must not.
const WordBox* nearest_same_word(const std::vector<WordBox>& words, const WordBox& box) {
  const WordBox* best = nullptr;
  for (const WordBox& w : words)
    if (w.text == box.text && (!best || distance(w, box) < distance(*best, box))) best = &w;
  return best;
}

void expect_only_the_word_changed(const Shape& s, const Edit& edit) {
  SCOPED_TRACE(s.name);
  TempDir dir;
  Document doc = s.build();
  const auto before_file = dir.file("before.pdf");
  doc.save(before_file);
  const std::vector<WordBox> before = pdftotext_words_of(before_file);
  const auto word = std::find_if(before.begin(), before.end(), [&](const WordBox& w) { return w.text == s.old_word; });
  ASSERT_NE(word, before.end()) << "the fixture does not show " << s.old_word;

  std::size_t count = 0;
  try {
    count = edit(doc, s);
  } catch (const std::exception& e) {
    FAIL() << "refused: " << e.what();
  }
  ASSERT_EQ(count, 1u);

  const std::string text = pdftotext(doc, dir);
  EXPECT_EQ(count_of(text, s.old_word), 0u) << text;
  EXPECT_EQ(count_of(text, s.new_word), 1u) << text;
  const auto after_file = dir.file("after.pdf");
  doc.save(after_file);
  const std::vector<WordBox> after = pdftotext_words_of(after_file);
  ASSERT_EQ(after.size(), before.size()) << text;
  for (const WordBox& b : before) {
    if (b.text == s.old_word) continue;
    const WordBox* nearest = nearest_same_word(after, b);
    ASSERT_NE(nearest, nullptr) << b.text << " is gone: " << text;
    EXPECT_LE(distance(*nearest, b), kMoveTolerance) << b.text << " moved\n" << page_content(doc);
  }
  EXPECT_EQ(changed_away_from(quira::testing::pdftoppm_page(before_file, kDpi),
                              quira::testing::pdftoppm_page(after_file, kDpi), *word),
            0u);
  expect_sound_file(doc, dir);
}

TEST(ReplaceShapes, FindAndReplaceChangesOnlyTheWord) {
  for (const Shape& s : shapes()) expect_only_the_word_changed(s, find_and_replace);
}

TEST(ReplaceShapes, FontAwareWordChangesOnlyTheWord) {
  for (const Shape& s : shapes()) expect_only_the_word_changed(s, font_aware_word);
}

TEST(ReplaceShapes, WholeSpanChangesOnlyTheWord) {
  for (const Shape& s : shapes()) expect_only_the_word_changed(s, whole_span);
}

TEST(ReplaceShapes, LineChangesOnlyTheWord) {
  for (const Shape& s : shapes()) expect_only_the_word_changed(s, line_replacement);
}

}  // namespace
}  // namespace quira::text_edit
