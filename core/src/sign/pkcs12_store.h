// Reading a PKCS#12 key store (a PFX file): MAC check, the safe contents
// (plain or password-encrypted), and the bags walked in store order, so
// that the first key entry, its certificates and the stand-alone
// certificates come out in a fixed order. OpenSSL decrypts; we pair.
#pragma once

#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::signing {

struct Pkcs12Identity {
  Bytes private_key_pkcs8;  // wiped when the record dies
  Bytes certificate;
  std::vector<Bytes> chain;

  Pkcs12Identity() = default;
  Pkcs12Identity(Pkcs12Identity&&) = default;
  Pkcs12Identity& operator=(Pkcs12Identity&&) = default;
  ~Pkcs12Identity();
};

// The first private-key entry with the certificate sharing its localKeyID
// (the first certificate when the store has no key identifiers at all);
// chain: the entry's further certificates, then the stand-alone ones in
// store order, each once and never the leaf again. Fails with "Cannot
// open PFX: {}", "PFX does not contain a private key with a certificate"
// or "PFX private key has no matching certificate".
Pkcs12Identity read_pkcs12(ByteView store, std::string_view password);

}  // namespace quira::signing
