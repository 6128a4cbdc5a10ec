// Signing the open document as an edit: the placement rule, opening the
// signer (key file, token, system store), signing through the engine and
// installing the signed file as the open document with one undo step, or
// leaving everything as it was. Nothing is written to disk; the listing of
// token certificates across modules lives here too.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/identity_store.h"
#include "session/app_state.h"
#include "sign/signature_info.h"
#include "signing/certificate_info.h"

namespace quira::app::session_signing {

// A PFX file larger than this is refused unread.
inline constexpr std::uintmax_t kMaxPfxBytes = 1u << 20;

struct SigningRequest {
  std::string signer_name, reason, location;
  std::vector<signatures::SignaturePlacement> placements;
};

// Placements when given and not empty; else one on page_index (0) with the
// rectangle; else none.
std::vector<signatures::SignaturePlacement> placement_rule(
    const std::optional<std::vector<signatures::SignaturePlacement>>& placements,
    const std::optional<std::uint64_t>& page_index, const std::optional<std::array<double, 4>>& sig_rect);

// Each returns the success message; failures throw CommandError with the
// texts of the signers and of signing, the document then as it was.
std::string sign_with_pfx(AppState& state, const std::string& pfx_path, const std::string& password,
                          const SigningRequest& request);
std::string sign_with_pkcs11(AppState& state, const std::string& module_path, std::optional<std::uint64_t> slot,
                             const std::string& pin, const std::optional<std::string>& key_id,
                             const std::optional<std::string>& thumbprint, const SigningRequest& request);
std::string sign_with_system_cert(AppState& state, const std::string& thumbprint, const SigningRequest& request,
                                  platform::IdentityStore& store);

// Token certificates of one module, or of every installed one; problems
// become the warning. Never fails.
signing::CertificateListResult list_pkcs11_certificates(AppState& state, const std::optional<std::string>& module_path,
                                                        const std::optional<std::string>& pin);
// The same over the given installed module paths.
signing::CertificateListResult list_pkcs11_certificates(AppState& state, const std::optional<std::string>& module_path,
                                                        const std::optional<std::string>& pin,
                                                        const std::vector<std::string>& installed_paths);

}  // namespace quira::app::session_signing
