/*
 * Opens a password-protected key store and picks one private key with its certificates. The data
 * passes through three steps: verify_mac settles which form of the password fits, read_entries
 * decrypts each safe with that form and gathers keys and certificates in store order, and
 * pair_first_key matches them by key identifier. The providers must be loaded before any of this,
 * since old ciphers are otherwise unavailable. Private key bytes are wiped on the way out, whether
 * reading succeeds or throws.
 */
#include "sign/pkcs12_store.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <string>

#include <openssl/err.h>
#include <openssl/pkcs12.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include "pdf/crypto/secure.h"
#include "pdf/error.h"
#include "sign/ber.h"
#include "sign/openssl_error.h"

namespace quira::signing {

namespace {

// Safe contents bags nested inside one another before the store is refused.
constexpr int kMaxBagDepth = 4;

// A missing key_id means that the bag had no usable localKeyID attribute; pairing treats that
// differently from an identifier that matches nothing.
struct KeyEntry {
  Bytes pkcs8;
  std::optional<Bytes> key_id;
};
struct CertEntry {
  Bytes der;
  std::optional<Bytes> key_id;
};
struct StoreEntries {
  std::vector<KeyEntry> keys;
  std::vector<CertEntry> certs;
  // Runs on errors too, so keys gathered before a later bag fails are wiped. The key handed to the
  // identity has been moved out by then and is wiped by that record's destructor.
  ~StoreEntries() {
    for (KeyEntry& key : keys) crypto::cleanse(key.pkcs8);
  }
};

// Old stores encrypt with RC2 or 3DES, which OpenSSL 3 keeps in its legacy
// provider; loading one provider explicitly means loading the default too.
// Both stay for the process and are unloaded at exit, before OpenSSL's own
// clean-up (which would leave the legacy provider's context behind).
class Providers {
 public:
  // A provider that fails to load stays null and is tolerated, as a modern store may not need it.
  // The queue is cleared so that this failure is not later reported as the reason a store cannot
  // be opened.
  Providers() : default_(OSSL_PROVIDER_load(nullptr, "default")), legacy_(OSSL_PROVIDER_load(nullptr, "legacy")) {
    ERR_clear_error();
  }
  ~Providers() {
    if (legacy_) OSSL_PROVIDER_unload(legacy_);
    if (default_) OSSL_PROVIDER_unload(default_);
  }
  Providers(const Providers&) = delete;
  Providers& operator=(const Providers&) = delete;

