// Reading and deleting the annotations of one page: the page's /Annots (a
// direct or an indirect array) as Annotation values in order, and removal
// of one annotation by the object id the page's /Annots refers to it by.
#pragma once

#include <cstddef>
#include <vector>

#include "markup/annotation.h"
#include "pdf/document.h"

namespace quira::annotations {

// Entries the model does not know (widgets, redaction marks, broken ones)
// are skipped. InvalidPageIndex for an index out of range.
std::vector<Annotation> get_annotations(const Document& doc, std::size_t page_index);

// Unlinks every reference to the id from the page's /Annots (dropping an
// emptied direct /Annots) and deletes the object. Only an annotation the
// page refers to is touched: any other id fails with ObjectNotFound and
// changes nothing.
void remove_annotation(Document& doc, std::size_t page_index, ObjectId annotation);

}  // namespace quira::annotations
