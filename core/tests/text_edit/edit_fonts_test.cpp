// The fonts the editor adds: Helvetica under a name (once, where the
// resources really live, keeping inherited ones) and the composite
// fallback chosen by style from injected folders, read back by pdffonts,
// pdftotext and qpdf.
#include "text_edit/edit_fonts.h"

#include <gtest/gtest.h>

#include <filesystem>

#include <fmt/format.h>

#include "content/page_content.h"
#include "fonts/unicode_text.h"
#include "pdf/error.h"
#include "text_edit/text_edit_fixtures.h"

namespace quira::text_edit {
namespace {

using O = PdfObject;

// Follows references at both levels, since /Resources and /Font may each be separate objects. The
// page must have its own /Resources with a /Font, because neither lookup is checked for null. The
// result refers into the document, so fetch it again after a change.
const Dictionary& page_fonts(const Document& doc, ObjectId page) {
  const PdfObject& resources = doc.resolve(*doc.get_object(page)->get("Resources"));
  return *doc.resolve(*resources.get("Font")).dict_if();
}

TEST(EnsureHelvetica, AddedOnceUnderTheName) {
  Document doc = Document::create();
  const ObjectId page = testing::add_page_with(doc, {{"F1", testing::simple_font(doc, "Courier", "WinAnsiEncoding")}}, "");
  const std::size_t objects = doc.objects().size();
  ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  ensure_helvetica_on_page_as(doc, page, kHelveticaFallbackFont);
  // Two calls add one object, the font itself. The page already has its resources, and the second
  // call finds the name taken.
  EXPECT_EQ(doc.objects().size(), objects + 1);
  const Dictionary& fonts = page_fonts(doc, page);
  ASSERT_TRUE(fonts.get(kHelveticaFallbackFont));
  EXPECT_EQ(doc.resolve(*fonts.get(kHelveticaFallbackFont)),
            O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("Type1")}, {"BaseFont", O::name("Helvetica")},
                     {"Encoding", O::name("WinAnsiEncoding")}}));
  // A name already taken keeps its font.
  ensure_helvetica_on_page_as(doc, page, "F1");
  // Courier is still there, so the check goes by the name alone and not by which font the name
  // stands for.
  EXPECT_EQ(*doc.resolve(*page_fonts(doc, page).get("F1")).get("BaseFont")->name_if(), "Courier");
}

TEST(EnsureHelvetica, WhereTheResourcesLive) {
  Document doc = Document::create();
  const ObjectId page = doc.add_page(200, 200);
  // Here /Font is a reference to a separate object. The new entry has to land in that object, and
  // the page has to keep the reference instead of getting a dictionary of its own.
  const ObjectId font_dict = doc.add_object(O::dict({}));
  doc.get_object_mut(page)->dict_if()->set("Resources", O::dict({{"Font", O::reference(font_dict)}}));
  ensure_helvetica_on_page_as(doc, page, "_Quira_Helv");
  EXPECT_TRUE(doc.get_object(font_dict)->dict_if()->get("_Quira_Helv")) << "added to the font object";
  EXPECT_TRUE(doc.get_object(page)->get("Resources")->get("Font")->reference_if());

  // Inherited resources are copied to the page first.
  const ObjectId inherited = doc.add_page(200, 200);
  // Set on the root of the page tree, these resources reach the pages that have none of their own.
  // The first page has its own and is not affected.
  doc.get_object_mut(doc.pages_dict().first)->dict_if()->set(
      "Resources", O::dict({{"Font", O::dict({{"F1", testing::simple_font(doc, "Times-Roman", std::nullopt)}})}}));
  ensure_helvetica_on_page_as(doc, inherited, "_Quira_Helv");
  const Dictionary& fonts = *doc.get_object(inherited)->get("Resources")->get("Font")->dict_if();
  EXPECT_TRUE(fonts.get("F1"));
  EXPECT_TRUE(fonts.get("_Quira_Helv"));
  // The root's dictionary must stay as it was, since an entry added there would show up in every
  // page that inherits it.
  EXPECT_FALSE(doc.get_object(doc.pages_dict().first)->get("Resources")->get("Font")->dict_if()->get("_Quira_Helv"));

  // An unusable /Font is left alone; a missing owner fails.
  const ObjectId odd = doc.add_page(200, 200);
  // The page's own /Resources hides the root's, so the integer is what the call finds under /Font.
  // It must neither throw nor replace the value.
  doc.get_object_mut(odd)->dict_if()->set("Resources", O::dict({{"Font", O::integer(3)}}));
  EXPECT_NO_THROW(ensure_helvetica_on_page_as(doc, odd, "_Quira_Helv"));
  EXPECT_EQ(*doc.get_object(odd)->get("Resources")->get("Font"), O::integer(3));
  EXPECT_THROW(ensure_helvetica_on_page_as(doc, ObjectId{999, 0}, "_Quira_Helv"), PdfError);
}

// A form without /Resources has its font names looked up in those of whatever invokes it. Once it
// gets resources of its own that lookup ends, so the invoker's fonts have to be copied in along
// with the new one, or text the form already shows in F1 would lose its font.
TEST(EnsureHelvetica, FormKeepsItsInvokersFonts) {
  Document doc = Document::create();
  const ObjectId form = doc.add_object(O::stream({{"Type", O::name("XObject")}, {"Subtype", O::name("Form")}}, Bytes{}));
  const PdfObject invoker = O::dict({{"Font", O::dict({{"F1", testing::simple_font(doc, "Courier", std::nullopt)}})}});
  ensure_helvetica_on_page_as(doc, form, "_Quira_Helv", invoker);
  const Dictionary& fonts = *doc.get_object(form)->get("Resources")->get("Font")->dict_if();
  EXPECT_TRUE(fonts.get("F1"));
  EXPECT_TRUE(fonts.get("_Quira_Helv"));
}

