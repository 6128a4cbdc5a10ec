/*
 * Builds the small documents that the page and outline tests work on, and reads them back for
 * comparison. make_paged_doc makes one page per word and keeps the object ids in the PagedDoc, so
 * that tests can reach a page or its content stream directly. The other helpers change such a
 * document, read its text, make bookmarks or run qpdf over a saved copy.
 */
#include "pages/pages_fixtures.h"

#include <gtest/gtest.h>

#include <sstream>

#include "support/test_support.h"

namespace quira::testing {

namespace {

PdfObject letter_box() {
  return PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(612), PdfObject::integer(792)});
}

}  // namespace

PagedDoc make_paged_doc(const std::vector<std::string>& words, bool inherit) {
  PagedDoc p;
  p.font = p.doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                             {"Subtype", PdfObject::name("Type1")},
                                             {"BaseFont", PdfObject::name("Helvetica")}}));
  p.resources = p.doc.add_object(
      PdfObject::dict({{"Font", PdfObject::dict({{"F1", PdfObject::reference(p.font)}})}}));
  const ObjectId root = p.doc.pages_dict().first;
  // With inherit set, the box and resources sit on the root of the page tree and the pages have
  // neither, so a page gets them only through its Parent.
  if (inherit) {
    set_page_entry(p.doc, root, "Resources", PdfObject::reference(p.resources));
    set_page_entry(p.doc, root, "MediaBox", letter_box());
  }
  for (const auto& word : words) {
    // The word goes between the parentheses as it is, so it must hold no backslash or unbalanced
    // parenthesis.
    const std::string content = "BT /F1 24 Tf 72 700 Td (" + word + ") Tj ET\n";
    ObjectId stream = p.doc.add_object(PdfObject::stream({}, Bytes(content.begin(), content.end())));
    Dictionary page{{"Type", PdfObject::name("Page")},
                    {"Parent", PdfObject::reference(root)},
                    {"Contents", PdfObject::reference(stream)}};
    if (!inherit) {
      page.set("Resources", PdfObject::reference(p.resources));
      page.set("MediaBox", letter_box());
    }
    ObjectId id = p.doc.add_object(PdfObject::dict(std::move(page)));
    PdfObject* node = p.doc.get_object_mut(root);
    node->get_mut("Kids")->as_array().push_back(PdfObject::reference(id));
    // The new id is pushed only afterwards, hence the + 1: the first page writes a Count of 1.
    node->dict_if()->set("Count", PdfObject::integer(static_cast<std::int64_t>(p.pages.size() + 1)));
    p.pages.push_back(id);
    p.contents.push_back(stream);
  }
  return p;
}

// Takes page tree nodes as well as pages; the id must name an existing dictionary.
void set_page_entry(Document& doc, ObjectId page, std::string_view key, PdfObject value) {
  doc.get_object_mut(page)->dict_if()->set(key, std::move(value));
}

ObjectId add_annotation(Document& doc, ObjectId page, Dictionary annotation) {
  ObjectId id = doc.add_object(PdfObject::dict(std::move(annotation)));
  PdfObject* p = doc.get_object_mut(page);
  if (!p->get("Annots")) p->dict_if()->set("Annots", PdfObject::array({}));
  p->get_mut("Annots")->as_array().push_back(PdfObject::reference(id));
  return id;
}

std::vector<std::string> page_words(const Document& doc) {
  std::vector<std::string> words;
  for (std::size_t i = 0; i < doc.page_count(); ++i) {
    std::istringstream in(doc.extract_text(i));
    // Words are joined by single spaces, so the extractor's line breaks do not matter. A page
    // without text gives an empty string, which keeps the result in step with the page indices.
    std::string word, all;
    while (in >> word) all += (all.empty() ? "" : " ") + word;
    words.push_back(all);
  }
  return words;
}

bookmarks::Bookmark mark(std::string title, std::size_t page, std::vector<bookmarks::Bookmark> children,
                         bool open) {
  bookmarks::Bookmark b;
  b.title = std::move(title);
  b.page_index = page;
  b.children = std::move(children);
  b.open = open;
  return b;
}

void expect_qpdf_clean(const Document& doc, const std::filesystem::path& file) {
  // Without qpdf nothing is saved or checked. The command folds stderr into the output so that the
  // search for WARNING covers both streams.
  if (!require_program("qpdf")) return;
  doc.save(file);
  auto r = run_command("qpdf --check '" + file.string() + "' 2>&1");
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(r.output.find("WARNING"), std::string::npos) << r.output;
}

}  // namespace quira::testing
