#include "session/doc_info.h"

#include <utility>

#include "session/command_error.h"

namespace quira::app {

DocInfo doc_info_of(const Document& doc, std::optional<std::string> file_path,
                    std::optional<std::string> tab_id) {
  return DocInfo{doc.page_count(),     doc.version,        doc.title(),      doc.author(),
                 std::move(file_path), doc.is_encrypted() || doc.is_protected(), std::move(tab_id)};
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
