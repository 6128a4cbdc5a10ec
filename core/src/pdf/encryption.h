// The standard security handler: its shared types, the per-object ciphers,
// the object walks that decipher or encipher a document, and the encryption
// dictionary. Digests, RC4, AES and random bytes are in pdf/crypto/, the
// password computations in pdf/encryption_password.h. Document::decrypt,
// Document::is_encrypted, Document::encrypt and the kept protection of
// Document are implemented here.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "pdf/object.h"
#include "pdf/parsed_pdf.h"

namespace quira {

class Document;

// The bits a permission word always has set (reserved, or meaning "allowed"
// in revision 2), as a reader sees the word.
inline constexpr std::uint32_t kPermissionsMask = 0xFFFFF0C0u;

// The four handler variants, by their (V, R) pair: (1, 2), (2, 3), (4, 4)
// and (5, 5 or 6).
enum class EncryptionAlgorithm : std::uint8_t { Rc4_40, Rc4_128, Aes128, Aes256 };

// The cipher of one kind of data. V 1 and 2 always use RC4; V 4 and 5 name
// theirs in crypt filters (/CF with /StmF and /StrF).
enum class CryptMethod : std::uint8_t { None, Rc4, AesV2, AesV3 };

// Handler state while one document is deciphered or enciphered; the file key
// is wiped when the state dies.
struct EncryptionState {
  Bytes key;
  Bytes o;
  Bytes u;
  Bytes oe;
  Bytes ue;
  Bytes file_id;
  std::int32_t p = -4;
  bool encrypt_metadata = true;
  EncryptionAlgorithm algorithm = EncryptionAlgorithm::Rc4_40;
  int revision = 2;
  CryptMethod string_method = CryptMethod::Rc4;
  CryptMethod stream_method = CryptMethod::Rc4;
  // Named crypt filters, for streams that choose one with a /Crypt filter.
  std::map<std::string, CryptMethod> crypt_filters;
  // The cipher of embedded files (/EFF); the stream method when absent.
  std::optional<CryptMethod> embedded_file_method;

  EncryptionState() = default;
  EncryptionState(const EncryptionState&) = default;
  EncryptionState(EncryptionState&&) = default;
  EncryptionState& operator=(const EncryptionState&) = default;
  EncryptionState& operator=(EncryptionState&&) = default;
  ~EncryptionState();
};

// The security handler every save of a document enciphers with: the one
// its file was opened with (same keys, so the same passwords and permission
// word), or one set for it. `deciphered` is false for a file whose pages
// were never enciphered (only embedded files are, and no password was
// given): its objects are then written as they stand, under the same
// dictionary and identifiers.
struct Protection {
  Dictionary dict;
  EncryptionState state;
  PdfObject file_ids;  // the trailer's /ID, which the keys of R2-R4 depend on
  bool deciphered = true;
  // The opened file's dictionary object, which stays in the table unused:
  // saves write the dictionary afresh after the objects they encipher.
  std::optional<ObjectId> dict_id;
};

// The caller's settings for Document::encrypt. Passwords are UTF-8 bytes for
// Aes256 and used as given otherwise; they are wiped when the config dies.
struct EncryptionConfig {
  std::string user_password;
  std::string owner_password;
  std::int32_t permissions = -4;
  EncryptionAlgorithm algorithm = EncryptionAlgorithm::Aes256;
  ~EncryptionConfig();
};

namespace encryption {

// The AES salt "sAlT" appended to the object key input (Algorithm 1).
inline constexpr std::uint8_t kAesSalt[4] = {0x73, 0x41, 0x6C, 0x54};

// The target of the handler's warnings.
inline constexpr std::string_view kLogTarget = "quira_core::encryption";

// The cipher a variant uses for strings and streams without crypt filters.
CryptMethod default_crypt_method(EncryptionAlgorithm algorithm);

// MD5 of file key, 3 low bytes of the number, 2 of the generation (and the
// salt for AES); the first min(key length + 5, 16) bytes.
Bytes derive_object_key(ByteView file_key, std::uint64_t number, std::uint16_t generation, bool aes);

// One string or stream body of one object under a method. decrypt_data
// throws the AES failures of pdf/crypto/aes.h as PdfError::Other.
Bytes decrypt_data(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                   ByteView data, CryptMethod method);
Bytes encrypt_data(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                   ByteView data, CryptMethod method);

// A signature dictionary, whose /Contents is never enciphered.
bool is_signature_dictionary(const Dictionary& dict);

// The cipher of one stream: none for cross-reference streams and, when
// /EncryptMetadata is false (revision 4 on), for metadata streams; a /Crypt
// filter first in the chain names the crypt filter; else the embedded-file
// method for embedded files, the stream method for the rest.
CryptMethod stream_crypt_method(const EncryptionState& state, const Dictionary& stream_dict);

// ---- opening ----

// Reads the dictionary, checks the password as user then as owner password
// and returns the state with the file key. Throws PdfError::Other.
EncryptionState parse_encryption_dict(const Dictionary& encrypt, const Dictionary& trailer,
                                      ByteView password);
// Whether the password passes the owner check alone (a user password equal
// to the owner password does too). Throws as parse_encryption_dict does on a
// dictionary it cannot read.
bool is_owner_password(const Dictionary& encrypt, const Dictionary& trailer, ByteView password);

std::optional<Bytes> verify_user_password_r2_r4(ByteView password, ByteView o, ByteView u, std::int32_t p,
                                                ByteView file_id, std::size_t key_length, int revision,
                                                bool encrypt_metadata);
// Revision 5 (plain SHA-256) or 6 (iterated hash).
std::optional<Bytes> verify_user_password_r6(ByteView password, ByteView u, ByteView ue, int revision = 6);
std::optional<Bytes> verify_owner_password_r6(ByteView password, ByteView o, ByteView oe, ByteView u,
                                              int revision = 6);

// A V 4 or V 5 dictionary whose strings and streams are not enciphered
// (Identity), only the embedded files (/EFF): the pages need no password.
bool only_embedded_files_enciphered(const Dictionary& encrypt);

// Deciphers every string and stream inside the object. Lenient: a string or
// stream that does not decipher is kept as found, with a warning.
PdfObject decrypt_object(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                         const PdfObject& object);
Dictionary decrypt_dict_strings(const EncryptionState& state, std::uint64_t number,
                                std::uint16_t generation, const Dictionary& dict);
// A deciphered copy of the table. Left as they are: the encryption
// dictionary object and the cross-reference streams, never enciphered.
ObjectTable decrypt_objects(const EncryptionState& state, const ObjectTable& objects,
                            std::optional<ObjectId> encrypt_id);

// Unpacks the object streams of a deciphered table: each is decoded and its
// objects are added where the table has none (a higher-numbered, newer
// stream first). Decoding stops once `max_decoded_bytes` are produced.
// Returns the number of objects added.
std::size_t unpack_object_streams(ObjectTable& objects, std::uint64_t max_decoded_bytes);

// ---- encrypting ----

// The handler for `config` with a fresh file identifier.
Protection make_protection(const EncryptionConfig& config);

// 16 bytes from the strong random generator.
Bytes generate_file_id();

std::pair<Dictionary, EncryptionState> build_encryption_dict(const EncryptionConfig& config,
                                                             ByteView file_id);

PdfObject encrypt_object(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                         const PdfObject& object);
Dictionary encrypt_dict_strings(const EncryptionState& state, std::uint64_t number,
                                std::uint16_t generation, const Dictionary& dict);

}  // namespace encryption
}  // namespace quira
