// Encrypting a document in memory with the standard security handler: the
// file identifier, the encryption dictionary and the enciphering walk. The
// writers then save the document as it stands.
#include "pdf/encryption.h"

#include "pdf/crypto/aes.h"
#include "pdf/crypto/rc4.h"
#include "pdf/crypto/secure.h"
#include "pdf/document.h"
#include "pdf/encryption_password.h"
#include "pdf/error.h"
#include "pdf/filters/filters.h"

namespace quira {

namespace encryption {

namespace {

constexpr std::size_t kFileIdBytes = 16;

// Copies by iterator, so zero bytes inside binary values are kept.
std::string text(const Bytes& b) { return std::string(b.begin(), b.end()); }

// The views may refer to temporaries of the calling expression, since those live until the call
// has returned and the bytes have been copied.
Bytes concat(std::initializer_list<ByteView> parts) {
  Bytes out;
  for (ByteView p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The length here is in bytes, 16 or 32, whereas the /Length of the encryption dictionary is in
// bits. The name StdCF must match what /StmF and /StrF refer to.
PdfObject crypt_filters(const char* method, std::int64_t length) {
  using O = PdfObject;
  return O::dict({{"StdCF", O::dict({{"Type", O::name("CryptFilter")},
                                     {"CFM", O::name(method)},
                                     {"AuthEvent", O::name("DocOpen")},
                                     {"Length", O::integer(length)}})}});
}

// The file key wrapped for OE or UE: AES-256-CBC, zero IV, no padding.
Bytes wrap_file_key(ByteView file_key, ByteView key) {
  // The file key must be a whole number of AES blocks because nothing is padded; its 32 bytes are
  // two. unwrap_file_key is the inverse.
  static const Bytes zero_iv(crypto::kAesBlock, 0);
  return crypto::aes_cbc_encrypt_raw(key, zero_iv, file_key);
}

// The steps depend on each other: O comes from the two passwords, the file key hashes O, and U is
// computed from the file key. The resulting key must equal the one verify_user_password_r2_r4
// derives when the file is opened.
void build_r2_r4(const EncryptionConfig& config, ByteView file_id, EncryptionState& state, Dictionary& dict) {
  using O = PdfObject;
  struct Shape {
    std::int64_t v;
    int r;
    std::size_t key_length;
  };
  // Every algorithm other than the two RC4 ones lands in the last shape, so AES-256 must be kept
  // away from here, as build_encryption_dict does.
  Shape shape = config.algorithm == EncryptionAlgorithm::Rc4_40    ? Shape{1, 2, 5}
                : config.algorithm == EncryptionAlgorithm::Rc4_128 ? Shape{2, 3, 16}
                                                                   : Shape{4, 4, 16};
  ByteView user = as_bytes(config.user_password);
  // Without an owner password the user password fills both roles, so O is still present and valid.
  ByteView owner = config.owner_password.empty() ? user : as_bytes(config.owner_password);
  state.o = compute_o_value(owner, user, shape.key_length, shape.r);
  // The final argument states that metadata is enciphered. It has to agree with encrypt_metadata
  // in the state and with the missing /EncryptMetadata entry, which readers take as true.
  state.key = compute_file_key(user, state.o, config.permissions, file_id, shape.key_length, shape.r, true);
  state.u = shape.r == 2 ? crypto::rc4(state.key, kPasswordPadding) : compute_u_value_r3(state.key, file_id);
  state.revision = shape.r;

  dict.set("V", O::integer(shape.v));
  dict.set("R", O::integer(shape.r));
  dict.set("Length", O::integer(static_cast<std::int64_t>(shape.key_length * 8)));
  // V 1 and V 2 imply RC4 and need no crypt filters; V 4 has to name its cipher, since a missing
  // /StmF or /StrF would mean Identity.
  if (config.algorithm == EncryptionAlgorithm::Aes128) {
    dict.set("CF", crypt_filters("AESV2", 16));
    dict.set("StmF", O::name("StdCF"));
    dict.set("StrF", O::name("StdCF"));
  }
}

void build_r6(const EncryptionConfig& config, EncryptionState& state, Dictionary& dict) {
  using O = PdfObject;
  ByteView user = as_bytes(config.user_password);
  ByteView owner = config.owner_password.empty() ? user : as_bytes(config.owner_password);
  // The file key is random and not derived from a password. UE and OE each hold this same key,
  // wrapped once for the user and once for the owner.
  state.key = crypto::random_bytes(kFileKeyBytesR6);
  state.revision = 6;

  // One draw of 16 bytes supplies both salts. The two views point into this buffer, so it must not
  // be changed or resized while they are in use.
  Bytes user_salts = crypto::random_bytes(2 * kSaltBytes);
  ByteView user_validation = ByteView(user_salts).first(kSaltBytes);
  ByteView user_key_salt = ByteView(user_salts).subspan(kSaltBytes);
  // The layout is 32 bytes of hash, 8 of validation salt and 8 of key salt, 48 in all, and
  // verify_user_password_r6 reads it at these offsets.
  state.u = concat({compute_hash_r6(user, user_validation, {}), user_salts});
  Bytes user_key = compute_hash_r6(user, user_key_salt, {});
  crypto::WipeOnExit wipe_user_key(user_key);
  state.ue = wrap_file_key(state.key, user_key);

  Bytes owner_salts = crypto::random_bytes(2 * kSaltBytes);
  ByteView owner_validation = ByteView(owner_salts).first(kSaltBytes);
  ByteView owner_key_salt = ByteView(owner_salts).subspan(kSaltBytes);
  // U must be complete by now: its 48 bytes enter both owner hashes, and a later change to U would
  // invalidate O and OE.
  state.o = concat({compute_hash_r6(owner, owner_validation, state.u), owner_salts});
  Bytes owner_key = compute_hash_r6(owner, owner_key_salt, state.u);
  crypto::WipeOnExit wipe_owner_key(owner_key);
  state.oe = wrap_file_key(state.key, owner_key);

  // Permissions, four 0xFF bytes, T (metadata enciphered), "adb", and four
  // random bytes as the standard asks.
  auto p = static_cast<std::uint32_t>(config.permissions);
  Bytes perms = {static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8),
                 static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 24), 0xFF, 0xFF, 0xFF, 0xFF,
                 'T', 'a', 'd', 'b'};
  Bytes tail = crypto::random_bytes(4);
  perms.insert(perms.end(), tail.begin(), tail.end());

  dict.set("V", O::integer(5));
  dict.set("R", O::integer(6));
  dict.set("Length", O::integer(256));
  dict.set("OE", O::string(text(state.oe)));
  dict.set("UE", O::string(text(state.ue)));
  // The twelve fixed bytes and four random ones make exactly one AES block, enciphered directly
  // under the file key and without an IV.
  dict.set("Perms", O::string(text(crypto::aes_encrypt_block(state.key, perms))));
  dict.set("EncryptMetadata", O::boolean(true));
  dict.set("CF", crypt_filters("AESV3", 32));
  dict.set("StmF", O::name("StdCF"));
  dict.set("StrF", O::name("StdCF"));
}

// Counterpart of Decipher, with the same walk over nested values but without its leniency: an
// error from encrypt_data propagates to the caller and does not leave a value in the clear.
struct Encipher {
  const EncryptionState& state;

