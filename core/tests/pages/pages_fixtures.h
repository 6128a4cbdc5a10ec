// Documents for the page-operation tests, built with the object model: one
// word of Helvetica text per page, the font shared through one resource
// dictionary, optionally held by the page-tree node for inheritance.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pages/outline.h"
#include "pdf/document.h"

namespace quira::testing {

struct PagedDoc {
  Document doc = Document::create();
  ObjectId font;
  ObjectId resources;
  std::vector<ObjectId> pages;
  std::vector<ObjectId> contents;
};

// One page per word, each showing its word. With `inherit`, /Resources and
// /MediaBox sit on the page-tree node instead of the pages.
PagedDoc make_paged_doc(const std::vector<std::string>& words, bool inherit = false);

// Sets one entry of a page dictionary.
void set_page_entry(Document& doc, ObjectId page, std::string_view key, PdfObject value);
// Adds an annotation dictionary as an object and lists it in the page's /Annots.
ObjectId add_annotation(Document& doc, ObjectId page, Dictionary annotation);

// The words the object model finds on each page, in page order.
std::vector<std::string> page_words(const Document& doc);

// A bookmark to a page (0-based) over its children.
bookmarks::Bookmark mark(std::string title, std::size_t page, std::vector<bookmarks::Bookmark> children = {},
                         bool open = true);

// Saves the document and runs qpdf --check on the file; fails the test
// with qpdf's report when the check does not pass.
void expect_qpdf_clean(const Document& doc, const std::filesystem::path& file);

}  // namespace quira::testing
