/*
 * Finds signatures by scanning the whole object table for dictionaries of /Type /Sig and reads
 * each into a record, so one that no form field refers to is listed too. Missing or mistyped
 * entries leave their member empty instead of ending the listing.
 */
#include "sign/signature_list.h"

#include "pdf/text_string.h"
#include "sign/ber.h"

namespace quira::signatures {

namespace {

std::string direct_text(const Dictionary& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const std::string* text = value ? value->string_if() : nullptr;
  return text ? utf8_lossy(*text) : std::string();
}

Bytes trimmed_contents(const Dictionary& dict) {
  const PdfObject* value = dict.get("Contents");
  const std::string* text = value ? value->string_if() : nullptr;
  if (!text) return {};
  Bytes bytes(text->begin(), text->end());
  // Drops what follows the first element: a 5000-byte CMS in a 16384-byte string comes back as
  // 5000 bytes. When no element can be read, or it claims more than is there, the string stays
  // whole.
  if (const auto element = cms::read_tlv_ber(bytes); element && element->total_length() < bytes.size())
    bytes.resize(element->total_length());
  return bytes;
}

// All four entries must be integers, else there is no range. They are passed on as written,
// negative numbers included.
std::optional<std::array<std::int64_t, 4>> byte_range_of(const Dictionary& dict) {
  const PdfObject* value = dict.get("ByteRange");
  const auto* items = value ? value->array_if() : nullptr;
  if (!items || items->size() != 4) return std::nullopt;
  std::array<std::int64_t, 4> range{};
  for (std::size_t i = 0; i < 4; ++i) {
    if (!(*items)[i].is_integer()) return std::nullopt;
    range[i] = (*items)[i].as_i64();
  }
  return range;
}

SignatureField read_field(ObjectId id, const Dictionary& dict) {
  SignatureField field;
  field.name = direct_text(dict, "Name");
  field.reason = direct_text(dict, "Reason");
  field.location = direct_text(dict, "Location");
  field.contact_info = direct_text(dict, "ContactInfo");
  if (const PdfObject* sub_filter = dict.get("SubFilter"); sub_filter && sub_filter->name_if())
    field.sub_filter = utf8_lossy(*sub_filter->name_if());
  field.signing_time = direct_text(dict, "M");
  field.contents = trimmed_contents(dict);
  field.byte_range = byte_range_of(dict);
  if (!field.contents.empty()) field.cert_info = parse_pkcs7_certificate_info(field.contents);
  field.object_id = id;
  return field;
}

}  // namespace

std::vector<SignatureField> get_signatures(const Document& doc) {
  std::vector<SignatureField> out;
  // Signatures are dictionaries: no stream needs decoding to find them.
  for (const auto& [id, object] : doc.objects_to_write()) {
    const Dictionary* dict = object.dict_if();
    const PdfObject* type = dict ? dict->get("Type") : nullptr;
    if (type && type->is_name("Sig")) out.push_back(read_field(id, *dict));
  }
  return out;
}

// Builds the full list, certificate details included, so it costs as much as get_signatures.
bool has_signatures(const Document& doc) { return !get_signatures(doc).empty(); }

}  // namespace quira::signatures
