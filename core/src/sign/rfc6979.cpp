/*
 * Derives the ECDSA nonce from the private scalar and the digest and signs with it, so the same
 * input gives the same signature. NonceGenerator keeps the HMAC state and yields candidates in
 * order; rfc6979_nonce takes the first, while ecdsa_sign_deterministic asks for another when r or
 * s comes out 0. OpenSSL objects sit in owning pointers, so they are released also when fail
 * throws.
 */
#include "sign/rfc6979.h"

#include <memory>

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/obj_mac.h>

#include "pdf/crypto/secure.h"
#include "pdf/error.h"

namespace quira::signing {

namespace {

// Candidate nonces tried before giving up; each is rejected with
// probability about 2^-256, so a second one is already never needed.
constexpr int kMaxNonceCandidates = 64;

using BnPtr = std::unique_ptr<BIGNUM, decltype(&BN_clear_free)>;
using CtxPtr = std::unique_ptr<BN_CTX, decltype(&BN_CTX_free)>;
using GroupPtr = std::unique_ptr<EC_GROUP, decltype(&EC_GROUP_free)>;
using PointPtr = std::unique_ptr<EC_POINT, decltype(&EC_POINT_free)>;

// Reports the oldest entry of OpenSSL's error queue and then empties the queue, so a later failure
// does not show a stale error.
[[noreturn]] void fail(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256];
  if (code != 0) {
    ERR_error_string_n(code, text, sizeof text);
    throw PdfError::other(std::string(what) + ": " + text);
  }
  throw PdfError::other(what);
}

// Null makes a fresh number in OpenSSL's secure heap, a value is copied. BN_clear_free wipes
// either on release, which matters for the nonce and the scalar.
BnPtr bn(const BIGNUM* value = nullptr) {
  BnPtr out(value ? BN_dup(value) : BN_secure_new(), BN_clear_free);
  if (!out) fail("out of memory");
  return out;
}

BnPtr bn_from(ByteView bytes) {
  BnPtr out = bn();
  if (!BN_bin2bn(bytes.data(), static_cast<int>(bytes.size()), out.get())) fail("big number");
  return out;
}

// Left-pads with zeros: 5 at width 32 becomes 31 zero bytes and then 05. A value wider than
// `width` fails instead of being cut.
Bytes to_bytes(const BIGNUM* value, std::size_t width) {
  Bytes out(width);
  if (BN_bn2binpad(value, out.data(), static_cast<int>(width)) < 0) fail("big number");
  return out;
}

GroupPtr group_of(EcCurve curve) {
  GroupPtr group(EC_GROUP_new_by_curve_name(curve == EcCurve::P256 ? NID_X9_62_prime256v1 : NID_secp384r1),
                 EC_GROUP_free);
  if (!group) fail("curve");
  return group;
}

// bits2int for the curves here: the order's length is a whole number of
// bytes, so the leftmost qlen bits are the leftmost bytes.
BnPtr bits2int(ByteView bits, std::size_t order_bytes) {
  // A 64-byte digest on P-256 is cut to its first 32 bytes; a 32-byte digest on P-384 is used
  // whole, as a smaller number.
  return bn_from(bits.first(std::min(bits.size(), order_bytes)));
}

Bytes hmac(ByteView key, std::initializer_list<ByteView> parts) {
  Bytes message;
  for (ByteView part : parts) message.insert(message.end(), part.begin(), part.end());
  Bytes out(32);
  unsigned int length = 0;
  const bool ok = HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), message.data(), message.size(),
                       out.data(), &length) != nullptr;
  crypto::cleanse(message);
  if (!ok || length != out.size()) fail("HMAC-SHA-256");
  return out;
}

// The HMAC-DRBG of RFC 6979 section 3.2, steps b to h.
class NonceGenerator {
 public:
  NonceGenerator(const BIGNUM* order, ByteView private_scalar, ByteView digest)
      : order_(order), order_bytes_(static_cast<std::size_t>(BN_num_bytes(order))) {
    const Bytes x = octets(bn_from(private_scalar).get());
    BnPtr h = bits2int(digest, order_bytes_);
    // One subtraction is enough: both orders have their top bit set, so a number of that many
    // bytes is below twice the order.
    if (BN_cmp(h.get(), order_) >= 0 && !BN_sub(h.get(), h.get(), order_)) fail("big number");
    const Bytes h_octets = octets(h.get());
    static constexpr std::uint8_t kZero[] = {0x00};
    static constexpr std::uint8_t kOne[] = {0x01};
    // Each new key is followed by a new v_ made with it; the 0x00 and 0x01 bytes keep the two
    // rounds apart.
    k_ = hmac(k_, {v_, kZero, x, h_octets});
    v_ = hmac(k_, {v_});
    k_ = hmac(k_, {v_, kOne, x, h_octets});
    v_ = hmac(k_, {v_});
  }
  ~NonceGenerator() {
    crypto::cleanse(k_);
    crypto::cleanse(v_);
  }

