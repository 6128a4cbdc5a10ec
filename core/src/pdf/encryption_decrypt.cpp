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

constexpr std::string_view kLogTarget = "quira_core::encryption";

bool is_object_stream(const PdfObject& object) {
  return object.is_stream() && object.get_name("Type") == "ObjStm";
}

}  // namespace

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
  EncryptionState state = encryption::parse_encryption_dict(encrypt, trailer, as_bytes(password));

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
  trailer.remove("Encrypt");
  permissions = static_cast<std::uint32_t>(state.p) | 0xFFFFF0C0u;
  return *permissions;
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
