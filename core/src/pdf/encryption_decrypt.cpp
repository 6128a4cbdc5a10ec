// Document::decrypt: the encryption dictionary of the trailer, the deciphered
// copy of the object table, the object streams unpacked after deciphering
// and the catalog resolved from them.
#include "pdf/encryption.h"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "pdf/diag.h"
#include "pdf/document.h"
#include "pdf/error.h"
#include "pdf/parser.h"

namespace quira {

namespace encryption {

namespace {

bool is_identity(const Dictionary& encrypt, std::string_view key) {
  const PdfObject* name = encrypt.get(key);
  return !name || name->is_name("Identity");  // absent is Identity
}

bool is_object_stream(const PdfObject& object) {
  return object.is_stream() && object.get_name("Type") == "ObjStm";
}

}  // namespace

bool only_embedded_files_enciphered(const Dictionary& encrypt) {
  const PdfObject* v = encrypt.get("V");
  const std::int64_t version = v ? v->integer_if().value_or(0) : 0;
  return version >= 4 && is_identity(encrypt, "StmF") && is_identity(encrypt, "StrF") && encrypt.contains("EFF");
}

std::size_t unpack_object_streams(ObjectTable& objects, std::uint64_t max_decoded_bytes) {
  std::vector<ObjectId> streams;
  for (const auto& [id, object] : objects)
    if (id.gen == 0 && is_object_stream(object)) streams.push_back(id);
  // Without the cross-reference entries, the newest copy of an object is
  // taken to be in the higher-numbered stream: updates append new numbers.
  std::reverse(streams.begin(), streams.end());

  std::uint64_t decoded_total = 0;
  std::size_t added = 0;
  for (ObjectId id : streams) {
    const Stream& stream = objects.at(id).as_stream();
    Parser reader(ByteView{});
    Bytes decoded;
    try {
      decoded = reader.decode_stream_data(stream.dict, stream.data.view());
    } catch (const PdfError& e) {
      diag::warn(kLogTarget, fmt::format("object stream {} {} does not decode: {}", id.id, id.gen, e.message()));
      continue;
    }
    decoded_total += decoded.size();
    if (decoded_total > max_decoded_bytes) {
      diag::warn(kLogTarget, fmt::format("object streams decode to more than {} bytes; the rest stay packed",
                                         max_decoded_bytes));
      break;
    }
    Dictionary dict = stream.dict;
    dict.remove("Filter");
    dict.remove("DecodeParms");
    ObjectTable single;
    single.emplace(id, PdfObject(Stream{std::move(dict), StreamData(std::move(decoded))}));
    reader.extract_object_streams({}, single);
    for (auto& [inner_id, object] : single) {
      if (inner_id == id) continue;
      if (objects.emplace(inner_id, std::move(object)).second) ++added;
    }
  }
  return added;
}

}  // namespace encryption

namespace {

// The handler a deciphered document keeps for its saves, with the
// permission word.
void keep_protection(Document& doc, const Dictionary& encrypt, std::optional<ObjectId> encrypt_id,
                     EncryptionState state, bool deciphered) {
  auto kept = std::make_shared<Protection>();
  kept->dict = encrypt;
  kept->state = std::move(state);
  kept->deciphered = deciphered;
  kept->dict_id = encrypt_id;
  if (const PdfObject* ids = doc.trailer.get("ID")) kept->file_ids = ids->clone();
  doc.trailer.remove("Encrypt");
  doc.permissions = static_cast<std::uint32_t>(kept->state.p) | kPermissionsMask;
  doc.set_protection(std::move(kept));
}

// The trailer entry the password checks of R2-R4 read the file's /ID from.
Dictionary trailer_ids_of(const Protection& protection) {
  Dictionary ids;
  if (!protection.file_ids.is_null()) ids.set("ID", protection.file_ids.clone());
  return ids;
}

}  // namespace

std::uint32_t Document::decrypt(std::string_view password) {
  const PdfObject* entry = trailer.get("Encrypt");
  if (!entry) throw PdfError::other("Document is not encrypted");
  Dictionary encrypt;
  std::optional<ObjectId> encrypt_id;
  if (entry->is_dict()) {
    encrypt = entry->as_dict();
  } else if (auto id = entry->reference_if()) {
    const PdfObject* target = get_object(*id);
    if (!target || !target->dict_if()) throw PdfError::other("Invalid /Encrypt reference");
    encrypt = *target->dict_if();
    encrypt_id = *id;
  } else {
    throw PdfError::other("Invalid /Encrypt entry");
  }
  EncryptionState state;
  bool deciphered = true;
  try {
    state = encryption::parse_encryption_dict(encrypt, trailer, as_bytes(password));
  } catch (const PdfError&) {
    if (!encryption::only_embedded_files_enciphered(encrypt)) throw;
    // The pages need no password: they open as they stand, the embedded
    // files stay enciphered, and saves keep the handler that guards them.
    diag::warn(encryption::kLogTarget, "only embedded files are encrypted; the document opens without their password");
    deciphered = false;
    state.string_method = state.stream_method = CryptMethod::None;
    const PdfObject* p = encrypt.get("P");
    state.p = static_cast<std::int32_t>(static_cast<std::uint32_t>(p ? p->integer_if().value_or(-4) : -4));
  }

  // Deciphered into a copy, so a failure leaves the document as it was.
  ObjectTable table = encryption::decrypt_objects(state, objects(), encrypt_id);
  // Objects packed in object streams were enciphered with their stream, so
  // they come out plain and are not deciphered again.
  encryption::unpack_object_streams(table, parser::kMaxDecodedBytesPerDocument);

  std::uint64_t free_id = next_id;
  if (!table.empty()) free_id = std::max(free_id, table.rbegin()->first.id + 1);

  // The catalog may have been packed in an object stream, or lost.
  ObjectId catalog = root_;
  if (!table.count(catalog)) {
    auto found = find_catalog(table, trailer);
    if (!found) found = synthesize_catalog(table, free_id);
    if (!found) throw PdfError::invalid_structure("Missing /Root in trailer and no catalog object found");
    catalog = *found;
  }

  objects_mut() = std::move(table);
  next_id = free_id;
  if (catalog != root_) {
    set_root(catalog);
    trailer.set("Root", PdfObject::reference(catalog));
  }
  keep_protection(*this, encrypt, encrypt_id, std::move(state), deciphered);
  return *permissions;
}

void Document::set_protection(std::shared_ptr<const Protection> protection) {
  protection_ = std::move(protection);
  // Neither an encrypted nor a signed file can take an appended update.
  if (protection_) source.reset();
}

void Document::protect(const EncryptionConfig& config) {
  drop_opened_encryption_dict();
  set_protection(std::make_shared<const Protection>(encryption::make_protection(config)));
}

void Document::remove_protection() {
  drop_opened_encryption_dict();
  protection_.reset();
  permissions.reset();
}

bool Document::protection_accepts(std::string_view password) const {
  if (!protection_) return false;
  try {
    encryption::parse_encryption_dict(protection_->dict, trailer_ids_of(*protection_), as_bytes(password));
    return true;
  } catch (const PdfError&) {
    return false;
  }
}

bool Document::protection_accepts_owner(std::string_view password) const {
  if (!protection_) return false;
  try {
    return encryption::is_owner_password(protection_->dict, trailer_ids_of(*protection_), as_bytes(password));
  } catch (const PdfError&) {
    return false;
  }
}

// The opened file's dictionary describes a handler no longer in force.
void Document::drop_opened_encryption_dict() {
  if (protection_ && protection_->dict_id) remove_object(*protection_->dict_id);
}

bool Document::try_empty_password() {
  if (!is_encrypted()) return true;
  try {
    decrypt("");
    return true;
  } catch (const PdfError&) {
    // Asking for the password then shows what the real one meets.
    return false;
  }
}

}  // namespace quira
