// AES for the security handler, by OpenSSL (headers stay in the .cpp).
// The PDF form of a string or stream body is a 16-byte initialisation vector
// followed by CBC ciphertext with PKCS#7 padding; the raw forms serve the
// password computations. A 16-byte key selects AES-128, a 32-byte key AES-256.
#pragma once

#include "pdf/object.h"

namespace quira::crypto {

inline constexpr std::size_t kAesBlock = 16;

// Deciphers IV + ciphertext and strips the padding. Throws PdfError::Other:
// "AES ciphertext too short (need IV)", "Unsupported AES key length: {n}",
// "AES-128 decryption/padding error" or "AES-256 decryption/padding error".
Bytes aes_cbc_decrypt(ByteView key, ByteView data);

// Pads and enciphers under a fresh random IV; returns IV + ciphertext.
// A key of another length than 16 or 32 bytes throws PdfError::Other.
Bytes aes_cbc_encrypt(ByteView key, ByteView data);

// CBC without padding under a given IV; the data length must be a multiple
// of 16 (else PdfError::Other).
Bytes aes_cbc_encrypt_raw(ByteView key, ByteView iv, ByteView data);
Bytes aes_cbc_decrypt_raw(ByteView key, ByteView iv, ByteView data);

// One block enciphered alone (no chaining, no IV).
Bytes aes_encrypt_block(ByteView key, ByteView block);
Bytes aes_decrypt_block(ByteView key, ByteView block);

}  // namespace quira::crypto
