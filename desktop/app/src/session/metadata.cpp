/*
 * Copies the information entries out while the document lock is held, and hands changes to an edit
 * transaction. The result stays unset without a document, which keeps that case apart from a
 * document that has no entries.
 */
#include "session/metadata.h"

#include <optional>

#include "pdf/text_string.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app {

Metadata get_metadata(AppState& state) {
  std::optional<Metadata> out;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      const Document& d = **doc;
      out.emplace();
      if (auto title = d.title()) out->emplace_back("Title", *std::move(title));
      if (auto author = d.author()) out->emplace_back("Author", *std::move(author));
      const PdfObject* info = d.info();
      for (const char* key : {"Subject", "Keywords", "Creator", "Producer"}) {
        const PdfObject* value = info != nullptr ? info->get(key) : nullptr;
        const std::string* bytes = value != nullptr ? value->string_if() : nullptr;
        if (bytes != nullptr) out->emplace_back(key, text::decode_pdf_text(*bytes));
      }
    }
  }
  // Fails only after the guard is gone, since an exception leaving its scope would poison the
  // document lock.
  if (!out) fail("No document open");
  return *std::move(out);
}

void set_metadata(AppState& state, const std::string& key, const std::string& value) {
  edit_transaction(state, Permission::Modify, [&](Document& doc) { doc.set_info(key, value); });
}

}  // namespace quira::app
