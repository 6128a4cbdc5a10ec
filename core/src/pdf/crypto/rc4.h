// The RC4 stream cipher of the PDF security handler (revisions 2 to 4).
// Our own few lines, so OpenSSL's legacy provider is never needed.
#pragma once

#include "pdf/object.h"

namespace quira::crypto {

// Data XORed with the keystream of the key: the same call enciphers and
// deciphers. An empty key gives the data unchanged.
Bytes rc4(ByteView key, ByteView data);

}  // namespace quira::crypto
