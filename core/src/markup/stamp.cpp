/*
 * Wraps caller-drawn content as a stamp on one page. The page is resolved before any object is
 * added, and each object then needs the id of the one before it: the form names the font, the
 * annotation names the form.
 */
#include "markup/stamp.h"

#include <string>
#include <utility>

#include "markup/annotation_add.h"

namespace quira::annotations {

ObjectId add_custom_stamp(Document& doc, std::size_t page_index, Rect rect, std::string_view stamp_name,
                          ByteView content) {
  const ObjectId page = target_page(doc, page_index);
  const ObjectId font = doc.add_object(PdfObject::dict({{"Type", PdfObject::name("Font")},
                                                        {"Subtype", PdfObject::name("Type1")},
                                                        {"BaseFont", PdfObject::name("Helvetica")},
                                                        {"Encoding", PdfObject::name("WinAnsiEncoding")}}));
  // The content draws in the form's own space: a Rect from (100, 200) to (300, 250) gives a 200 by
  // 50 box.
  const ObjectId appearance =
      doc.add_object(form_appearance(rect.width(), rect.height(), helv_resources(font), as_chars(content)));
  Dictionary d;
  d.set("Type", PdfObject::name("Annot"));
  d.set("Subtype", PdfObject::name("Stamp"));
  d.set("Name", PdfObject::name(std::string(stamp_name)));
  d.set("Rect", rect.to_pdf_array());
  return store_printed_annotation(doc, page, std::move(d), appearance);
}

}  // namespace quira::annotations
