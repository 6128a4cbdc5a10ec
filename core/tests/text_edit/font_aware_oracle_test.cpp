// Font-aware replacement, blanking and shifting on pages that Ghostscript
// and cairo made with subset fonts, read back by poppler and MuPDF, checked
// by qpdf and Ghostscript, and rendered by us and by pdftoppm.
#include <gtest/gtest.h>

#include <cmath>
#include <deque>

#include <fmt/format.h>

#include "content/interpreter.h"
#include "content/page_content.h"
#include "content/stamp_common.h"
#include "fonts/truetype.h"
#include "render/page_render.h"
#include "support/pixel_oracle.h"
#include "text_edit/font_aware.h"
#include "text_edit/shift.h"
#include "text_edit/text_edit_fixtures.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {
namespace {

using testing::WordBox;
using quira::testing::run_command;
using quira::testing::TempDir;

// Four lines in Liberation Sans: one string, a string with the word in its
// middle, two glyphs drawn apart, and a last line.
constexpr std::string_view kFourLinesPostScript =
    "/LiberationSans findfont 12 scalefont setfont\n"
    "72 700 moveto (Hello brave world) show\n"
    "72 680 moveto (Say Hello now) show\n"
    "72 660 moveto (H) show 80.664 660 moveto (i) show\n"
    "72 640 moveto (last line) show\n"
    "showpage\n";

// A page of one content stream opened for editing: its normalised bytes,
// its font table (with _Quira_Helv added to the page) and what the
// interpreter draws.
struct EditablePage {
  Document doc = Document::create();
  ObjectId page;
  ObjectId stream;
  std::string content;
  FontTable fonts;

  explicit EditablePage(const std::filesystem::path& file) {
    const std::string bytes = quira::testing::read_file(file);
    doc = Document::from_bytes(as_bytes(bytes));
    page = doc.page_id(0);
    const auto ids = content::page_content_stream_ids(doc, page);
    EXPECT_EQ(ids.size(), 1u);
    stream = ids.at(0);
    const Bytes data = doc.decompress_stream(doc.resolve_id(stream));
    content = normalize_text_show_ops(as_chars(data));
    const PdfObject helvetica = testing::simple_font(doc, "Helvetica", "WinAnsiEncoding");
    content::ensure_own_resources(doc, page);
    const content::ResourceErrorTexts texts{"page", "resources", "resources", "fonts", "fonts"};
    content::insert_resource(doc, content::locate_resource_slot(doc, page, "Font", texts), "Font",
                             kHelveticaFallbackFont, helvetica);
    ContentStreamInterpreter interp(doc, renderer::page_resources(doc, doc.resolve_id(page)));
    interp.interpret(as_bytes(content));
    fonts = interp.font_cache().entries();
  }

  // The edit of `word` inside the first drawn string that holds it, at the
  // word's own origin.
  FontAwareEdit edit_of(std::string_view word, std::string_view new_text) {
    ContentStreamInterpreter interp(doc, renderer::page_resources(doc, doc.resolve_id(page)));
    for (const DrawCommand& command : interp.interpret(as_bytes(content))) {
      // The string that holds the word, or the one it starts with.
      const DrawCommand::Text* text = command.text_if();
      std::size_t at = text ? text->text.find(word) : std::string::npos;
      if (text && at == std::string::npos && !text->text.empty() && word.starts_with(text->text)) at = 0;
      if (at == std::string::npos) continue;
      double advance = 0;
      for (std::size_t k = 0; k < at; ++k) advance += text->advances.at(k);
      const Matrix& tm = text->text_matrix;
      fonts_names.push_back(text->font);
      return {word, new_text, text->font_size, tm.e + tm.a * advance, tm.f, fonts_names.back(), {0, 0, 0}, ""};
    }
    ADD_FAILURE() << word << " not drawn";
    return {};
  }

  std::filesystem::path save_with(const std::string& new_content, const TempDir& dir, const std::string& name) {
    content::patch_stream_data(doc, stream, Bytes(new_content.begin(), new_content.end()));
    const auto file = dir.file(name);
    doc.save(file);
    return file;
  }

