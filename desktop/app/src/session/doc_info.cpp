/*
 * Builds the record the interface gets about a document, for a document handed in or for the
 * active one. The second reads document, path and tab id under nested locks, so all three describe
 * the same tab, and builds the record through the first.
 */
#include "session/doc_info.h"

#include <utility>

#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app {

namespace {

std::vector<std::pair<std::string, std::string>> refusals_of(const Document& doc) {
  constexpr std::pair<const char*, Permission> kKeys[] = {
      {"modify", Permission::Modify},       {"annotate", Permission::Annotate}, {"fill_forms", Permission::FillForms},
      {"assemble", Permission::Assemble}, {"extract", Permission::Extract},
  };
  std::vector<std::pair<std::string, std::string>> out;
  // Only refused permissions get an entry, in the table's order; a document that permits
  // everything gives an empty list.
  for (const auto& [key, permission] : kKeys)
    if (auto why = permission_refusal(doc.permissions, permission)) out.emplace_back(key, std::move(*why));
  return out;
}

}  // namespace

DocInfo doc_info_of(const Document& doc, std::optional<std::string> file_path,
                    std::optional<std::string> tab_id) {
  // Filled by position, so the order must follow the fields of DocInfo. The encrypted flag is also
  // set when only is_protected() holds.
  return DocInfo{doc.page_count(),     doc.version,        doc.title(),      doc.author(),
                 std::move(file_path), doc.is_encrypted() || doc.is_protected(), std::move(tab_id),
                 refusals_of(doc)};
}

DocInfo get_doc_info(AppState& state) {
  std::optional<DocInfo> info;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      auto path = lock_or_recover(*state.file_path);
      auto active = lock_or_recover(state.active_tab);
      info = doc_info_of(**doc, *path, *active);
    }
  }
  if (!info) fail("No document open");
  return *std::move(info);
}

}  // namespace quira::app
