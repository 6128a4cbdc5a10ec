// Opening files of the standard security handler: the encryption dictionary,
// the password checks and the walk that deciphers the object table.
#include "pdf/encryption.h"

#include <fmt/format.h>

#include <algorithm>

#include "pdf/crypto/aes.h"
#include "pdf/crypto/rc4.h"
#include "pdf/crypto/secure.h"
#include "pdf/diag.h"
#include "pdf/document.h"
#include "pdf/encryption_password.h"
#include "pdf/error.h"

namespace quira {

namespace encryption {

namespace {

// Warnings about strings or streams that do not decipher, per document; a
// damaged file could otherwise log one line per object.
constexpr std::size_t kMaxCipherWarnings = 20;
// U and O of revisions 5 and 6 hold a 32-byte hash, the validation salt in bytes 32 to 39 and the
// key salt in bytes 40 to 47.
constexpr std::size_t kValidationSaltAt = 32;
constexpr std::size_t kKeySaltAt = 40;
constexpr std::size_t kHashedValueBytes = 48;  // hash, validation salt, key salt

// The key length is in bytes and is only a starting value: read_parameters may replace it for V 2,
// and for V 4 when a filter uses RC4.
struct Variant {
  EncryptionAlgorithm algorithm;
  std::size_t key_length;
};

// Only the listed pairs are accepted; V 4 with R 3, for example, gives nullopt, and
// read_parameters then throws. V 4 is reported as AES although its crypt filters may name RC4, so
// the cipher in use is settled later, by read_crypt_filters.
std::optional<Variant> variant_of(std::int64_t v, std::int64_t r) {
  if (v == 1 && r == 2) return Variant{EncryptionAlgorithm::Rc4_40, 5};
  if (v == 2 && r == 3) return Variant{EncryptionAlgorithm::Rc4_128, 16};
  if (v == 4 && r == 4) return Variant{EncryptionAlgorithm::Aes128, 16};
  if (v == 5 && (r == 5 || r == 6)) return Variant{EncryptionAlgorithm::Aes256, kFileKeyBytesR6};
  return std::nullopt;
}

// A missing key and a value that is not a string both give empty bytes. A caller that must tell
// absence from an empty string has to check first, as read_parameters does for O and U.
Bytes string_bytes(const Dictionary& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const std::string* s = value ? value->string_if() : nullptr;
  return s ? Bytes(s->begin(), s->end()) : Bytes{};
}

// Takes the first element of /ID, which is hashed into the file key of revisions 2 to 4. An absent
// or malformed /ID gives empty bytes instead of an error, so the hash then simply runs without an
// identifier.
Bytes file_id_of(const Dictionary& trailer) {
  const PdfObject* id = trailer.get("ID");
  const auto* items = id ? id->array_if() : nullptr;
  if (!items || items->empty() || !items->front().is_string()) return {};
  const std::string& first = items->front().as_string();
  return Bytes(first.begin(), first.end());
}

std::optional<CryptMethod> method_of_cfm(std::string_view name) {
  if (name == "None") return CryptMethod::None;
  if (name == "V2") return CryptMethod::Rc4;
  if (name == "AESV2") return CryptMethod::AesV2;
  if (name == "AESV3") return CryptMethod::AesV3;
  return std::nullopt;
}

// /CF, /StmF and /StrF of a V 4 or V 5 dictionary. A missing /StmF or /StrF
// is the Identity filter, as the standard says; a crypt filter we cannot
// read falls back to the variant's own cipher.
void read_crypt_filters(const Dictionary& encrypt, EncryptionState& state) {
  CryptMethod fallback = default_crypt_method(state.algorithm);
  const PdfObject* cf = encrypt.get("CF");
  if (cf && cf->is_dict()) {
    for (const auto& entry : cf->as_dict()) {
      const PdfObject* cfm = entry.value.get("CFM");
      CryptMethod method = CryptMethod::None;  // /CFM defaults to /None
      // A /CFM that is absent or not a name leaves the method at None, while a name that
      // method_of_cfm does not know takes the fallback cipher and logs a warning.
      if (cfm && cfm->is_name()) {
        auto known = method_of_cfm(cfm->as_name());
        if (!known)
          diag::warn(kLogTarget, fmt::format("unknown crypt filter method /{}; using the handler's cipher",
                                             cfm->as_name()));
        method = known.value_or(fallback);
      }
      state.crypt_filters[entry.key] = method;
    }
  }
  // Looks a filter name up in the map filled by the loop above, so it must run after that loop.
  // Identity gives None; a name without an entry in /CF gives the fallback.
  auto pick = [&](std::string_view key) {
    const PdfObject* name = encrypt.get(key);
    if (!name || !name->is_name() || name->is_name("Identity")) return CryptMethod::None;
    auto found = state.crypt_filters.find(name->as_name());
    if (found != state.crypt_filters.end()) return found->second;
    diag::warn(kLogTarget, fmt::format("/{} names a missing crypt filter; using the handler's cipher", key));
    return fallback;
  };
  state.stream_method = pick("StmF");
  state.string_method = pick("StrF");
  // Without /EFF the field keeps the value it was constructed with.
  if (encrypt.contains("EFF")) state.embedded_file_method = pick("EFF");
}

// A key length in bytes from a /Length: crypt filters count bytes in most
// files (16 for AESV2) and bits in others, the dictionary counts bits.
std::optional<std::size_t> key_bytes_of(std::int64_t length) {
  // The two accepted ranges do not overlap, so the number itself tells its unit: 16 is taken as 16
  // bytes, 128 as bits and so also 16 bytes, 40 as 5 bytes. Values in neither range, such as 0 or
  // 32, give nullopt.
  if (length >= 5 && length <= 16) return static_cast<std::size_t>(length);
  if (length >= 40 && length <= 128 && length % 8 == 0) return static_cast<std::size_t>(length / 8);
  return std::nullopt;
}

// The RC4 key of a V 4 handler: the /Length of the crypt filter that the
// streams (or strings) use, else the dictionary's own; 128 bits without.
std::size_t rc4_key_length_v4(const Dictionary& encrypt) {
  const PdfObject* cf = encrypt.get("CF");
  for (std::string_view key : {"StmF", "StrF"}) {
    const PdfObject* name = encrypt.get(key);
    const PdfObject* filter = cf && name && name->is_name() ? cf->get(name->as_name()) : nullptr;
    const PdfObject* length = filter ? filter->get("Length") : nullptr;
    // An absent /Length is passed on as 0, which key_bytes_of rejects, so the loop moves on from
    // /StmF to /StrF and then to the dictionary's own entry.
    if (auto bytes = key_bytes_of(length ? length->integer_if().value_or(0) : 0)) return *bytes;
  }
  const PdfObject* length = encrypt.get("Length");
  return key_bytes_of(length ? length->integer_if().value_or(0) : 0).value_or(16);
}

// Any revision other than 5 takes the iterated hash; variant_of lets only 5 and 6 reach this point
// for AES-256.
Bytes hash_for(int revision, ByteView password, ByteView salt, ByteView extra) {
  return revision == 5 ? compute_hash_r5(password, salt, extra) : compute_hash_r6(password, salt, extra);
}

// Deciphers the first 32 bytes of OE or UE under the intermediate key.
Bytes unwrap_file_key(ByteView wrapped, ByteView key) {
  // The input must hold at least 32 bytes, which both verifiers check before they call. The zero
  // IV and the raw, unpadded mode mirror wrap_file_key on the writing side; 32 bytes are exactly
  // two AES blocks.
  static const Bytes zero_iv(crypto::kAesBlock, 0);
  return crypto::aes_cbc_decrypt_raw(key, zero_iv, wrapped.first(kFileKeyBytesR6));
}

// One deciphering pass over a document, with its warning budget.
struct Decipher {
  // Held by reference, so the state must outlive the pass.
  const EncryptionState& state;
  std::size_t warnings = 0;

