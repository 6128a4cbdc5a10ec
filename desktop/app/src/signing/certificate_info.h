// The certificate records the interface shows when the user picks a
// signing certificate (token certificates and system-store identities),
// the answer of a listing with its warning, and an installed PKCS#11
// module. JSON by hand: keys in a fixed order, compact.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sign/certificate_summary.h"

namespace quira::app::signing {

struct CertificateInfo {
  std::string subject;
  std::string issuer;
  std::string serial;
  std::string thumbprint;
  std::string not_before;
  std::string not_after;
  bool has_private_key = true;
  std::optional<std::string> store;
  bool on_token = false;
  std::string source;
  std::optional<std::string> key_algorithm;
  std::optional<std::string> module_path;
  std::optional<std::uint64_t> slot_id;
  std::optional<std::string> token_label;
  std::optional<std::string> key_id;
  bool login_required = false;

  static CertificateInfo from_summary(const cms::CertificateSummary& summary, std::string source);
  std::string to_json() const;
};

struct CertificateListResult {
  std::vector<CertificateInfo> certificates;
  std::vector<std::string> readers;
  std::optional<std::string> warning;

  std::string to_json() const;
};

struct ModuleInfo {
  std::string label;
  std::string path;

  std::string to_json() const;
};

}  // namespace quira::app::signing
