/*
 * Lists the identities of a certificate store that can sign, and signs with one chosen by
 * thumbprint. Both paths read the store afresh, so a certificate removed after the listing is
 * reported when it is looked up. Store failures are turned into messages for the user, through
 * fail() while querying and as PdfError while signing.
 */
#include "signing/keychain/keychain_signer.h"

#include <algorithm>

#include <fmt/format.h>

#include "pdf/error.h"
#include "session/command_error.h"

namespace quira::app::signing::keychain {

namespace {

std::vector<Bytes> identities_of(platform::IdentityStore& store) {
  try {
    return store.identities();
  } catch (const platform::StoreFailure& e) {
    fail(fmt::format("Certificate store query failed: {}", e.what()));
  }
}

// Gives nothing for a certificate that does not parse, so one unreadable entry is skipped and the
// rest still get listed.
std::optional<cms::CertificateSummary> summary_of(const Bytes& der) {
  try {
    return cms::CertificateSummary::parse(der);
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// Lets "AB12" match "ab12". The casts matter because std::tolower is undefined for negative
// values.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

}  // namespace

CertificateListResult list_identities(platform::IdentityStore& store) {
  CertificateListResult result;
  for (const Bytes& der : identities_of(store)) {
    const auto summary = summary_of(der);
    if (!summary || summary->is_ca || !summary->can_sign) continue;
    CertificateInfo record = CertificateInfo::from_summary(*summary, "keychain");
    record.store = "System certificates";
    result.certificates.push_back(std::move(record));
  }
  // Also reached when the store has certificates but the filter above dropped them all.
  if (result.certificates.empty())
    result.warning =
        "No signing identities in the system certificate store. Import your certificate (.p12) with your browser's "
        "certificate manager, or use the token's PKCS#11 module.";
  return result;
}

KeychainSigner KeychainSigner::by_thumbprint(platform::IdentityStore& store, const std::string& thumbprint) {
  for (Bytes& der : identities_of(store)) {
    const auto summary = summary_of(der);
    if (!summary || !equal_ignoring_ascii_case(summary->sha1_thumbprint, thumbprint)) continue;
    std::vector<Bytes> chain;
    // The signing certificate is passed separately, so it is left out of the chain. It may be
    // moved from only after this loop, which still compares against it.
    for (Bytes& member : store.chain(der))
      if (member != der) chain.push_back(std::move(member));
    return KeychainSigner(store, std::move(der), std::move(chain), summary->key_algorithm);
  }
  fail("The selected certificate is no longer in the system certificate store (or its token was removed).");
}

Bytes KeychainSigner::sign_sha256(ByteView data) {
  using Kind = platform::StoreFailure::Kind;
  try {
    return store_->sign(certificate_, algorithm_ == cms::KeyAlgorithm::Rsa, data);
  } catch (const platform::StoreFailure& e) {
    switch (e.kind()) {
      case Kind::AuthFailed: throw PdfError::other("Authentication failed (wrong PIN or password).");
      case Kind::Cancelled: throw PdfError::other("Signing was cancelled.");
      case Kind::KeyAccess: throw PdfError::other(fmt::format("Cannot access the private key: {}", e.what()));
      case Kind::Query:
      case Kind::Other: break;
    }
    // Query and Other leave the switch and end here with the store's own text.
    throw PdfError::other(fmt::format("Signing with the system certificate failed: {}", e.what()));
  }
}

}  // namespace quira::app::signing::keychain