  // Nested strings are enciphered under the number and generation of the enclosing indirect
  // object, the same pair that the reader passes when it deciphers them.
  Dictionary dict(std::uint64_t number, std::uint16_t generation, const Dictionary& in) const {
    bool signature = is_signature_dictionary(in);
    Dictionary out = in;
    for (auto& entry : out) {
      if (signature && entry.key == "Contents") continue;  // readers never decipher it
      entry.value = object(number, generation, entry.value);
    }
    return out;
  }

  PdfObject stream(std::uint64_t number, std::uint16_t generation, const Stream& in) const {
    Stream out{dict(number, generation, in.dict), in.data};
    // Data that already has a filter is left alone. Otherwise the packed form is used only if it
    // is shorter, and /Filter is set together with it so that the dictionary always describes the
    // data.
    if (!out.dict.contains("Filter")) {
      // Compressed before enciphering: ciphertext no longer compresses.
      try {
        Bytes packed = filters::encode_flate(in.data.view());
        if (packed.size() < in.data.size()) {
          out.data = StreamData(std::move(packed));
          out.dict.set("Filter", PdfObject::name("FlateDecode"));
        }
      } catch (const PdfError&) {
        // the stream keeps its data
      }
    }
    // Asked after the filter may have been added, so the choice rests on the dictionary that will
    // be saved. A reader works backwards, deciphering first and then inflating.
    CryptMethod method = stream_crypt_method(state, out.dict);
    out.data = StreamData(encrypt_data(state, number, generation, out.data.view(), method));
    return PdfObject(std::move(out));
  }