// Folders holding only the given faces, by the file names the candidate lists use.
struct FontFolder {
  // The folder lasts as long as this object, so a search made from it must not be used after the
  // object is gone.
  quira::testing::TempDir dir;
  explicit FontFolder(const std::vector<std::pair<std::string, std::string>>& links) {
    // A link is created even when its target does not exist. A face that is not installed
    // therefore shows up later, as a failed embedding, and not here.
    for (const auto& [name, target] : links) std::filesystem::create_symlink(target, dir.file(name));
  }
  CidFontSearch search() const { return {{dir.path().string()}, {{}, {}, false, {}}}; }
};

// The faces must be installed in this folder. The closing slash is needed because file names are
// appended directly.
constexpr const char* kLiberation = "/usr/share/fonts/truetype/liberation2/";

// Each folder holds at most one face, so whether embedding succeeds tells which candidate list the
// font name led to. No glyph or metric has to be compared.
TEST(CidFallback, ChoosesByStyleFromTheFolders) {
  Document doc = Document::create();
  doc.add_page(200, 200);
  const FontFolder none({});
  // Written as try and catch because EXPECT_THROW checks only the type, and the kind and the text
  // of the error matter here too.
  try {
    embed_cid_fallback_for_text(doc, "x", 0, std::nullopt, std::nullopt, none.search());
    ADD_FAILURE() << "no font to embed";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.kind(), PdfError::Kind::Other);
    EXPECT_EQ(e.text(), "No Unicode-capable system font found for CID embedding");
  }
  const FontFolder serif_italic({{"LiberationSerif-Italic.ttf", std::string(kLiberation) + "LiberationSerif-Italic.ttf"}});
  // The name Times-Italic must lead to the serif italic list, as the folder has nothing else to
  // offer.
  EXPECT_NO_THROW(embed_cid_fallback_for_text(doc, "x", 0, "Times-Italic", std::nullopt, serif_italic.search()));
  EXPECT_THROW(embed_cid_fallback_for_text(doc, "x", 0, "Courier-BoldOblique", std::nullopt, serif_italic.search()),
               PdfError)
      << "the monospace bold italic list, then sans regular: neither is there";
  const FontFolder mono({{"LiberationMono-BoldItalic.ttf", std::string(kLiberation) + "LiberationMono-BoldItalic.ttf"}});
  EXPECT_NO_THROW(embed_cid_fallback_for_text(doc, "x", 0, "Courier-BoldOblique", std::nullopt, mono.search()));
  // A name without a style hint looks for a regular sans face. The monospace one present must not
  // be taken in its place.
  EXPECT_THROW(embed_cid_fallback_for_text(doc, "x", 0, "Unstyled", std::nullopt, mono.search()), PdfError);
}

// Embeds the font first, then writes the page content from the codes that embedding returned, then
// reads the saved file back with outside tools.
TEST(CidFallback, EmbeddedCidTrueTypeReadBack) {
  for (const char* program : {"pdffonts", "qpdf", "pdftotext"}) quira::testing::require_program(program);
  Document doc = Document::create();
  // The page starts with empty content because the codes to show are known only after the font is
  // embedded. It still needs a content stream, which is filled in below.
  const ObjectId page = testing::add_page_with(doc, {}, "");
  const CidFontSearch dejavu_only{{"/usr/share/fonts/truetype/dejavu"}, {{}, {}, false, {}}};
  const std::string text = "\xD0\x9F\xD1\x80\xD0\xB8\xD0\xB2\xD0\xB5\xD1\x82 \xE2\x82\xAC";  // Привет €
  const fonts::CidEmbedResult result = embed_cid_fallback_for_text(doc, text, 0, std::nullopt, std::nullopt, dejavu_only);
  std::string hex;
  // Identity-H reads two bytes per code, hence four hex digits for each character. The eight
  // characters of the text, the space included, give 32 digits. A character the embedding left out
  // makes at() throw.
  for (char32_t c : fonts::utf8_to_scalars(text)) hex += fmt::format("{:04X}", result.char_map.at(c));
  const std::string content = fmt::format("BT /{} 14 Tf 20 100 Td <{}> Tj ET", result.resource_name, hex);
  content::patch_stream_data(doc, content::page_content_stream_ids(doc, page).at(0), Bytes(content.begin(), content.end()));

  quira::testing::TempDir dir;
  // This call has to come first: it leaves text.pdf in the folder, and the commands below read
  // that file. Getting the same text back shows that the font's ToUnicode map turns the codes into
  // the right characters.
  EXPECT_EQ(testing::pdftotext(doc, dir), text);
  const auto file = dir.file("text.pdf");
  const auto fonts = quira::testing::run_command("pdffonts '" + file.string() + "'");
  EXPECT_NE(fonts.output.find("CID TrueType"), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("Identity-H"), std::string::npos) << fonts.output;
  EXPECT_NE(fonts.output.find("yes yes yes"), std::string::npos) << "embedded, subset, ToUnicode: " << fonts.output;
  const auto check = quira::testing::run_command("qpdf --check '" + file.string() + "'");
  // qpdf exits with 3 for mere warnings, so asking for 0 rejects those as well as errors.
  EXPECT_EQ(check.exit_code, 0) << check.output;
}

}  // namespace
}  // namespace quira::text_edit