  std::deque<std::string> fonts_names;  // owns the font names the edits point at
};

void expect_sound(const std::filesystem::path& file) {
  const auto check = run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(check.exit_code, 0) << check.output;
  const auto gs =
      run_command("gs -q -dNOPAUSE -dBATCH -dPDFSTOPONERROR -sDEVICE=nullpage '" + file.string() + "' 2>&1");
  EXPECT_EQ(gs.exit_code, 0) << gs.output;
}

const WordBox* find_word(const std::vector<WordBox>& words, std::string_view text) {
  for (const WordBox& w : words)
    if (w.text == text) return &w;
  return nullptr;
}

void expect_same_word_box(const std::vector<WordBox>& before, const std::vector<WordBox>& after,
                          std::string_view word) {
  const WordBox* a = find_word(before, word);
  const WordBox* b = find_word(after, word);
  ASSERT_TRUE(a && b) << word;
  EXPECT_NEAR(a->x_min, b->x_min, 0.01) << word;
  EXPECT_NEAR(a->x_max, b->x_max, 0.01) << word;
  EXPECT_NEAR(a->y_min, b->y_min, 0.01) << word;
  EXPECT_NEAR(a->y_max, b->y_max, 0.01) << word;
}

struct StrategyCase {
  const char* label;
  std::optional<std::string> (*strategy)(std::string_view, const FontAwareEdit&, const FontTable&);
  std::string old_text, new_text;
  std::string next_word;  // the word after it in the same text object
};

TEST(FontAwareOracle, EveryStrategyOnGhostscriptAndCairoPages) {
  const StrategyCase cases[] = {
      {"whole operator", replace_whole_operator, "Hello brave world", "Hallo brave world", "Say"},
      {"region in its font", replace_region_in_operator, "Hello", "Hallo", "now"},
      {"region, glyph missing", replace_region_in_operator, "Hello", "Hexo", "now"},
      {"run of operators", replace_operator_run, "Hi", "Hit", "last"},
  };
  for (testing::Producer producer : {testing::Producer::Ghostscript, testing::Producer::Cairo}) {
    const std::string who = producer == testing::Producer::Ghostscript ? "gs" : "cairo";
    TempDir source_dir;
    const auto source = testing::page_made_by(producer, std::string(kFourLinesPostScript), source_dir);
    const auto before = testing::pdftotext_words_of(source);
    for (const StrategyCase& c : cases) {
      SCOPED_TRACE(who + ": " + c.label);
      TempDir dir;
      EditablePage page(source);
      const FontAwareEdit edit = page.edit_of(c.old_text, c.new_text);
      const auto replaced = c.strategy(page.content, edit, page.fonts);
      ASSERT_TRUE(replaced);
      const auto file = page.save_with(*replaced, dir, "after.pdf");
      expect_sound(file);
      const auto after = testing::pdftotext_words_of(file);
      const std::string new_first_word(c.new_text.substr(0, c.new_text.find(' ')));
      EXPECT_TRUE(find_word(after, new_first_word)) << new_first_word;
      expect_same_word_box(before, after, c.next_word);
      expect_same_word_box(before, after, "line");
    }
  }
}

TEST(FontAwareOracle, ASubsetOfAType1FaceShowsOnlyTheGlyphsItKept) {
  // Ghostscript keeps the glyphs of "Hello" alone of the Type 1 face it
  // embeds as CFF; its encoding may still name the others. An X written
  // there draws nothing: poppler read it as nothing, MuPDF as U+FFFD.
  TempDir dir;
  const auto source = testing::page_made_by(testing::Producer::Ghostscript,
                                            "/NimbusSans-Regular findfont 12 scalefont setfont\n"
                                            "72 700 moveto (Hello) show showpage\n",
                                            dir);
  EditablePage page(source);
  const FontAwareEdit edit = page.edit_of("Hello", "Xello");
  const auto font = page.fonts.find(edit.font_name);
  ASSERT_NE(font, page.fonts.end());
  ASSERT_EQ(font->second->glyph_map.program_kind, glyphmap::ProgramKind::Cff);
  EXPECT_TRUE(font_can_render_text(edit.font_name, "Hole", page.fonts));
  EXPECT_FALSE(font_can_render_text(edit.font_name, "Xello", page.fonts));
}

}  // namespace
}  // namespace quira::text_edit