  // Numbers, names, references and the other remaining kinds are returned unchanged, so the
  // structure of the file stays readable without the key.
  PdfObject object(std::uint64_t number, std::uint16_t generation, const PdfObject& in) const {
    switch (in.kind()) {
      case PdfObject::Kind::String: {
        Bytes c = encrypt_data(state, number, generation, as_bytes(in.as_string()), state.string_method);
        return PdfObject::string(text(c));
      }
      case PdfObject::Kind::Array: {
        PdfObject::Array items;
        items.reserve(in.as_array().size());
        for (const auto& item : in.as_array()) items.push_back(object(number, generation, item));
        return PdfObject::array(std::move(items));
      }
      case PdfObject::Kind::Dictionary: return PdfObject::dict(dict(number, generation, in.as_dict()));
      case PdfObject::Kind::Stream: return stream(number, generation, in.as_stream());
      default: return in;
    }
  }
};

}  // namespace

Bytes generate_file_id() {
  // Random: an identifier derived from the document would give equal keys
  // to equal documents under equal passwords.
  return crypto::random_bytes(kFileIdBytes);
}

// Returns the dictionary to be saved and the matching state, which already holds the file key. In
// revisions 2 to 4 the identifier is hashed into that key, so the caller must store the very same
// bytes as the first element of /ID.
std::pair<Dictionary, EncryptionState> build_encryption_dict(const EncryptionConfig& config, ByteView file_id) {
  using O = PdfObject;
  EncryptionState state;
  state.algorithm = config.algorithm;
  state.file_id = Bytes(file_id.begin(), file_id.end());
  state.p = config.permissions;
  state.encrypt_metadata = true;
  state.string_method = state.stream_method = default_crypt_method(config.algorithm);
  Dictionary dict;
  dict.set("Filter", O::name("Standard"));
  if (config.algorithm == EncryptionAlgorithm::Aes256)
    build_r6(config, state, dict);
  else
    build_r2_r4(config, file_id, state, dict);
  // These entries come after the builders because O and U are read from the state that the
  // builders fill.
  dict.set("O", O::string(text(state.o)));
  dict.set("U", O::string(text(state.u)));
  dict.set("P", O::integer(config.permissions));
  return {std::move(dict), std::move(state)};
}

// Makes dictionary, key and identifier in one step without touching a document. Both elements of
// /ID are the same string; the key derivation reads the first.
Protection make_protection(const EncryptionConfig& config) {
  Bytes file_id = generate_file_id();
  auto [dict, state] = build_encryption_dict(config, file_id);
  const PdfObject id = PdfObject::string(text(file_id));
  return Protection{std::move(dict), std::move(state), PdfObject::array({id.clone(), id.clone()}), true, {}};
}

PdfObject encrypt_object(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                         const PdfObject& object) {
  return Encipher{state}.object(number, generation, object);
}

Dictionary encrypt_dict_strings(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                                const Dictionary& dict) {
  return Encipher{state}.dict(number, generation, dict);
}

}  // namespace encryption

// Replaces the objects in memory by enciphered ones and enters the encryption dictionary in the
// trailer. The new table is built beside the old one and assigned only after the whole walk, so an
// exception during the walk leaves the objects as they were.
void Document::encrypt(const EncryptionConfig& config) {
  // Enciphering twice would leave a file no reader can open.
  if (is_encrypted()) throw PdfError::other("Document is already encrypted; decrypt it first");
  Bytes file_id = encryption::generate_file_id();
  auto [dict, state] = encryption::build_encryption_dict(config, file_id);
  // The objects now carry their own encryption; a kept one would apply twice.
  protection_.reset();

  // The dictionary takes the next free number. It is inserted without passing through the walk,
  // because a reader needs O and U in the clear before it can have a key.
  ObjectId encrypt_id{next_id, 0};
  ObjectTable table;
  encryption::Encipher pass{state};
  for (const auto& [id, object] : objects())
    if (id != encrypt_id) table.emplace_hint(table.end(), id, pass.object(id.id, id.gen, object));
  table.insert_or_assign(encrypt_id, PdfObject::dict(std::move(dict)));

  objects_mut() = std::move(table);
  // An incremental save would append the enciphered objects to the plain
  // bytes of the opened file and leave them readable.
  source.reset();
  // Moves past the number just used so that the next new object does not overwrite the encryption
  // dictionary.
  next_id = encrypt_id.id + 1;
  std::string id_text(file_id.begin(), file_id.end());
  // Must be the identifier given to build_encryption_dict; with another one, the passwords of
  // revisions 2 to 4 would no longer yield the key. The trailer's strings are not enciphered.
  trailer.set("ID", PdfObject::array({PdfObject::string(id_text), PdfObject::string(id_text)}));
  trailer.set("Encrypt", PdfObject::reference(encrypt_id));
}

}  // namespace quira
