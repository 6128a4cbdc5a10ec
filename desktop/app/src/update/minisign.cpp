/*
 * Turns Base64-wrapped minisign texts into fixed-size fields and checks a package against them
 * with OpenSSL. parse_public_key and parse_signature split the decoded text into lines and take
 * the key or signature parts from fixed offsets. verify then compares key ids, checks the
 * signature over the package, and last the global signature over that signature and the trusted
 * comment. Malformed text and failed checks end as UpdateError, while the decoding helpers report
 * bad input as none.
 */
#include "update/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "session/base64.h"

namespace quira::app::update {

namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b": a final
// newline adds no empty line, and empty text gives no lines.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Base64 that must decode to exactly `size` bytes; none otherwise.
std::optional<Bytes> decoded(std::string_view text, std::size_t size) {
  try {
    Bytes bytes = base64_decode(text);
    if (bytes.size() == size) return bytes;
  } catch (const std::invalid_argument&) {
  }
  return std::nullopt;
}

// The text form's lines: Base64 of the text, which holds its own lines.
std::optional<std::vector<std::string>> text_lines(std::string_view base64_text) {
  try {
    const Bytes text = base64_decode(base64_text);
    std::vector<std::string> out;
    // Copied into strings, since the views would dangle once the decoded `text` is destroyed on
    // return.
    for (std::string_view line : lines_of(as_chars(text))) out.emplace_back(line);
    return out;
  } catch (const std::invalid_argument&) {
    return std::nullopt;
  }
}

// No bounds check here: callers pass buffers whose exact size `decoded` has enforced, so offset 10
// plus 64 bytes just fits the 74 of a signature line.
template <std::size_t N>
std::array<std::uint8_t, N> take(const Bytes& bytes, std::size_t at) {
  std::array<std::uint8_t, N> out{};
  std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), N, out.begin());
  return out;
}

using PkeyPtr = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using MdCtxPtr = std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)>;

bool ed25519_verifies(const std::array<std::uint8_t, 32>& public_key,
                      const std::array<std::uint8_t, 64>& signature, ByteView message) {
  PkeyPtr key(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, public_key.data(), public_key.size()),
              EVP_PKEY_free);
  MdCtxPtr ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  // Ed25519 hashes internally, so no digest is named and the message goes in whole through the
  // one-shot EVP_DigestVerify.
  if (!key || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
    return false;
  // OpenSSL returns 0 for a mismatch and may return a negative value for other errors; both count
  // as not verified.
  return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
}

Bytes blake2b512(ByteView data) {
  Bytes digest(64);
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_blake2b512(), nullptr) != 1 ||
      length != 64)
    throw UpdateError("The update signature could not be checked");
  return digest;
}

}  // namespace

MinisignKey parse_public_key(std::string_view base64_text) {
  const auto lines = text_lines(base64_text);
  // An untrusted comment, then the key line: "Ed", key id, key.
  const auto key = lines && lines->size() >= 2 ? decoded((*lines)[1], 42) : std::nullopt;
  if (!key || (*key)[0] != 'E' || (*key)[1] != 'd')
    throw UpdateError("The update public key is not a minisign key");
  // The 42 bytes are 2 of algorithm, 8 of key id and 32 of key.
  return {take<8>(*key, 2), take<32>(*key, 10)};
}

MinisignSignature parse_signature(std::string_view base64_text) {
  const auto lines = text_lines(base64_text);
  auto refuse = [] { return UpdateError("The update signature is not a minisign signature"); };
  // Four lines are needed: a comment that is not read, the signature, the trusted comment and the
  // global signature.
  if (!lines || lines->size() < 4 || !(*lines)[2].starts_with(kTrustedPrefix)) throw refuse();
  const auto signature = decoded((*lines)[1], 74);
  const auto global = decoded((*lines)[3], 64);
  if (!signature || !global || (*signature)[0] != 'E' || ((*signature)[1] != 'D' && (*signature)[1] != 'd'))
    throw refuse();
  MinisignSignature out;
  out.prehashed = (*signature)[1] == 'D';
  out.key_id = take<8>(*signature, 2);
  out.signature = take<64>(*signature, 10);
  // Kept without its prefix, because the global signature covers just the text after it.
  out.trusted_comment = (*lines)[2].substr(kTrustedPrefix.size());
  out.global_signature = take<64>(*global, 0);
  return out;
}

std::string verify(ByteView file, const MinisignSignature& signature, const MinisignKey& key) {
  if (signature.key_id != key.key_id) throw UpdateError("The update was signed with another key");
  // Held in a local, since the view passed to the check below must not outlive its bytes.
  const Bytes digest = signature.prehashed ? blake2b512(file) : Bytes{};
  if (!ed25519_verifies(key.public_key, signature.signature, signature.prehashed ? ByteView(digest) : file))
    throw UpdateError("The update signature does not match the package");
  // The global message is the 64 signature bytes followed by the comment, which ties the comment
  // to this one package signature.
  Bytes global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key.public_key, signature.global_signature, global))
    throw UpdateError("The update signature's trusted comment was altered");
  return signature.trusted_comment;
}

}  // namespace quira::app::update
