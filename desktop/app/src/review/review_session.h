// Review packages and the open document: building one under the document
// lock, writing and reading package files, and applying one as an undoable
// edit that the audit log records.
#pragma once

#include <cstdint>
#include <string>

#include "review/review_package.h"
#include "session/app_state.h"

namespace quira::app::review {

// The open document's package ("No document open" without one).
ReviewPackage export_open_document(AppState& state);
// Writes the package as two-space JSON; answers its annotation count.
std::uint64_t save_open_document_package(AppState& state, const std::string& path);
// A package file, refused past kMaxPackageFileBytes; the read or JSON
// reader's text on failure.
ReviewPackage read_package_file(const std::string& path);
// Applies the package as one undo step and records "review_imported";
// answers the annotations added. On failure the document is as it was.
std::uint64_t import_into_open_document(AppState& state, const ReviewPackage& package, bool merge,
                                        bool allow_mismatch);

}  // namespace quira::app::review
