/*
 * Opens a token for signing and produces signatures with the key it holds. Pkcs11Signer::open runs
 * in a fixed order: module, slot, mechanisms, session, login, certificate, key. Its failures are
 * raised through fail, while those of signing are PdfErrors. The resulting signer owns the
 * session, the key handle found through it and the mechanism list, from which sign_sha256 picks
 * the route that sign_with then carries out.
 */
#include "signing/pkcs11/signer.h"

#include <pkcs11.h>

#include <algorithm>

#include <fmt/format.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/der.h"
#include "signing/pkcs11/token.h"

namespace quira::app::signing::pkcs11 {

namespace {

// The size test comes first because std::equal reads as many characters of b as a has. The casts
// matter since std::tolower is undefined for negative values.
bool equal_ignoring_ascii_case(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// With slots 0 and 3, a wanted 3 gives 3, a wanted 1 fails, and no wish gives 0. A named slot is
// never swapped for another, as that could be a different token.
unsigned long choose_slot(const std::vector<unsigned long>& slots, const std::optional<unsigned long>& wanted) {
  if (wanted) {
    if (std::find(slots.begin(), slots.end(), *wanted) == slots.end())
      fail("The token is no longer present in that slot. Re-plug it and refresh.");
    return *wanted;
  }
  if (slots.empty()) fail("No token detected. Plug in the USB token and try again.");
  return slots.front();
}

// Asks for the count first, then the entries. A failure or an implausible count gives an empty
// list, not an error; sign_sha256 then uses plain CKM_RSA_PKCS for RSA keys.
std::vector<unsigned long> mechanism_list(const Module& module, unsigned long slot) {
  CK_ULONG count = 0;
  if (module.functions()->C_GetMechanismList(slot, nullptr, &count) != CKR_OK || count > 4096) return {};
  std::vector<CK_MECHANISM_TYPE> types(count);
  if (module.functions()->C_GetMechanismList(slot, types.data(), &count) != CKR_OK) return {};
  // The second call may report a different count, so the smaller one is kept and no unfilled
  // entries are added.
  types.resize(std::min<CK_ULONG>(count, types.size()));
  return std::vector<unsigned long>(types.begin(), types.end());
}

void log_in(Session& session, const std::string& pin) {
  const unsigned long rv = session.login(pin);
  if (rv == CKR_OK) return;
  if (rv == CKR_PIN_INCORRECT) fail("Incorrect token PIN.");
  if (rv == CKR_PIN_LOCKED) fail("The token PIN is locked. Unlock it with the vendor's token tool.");
  fail(fmt::format("Token login failed: {}", rv_text("C_Login", rv)));
}

struct TokenCertificate {
  Bytes id, value;
};

// A certificate whose value cannot be read is skipped, and a missing CKA_ID becomes an empty id;
// only a failed search is an error.
std::vector<TokenCertificate> read_certificates(const Session& session) {
  const auto handles = session.find(CKO_CERTIFICATE, nullptr);
  if (!handles) fail(fmt::format("Cannot read certificates from token: {}", "C_FindObjects failed"));
  std::vector<TokenCertificate> out;
  for (ObjectHandle handle : *handles) {
    auto value = session.attribute(handle, CKA_VALUE);
    if (!value) continue;
    out.push_back({session.attribute(handle, CKA_ID).value_or(Bytes{}), std::move(*value)});
  }
  return out;
}

// Turns a parse failure into no value, so one malformed certificate does not stop a search over
// the others.
std::optional<cms::CertificateSummary> summary_of(const Bytes& value) {
  try {
    return cms::CertificateSummary::parse(value);
  } catch (const PdfError&) {
    return std::nullopt;
  }
}

// The result refers into the given vector, which must outlive it.
const TokenCertificate& choose_certificate(const std::vector<TokenCertificate>& certificates,
                                           const std::optional<Bytes>& key_id,
                                           const std::optional<std::string>& thumbprint) {
  for (const TokenCertificate& c : certificates) {
    // An empty key id is ignored; otherwise it would match the first certificate that has no
    // CKA_ID.
    if (key_id && !key_id->empty() && *key_id == c.id) return c;
    if (thumbprint) {
      const auto summary = summary_of(c.value);
      if (summary && equal_ignoring_ascii_case(summary->sha1_thumbprint, *thumbprint)) return c;
    }
  }
  fail("The selected certificate was not found on the token.");
}

ObjectHandle find_key(const Session& session, const Bytes& certificate_id) {
  const auto matching = session.find(CKO_PRIVATE_KEY, certificate_id.empty() ? nullptr : &certificate_id);
  if (!matching) fail(fmt::format("Cannot read private keys from token: {}", "C_FindObjects failed"));
  if (!matching->empty()) return matching->front();
  // If no key carries the certificate's id, a lone private key is still accepted. With two or more
  // the choice would be a guess, so the search fails.
  if (!certificate_id.empty()) {
    const auto all = session.find(CKO_PRIVATE_KEY, nullptr);
    if (all && all->size() == 1) return all->front();
  }
  fail("No private key on the token matches the selected certificate.");
}

// Catches a mismatched key at opening instead of at signing. A type that cannot be read or has an
// unexpected size is let through, since it proves no mismatch.
void check_key_type(const Session& session, ObjectHandle key, cms::KeyAlgorithm algorithm) {
  const auto type = session.attribute(key, CKA_KEY_TYPE);
  if (!type || type->size() != sizeof(CK_KEY_TYPE)) return;
  CK_KEY_TYPE value = 0;
  // The bytes are copied because the attribute buffer need not be aligned for a CK_KEY_TYPE.
  std::copy(type->begin(), type->end(), reinterpret_cast<std::uint8_t*>(&value));
  const CK_KEY_TYPE expected = algorithm == cms::KeyAlgorithm::Rsa ? CKK_RSA : CKK_EC;
  if (value != expected) fail("The token's private key does not match the certificate's key type.");
}

}  // namespace

// Other codes keep the function name, as in "Token signing failed: C_Sign: CKR_DEVICE_REMOVED
// (0x32)".
PdfError map_sign_err(unsigned long rv, const char* function) {
  if (rv == CKR_FUNCTION_CANCELED) return PdfError::other("Signing was cancelled on the token.");
  if (rv == CKR_PIN_INCORRECT) return PdfError::other("Incorrect token PIN.");
  return PdfError::other(fmt::format("Token signing failed: {}", rv_text(function, rv)));
}

Pkcs11Signer::Pkcs11Signer(std::unique_ptr<Session> session, Bytes certificate, std::vector<Bytes> chain,
                           std::vector<unsigned long> mechanisms, unsigned long key, cms::KeyAlgorithm algorithm)
    : session_(std::move(session)),
      certificate_(std::move(certificate)),
      chain_(std::move(chain)),
      mechanisms_(std::move(mechanisms)),
      key_(key),
      algorithm_(algorithm) {}

// Defined here and not in the header, where Session is only declared: unique_ptr needs the
// complete type to destroy it.
Pkcs11Signer::Pkcs11Signer(Pkcs11Signer&&) noexcept = default;
Pkcs11Signer::~Pkcs11Signer() = default;

Pkcs11Signer Pkcs11Signer::open(const Choice& choice, const PickedPathCheck& picked) {
  const std::shared_ptr<Module> module = load_module(choice.module_path, picked);
  const unsigned long slot = choose_slot(token_slots(*module), choice.slot);
  std::vector<unsigned long> mechanisms = mechanism_list(*module, slot);
  unsigned long rv = 0;
  // From here on the session's destructor closes it (and logs out) on any
  // failure, and the module is released with the last handle.
  std::unique_ptr<Session> session = open_session(module, slot, &rv);
  if (!session) fail(fmt::format("Cannot open a session with the token: {}", rv_text("C_OpenSession", rv)));
  // Login comes before the searches because tokens normally reveal private keys only to a
  // logged-in user.
  log_in(*session, choice.pin);

  // Malformed hex gives no key id, which leaves the thumbprint as the only way to match.
  const std::optional<Bytes> key_id = choice.key_id ? unhex(*choice.key_id) : std::nullopt;
  const std::vector<TokenCertificate> certificates = read_certificates(*session);
  const TokenCertificate& chosen = choose_certificate(certificates, key_id, choice.thumbprint);
  // A match by key id has not been parsed yet, so a malformed certificate can first show up here.
  cms::CertificateSummary summary;
  try {
    summary = cms::CertificateSummary::parse(chosen.value);
  } catch (const PdfError& e) {
    fail(e.message());
  }
  // Uses the certificate's own id, since the choice may have been made by thumbprint alone.
  const ObjectHandle key = find_key(*session, chosen.id);
  check_key_type(*session, key, summary.key_algorithm);

  std::vector<Bytes> chain;
  for (const TokenCertificate& c : certificates) {
    // Comparing whole values also drops further copies of the chosen certificate.
    if (c.value == chosen.value) continue;
    const auto other = summary_of(c.value);
    if (other && other->is_ca) chain.push_back(c.value);
  }
  return Pkcs11Signer(std::move(session), chosen.value, std::move(chain), std::move(mechanisms), key,
                      summary.key_algorithm);
}

// Starts the operation, asks for the signature length with a null buffer, then signs. The length
// query leaves the operation open, so the second C_Sign continues it. The last return value goes
// to rv for the caller to inspect.
Bytes Pkcs11Signer::sign_with(unsigned long mechanism, ByteView data, unsigned long* rv) {
  CK_FUNCTION_LIST_PTR f = session_->module().functions();
  CK_MECHANISM m{mechanism, nullptr, 0};
  const char* function = "C_SignInit";
  *rv = f->C_SignInit(session_->handle(), &m, key_);
  CK_ULONG length = 0;
  // C_Sign takes a non-const pointer, so it is given a copy.
  Bytes input(data.begin(), data.end());
  if (*rv == CKR_OK) {
    function = "C_Sign";
    *rv = f->C_Sign(session_->handle(), input.data(), input.size(), nullptr, &length);
  }
  if (*rv == CKR_OK && (length == 0 || length > kMaxTokenSignatureBytes)) {
    // Ends the operation the length query left open.
    Bytes scratch(kMaxTokenSignatureBytes);
    CK_ULONG scratch_length = scratch.size();
    f->C_Sign(session_->handle(), input.data(), input.size(), scratch.data(), &scratch_length);
    throw PdfError::other(fmt::format("Token signing failed: signature length {} out of range", length));
  }
  Bytes signature(length);
  if (*rv == CKR_OK) *rv = f->C_Sign(session_->handle(), input.data(), input.size(), signature.data(), &length);
  if (*rv != CKR_OK) {
    // This one refusal returns empty instead of throwing, so that sign_sha256 can try the other
    // RSA mechanism.
    if (mechanism == CKM_SHA256_RSA_PKCS && *rv == CKR_MECHANISM_INVALID) return {};
    throw map_sign_err(*rv, function);
  }
  // The first length may be an upper bound; the final call gives the real one.
  signature.resize(std::min<CK_ULONG>(length, signature.size()));
  return signature;
}

Bytes Pkcs11Signer::sign_sha256(ByteView data) {
  unsigned long rv = 0;
  // CKM_ECDSA signs a finished digest and returns r and s side by side, 64 bytes for P-256, while
  // CMS expects them DER-encoded.
  if (algorithm_ != cms::KeyAlgorithm::Rsa)
    return cms::ecdsa_raw_to_der(sign_with(CKM_ECDSA, crypto::sha256(data), &rv));
  // Here the token hashes the data itself. A cancelled or failed signature throws inside
  // sign_with, so only an invalid mechanism leads on to the second attempt.
  if (std::find(mechanisms_.begin(), mechanisms_.end(), CKM_SHA256_RSA_PKCS) != mechanisms_.end()) {
    Bytes signature = sign_with(CKM_SHA256_RSA_PKCS, data, &rv);
    if (rv == CKR_OK) return signature;
  }
  // CKM_RSA_PKCS only pads and signs, so the DigestInfo is built here: 19 bytes of prefix plus the
  // 32-byte digest.
  return sign_with(CKM_RSA_PKCS, cms::sha256_digest_info(crypto::sha256(data)), &rv);
}

}  // namespace quira::app::signing::pkcs11
