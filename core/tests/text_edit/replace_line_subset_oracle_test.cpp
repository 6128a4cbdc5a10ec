// Line edits on a page whose fonts Ghostscript cut to the letters it drew
// (CFF subsets, spaces drawn by position): the new text reads back whole
// in pdftotext and in tesseract's reading of the render, in the line's own
// font where it has every glyph, else in an embedded face of the same kind;
// a line of two fonts keeps both.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "markup/replace_line.h"
#include "support/edit_distance.h"
#include "text_edit/page_text.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using quira::testing::TempDir;

// Each line in a font of its own, so that each subset holds only that
// line's letters; the first three draw their words apart with no space.
constexpr std::string_view kSubsetLines =
    "/NimbusRoman-Regular findfont 14 scalefont setfont\n"
    "72 700 moveto (Keywords) show 133 700 moveto (trees) show\n"
    "/NimbusSans-Bold findfont 14 scalefont setfont\n"
    "72 660 moveto (Bold) show 109 660 moveto (heads) show\n"
    "/NimbusMonoPS-Regular findfont 14 scalefont setfont\n"
    "72 620 moveto (code) show 114 620 moveto (listing) show\n"
    "/NimbusRoman-Italic findfont 14 scalefont setfont\n"
    "72 580 moveto (Hello brave world) show\n"
    "/NimbusSans-Italic findfont 14 scalefont setfont\n"
    "72 540 moveto (Note:) show\n"
    "/NimbusSans-Regular findfont 14 scalefont setfont\n"
    "( lead words) show\n"
    "/C059-Roman findfont 14 scalefont setfont\n"
    "72 500 moveto (Century) show 138 500 moveto (school) show\n"
    "showpage\n";

Document subset_page(const TempDir& dir) {
  const auto file = testing::page_made_by(testing::Producer::Ghostscript, std::string(kSubsetLines), dir);
  const std::string bytes = quira::testing::read_file(file);
  return Document::from_bytes(as_bytes(bytes));
}

// The stems of a bold face given to a roman one, as some Ghostscript
// versions write for C059-Roman.
void give_bold_stems(Document& doc, std::string_view face) {
  std::vector<ObjectId> descriptors;
  for (const auto& [id, object] : doc.objects()) {
    const Dictionary* dict = object.dict_if();
    const PdfObject* name = dict ? dict->get("FontName") : nullptr;
    if (name && name->name_if() && name->name_if()->ends_with(face)) descriptors.push_back(id);
  }
  ASSERT_FALSE(descriptors.empty()) << "no descriptor of " << face;
  for (ObjectId id : descriptors) doc.get_object_mut(id)->dict_if()->set("StemV", PdfObject::integer(136));
}

TextLine line_starting(const Document& doc, std::string_view first_word) {
  for (const TextLine& line : get_text_lines(doc, 0))
    if (line.text.starts_with(first_word)) return line;
  ADD_FAILURE() << "no line starts with " << first_word;
  return {};
}

