/*
 * Tests the decision whether a page is a scan, which weighs the pixel count of its images against
 * the page area and the amount of text shown. Pages are built in memory by letter_page from images
 * made by image, then judged one at a time or as a whole document. The images hold no pixel data,
 * so their dictionaries alone must settle the matter.
 */
#include "pages/scanned_page.h"

#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;

// Width and height are passed as objects, so a test can give an integer, a real or a reference.
PdfObject image(PdfObject width, PdfObject height) {
  return O::stream({{"Subtype", O::name("Image")}, {"Width", std::move(width)}, {"Height", std::move(height)}}, Bytes{});
}

// A Letter page (area 484,704) whose own resources hold the given images,
// showing `text` in Helvetica.
ObjectId letter_page(Document& doc, std::vector<std::pair<std::string, PdfObject>> images, std::string text) {
  Dictionary xobjects;
  for (auto& [name, im] : images) xobjects.set(name, O::reference(doc.add_object(std::move(im))));
  ObjectId font = doc.add_object(O::dict({{"Type", O::name("Font")}, {"Subtype", O::name("Type1")},
                                          {"BaseFont", O::name("Helvetica")}}));
  // The text goes into a PDF literal string without escaping, so it must hold no backslash or
  // unbalanced parenthesis. Empty text still leaves a Tj operator, which shows nothing.
  const std::string content = "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET";
  ObjectId page = doc.add_page(612, 792);
  Dictionary& dict = *doc.get_object_mut(page)->dict_if();
  dict.set("Resources", O::dict({{"XObject", O::dict(std::move(xobjects))},
                                 {"Font", O::dict({{"F1", O::reference(font)}})}}));
  dict.set("Contents", O::reference(doc.add_object(O::stream({}, Bytes(content.begin(), content.end())))));
  return page;
}

TEST(ScannedPage, LetterPageCases) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, PdfObject>> images;
    std::string text;
    bool scanned;
  };
  std::vector<Case> cases;
  cases.push_back({"full-page scan, no text", {{"Im0", image(O::integer(2550), O::integer(3300))}}, "", true});
  // Twenty bytes is the most text a scan may show here; the next case, one byte longer, tips the
  // result.
  cases.push_back({"20 bytes of text", {{"Im0", image(O::integer(2550), O::integer(3300))}}, std::string(20, 'x'), true});
  cases.push_back({"21 bytes of text", {{"Im0", image(O::integer(2550), O::integer(3300))}}, std::string(21, 'x'), false});
  // 984 x 985 = 969,240 pixels lies just under two per square point of the page, 2 x 484,704 =
  // 969,408.
  cases.push_back({"969,240 pixels", {{"Im0", image(O::integer(984), O::integer(985))}}, "", false});
  // A small image ahead of the scan must not end the search, and a width stored as a real number
  // counts like an integer.
  cases.push_back({"a logo first, then the scan",
                   {{"A", image(O::integer(50), O::integer(50))}, {"B", image(O::real(2550), O::integer(3300))}},
                   "",
                   true});
  // The form's sides would be large enough for a scan, so its Subtype alone keeps it out.
  cases.push_back({"a form is not an image",
                   {{"F", O::stream({{"Subtype", O::name("Form")}, {"Width", O::integer(9999)}, {"Height", O::integer(9999)}},
                                    Bytes{})}},
                   "",
                   false});
  for (auto& c : cases) {
    Document doc = Document::create();
    letter_page(doc, std::move(c.images), c.text);
    EXPECT_EQ(ocr::is_scanned_page(doc, 0), c.scanned) << c.name;
  }
}

TEST(ScannedPage, ReadsWidthThroughAReferenceButNotParentResources) {
  Document doc = Document::create();
  ObjectId width = doc.add_object(O::integer(2550));
  letter_page(doc, {{"Im0", image(O::reference(width), O::integer(3300))}}, "");
  // This page, index 1, gets no images of its own.
  ObjectId parent_only = doc.add_page(612, 792);
  ObjectId scan = doc.add_object(image(O::integer(2550), O::integer(3300)));
  // Puts a scan on object 1 0, the page-tree node, where page 1 could find it only by inheritance.
  // The detection looks at a page's own resources, so page 1 is absent from the result.
  doc.get_object_mut({1, 0})->dict_if()->set("Resources", O::dict({{"XObject", O::dict({{"Im0", O::reference(scan)}})}}));
  letter_page(doc, {{"Im0", image(O::integer(2550), O::integer(3300))}}, "");
  (void)parent_only;
  EXPECT_EQ(ocr::detect_scanned_pages(doc), (std::vector<std::size_t>{0, 2}));
  try {
    // Index 3 is the first one past the end of three pages.
    ocr::is_scanned_page(doc, 3);
    FAIL() << "no error";
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Invalid page index: 3 (document has 3 pages)");
  }
}

}  // namespace
}  // namespace quira