  void warn(std::uint64_t number, std::uint16_t generation, const char* what, const PdfError& error) {
    // The first 20 failures are logged one by one, the 21st logs the closing notice, and later
    // ones only count.
    if (++warnings <= kMaxCipherWarnings)
      diag::warn(kLogTarget, fmt::format("object {} {}: {} kept as found ({})", number, generation, what,
                                         error.message()));
    else if (warnings == kMaxCipherWarnings + 1)
      diag::warn(kLogTarget, "further strings or streams that do not decipher are kept without a warning");
  }

  // On failure the enciphered bytes are returned unchanged, so one damaged string does not stop
  // the document from opening.
  std::string string(std::uint64_t number, std::uint16_t generation, const std::string& bytes) {
    if (bytes.empty() || state.string_method == CryptMethod::None) return bytes;
    try {
      Bytes plain = decrypt_data(state, number, generation, as_bytes(bytes), state.string_method);
      return std::string(plain.begin(), plain.end());
    } catch (const PdfError& e) {
      warn(number, generation, "a string that does not decipher is", e);
      return bytes;
    }
  }

  // Works on a copy and passes the number and generation of the enclosing indirect object down
  // unchanged, because nested values have no number of their own and are enciphered under that of
  // their container.
  Dictionary dict(std::uint64_t number, std::uint16_t generation, const Dictionary& in) {
    bool signature = is_signature_dictionary(in);
    Dictionary out = in;
    for (auto& entry : out) {
      if (signature && entry.key == "Contents") continue;  // never enciphered
      entry.value = object(number, generation, entry.value);
    }
    return out;
  }