std::size_t edit_line(Document& doc, const TextLine& line, std::string_view new_text) {
  return replace_line_text(doc, 0,
                           {line.text, new_text, line.font_name, line.raw_font_size, line.raw_x, line.raw_y,
                            line.color, line.x, line.y, line.width, line.height, "lineLock"});
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// The union of the boxes of the words pdftotext reads for the text.
testing::WordBox box_of(const std::filesystem::path& pdf, std::string_view text) {
  std::vector<std::string> words;
  std::istringstream in{std::string(text)};
  for (std::string w; in >> w;) words.push_back(w);
  std::optional<testing::WordBox> box;
  for (const testing::WordBox& w : testing::pdftotext_words_of(pdf)) {
    if (std::find(words.begin(), words.end(), w.text) == words.end()) continue;
    if (!box) box = w;
    box->x_min = std::min(box->x_min, w.x_min), box->y_min = std::min(box->y_min, w.y_min);
    box->x_max = std::max(box->x_max, w.x_max), box->y_max = std::max(box->y_max, w.y_max);
  }
  EXPECT_TRUE(box) << "pdftotext reads none of " << text;
  return box.value_or(testing::WordBox{});
}

// The fonts pdffonts lists, one line each, without its two header lines.
std::vector<std::string> font_rows(const Document& doc, const TempDir& dir) {
  std::vector<std::string> rows = lines_of(testing::pdffonts(doc, dir));
  if (rows.size() >= 2) rows.erase(rows.begin(), rows.begin() + 2);
  return rows;
}

TEST(LineEditSubsetFonts, LettersTheSubsetLacksComeOutWholeInAFaceOfTheLinesKind) {
  struct Case {
    std::string first_word, new_text;
    std::vector<std::string> kind;      // words the new font's name holds
    std::vector<std::string> not_kind;  // and those it must not
  };
  const Case cases[] = {
      {"Keywords", "Jazz quiver, fox-vow", {"Serif"}, {}},
      {"Bold", "Jumpy fez, quick-vox", {"Sans", "Bold"}, {}},
      {"code", "Jiffy zq, vex-wok", {"Mono"}, {}},
      // Its stems read as bold, its name as roman.
      {"Century", "Jaunty fox, quiz-vow", {"Serif"}, {"Bold"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.first_word);
    TempDir dir;
    Document doc = subset_page(dir);
    give_bold_stems(doc, "+C059-Roman");
    const std::vector<std::string> before = lines_of(testing::pdftotext(doc, dir));
    const std::vector<std::string> fonts_before = font_rows(doc, dir);
    ASSERT_EQ(edit_line(doc, line_starting(doc, c.first_word), c.new_text), 1u);

    const std::vector<std::string> after = lines_of(testing::pdftotext(doc, dir));
    ASSERT_EQ(after.size(), before.size()) << testing::pdftotext(doc, dir);
    for (std::size_t i = 0; i < before.size(); ++i)
      EXPECT_EQ(after[i], before[i].starts_with(c.first_word) ? c.new_text : before[i]);

    const std::vector<std::string> fonts_after = font_rows(doc, dir);
    ASSERT_EQ(fonts_after.size(), fonts_before.size() + 1) << testing::pdffonts(doc, dir);
    std::vector<std::string> new_rows;
    for (const std::string& row : fonts_after)
      if (std::find(fonts_before.begin(), fonts_before.end(), row) == fonts_before.end()) new_rows.push_back(row);
    ASSERT_EQ(new_rows.size(), 1u);
    const std::string& added = new_rows.front();
    EXPECT_NE(added.find("CID TrueType"), std::string::npos) << added;
    for (const std::string& word : c.kind) EXPECT_NE(added.find(word), std::string::npos) << added;
    for (const std::string& word : c.not_kind) EXPECT_EQ(added.find(word), std::string::npos) << added;

    const auto file = dir.file("edited.pdf");
    doc.save(file);
    const std::string read = testing::tesseract_line(file, box_of(file, c.new_text), dir);
    EXPECT_LE(quira::testing::edit_distance(read, c.new_text), 2u) << "tesseract read: " << read;
    testing::expect_sound_file(doc, dir);
  }
}

TEST(LineEditSubsetFonts, ALineItsSubsetCanShowKeepsItsFont) {
  TempDir dir;
  Document doc = subset_page(dir);
  const std::vector<std::string> fonts_before = font_rows(doc, dir);
  ASSERT_EQ(edit_line(doc, line_starting(doc, "Hello"), "Hole brave world"), 1u);
  EXPECT_EQ(font_rows(doc, dir), fonts_before);
  const std::vector<std::string> after = lines_of(testing::pdftotext(doc, dir));
  EXPECT_NE(std::find(after.begin(), after.end(), "Hole brave world"), after.end()) << testing::pdftotext(doc, dir);
}

TEST(LineEditSubsetFonts, ARunOfAnotherFontKeepsItsFont) {
  TempDir dir;
  Document doc = subset_page(dir);
  const TextLine line = line_starting(doc, "Note:");
  ASSERT_GE(line.spans.size(), 2u);
  const std::string lead_font = line.spans.front().base_font;
  ASSERT_EQ(edit_line(doc, line, "Note: read words"), 1u);

  const TextLine edited = line_starting(doc, "Note:");
  EXPECT_EQ(edited.text, "Note: read words");
  ASSERT_GE(edited.spans.size(), 2u);
  EXPECT_EQ(edited.spans.front().text, "Note:");
  EXPECT_EQ(edited.spans.front().base_font, lead_font);
  const std::vector<std::string> after = lines_of(testing::pdftotext(doc, dir));
  EXPECT_NE(std::find(after.begin(), after.end(), "Note: read words"), after.end()) << testing::pdftotext(doc, dir);
  testing::expect_sound_file(doc, dir);
}

}  // namespace
}  // namespace quira::text_edit
