// Our own check of a detached SHA-256 signature in a file: the signed
// byte ranges hash to the CMS messageDigest, and the signer certificate's
// key verifies the signature over the signed attributes. Chains, trust and
// revocation are not examined; this only says whether the bytes are the
// ones the named signer signed.
#pragma once

#include "pdf/object.h"
#include "sign/signature_list.h"

namespace quira::signatures {

// False for anything it cannot follow (no byte range, ranges past the end,
// another digest, an unreadable blob, a wrong key or digest).
bool verify_signature(ByteView file, const SignatureField& signature);

}  // namespace quira::signatures
