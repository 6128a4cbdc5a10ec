/*
 * Chooses and runs the cipher for one string or stream of one object. A caller first settles the
 * method, for streams through stream_crypt_method, then passes it to decrypt_data or encrypt_data;
 * both end in run_cipher, which differs between directions only for AES. RC4 and AesV2 use a key
 * derived afresh for each object, while AesV3 uses the file key itself. File key, derived keys and
 * passwords are wiped when their owners go out of scope.
 */
#include "pdf/encryption.h"

#include <algorithm>

#include "pdf/crypto/aes.h"
#include "pdf/crypto/digest.h"
#include "pdf/crypto/rc4.h"
#include "pdf/crypto/secure.h"

namespace quira {

EncryptionState::~EncryptionState() { crypto::cleanse(key); }

EncryptionConfig::~EncryptionConfig() {
  crypto::cleanse(user_password);
  crypto::cleanse(owner_password);
}

namespace encryption {

namespace {

// The object key never exceeds the 16 bytes of an MD5 digest.
constexpr std::size_t kMaxObjectKeyBytes = 16;

}  // namespace

CryptMethod default_crypt_method(EncryptionAlgorithm algorithm) {
  switch (algorithm) {
    case EncryptionAlgorithm::Rc4_40:
    case EncryptionAlgorithm::Rc4_128: return CryptMethod::Rc4;
    case EncryptionAlgorithm::Aes128: return CryptMethod::AesV2;
    case EncryptionAlgorithm::Aes256: return CryptMethod::AesV3;
  }
  // Reached only by a value outside the enumerators.
  return CryptMethod::Rc4;
}

Bytes derive_object_key(ByteView file_key, std::uint64_t number, std::uint16_t generation, bool aes) {
  // Low byte first, and bits of the number above the 24th are dropped: object 0x012345, generation
  // 0, gives 45 23 01 00 00.
  const std::uint8_t id_bytes[5] = {
      static_cast<std::uint8_t>(number), static_cast<std::uint8_t>(number >> 8),
      static_cast<std::uint8_t>(number >> 16), static_cast<std::uint8_t>(generation),
      static_cast<std::uint8_t>(generation >> 8)};
  Bytes digest = crypto::md5({file_key, id_bytes, aes ? ByteView(kAesSalt) : ByteView()});
  // A 5-byte file key gives a 10-byte object key; a 16-byte one would give 21 and is cut to 16.
  digest.resize(std::min(file_key.size() + 5, kMaxObjectKeyBytes));
  return digest;
}

namespace {

// RC4 is its own inverse; only the AES direction differs.
Bytes run_cipher(const EncryptionState& state, std::uint64_t number, std::uint16_t generation, ByteView data,
                 CryptMethod method, bool encrypting) {
  auto aes = encrypting ? crypto::aes_cbc_encrypt : crypto::aes_cbc_decrypt;
  switch (method) {
    case CryptMethod::None: return Bytes(data.begin(), data.end());
    case CryptMethod::Rc4: {
      Bytes key = derive_object_key(state.key, number, generation, false);
      // Declared after the key, so it is destroyed first and still finds the bytes to wipe, also
      // when the cipher throws.
      crypto::WipeOnExit wipe(key);
      return crypto::rc4(key, data);
    }
    case CryptMethod::AesV2: {
      Bytes key = derive_object_key(state.key, number, generation, true);
      crypto::WipeOnExit wipe(key);
      return aes(key, data);
    }
    // Number and generation play no part here.
    case CryptMethod::AesV3: return aes(state.key, data);
  }
  return Bytes(data.begin(), data.end());
}

}  // namespace

Bytes decrypt_data(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                   ByteView data, CryptMethod method) {
  return run_cipher(state, number, generation, data, method, false);
}

Bytes encrypt_data(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                   ByteView data, CryptMethod method) {
  return run_cipher(state, number, generation, data, method, true);
}

bool is_signature_dictionary(const Dictionary& dict) {
  const PdfObject* contents = dict.get("Contents");
  if (!contents || !contents->is_string()) return false;
  const PdfObject* type = dict.get("Type");
  if (type && (type->is_name("Sig") || type->is_name("DocTimeStamp"))) return true;
  // /Type is optional in a signature dictionary; /ByteRange with a handler
  // /Filter marks one (an annotation's /Contents has neither).
  const PdfObject* byte_range = dict.get("ByteRange");
  const PdfObject* filter = dict.get("Filter");
  // A /Type other than the two above rules the dictionary out, whatever its /ByteRange says.
  return !type && byte_range && byte_range->is_array() && filter && filter->is_name();
}

CryptMethod stream_crypt_method(const EncryptionState& state, const Dictionary& dict) {
  const PdfObject* type = dict.get("Type");
  if (type && type->is_name("XRef")) return CryptMethod::None;
  // Tested before the filters, so a /Crypt filter cannot override it.
  if (type && type->is_name("Metadata") && !state.encrypt_metadata && state.revision >= 4)
    return CryptMethod::None;
  const PdfObject* filter = dict.get("Filter");
  const PdfObject* parms = dict.get("DecodeParms");
  if (filter && filter->is_array()) {
    const auto& chain = filter->as_array();
    // Only the first filter counts; a parameter array is cut to its first entry to stay paired
    // with it, and an empty array counts as absent.
    filter = chain.empty() ? nullptr : &chain.front();
    const auto* parm_list = parms ? parms->array_if() : nullptr;
    if (parm_list) parms = parm_list->empty() ? nullptr : &parm_list->front();
  }
  if (!filter || !filter->is_name("Crypt")) {
    if (type && type->is_name("EmbeddedFile") && state.embedded_file_method) return *state.embedded_file_method;
    return state.stream_method;
  }
  const PdfObject* name = parms ? parms->get("Name") : nullptr;
  // A /Crypt filter without a usable name means Identity, so the data passes through unchanged.
  if (!name || !name->is_name() || name->is_name("Identity")) return CryptMethod::None;
  auto named = state.crypt_filters.find(name->as_name());
  // A name that crypt_filters does not hold falls back to the stream method, not to None.
  return named == state.crypt_filters.end() ? state.stream_method : named->second;
}

}  // namespace encryption
}  // namespace quira
