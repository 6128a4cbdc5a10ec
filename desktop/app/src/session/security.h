// Password protection of the active document's file: the encrypted copy
// written over the file (every permission, or a chosen set), the protection
// that then stays with the tab so every later save of it is encrypted the
// same way, and decryption, which removes the document's own encryption or
// that kept protection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "pdf/encryption.h"
#include "pdf/object.h"
#include "session/app_state.h"

namespace quira::app {

// The permission set of encrypt_with_permissions, one flag per bit of /P.
struct PermissionsDto {
  bool print = false;
  bool modify = false;
  bool copy = false;
  bool annotate = false;
  bool fill_forms = false;
  bool extract = false;
  bool assemble = false;
  bool print_high_quality = false;
};

// 0xFFFFF0C0 with the bits of the true flags, read as signed.
std::int32_t permission_word(const PermissionsDto& permissions);
// "rc4-40", "rc4-128", "aes-128", "aes-256", exactly; else "Unknown algorithm: {}".
EncryptionAlgorithm algorithm_named(const std::string& name);

// Writes an encrypted copy over the document's file and keeps the
// protection for the tab's later saves; the open document, its undo
// history and its dirty flag stay as they were.
void encrypt_pdf(AppState& state, const std::string& algorithm, const std::string& user_password,
                 const std::string& owner_password);
void encrypt_with_permissions(AppState& state, const std::string& algorithm, const std::string& user_password,
                              const std::string& owner_password, const PermissionsDto& permissions);

// With kept protection (the document's file was opened with a password, or
// encrypted here): its user or owner password drops it ("Invalid password"
// otherwise); the document is marked changed, and no undo step brings the
// protection back. Without: the document's own encryption is removed as an
// undoable edit. Where the permission word withholds anything, only the
// owner password removes the security; the user password is refused.
void decrypt_pdf(AppState& state, const std::string& password);

}  // namespace quira::app
