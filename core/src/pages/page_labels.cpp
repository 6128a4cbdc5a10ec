/*
 * Builds a page-label number tree with one range and stores it in the catalog under /PageLabels,
 * an unrecognised style falling back to decimal.
 */
#include "pages/page_labels.h"

#include <string>

#include "pdf/document.h"
#include "pdf/error.h"

namespace quira::page {

namespace {

std::string checked_style(std::string_view style) {
  constexpr std::string_view kStyles = "ADRar";
  if (style.size() == 1 && kStyles.find(style[0]) != std::string_view::npos) return std::string(style);
  return "D";
}

}  // namespace

void set_page_labels(Document& doc, std::int64_t start, std::string_view style) {
  if (doc.collect_page_refs().empty()) return;
  Dictionary label{{"S", PdfObject::name(checked_style(style))}, {"St", PdfObject::integer(start)}};
  // /Nums alternates a starting page index with its label dictionary, so the single pair at 0
  // covers every later page too.
  Dictionary labels{{"Nums", PdfObject::array({PdfObject::integer(0), PdfObject::dict(std::move(label))})}};
  PdfObject* catalog = doc.get_object_mut(doc.root());
  if (!catalog) throw PdfError::object_not_found(doc.root());
  if (auto* dict = catalog->dict_if()) dict->set("PageLabels", PdfObject::dict(std::move(labels)));
}

}  // namespace quira::page