  // The method is chosen from the untouched input dictionary, before drop_crypt_filter removes the
  // /Crypt entry. Strings in the stream's dictionary are deciphered separately, under the string
  // method. If the data fails to decipher it stays as found, but the /Crypt filter is still
  // dropped.
  PdfObject stream(std::uint64_t number, std::uint16_t generation, const Stream& in) {
    CryptMethod method = stream_crypt_method(state, in.dict);
    Stream out{dict(number, generation, in.dict), in.data};
    if (method != CryptMethod::None && !in.data.empty()) {
      try {
        out.data = StreamData(decrypt_data(state, number, generation, in.data.view(), method));
      } catch (const PdfError& e) {
        warn(number, generation, "a stream that does not decipher is", e);
      }
    }
    drop_crypt_filter(out.dict);
    return PdfObject(std::move(out));
  }

  // A /Crypt filter has done its work once the data is plain; consumers that
  // decode the chain later know no such filter.
  static void drop_crypt_filter(Dictionary& dict) {
    // Handles both shapes of /Filter. A lone /Crypt name goes together with its parameters; in an
    // array only a leading /Crypt is removed, so [/Crypt /FlateDecode] becomes [/FlateDecode].
    PdfObject* filter = dict.get_mut("Filter");
    if (!filter) return;
    if (filter->is_name("Crypt")) {
      dict.remove("Filter");
      dict.remove("DecodeParms");
      return;
    }
    auto* chain = filter->array_if();
    if (!chain || chain->empty() || !chain->front().is_name("Crypt")) return;
    chain->erase(chain->begin());
    if (chain->empty()) dict.remove("Filter");
    PdfObject* parms = dict.get_mut("DecodeParms");
    // /DecodeParms runs parallel to /Filter, so its first element must go as well, or the
    // remaining parameters would be matched to the wrong filters.
    if (auto* list = parms ? parms->array_if() : nullptr) {
      if (!list->empty()) list->erase(list->begin());
      if (list->empty()) dict.remove("DecodeParms");
    } else if (parms) {
      dict.remove("DecodeParms");
    }
  }

