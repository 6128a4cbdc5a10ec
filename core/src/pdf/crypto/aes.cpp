/*
 * Runs AES over whole blocks through one OpenSSL wrapper, run, in which the public functions meet.
 * They differ in what they do around it: aes_cbc_encrypt and aes_cbc_decrypt handle the IV prefix
 * and the padding themselves, the raw pair takes the IV from the caller, and the block pair uses
 * ECB on exactly one block. The key length picks the cipher, and failures surface as PdfError.
 */
#include "pdf/crypto/aes.h"

#include <fmt/format.h>
#include <openssl/evp.h>

#include <limits>
#include <memory>

#include "pdf/crypto/secure.h"
#include "pdf/error.h"

namespace quira::crypto {

namespace {

enum class Mode { Cbc, Ecb };

const EVP_CIPHER* cipher_for(std::size_t key_length, Mode mode) {
  if (key_length == 16) return mode == Mode::Cbc ? EVP_aes_128_cbc() : EVP_aes_128_ecb();
  if (key_length == 32) return mode == Mode::Cbc ? EVP_aes_256_cbc() : EVP_aes_256_ecb();
  return nullptr;
}

// Whole blocks in, whole blocks out; OpenSSL's own padding is always off.
Bytes run(const EVP_CIPHER* cipher, ByteView key, const std::uint8_t* iv, ByteView data, bool encrypt) {
  // EVP_CipherUpdate takes its length as an int, so larger input is refused before the cast below;
  // the margin of 32 leaves room for the extra output block.
  if (data.size() % kAesBlock != 0 || data.size() > static_cast<std::size_t>(std::numeric_limits<int>::max() - 32))
    throw PdfError::other("AES data is not a whole number of blocks");
  std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)> ctx(EVP_CIPHER_CTX_new(),
                                                                       EVP_CIPHER_CTX_free);
  // One block more than the input, as room for what OpenSSL may write; the resize below cuts it to
  // the bytes actually produced.
  Bytes out(data.size() + kAesBlock);
  int written = 0;
  int final_written = 0;
  bool ok = ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, key.data(), iv, encrypt ? 1 : 0) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
            EVP_CipherUpdate(ctx.get(), out.data(), &written, data.data(), static_cast<int>(data.size())) == 1 &&
            EVP_CipherFinal_ex(ctx.get(), out.data() + written, &final_written) == 1;
  if (!ok) {
    // A decryption that fails late may already have left plaintext in the buffer.
    cleanse(out);
    throw PdfError::other("AES cipher failed");
  }
  out.resize(static_cast<std::size_t>(written + final_written));
  return out;
}

// aes_cbc_decrypt calls cipher_for directly instead, since it reports a bad key length in other
// words.
const EVP_CIPHER* require_cipher(ByteView key, Mode mode) {
  const EVP_CIPHER* cipher = cipher_for(key.size(), mode);
  if (!cipher) throw PdfError::other(fmt::format("AES key must be 16 or 32 bytes, got {}", key.size()));
  return cipher;
}

}  // namespace

Bytes aes_cbc_decrypt(ByteView key, ByteView data) {
  if (data.size() < kAesBlock) throw PdfError::other("AES ciphertext too short (need IV)");
  const EVP_CIPHER* cipher = cipher_for(key.size(), Mode::Cbc);
  if (!cipher) throw PdfError::other(fmt::format("Unsupported AES key length: {}", key.size()));
  const char* padding_error =
      key.size() == 16 ? "AES-128 decryption/padding error" : "AES-256 decryption/padding error";
  ByteView body = data.subspan(kAesBlock);
  // At least one block must follow the IV, which also makes plain.back() below valid.
  if (body.empty() || body.size() % kAesBlock != 0) throw PdfError::other(padding_error);
  Bytes plain = run(cipher, key, data.data(), body, false);
  std::size_t pad = plain.back();
  bool padding_ok = pad >= 1 && pad <= kAesBlock;
  // Each of the last pad bytes must hold the value pad: an ending of 3, 3, 3 is accepted and loses
  // three bytes, while 1, 3, 3 is rejected.
  for (std::size_t i = 0; padding_ok && i < pad; ++i) padding_ok = plain[plain.size() - 1 - i] == pad;
  if (!padding_ok) {
    cleanse(plain);
    throw PdfError::other(padding_error);
  }
  plain.resize(plain.size() - pad);
  return plain;
}

Bytes aes_cbc_encrypt(ByteView key, ByteView data) {
  const EVP_CIPHER* cipher = require_cipher(key, Mode::Cbc);
  // A random IV: one derived from key and data repeats for equal inputs and
  // would show which strings of a file are equal.
  Bytes out = random_bytes(kAesBlock);
  // Between 1 and 16: 20 bytes get 12 more, and 32 bytes get a full block of 16, so that
  // decryption has a padding byte to read.
  std::size_t pad = kAesBlock - data.size() % kAesBlock;
  Bytes padded(data.begin(), data.end());
  padded.insert(padded.end(), pad, static_cast<std::uint8_t>(pad));
  // At this point out holds just the IV; the ciphertext is appended after it.
  Bytes cipher_text = run(cipher, key, out.data(), padded, true);
  cleanse(padded);
  out.insert(out.end(), cipher_text.begin(), cipher_text.end());
  return out;
}

Bytes aes_cbc_encrypt_raw(ByteView key, ByteView iv, ByteView data) {
  if (iv.size() != kAesBlock) throw PdfError::other("AES IV must be 16 bytes");
  return run(require_cipher(key, Mode::Cbc), key, iv.data(), data, true);
}

Bytes aes_cbc_decrypt_raw(ByteView key, ByteView iv, ByteView data) {
  if (iv.size() != kAesBlock) throw PdfError::other("AES IV must be 16 bytes");
  return run(require_cipher(key, Mode::Cbc), key, iv.data(), data, false);
}

Bytes aes_encrypt_block(ByteView key, ByteView block) {
  if (block.size() != kAesBlock) throw PdfError::other("AES block must be 16 bytes");
  // ECB takes no IV, hence the null pointer.
  return run(require_cipher(key, Mode::Ecb), key, nullptr, block, true);
}

Bytes aes_decrypt_block(ByteView key, ByteView block) {
  if (block.size() != kAesBlock) throw PdfError::other("AES block must be 16 bytes");
  return run(require_cipher(key, Mode::Ecb), key, nullptr, block, false);
}

}  // namespace quira::crypto