 private:
  OSSL_PROVIDER* default_;
  OSSL_PROVIDER* legacy_;
};

// The function-local static makes the loading happen once, even when several threads open their
// first store together.
void load_providers() { static const Providers providers; }

// The oldest queued OpenSSL reason wins over the fallback, so the queue must hold no leftovers
// from earlier work when a read begins.
[[noreturn]] void cannot_open(std::string_view fallback) {
  throw PdfError::other("Cannot open PFX: " + openssl_error_text(fallback));
}

Bytes octets(const ASN1_OCTET_STRING* string) {
  const unsigned char* data = ASN1_STRING_get0_data(string);
  return Bytes(data, data + ASN1_STRING_length(string));
}

std::optional<Bytes> local_key_id(const PKCS12_SAFEBAG* bag) {
  const ASN1_TYPE* id = PKCS12_SAFEBAG_get0_attr(bag, NID_localKeyID);
  if (!id || id->type != V_ASN1_OCTET_STRING) return std::nullopt;
  return octets(id->value.octet_string);
}

Bytes pkcs8_der(const PKCS8_PRIV_KEY_INFO* info) {
  unsigned char* der = nullptr;
  // With a null pointer OpenSSL allocates the output itself. That buffer holds the plain private
  // key, so it is cleared as it is freed, and the returned copy becomes the caller's to wipe.
  const int length = i2d_PKCS8_PRIV_KEY_INFO(info, &der);
  if (length <= 0) cannot_open("unreadable private key");
  Bytes out(der, der + length);
  OPENSSL_clear_free(der, static_cast<std::size_t>(length));
  return out;
}

// The certificate's DER as stored: the bag re-encoded and read with our
// own reader (SafeBag { id, [0] CertBag { id, [0] OCTET STRING } }), so
// that OpenSSL never parses the certificate and it keeps its exact bytes.
std::optional<Bytes> certificate_of(const PKCS12_SAFEBAG* bag) {
  unsigned char* der = nullptr;
  const int length = i2d_PKCS12_SAFEBAG(bag, &der);
  if (length <= 0) return std::nullopt;
  const Bytes encoded(der, der + length);
  OPENSSL_free(der);
  // Each call goes down one level: it takes the second child, which must be tagged A0, and reads
  // the element inside. The first call leads from the SafeBag to the CertBag, the second from
  // there to the OCTET STRING with the certificate.
  auto explicit_content = [](ByteView sequence) -> std::optional<cms::BerNode> {
    const std::vector<cms::BerNode> parts = cms::children(sequence);
    if (parts.size() < 2 || parts[1].tag != 0xA0) return std::nullopt;
    return cms::read_tlv_ber(parts[1].content);
  };
  auto safe_bag = cms::read_tlv_ber(encoded);
  auto cert_bag = safe_bag ? explicit_content(safe_bag->content) : std::nullopt;
  auto value = cert_bag ? explicit_content(cert_bag->content) : std::nullopt;
  if (!value || value->tag != 0x04) return std::nullopt;
  // The nodes are views into the local encoded buffer, so the certificate is copied before that
  // buffer goes away.
  return Bytes(value->content.begin(), value->content.end());
}

// The password as OpenSSL wants it: none at all where the store was
// protected with an absent password rather than an empty one.
struct Password {
  const char* text;
  int length;
};

// Appends to out in the order met, which later decides what counts as the first key and the first
// certificate. The bags are borrowed and stay owned by the caller. The top level has depth 0, so
// four levels of nesting are read and a fifth is refused, which bounds the recursion.
void collect_bags(const STACK_OF(PKCS12_SAFEBAG) * bags, Password password, StoreEntries& out, int depth) {
  if (depth > kMaxBagDepth) cannot_open("safe contents nested too deeply");
  for (int i = 0; i < sk_PKCS12_SAFEBAG_num(bags); ++i) {
    const PKCS12_SAFEBAG* bag = sk_PKCS12_SAFEBAG_value(bags, i);
    switch (PKCS12_SAFEBAG_get_nid(bag)) {
      case NID_keyBag:
        out.keys.push_back({pkcs8_der(PKCS12_SAFEBAG_get0_p8inf(bag)), local_key_id(bag)});
        break;
      case NID_pkcs8ShroudedKeyBag: {
        std::unique_ptr<PKCS8_PRIV_KEY_INFO, decltype(&PKCS8_PRIV_KEY_INFO_free)> info(
            PKCS12_decrypt_skey(bag, password.text, password.length), PKCS8_PRIV_KEY_INFO_free);
        // A key that cannot be decrypted ends the whole read, even if it is not the first one in
        // the store.
        if (!info) cannot_open("private key decryption failed");
        out.keys.push_back({pkcs8_der(info.get()), local_key_id(bag)});
        break;
      }
      case NID_certBag:
        // Other certificate types, and bags whose layout certificate_of cannot follow, are skipped
        // without an error, unlike unreadable keys.
        if (PKCS12_SAFEBAG_get_bag_nid(bag) == NID_x509Certificate)
          if (auto der = certificate_of(bag)) out.certs.push_back({std::move(*der), local_key_id(bag)});
        break;
      case NID_safeContentsBag:
        collect_bags(PKCS12_SAFEBAG_get0_safes(bag), password, out, depth + 1);
        break;
      default:
        break;  // CRL and secret bags carry nothing a signer needs
    }
  }
}

using BagStack = STACK_OF(PKCS12_SAFEBAG);
void free_bags(BagStack* bags) { sk_PKCS12_SAFEBAG_pop_free(bags, PKCS12_SAFEBAG_free); }
void free_safes(STACK_OF(PKCS7) * safes) { sk_PKCS7_pop_free(safes, PKCS7_free); }

StoreEntries read_entries(PKCS12* p12, Password password) {
  std::unique_ptr<STACK_OF(PKCS7), decltype(&free_safes)> safes(PKCS12_unpack_authsafes(p12), free_safes);
  if (!safes) cannot_open("unreadable safe contents");
  StoreEntries entries;
  for (int i = 0; i < sk_PKCS7_num(safes.get()); ++i) {
    PKCS7* safe = sk_PKCS7_value(safes.get(), i);
    const int type = OBJ_obj2nid(safe->type);
    BagStack* raw = nullptr;
    // Plain safes need no password at this level, though shrouded keys inside them still do. Safes
    // of any other content type are passed over.
    if (type == NID_pkcs7_data)
      raw = PKCS12_unpack_p7data(safe);
    else if (type == NID_pkcs7_encrypted)
      raw = PKCS12_unpack_p7encdata(safe, password.text, password.length);
    else
      continue;
    std::unique_ptr<BagStack, decltype(&free_bags)> bags(raw, free_bags);
    if (!bags) cannot_open("safe contents decryption failed");
    collect_bags(bags.get(), password, entries, 0);
  }
  return entries;
}

// Checks the MAC; an empty password may stand for an absent one.
Password verify_mac(PKCS12* p12, const std::string& password) {
  // Without a MAC the password cannot be checked here, so it is passed on as given and a wrong one
  // shows up only when decryption fails.
  if (!PKCS12_mac_present(p12)) return {password.c_str(), static_cast<int>(password.size())};
  if (password.empty()) {
    // PKCS#12 key derivation feeds in nothing for an absent password but a two-byte terminator for
    // an empty one, so the two yield different keys. The form whose MAC matches is returned
    // because decryption must use the same one.
    if (PKCS12_verify_mac(p12, nullptr, 0)) return {nullptr, 0};
    if (PKCS12_verify_mac(p12, "", 0)) return {"", 0};
  } else if (PKCS12_verify_mac(p12, password.c_str(), static_cast<int>(password.size()))) {
    return {password.c_str(), static_cast<int>(password.size())};
  }
  ERR_clear_error();
  throw PdfError::other("Cannot open PFX: MAC verification failed (wrong password?)");
}

void append_unique(std::vector<Bytes>& chain, const Bytes& leaf, const Bytes& der) {
  if (der != leaf && std::find(chain.begin(), chain.end(), der) == chain.end()) chain.push_back(der);
}

// Take keys with identifiers 1 and 2, and certificates with 1, 2, none and 1. The leaf is the
// first certificate, and the chain is the fourth followed by the third. The second belongs to
// another key and is left out.
Pkcs12Identity pair_first_key(StoreEntries& entries) {
  if (entries.keys.empty()) throw PdfError::other("PFX does not contain a private key with a certificate");
  const KeyEntry& key = entries.keys.front();
  auto belongs_to_key = [&](const CertEntry& cert) {
    return cert.key_id && std::any_of(entries.keys.begin(), entries.keys.end(),
                                      [&](const KeyEntry& k) { return k.key_id == cert.key_id; });
  };
  // One identifier on the first key or on any certificate switches to strict matching. A first key
  // without an identifier then matches nothing, rather than being given a certificate by position.
  const bool any_ids = key.key_id || std::any_of(entries.certs.begin(), entries.certs.end(),
                                                 [](const CertEntry& c) { return c.key_id.has_value(); });
  std::vector<const Bytes*> own;
  for (const CertEntry& cert : entries.certs)
    if (any_ids ? (key.key_id && cert.key_id == key.key_id) : own.empty()) own.push_back(&cert.der);
  if (own.empty()) throw PdfError::other("PFX private key has no matching certificate");

  Pkcs12Identity identity;
  identity.certificate = *own.front();
  for (std::size_t i = 1; i < own.size(); ++i) append_unique(identity.chain, identity.certificate, *own[i]);
  for (const CertEntry& cert : entries.certs) {
    // Without identifiers the addresses are compared, which leaves out just the entry used as
    // leaf; append_unique drops byte-identical copies of it.
    const bool standalone = any_ids ? !belongs_to_key(cert) : &cert.der != own.front();
    if (standalone) append_unique(identity.chain, identity.certificate, cert.der);
  }
  identity.private_key_pkcs8 = std::move(entries.keys.front().pkcs8);
  return identity;
}

}  // namespace

Pkcs12Identity::~Pkcs12Identity() { crypto::cleanse(private_key_pkcs8); }

Pkcs12Identity read_pkcs12(ByteView store, std::string_view password_text) {
  load_providers();
  // Stale errors from unrelated OpenSSL calls on this thread would otherwise be reported as the
  // reason for a failure here.
  ERR_clear_error();
  const unsigned char* cursor = store.data();
  std::unique_ptr<PKCS12, decltype(&PKCS12_free)> p12(
      d2i_PKCS12(nullptr, &cursor, static_cast<long>(store.size())), PKCS12_free);
  if (!p12) cannot_open("not a PKCS#12 file");
  // The checked password may point into this string, so it must stay unchanged until read_entries
  // returns. The wipe guard is declared after it and is therefore destroyed first, while the
  // string still exists.
  std::string password(password_text);
  crypto::WipeOnExit wipe(password);
  const Password checked = verify_mac(p12.get(), password);
  StoreEntries entries = read_entries(p12.get(), checked);
  return pair_first_key(entries);
}

}  // namespace quira::signing
