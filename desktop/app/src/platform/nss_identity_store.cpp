/*
 * Lists signing certificates, builds their chains and signs, all through NSS. Each operation that
 * reaches the database opens its own Context and returns copied bytes, so no NSS object outlives
 * the call; chain and sign find their certificate again by its DER. PromptState carries the prompt
 * to answer_password and brings back what happened there, from which fail_after picks the kind of
 * StoreFailure. The Context is declared before any CertPtr and so is closed after the certificate
 * is released.
 */
#include "platform/identity_store.h"

#include <cert.h>
#include <cryptohi.h>
#include <keyhi.h>
#include <nss.h>
#include <pk11pub.h>
#include <prerror.h>
#include <secerr.h>

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "pdf/crypto/secure.h"

namespace quira::app::platform {

namespace {

using Kind = StoreFailure::Kind;

std::string nss_error_text() {
  const PRErrorCode code = PR_GetError();
  const char* text = PR_ErrorToString(code, PR_LANGUAGE_I_DEFAULT);
  // NSPR may have no text for a code; the number is given then.
  return text && *text ? std::string(text) : fmt::format("error code {}", code);
}

// What the password callback saw during one operation.
struct PromptState {
  // Borrowed from the store, which must outlive the operation.
  const PasswordPrompt* prompt;
  bool cancelled = false;
  bool rejected = false;
};

// NSS calls this when a token needs a password, with retry set once an answer was refused. A null
// return gives up, and the state records whether the user or a wrong password caused it.
char* answer_password(PK11SlotInfo* slot, PRBool retry, void* arg) {
  auto* state = static_cast<PromptState*>(arg);
  if (!state || !state->prompt || !*state->prompt) return nullptr;
  if (retry) {  // the answer before was wrong; asking again would loop
    state->rejected = true;
    return nullptr;
  }
  std::optional<std::string> password = (*state->prompt)(slot ? PK11_GetTokenName(slot) : "");
  if (!password) {
    state->cancelled = true;
    return nullptr;
  }
  // NSS takes over the returned string and frees it with its own allocator, so it must come from
  // PORT_Strdup. The prompt's copy is wiped right after.
  char* copy = PORT_Strdup(password->c_str());
  crypto::cleanse(*password);
  return copy;
}

// One read-only NSS context per operation, closed when it ends.
class Context {
 public:
  explicit Context(const std::filesystem::path& database) {
    static std::once_flag once;
    // The callback is set for the whole process, so once is enough; what differs per operation
    // reaches it through arg.
    std::call_once(once, [] { PK11_SetPasswordFunc(answer_password); });
    // The sql: prefix selects the SQLite format, whose certificates are in cert9.db.
    const std::string config = "sql:" + database.string();
    context_ = NSS_InitContext(config.c_str(), "", "", "", nullptr,
                               NSS_INIT_READONLY | NSS_INIT_NOROOTINIT | NSS_INIT_NOMODDB);
    if (!context_) throw StoreFailure(Kind::Query, nss_error_text());
  }
  // Runs only after a constructor that did not throw, so context_ is not null here.
  ~Context() { NSS_ShutdownContext(context_); }
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

 private:
  NSSInitContext* context_;
};

Bytes der_of(const CERTCertificate* cert) { return Bytes(cert->derCert.data, cert->derCert.data + cert->derCert.len); }

struct CertFree {
  void operator()(CERTCertificate* cert) const { CERT_DestroyCertificate(cert); }
};
using CertPtr = std::unique_ptr<CERTCertificate, CertFree>;

CertPtr find_certificate(ByteView der) {
  // SECItem has no const form, hence the cast; the item borrows the bytes and is used for the
  // lookup only.
  SECItem item{siBuffer, const_cast<unsigned char*>(der.data()), static_cast<unsigned int>(der.size())};
  return CertPtr(CERT_FindCertByDERCert(CERT_GetDefaultCertDB(), &item));
}

class NssIdentityStore final : public IdentityStore {
 public:
  NssIdentityStore(std::filesystem::path database, PasswordPrompt prompt)
      : database_(std::move(database)), prompt_(std::move(prompt)) {}

