/*
 * Builds a parsed file by hand whose Root names an object that is absent, and checks that an
 * Encrypt entry in the trailer postpones the resulting error from loading to validate_for_display.
 */
#include <gtest/gtest.h>

#include "pdf/document.h"
#include "pdf/error.h"

namespace quira {
namespace {

using O = PdfObject;

TEST(DocumentFromParsed, EncryptedFileDefersTheCatalog) {
  ParsedPdf parsed;
  parsed.version = "1.7";
  parsed.objects[{5, 0}] = O::stream({{"Type", O::name("ObjStm")}}, Bytes{1, 2, 3});
  parsed.trailer = Dictionary{{"Root", O::reference({1, 0})}, {"Encrypt", O::reference({6, 0})}};
  Document doc = Document::from_parsed(parsed);
  EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
  EXPECT_EQ(doc.page_count(), 0u);
  EXPECT_THROW(doc.validate_for_display(), PdfError);
  parsed.trailer.remove("Encrypt");
  EXPECT_THROW(Document::from_parsed(parsed), PdfError);
}

}  // namespace
}  // namespace quira
