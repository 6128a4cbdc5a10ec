/*
 * Connects review packages with the open document and with files. Export copies what it needs
 * while holding the document lock, and the JSON and disk work runs on that copy after the lock is
 * gone. Import hands the change to an edit transaction and logs it afterwards.
 */
#include "review/review_session.h"

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <system_error>

#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/edit.h"

namespace quira::app::review {

ReviewPackage export_open_document(AppState& state) {
  // Errors are carried out of the inner block as text, so fail throws only after the lock is
  // released. An empty package afterwards means failure holds the reason.
  std::optional<ReviewPackage> package;
  std::string failure;
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      try {
        package = export_review_package(**doc, (*doc)->title());
      } catch (const std::exception& e) {
        failure = e.what();
      }
    } else {
      failure = "No document open";
    }
  }
  if (!package) fail(failure);
  return *std::move(package);
}

std::uint64_t save_open_document_package(AppState& state, const std::string& path) {
  const ReviewPackage package = export_open_document(state);
  const std::string text = package_json(package).dump(2);
  try {
    write_file_replacing(path, as_bytes(text));
  } catch (const FileWriteError& e) {
    fail(e.what());
  }
  return package.annotations.size();
}

ReviewPackage read_package_file(const std::string& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  if (error) fail(error.message());
  // The size is checked before the file is opened, so an oversized one is never read into memory.
  // Exactly 64 MiB still passes.
  if (size > kMaxPackageFileBytes)
    fail(fmt::format("Review package is larger than {} MiB", kMaxPackageFileBytes >> 20));
  std::ifstream in(path, std::ios::binary);
  if (!in) fail(std::strerror(errno));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) fail(std::strerror(errno));
  try {
    return package_from_json(ipc::Value::parse(text));
  } catch (const nlohmann::json::exception& e) {
    fail(e.what());
  }
}

std::uint64_t import_into_open_document(AppState& state, const ReviewPackage& package, bool merge,
                                        bool allow_mismatch) {
  // A throw from here skips the audit call below, so only an import that went through is logged,
  // with the count really added.
  const std::uint64_t added = edit_transaction(state, Permission::Modify, [&](Document& doc) {
    return import_review_package(doc, package, merge, allow_mismatch);
  });
  ipc::Json details = ipc::Json::object();
  details["allow_mismatch"] = allow_mismatch;
  details["annotations"] = added;
  details["merge"] = merge;
  audit_action(state, "review_imported", details);
  return added;
}

}  // namespace quira::app::review