  // The next candidate in [1, q-1].
  BnPtr next() {
    for (int attempt = 0; attempt < kMaxNonceCandidates; ++attempt) {
      // The first call uses the state as the constructor left it. Later rounds re-key first,
      // whether the last candidate was refused here or by the caller.
      if (!first_) {
        static constexpr std::uint8_t kZero[] = {0x00};
        k_ = hmac(k_, {v_, kZero});
        v_ = hmac(k_, {v_});
      }
      first_ = false;
      Bytes t;
      // P-256 needs 32 bytes, one round; P-384 needs 48, so two rounds give 64 and bits2int cuts
      // them.
      while (t.size() < order_bytes_) {
        v_ = hmac(k_, {v_});
        t.insert(t.end(), v_.begin(), v_.end());
      }
      BnPtr k = bits2int(t, order_bytes_);
      crypto::cleanse(t);
      if (!BN_is_zero(k.get()) && BN_cmp(k.get(), order_) < 0) return k;
    }
    fail("no usable nonce");
  }

 private:
  Bytes octets(const BIGNUM* value) const { return to_bytes(value, order_bytes_); }

  // Borrowed from the caller's EC_GROUP, which must outlive the generator.
  const BIGNUM* order_;
  std::size_t order_bytes_;
  Bytes k_ = Bytes(32, 0x00);
  Bytes v_ = Bytes(32, 0x01);
  bool first_ = true;
};

}  // namespace

Bytes rfc6979_nonce(EcCurve curve, ByteView private_scalar, ByteView digest) {
  GroupPtr group = group_of(curve);
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  NonceGenerator nonces(order, private_scalar, digest);
  return to_bytes(nonces.next().get(), static_cast<std::size_t>(BN_num_bytes(order)));
}

EcdsaSignature ecdsa_sign_deterministic(EcCurve curve, ByteView private_scalar, ByteView digest) {
  GroupPtr group = group_of(curve);
  CtxPtr ctx(BN_CTX_secure_new(), BN_CTX_free);
  if (!ctx) fail("out of memory");
  const BIGNUM* order = EC_GROUP_get0_order(group.get());
  const auto width = static_cast<std::size_t>(BN_num_bytes(order));
  BnPtr x = bn_from(private_scalar);
  BN_set_flags(x.get(), BN_FLG_CONSTTIME);
  if (BN_is_zero(x.get()) || BN_cmp(x.get(), order) >= 0) fail("private scalar out of range");
  BnPtr e = bits2int(digest, width);

  NonceGenerator nonces(order, private_scalar, digest);
  PointPtr point(EC_POINT_new(group.get()), EC_POINT_free);
  if (!point) fail("out of memory");
  for (int attempt = 0; attempt < kMaxNonceCandidates; ++attempt) {
    BnPtr k = nonces.next();
    BN_set_flags(k.get(), BN_FLG_CONSTTIME);
    BnPtr r = bn(), s = bn(), k_inverse = bn(), sum = bn();
    // With R = kG, r is R's x coordinate modulo the order and s = k^-1 (e + x r) modulo the order.
    // The extra reduction of r is needed because coordinates are taken modulo the field prime, not
    // the order.
    const bool ok = EC_POINT_mul(group.get(), point.get(), k.get(), nullptr, nullptr, ctx.get()) &&
                    EC_POINT_get_affine_coordinates(group.get(), point.get(), r.get(), nullptr, ctx.get()) &&
                    BN_nnmod(r.get(), r.get(), order, ctx.get()) &&
                    BN_mod_inverse(k_inverse.get(), k.get(), order, ctx.get()) &&
                    BN_mod_mul(sum.get(), x.get(), r.get(), order, ctx.get()) &&
                    BN_mod_add(sum.get(), sum.get(), e.get(), order, ctx.get()) &&
                    BN_mod_mul(s.get(), k_inverse.get(), sum.get(), order, ctx.get());
    if (!ok) fail("ECDSA arithmetic");
    if (BN_is_zero(r.get()) || BN_is_zero(s.get())) continue;
    return {to_bytes(r.get(), width), to_bytes(s.get(), width)};
  }
  fail("no usable nonce");
}

}  // namespace quira::signing