  // Recursive walk that rebuilds containers and deciphers the strings and streams in them.
  // Numbers, names, references and the other kinds are not enciphered in PDF and are returned as
  // they are.
  PdfObject object(std::uint64_t number, std::uint16_t generation, const PdfObject& in) {
    switch (in.kind()) {
      case PdfObject::Kind::String: return PdfObject::string(string(number, generation, in.as_string()));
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

// Cross-reference streams are stored in the clear, since a reader needs them to find the
// encryption dictionary; deciphering one would destroy it.
bool is_xref_stream(const PdfObject& object) {
  return object.is_stream() && object.get_name("Type") == "XRef";
}

}  // namespace

// Derives the file key from the password and proves it by recomputing U. The key is returned only
// on a match; a rejected candidate is wiped first.
std::optional<Bytes> verify_user_password_r2_r4(ByteView password, ByteView o, ByteView u, std::int32_t p,
                                                ByteView file_id, std::size_t key_length, int revision,
                                                bool encrypt_metadata) {
  Bytes key = compute_file_key(password, o, p, file_id, key_length, revision, encrypt_metadata);
  Bytes expected = revision == 2 ? crypto::rc4(key, kPasswordPadding) : compute_u_value_r3(key, file_id);
  // Revision 2 fills all 32 bytes of U. From revision 3 on only the first 16 carry the check value
  // and the rest is filler that differs between writers, so comparing it would reject correct
  // passwords. A shorter U counts as no match.
  std::size_t compared = revision == 2 ? 32 : 16;
  bool match = u.size() >= compared && crypto::equal_secret(ByteView(expected).first(compared), u.first(compared));
  if (match) return key;
  crypto::cleanse(key);
  return std::nullopt;
}

// Hashes the password twice. The hash with the validation salt must equal the first 32 bytes of U;
// the hash with the key salt is then the AES key that opens UE. A U or UE that is too short is
// reported like a wrong password.
std::optional<Bytes> verify_user_password_r6(ByteView password, ByteView u, ByteView ue, int revision) {
  if (u.size() < kHashedValueBytes || ue.size() < kFileKeyBytesR6) return std::nullopt;
  Bytes check = hash_for(revision, password, u.subspan(kValidationSaltAt, kSaltBytes), {});
  crypto::WipeOnExit wipe_check(check);
  if (!crypto::equal_secret(check, u.first(32))) return std::nullopt;
  Bytes key = hash_for(revision, password, u.subspan(kKeySaltAt, kSaltBytes), {});
  crypto::WipeOnExit wipe_key(key);
  return unwrap_file_key(ue, key);
}

// Same two steps as for the user password, on O and OE, but with U hashed in as well. The owner
// entries are therefore bound to one particular U.
std::optional<Bytes> verify_owner_password_r6(ByteView password, ByteView o, ByteView oe, ByteView u,
                                              int revision) {
  if (o.size() < kHashedValueBytes || oe.size() < kFileKeyBytesR6 || u.size() < kHashedValueBytes)
    return std::nullopt;
  // The standard hashes the 48 bytes of U; some files pad U beyond them.
  ByteView u48 = u.first(kHashedValueBytes);
  Bytes check = hash_for(revision, password, o.subspan(kValidationSaltAt, kSaltBytes), u48);
  crypto::WipeOnExit wipe_check(check);
  if (!crypto::equal_secret(check, o.first(32))) return std::nullopt;
  Bytes key = hash_for(revision, password, o.subspan(kKeySaltAt, kSaltBytes), u48);
  crypto::WipeOnExit wipe_key(key);
  return unwrap_file_key(oe, key);
}

namespace {

// The dictionary's parameters, everything but the file key; `key_length` is
// the key's length in bytes for revisions 2 to 4.
EncryptionState read_parameters(const Dictionary& encrypt, const Dictionary& trailer,
                                std::size_t& key_length) {
  // Missing entries and entries that are not integers read as 0, so a dictionary without /V or /R
  // ends in the unsupported-encryption error below.
  auto number = [&](std::string_view key) {
    const PdfObject* value = encrypt.get(key);
    return value ? value->integer_if().value_or(0) : 0;
  };
  std::int64_t v = number("V");
  std::int64_t r = number("R");
  auto variant = variant_of(v, r);
  if (!variant) throw PdfError::other(fmt::format("Unsupported encryption: V={}, R={}", v, r));

  EncryptionState state;
  state.algorithm = variant->algorithm;
  state.revision = static_cast<int>(r);
  state.file_id = file_id_of(trailer);
  const PdfObject* o = encrypt.get("O");
  if (!o || !o->is_string()) throw PdfError::other("Missing /O in encrypt dict");
  const PdfObject* u = encrypt.get("U");
  if (!u || !u->is_string()) throw PdfError::other("Missing /U in encrypt dict");
  state.o = string_bytes(encrypt, "O");
  state.u = string_bytes(encrypt, "U");
  const PdfObject* p = encrypt.get("P");
  auto p_value = p ? p->integer_if() : std::nullopt;
  // Some files write /P as an unsigned number. The step through 32 unsigned bits maps 4294967292
  // and -4 to the same value, which matters because these bits are hashed into the file key of
  // revisions 2 to 4.
  state.p = p_value ? static_cast<std::int32_t>(static_cast<std::uint32_t>(*p_value)) : -4;
  const PdfObject* em = encrypt.get("EncryptMetadata");
  state.encrypt_metadata = em && em->is_bool() ? em->as_bool() : true;

  key_length = variant->key_length;
  if (v == 2) {
    // The standard lets V 2 keys run from 40 to 128 bits; without a usable
    // /Length the key has 128 bits.
    auto bits = number("Length");
    // A /Length of 128 gives 16 bytes and one of 40 gives 5; anything out of range or not a
    // multiple of 8 keeps the default of 16.
    if (bits >= 40 && bits <= 128 && bits % 8 == 0) key_length = static_cast<std::size_t>(bits / 8);
  }
  if (v >= 4) {
    read_crypt_filters(encrypt, state);
    const bool rc4 = state.stream_method == CryptMethod::Rc4 || state.string_method == CryptMethod::Rc4;
    // The crypt filters must have been read first, since only they show whether a V 4 file uses
    // RC4. With AES alone the key stays at 16 bytes.
    if (v == 4 && rc4) key_length = rc4_key_length_v4(encrypt);
  } else {
    state.string_method = state.stream_method = CryptMethod::Rc4;
  }
  if (state.algorithm == EncryptionAlgorithm::Aes256) {
    // A missing OE or UE becomes empty here and makes the size checks in the revision 5 and 6
    // verifiers fail.
    state.oe = string_bytes(encrypt, "OE");
    state.ue = string_bytes(encrypt, "UE");
  }
  return state;
}

std::optional<Bytes> user_file_key(const EncryptionState& state, std::size_t key_length, ByteView password) {
  if (state.algorithm == EncryptionAlgorithm::Aes256)
    return verify_user_password_r6(password, state.u, state.ue, state.revision);
  return verify_user_password_r2_r4(password, state.o, state.u, state.p, state.file_id, key_length,
                                    state.revision, state.encrypt_metadata);
}

// For revisions 2 to 4 the owner password does not yield the file key directly. It deciphers O
// back into the padded user password, which then goes through the ordinary user check.
std::optional<Bytes> owner_file_key(const EncryptionState& state, std::size_t key_length, ByteView password) {
  if (state.algorithm == EncryptionAlgorithm::Aes256)
    return verify_owner_password_r6(password, state.o, state.oe, state.u, state.revision);
  Bytes rc4_key = compute_owner_rc4_key(password, key_length, state.revision);
  crypto::WipeOnExit wipe_key(rc4_key);
  Bytes user = state.o;
  int passes = state.revision >= 3 ? kRc4Passes : 1;
  // Undoes compute_o_value, which applies the keys in the order 0 to 19, by running from 19 down
  // to 0. RC4 is its own inverse, so the same call deciphers; revision 2 has the single pass with
  // i = 0.
  for (int i = passes - 1; i >= 0; --i) {
    Bytes pass_key = rc4_key;
    for (auto& b : pass_key) b ^= static_cast<std::uint8_t>(i);
    Bytes next = crypto::rc4(pass_key, user);
    crypto::cleanse(pass_key);
    crypto::cleanse(user);
    user = std::move(next);
  }
  // The recovered value is normally already 32 bytes long, so pad_password inside compute_file_key
  // leaves it unchanged.
  std::optional<Bytes> key = verify_user_password_r2_r4(user, state.o, state.u, state.p, state.file_id,
                                                        key_length, state.revision, state.encrypt_metadata);
  crypto::cleanse(user);
  return key;
}

}  // namespace

// Tries the password as the user password first and as the owner password second; either way the
// same file key results. Throws PdfError if the dictionary is unsupported or neither check
// succeeds, so a returned state holds a verified key.
EncryptionState parse_encryption_dict(const Dictionary& encrypt, const Dictionary& trailer,
                                      ByteView password) {
  std::size_t key_length = 0;
  EncryptionState state = read_parameters(encrypt, trailer, key_length);
  std::optional<Bytes> key = user_file_key(state, key_length, password);
  if (!key) key = owner_file_key(state, key_length, password);
  if (!key) throw PdfError::other("Invalid password");
  state.key = std::move(*key);
  return state;
}

// Runs the owner check alone and wipes the key it finds. It is also true for a user password that
// serves as owner password, as happens when a file is encrypted without a separate one. An
// unreadable dictionary throws, as it does when opening.
bool is_owner_password(const Dictionary& encrypt, const Dictionary& trailer, ByteView password) {
  std::size_t key_length = 0;
  const EncryptionState state = read_parameters(encrypt, trailer, key_length);
  std::optional<Bytes> key = owner_file_key(state, key_length, password);
  if (key) crypto::cleanse(*key);
  return key.has_value();
}

// Each call starts a new pass and so a new warning budget; decrypt_objects shares one budget
// across the whole table.
PdfObject decrypt_object(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                         const PdfObject& object) {
  Decipher pass{state};
  return pass.object(number, generation, object);
}

Dictionary decrypt_dict_strings(const EncryptionState& state, std::uint64_t number, std::uint16_t generation,
                                const Dictionary& dict) {
  Decipher pass{state};
  return pass.dict(number, generation, dict);
}

// Builds a new table and leaves the input untouched. The encryption dictionary is copied as it is
// because its strings, O and U among them, are stored in the clear. Without an encrypt_id no
// object matches that test.
ObjectTable decrypt_objects(const EncryptionState& state, const ObjectTable& objects,
                            std::optional<ObjectId> encrypt_id) {
  ObjectTable table;
  Decipher pass{state};
  for (const auto& [id, object] : objects) {
    if (id == encrypt_id || is_xref_stream(object))
      table.emplace_hint(table.end(), id, object);
    else
      table.emplace_hint(table.end(), id, pass.object(id.id, id.gen, object));
  }
  return table;
}

}  // namespace encryption

// Looks only at the trailer, so it answers for the document as held in memory, and
// Document::encrypt makes it true by setting that entry.
bool Document::is_encrypted() const { return trailer.contains("Encrypt"); }

}  // namespace quira
