#include "session/security.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "pdf/document.h"
#include "pdf/error.h"
#include "platform/file_write.h"
#include "session/command_error.h"
#include "session/document_tools.h"
#include "session/edit.h"

namespace quira::app {
namespace {

constexpr std::uint32_t kPermissionBase = 0xFFFFF0C0;
constexpr std::int32_t kEveryPermission = -4;
constexpr const char* kOwnerPasswordNeeded =
    "This document restricts what may be done with it: removing its security needs the owner password.";

// Steps 1 to 3: the session's document serialised under its lock, then
// parsed into a copy of its own. The serialised bytes go once parsed.
Document independent_copy(AppState& state, const char* reparse_failure) {
  const Bytes bytes = serialise_active_document(state);
  try {
    return Document::from_bytes(bytes);
  } catch (const PdfError& e) {
    fail(reparse_failure + e.message());
  }
}

std::string document_path(AppState& state) {
  std::optional<std::string> path = *lock_or_recover(*state.file_path);
  if (!path) fail("No file path \u2014 save the document first");
  return *std::move(path);
}

EncryptionConfig make_config(const std::string& algorithm, const std::string& user_password,
                             const std::string& owner_password, std::int32_t word) {
  EncryptionConfig config;
  config.algorithm = algorithm_named(algorithm);
  config.user_password = user_password;
  config.owner_password = owner_password;
  config.permissions = word;
  return config;
}

// The encrypting commands' steps; the path written on success.
std::string write_encrypted_copy(AppState& state, const std::string& algorithm, const std::string& user_password,
                                 const std::string& owner_password, std::int32_t word) {
  Document copy = independent_copy(state, "Failed to re-parse PDF for encryption: ");
  EncryptionConfig config = make_config(algorithm, user_password, owner_password, word);
  try {
    copy.encrypt(config);
  } catch (const PdfError& e) {
    fail(e.message());
  }
  const std::string path = document_path(state);
  Bytes encrypted;
  try {
    encrypted = copy.to_bytes();
  } catch (const PdfError& e) {
    fail("Failed to serialize encrypted PDF: " + e.message());
  }
  try {
    write_file_replacing(path, encrypted);
  } catch (const FileWriteError& e) {
    fail(std::string("Failed to write encrypted PDF: ") + e.what());
  }
  // The file is protected now; the tab's later saves keep it so, also
  // after an undo to a state from before.
  {
    auto doc = lock_or_recover(*state.doc);
    if (doc->has_value()) {
      (*doc)->protect(config);
      protect_history(state, (*doc)->protection());
    }
  }
  return path;
}

// Without its security a file keeps none of its restrictions, and lifting
// them is the owner's right: the user password only opens such a file.
void require_owner_where_restricted(const Document& doc, const std::string& password) {
  if (restricts_anything(doc.permissions) && !doc.protection_accepts_owner(password))
    fail(kOwnerPasswordNeeded);
}

}  // namespace

std::int32_t permission_word(const PermissionsDto& p) {
  std::uint32_t word = kPermissionBase;
  const std::pair<bool, std::uint32_t> bits[] = {
      {p.print, 0x4},    {p.modify, 0x8},   {p.copy, 0x10},     {p.annotate, 0x20},
      {p.fill_forms, 0x100}, {p.extract, 0x200}, {p.assemble, 0x400}, {p.print_high_quality, 0x800},
  };
  for (const auto& [set, bit] : bits) {
    if (set) word |= bit;
  }
  return static_cast<std::int32_t>(word);
}

EncryptionAlgorithm algorithm_named(const std::string& name) {
  if (name == "rc4-40") return EncryptionAlgorithm::Rc4_40;
  if (name == "rc4-128") return EncryptionAlgorithm::Rc4_128;
  if (name == "aes-128") return EncryptionAlgorithm::Aes128;
  if (name == "aes-256") return EncryptionAlgorithm::Aes256;
  fail(fmt::format("Unknown algorithm: {}", name));
}

void encrypt_pdf(AppState& state, const std::string& algorithm, const std::string& user_password,
                 const std::string& owner_password) {
  write_encrypted_copy(state, algorithm, user_password, owner_password, kEveryPermission);
}

void encrypt_with_permissions(AppState& state, const std::string& algorithm, const std::string& user_password,
                              const std::string& owner_password, const PermissionsDto& permissions) {
  const std::string path =
      write_encrypted_copy(state, algorithm, user_password, owner_password, permission_word(permissions));
  ipc::Json details = ipc::Json::object();
  details["algorithm"] = algorithm;
  details["path"] = path;
  audit_action(state, "document_encrypted", details);
}

void decrypt_pdf(AppState& state, const std::string& password) {
  // Removing a kept protection is an edit like deciphering: undo gives the
  // passwords back.
  edit_transaction(state, Permission::None, [&](Document& doc) {
    if (!doc.is_protected()) {
      doc.decrypt(password);
      require_owner_where_restricted(doc, password);
      return;
    }
    if (!doc.protection_accepts(password)) throw PdfError::invalid_password();
    require_owner_where_restricted(doc, password);
    doc.remove_protection();
  });
}

}  // namespace quira::app