  std::vector<Bytes> identities() override {
    // A user who never had a certificate database has no identities (the
    // Keychain always exists; this database only once something made it).
    std::error_code ec;
    // With ec given, a path that cannot be examined does not throw and counts as no database.
    if (!std::filesystem::exists(database_ / "cert9.db", ec)) return {};
    Context context(database_);
    PromptState state{&prompt_};
    // Takes the user's own certificates, those with a private key, without duplicates.
    CERTCertList* list = PK11_ListCerts(PK11CertListUserUnique, &state);
    std::vector<Bytes> out;
    if (!list) return out;  // an empty store
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list) && out.size() < kMaxStoreIdentities;
         node = CERT_LIST_NEXT(node))
      out.push_back(der_of(node->cert));
    // Frees the certificates with the list; the DER bytes in out are copies.
    CERT_DestroyCertList(list);
    return out;
  }

  std::vector<Bytes> chain(ByteView certificate) override {
    Context context(database_);
    CertPtr cert = find_certificate(certificate);
    std::vector<Bytes> out;
    // An unknown certificate gives an empty chain, where sign throws KeyAccess.
    if (!cert) return out;
    CERTCertList* list = CERT_GetCertChainFromCert(cert.get(), PR_Now(), certUsageAnyCA);
    if (!list) return out;
    for (CERTCertListNode* node = CERT_LIST_HEAD(list); !CERT_LIST_END(node, list); node = CERT_LIST_NEXT(node))
      out.push_back(der_of(node->cert));
    CERT_DestroyCertList(list);
    return out;
  }

  Bytes sign(ByteView certificate, bool rsa, ByteView data) override {
    Context context(database_);
    PromptState state{&prompt_};
    CertPtr cert = find_certificate(certificate);
    if (!cert) throw StoreFailure(Kind::KeyAccess, "the certificate is no longer in the store");
    SECKEYPrivateKey* key = PK11_FindKeyByAnyCert(cert.get(), &state);
    // The key may be missing because its token stayed locked, so a cancelled or refused password
    // is reported before KeyAccess.
    if (!key) fail_after(state, Kind::KeyAccess);
    SECItem result{siBuffer, nullptr, 0};
    // SEC_SignData hashes the data itself, so it is given the whole data and not a digest. The
    // algorithm must fit the key, which rests on the caller's rsa flag.
    const SECStatus status =
        SEC_SignData(&result, data.data(), static_cast<int>(data.size()), key,
                     rsa ? SEC_OID_PKCS1_SHA256_WITH_RSA_ENCRYPTION : SEC_OID_ANSIX962_ECDSA_SHA256_SIGNATURE);
    // Released before the status is looked at, so the failing path does not leak it.
    SECKEY_DestroyPrivateKey(key);
    if (status != SECSuccess) fail_after(state, Kind::Other);
    Bytes signature(result.data, result.data + result.len);
    // PR_FALSE frees only the data, since the item itself is on the stack.
    SECITEM_FreeItem(&result, PR_FALSE);
    return signature;
  }

 private:
  [[noreturn]] static void fail_after(const PromptState& state, Kind otherwise) {
    // NSS gets a null password both when the user cancels and when a retry is refused, so the
    // recorded state is asked before the error code.
    if (state.cancelled) throw StoreFailure(Kind::Cancelled, "cancelled");
    if (state.rejected || PR_GetError() == SEC_ERROR_BAD_PASSWORD) throw StoreFailure(Kind::AuthFailed, "wrong password");
    throw StoreFailure(otherwise, nss_error_text());
  }

  std::filesystem::path database_;
  PasswordPrompt prompt_;
};

}  // namespace

std::filesystem::path default_nss_database() {
  const char* home = std::getenv("HOME");
  // Without HOME the result is relative to the working folder: ./.pki/nssdb.
  return std::filesystem::path(home && *home ? home : ".") / ".pki" / "nssdb";
}

std::unique_ptr<IdentityStore> nss_identity_store(std::filesystem::path database, PasswordPrompt prompt) {
  return std::make_unique<NssIdentityStore>(std::move(database), std::move(prompt));
}

}  // namespace quira::app::platform
