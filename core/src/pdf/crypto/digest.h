// One-shot message digests over byte strings (MD5, SHA-1, SHA-256, SHA-384,
// SHA-512) for the security handler and the signature code (SHA-1 only for
// certificate thumbprints). OpenSSL computes them; its headers stay
// in the .cpp. Several parts are hashed as one concatenated message.
#pragma once

#include <initializer_list>

#include "pdf/object.h"

namespace quira::crypto {

Bytes md5(std::initializer_list<ByteView> parts);
Bytes sha1(std::initializer_list<ByteView> parts);
Bytes sha256(std::initializer_list<ByteView> parts);
Bytes sha384(std::initializer_list<ByteView> parts);
Bytes sha512(std::initializer_list<ByteView> parts);

inline Bytes md5(ByteView data) { return md5({data}); }
inline Bytes sha1(ByteView data) { return sha1({data}); }
inline Bytes sha256(ByteView data) { return sha256({data}); }

}  // namespace quira::crypto
