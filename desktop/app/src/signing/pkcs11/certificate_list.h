// Listing the certificates on the tokens of one PKCS#11 module, with the
// readers seen and a warning for PIN problems or an empty token, as
// records for the certificate picker.
#pragma once

#include <optional>
#include <string>

#include "signing/certificate_info.h"
#include "signing/pkcs11/module.h"

namespace quira::app::signing::pkcs11 {

// Throws CommandError with load_module's texts or "Cannot enumerate token
// slots: {}"; PIN failures become the warning.
CertificateListResult list_certificates(const std::string& module_path, const std::optional<std::string>& pin,
                                        const PickedPathCheck& picked);

}  // namespace quira::app::signing::pkcs11
