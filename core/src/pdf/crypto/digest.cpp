/*
 * Hashes a list of byte strings through one helper, digest, which feeds the parts in order to a
 * single OpenSSL context; the public functions only choose the algorithm.
 */
#include "pdf/crypto/digest.h"

#include <memory>

#include <openssl/evp.h>

#include "pdf/error.h"

namespace quira::crypto {

namespace {

Bytes digest(const EVP_MD* md, std::initializer_list<ByteView> parts) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Sized from the algorithm, for example 32 bytes for SHA-256.
  Bytes out(static_cast<std::size_t>(EVP_MD_get_size(md)));
  unsigned int length = 0;
  bool ok = ctx && EVP_DigestInit_ex(ctx.get(), md, nullptr) == 1;
  // Once a step has failed, ok stays false and the remaining calls are skipped, so the one check
  // below covers them all.
  for (ByteView part : parts) ok = ok && EVP_DigestUpdate(ctx.get(), part.data(), part.size()) == 1;
  ok = ok && EVP_DigestFinal_ex(ctx.get(), out.data(), &length) == 1;
  if (!ok || length != out.size()) throw PdfError::other("digest computation failed");
  return out;
}

}  // namespace

Bytes md5(std::initializer_list<ByteView> parts) { return digest(EVP_md5(), parts); }
Bytes sha1(std::initializer_list<ByteView> parts) { return digest(EVP_sha1(), parts); }
Bytes sha256(std::initializer_list<ByteView> parts) { return digest(EVP_sha256(), parts); }
Bytes sha384(std::initializer_list<ByteView> parts) { return digest(EVP_sha384(), parts); }
Bytes sha512(std::initializer_list<ByteView> parts) { return digest(EVP_sha512(), parts); }

}  // namespace quira::crypto
