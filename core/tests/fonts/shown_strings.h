// Walks the text-showing operators of a page's content (Tf, Tj, TJ, ' and ")
// and decodes each shown string through the font records, as the content
// interpreter does, for the oracle tests and the decoding benchmark.
#pragma once

#include <string>
#include <vector>

#include "content/graphics_state.h"
#include "content/tokenizer.h"
#include "fonts/font_cache.h"
#include "fonts/shown_text.h"
#include "pdf/document.h"

namespace quira::graphics::testing {

// The page's /Resources, inherited through /Parent.
inline const PdfObject* page_resources(const Document& doc, ObjectId page) {
  const PdfObject* node = &doc.resolve_id(page);
  for (int depth = 0; depth < 32 && node->dict_if(); ++depth) {
    if (const PdfObject* r = node->get("Resources")) return &doc.resolve(*r);
    const PdfObject* parent = node->get("Parent");
    if (!parent) break;
    node = &doc.resolve(*parent);
  }
  return nullptr;
}

// Calls show(record, decoded) for every string the page shows.
template <class Show>
void for_each_shown_string(const Document& doc, std::size_t page_index, FontCache& fonts, Show&& show) {
  const ObjectId page = doc.page_id(page_index);
  const PdfObject* resources = page_resources(doc, page);
  const PdfObject* contents = doc.resolve_id(page).get("Contents");
  if (!contents) return;
  const Bytes content = doc.collect_stream_data(*contents);
  Tokenizer tokens(content);
  std::vector<Token> operands;
  TextState state;
  FontRecord font = fonts.resolve_pdf_font_widths(doc, resources, "");
  auto shown = [&](const Token& t) {
    if (const std::string* s = t.string_if()) show(*font, decode_text_string(*s, *font, state));
  };
  while (auto token = tokens.next()) {
    const std::string* op = token->operator_if();
    if (!op) {
      operands.push_back(std::move(*token));
      continue;
    }
    if (*op == "Tf" && operands.size() >= 2 && operands[operands.size() - 2].name_if()) {
      state.font = *operands[operands.size() - 2].name_if();
      state.font_size = num_f64(operands.back());
      font = fonts.resolve_pdf_font_widths(doc, resources, state.font);
    } else if ((*op == "Tj" || *op == "'" || *op == "\"") && !operands.empty()) {
      shown(operands.back());
    } else if (*op == "TJ" && !operands.empty()) {
      if (const auto* items = operands.back().array_if())
        for (const auto& item : *items) shown(item);
    }
    operands.clear();
  }
}

// The decoded text of every shown string of the page, joined.
inline std::string page_shown_text(const Document& doc, std::size_t page_index, DocumentFontCache* shared = nullptr) {
  FontCache fonts(shared);
  std::string out;
  for_each_shown_string(doc, page_index, fonts, [&](const PdfFontWidths&, const DecodedText& d) { out += d.utf8(); });
  return out;
}

}  // namespace quira::graphics::testing
