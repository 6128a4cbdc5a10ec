/*
 * Adds what a signature needs to the document, writes the document out once and turns the
 * placeholders in the result into real offsets. prepare_signature_visual_multi drives the rest: it
 * adds the signature dictionary, builds the widgets that point to it, hangs them on their pages
 * and the AcroForm, and only then serialises. The order matters because the byte range is measured
 * in the written bytes, which later changes to the document would not reach. Objects refer to one
 * another by id, and pointers into the document are fetched again after lookups that may move
 * them.
 */
#include "sign/signature_field.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <set>
#include <string_view>

#include <fmt/format.h>

#include "pdf/error.h"
#include "pdf/text_string.h"
#include "sign/signature_stamp.h"

namespace quira::signatures {

namespace {

// Must match character for character what the serialiser writes for the /ByteRange array of
// signature_dictionary, as patch_byte_range searches for this text. Its 36 characters are the room
// for the real numbers, ten digits each.
constexpr std::string_view kByteRangePlaceholder = "[0 9999999999 9999999999 9999999999]";
constexpr std::uint64_t kPlaceholderNumber = 9'999'999'999;
// Two hex digits per byte: 16384 zero bytes are written as the 32768 digits
// find_contents_placeholder looks for.
constexpr std::size_t kContentsBytes = kContentsDigits / 2;
// Annotation flags: Print (4) plus Locked (128).
constexpr std::int64_t kPrintAndLocked = 132;
// SigFlags: SignaturesExist (1) plus AppendOnly (2).
constexpr std::int64_t kSignaturesExistAppendOnly = 3;

PdfObject name(std::string text) { return PdfObject::name(std::move(text)); }
PdfObject ref(ObjectId id) { return PdfObject::reference(id); }

PdfObject signature_dictionary(const SignatureInfo& info) {
  Dictionary dict{
      {"Type", name("Sig")},
      {"Filter", name("Adobe.PPKLite")},
      {"SubFilter", name(std::string(sub_filter_name(info.sub_filter)))},
      {"Prop_Build", PdfObject::dict(Dictionary{
                         {"App", PdfObject::dict(Dictionary{{"Name", name("Velora")}})},
                         {"Filter", PdfObject::dict(Dictionary{{"Name", name("Adobe.PPKLite")}})}})},
      {"Contents", PdfObject::string(std::string(kContentsBytes, '\0'))},
      {"ByteRange", PdfObject::array({PdfObject::integer(0), PdfObject::integer(kPlaceholderNumber),
                                      PdfObject::integer(kPlaceholderNumber),
                                      PdfObject::integer(kPlaceholderNumber)})},
  };
  const std::pair<const char*, const std::string*> texts[] = {
      {"Name", &info.name}, {"Reason", &info.reason}, {"Location", &info.location}, {"ContactInfo", &info.contact_info}};
  for (const auto& [key, text] : texts)
    if (!text->empty()) dict.set(key, PdfObject::string(*text));
  // Without a signing time there is no /M; without an offset the time is written as UTC.
  if (info.signing_time)
    dict.set("M", PdfObject::string(info.utc_offset_minutes
                                        ? info.signing_time->to_pdf_date_with_offset(*info.utc_offset_minutes)
                                        : info.signing_time->to_pdf_date_utc()));
  return PdfObject::dict(std::move(dict));
}

// One of the standard 14 fonts, so no font file is embedded. WinAnsiEncoding matches the
// single-byte text the stamp writes.
PdfObject helvetica_font() {
  return PdfObject::dict(Dictionary{{"Type", name("Font")},
                                    {"Subtype", name("Type1")},
                                    {"BaseFont", name("Helvetica")},
                                    {"Encoding", name("WinAnsiEncoding")}});
}

// "Signature" followed by an unsigned 64-bit decimal (digits, an optional
// leading "+", no overflow).
std::optional<std::uint64_t> signature_field_number(std::string_view title) {
  constexpr std::string_view kPrefix = "Signature";
  if (title.substr(0, kPrefix.size()) != kPrefix) return std::nullopt;
  std::string_view digits = title.substr(kPrefix.size());
  if (!digits.empty() && digits[0] == '+') digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // Stopping early means trailing characters: "Signature12a" is no numbered title and blocks no
  // number.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

// Looks through the whole object table and not just the AcroForm's /Fields, so a signature field
// that no form lists still keeps its number taken.
std::set<std::uint64_t> used_field_numbers(const Document& doc) {
  std::set<std::uint64_t> used;
  // Fields are dictionaries: the table as a save walks it leaves the
  // streams undecoded (a signed file's are mostly still as opened).
  for (const auto& [id, object] : doc.objects_to_write()) {
    const Dictionary* dict = object.dict_if();
    if (!dict) continue;
    const PdfObject* type = dict->get("FT");
    const PdfObject* title = dict->get("T");
    if (!type || !type->is_name("Sig") || !title || !title->is_string()) continue;
    if (auto number = signature_field_number(utf8_lossy(title->as_string()))) used.insert(*number);
  }
  return used;
}

// Hands out the smallest numbers from 1 upward that are neither in the
// document nor given out before.
class FieldNumbers {
 public:
  explicit FieldNumbers(std::set<std::uint64_t> used) : used_(std::move(used)) {}
  // With 1 and 3 in use the calls return 2, 4 and 5. Each number is recorded as used, so the next
  // call moves on.
  std::uint64_t next() {
    while (used_.count(candidate_)) ++candidate_;
    used_.insert(candidate_);
    return candidate_;
  }

 private:
  std::set<std::uint64_t> used_;
  std::uint64_t candidate_ = 1;
};

// Brings the rotation into 0 to 359: -90 becomes 270, 450 becomes 90. A page whose information
// cannot be read counts as upright, so signing goes on.
std::uint16_t page_rotation(const Document& doc, std::size_t index) {
  try {
    std::int64_t rotation = doc.page_info(index).rotation % 360;
    if (rotation < 0) rotation += 360;
    return static_cast<std::uint16_t>(rotation);
  } catch (const PdfError&) {
    return 0;
  }
}

struct NormalisedRect {
  double left, bottom, right, top;
};

NormalisedRect normalise(const SignaturePlacement& placement) {
  const double* r = placement.rect;
  return {std::min(r[0], r[2]), std::min(r[1], r[3]), std::max(r[0], r[2]), std::max(r[1], r[3])};
}

PdfObject real_array(std::initializer_list<double> values) {
  PdfObject::Array items;
  for (double v : values) items.push_back(PdfObject::real(v));
  return PdfObject::array(std::move(items));
}

// The box starts at 0, 0 and has the widget's own size, so the stamp is shown without scaling. The
// resource name Helv must stay the one the stamp's text operators select.
PdfObject appearance_stream(const SignatureInfo& info, std::uint16_t rotation, double w, double h, ObjectId font) {
  Dictionary dict{
      {"Type", name("XObject")},
      {"Subtype", name("Form")},
      {"FormType", PdfObject::integer(1)},
      {"BBox", real_array({0, 0, w, h})},
      {"Resources", PdfObject::dict(Dictionary{
                        {"Font", PdfObject::dict(Dictionary{{"Helv", ref(font)}})},
                        {"ProcSet", PdfObject::array({name("PDF"), name("Text")})}})},
  };
  return PdfObject::stream(std::move(dict), signature_stamp_content(info, rotation, w, h));
}

// Field and widget in one dictionary. The widgets of one signing get the same `signature` in /V,
// so they show one signature and not several.
Dictionary field_base(std::uint64_t number, ObjectId signature, ObjectId page) {
  return Dictionary{{"Type", name("Annot")},
                    {"Subtype", name("Widget")},
                    {"FT", name("Sig")},
                    {"T", PdfObject::string(fmt::format("Signature{}", number))},
                    {"V", ref(signature)},
                    {"F", PdfObject::integer(kPrintAndLocked)},
                    {"P", ref(page)}};
}

// A page object that is missing or no dictionary is left alone without an error. A referenced
// /Annots array is extended in its own object, a direct one in the page.
void append_signature_annot_to_page(Document& doc, ObjectId page_id, ObjectId widget) {
  PdfObject* page = doc.get_object_mut(page_id);
  Dictionary* dict = page ? page->dict_if() : nullptr;
  if (!dict) return;
  const PdfObject* annots = dict->get("Annots");
  if (annots && annots->is_reference()) {
    const ObjectId target = annots->as_reference();
    if (PdfObject* array = doc.get_object_mut(target)) {
      // Whatever else the reference leads to is replaced by a new array under the same id, so the
      // page's reference stays right.
      if (auto* items = array->array_if())
        items->push_back(ref(widget));
      else
        *array = PdfObject::array({ref(widget)});
      return;
    }
    // A reference to a missing object: the page gets a direct array. The
    // page pointer may have moved with the lookup above.
    dict = doc.get_object_mut(page_id)->dict_if();
  }
  PdfObject* current = dict->get_mut("Annots");
  if (current && current->array_if())
    current->array_if()->push_back(ref(widget));
  else
    dict->set("Annots", PdfObject::array({ref(widget)}));
}

void register_acroform_font(Dictionary& acroform, ObjectId font) {
  PdfObject* resources = acroform.get_mut("DR");
  if (!resources || !resources->dict_if()) {
    acroform.set("DR", PdfObject::dict(Dictionary{}));
    resources = acroform.get_mut("DR");
  }
  Dictionary& dr = *resources->dict_if();
  PdfObject* fonts = dr.get_mut("Font");
  if (!fonts || !fonts->dict_if()) {
    dr.set("Font", PdfObject::dict(Dictionary{}));
    fonts = dr.get_mut("Font");
  }
  // A Helv entry the form already has is kept, as older fields may depend on it.
  if (!fonts->dict_if()->contains("Helv")) fonts->dict_if()->set("Helv", ref(font));
}

// Returns a copy, following references at the form and at /Fields. The copy lets write_acroform
// change the form without losing the list; a missing or mistyped part gives an empty list.
PdfObject::Array existing_fields(const Document& doc, const Dictionary& catalog) {
  const PdfObject* acroform = catalog.get("AcroForm");
  if (!acroform) return {};
  const Dictionary* form = doc.resolve(*acroform).dict_if();
  const PdfObject* fields = form ? form->get("Fields") : nullptr;
  const auto* items = fields ? doc.resolve(*fields).array_if() : nullptr;
  return items ? *items : PdfObject::Array{};
}

// Existing fields come first, the new widgets after them, and /Fields is written as a direct
// array. Without a catalog dictionary nothing changes.
void write_acroform(Document& doc, const std::vector<ObjectId>& widgets, std::optional<ObjectId> font) {
  PdfObject* catalog_object = doc.get_object_mut(doc.root());
  if (!catalog_object || !catalog_object->dict_if()) return;
  PdfObject::Array fields = existing_fields(doc, *catalog_object->dict_if());
  for (ObjectId widget : widgets) fields.push_back(ref(widget));

  // Moves `fields` out, so it may run only once; the two paths below each call it once and never
  // both.
  auto fill = [&](Dictionary& form) {
    form.set("Fields", PdfObject::array(std::move(fields)));
    form.set("SigFlags", PdfObject::integer(kSignaturesExistAppendOnly));
    if (font) register_acroform_font(form, *font);
  };
  catalog_object = doc.get_object_mut(doc.root());
  Dictionary& catalog = *catalog_object->dict_if();
  const PdfObject* acroform = catalog.get("AcroForm");
  if (acroform && acroform->is_reference()) {
    const ObjectId target = acroform->as_reference();
    PdfObject* form = doc.get_object_mut(target);
    if (form && form->dict_if()) {
      fill(*form->dict_if());
      return;
    }
    // The target was missing or no dictionary. The lookup may have moved the catalog, so it is
    // fetched again before the form is built inside it.
    catalog_object = doc.get_object_mut(doc.root());
  }
  Dictionary& root = *catalog_object->dict_if();
  Dictionary form;
  // A direct form is copied first to keep its other entries; in the remaining cases a new one
  // begins empty.
  if (const PdfObject* direct = root.get("AcroForm"); direct && direct->is_dict()) form = direct->as_dict();
  root.remove("AcroForm");
  fill(form);
  root.set("AcroForm", PdfObject::dict(std::move(form)));
}

// The offset of the "<" of the last "<" + 32768 "0" + ">" in the bytes.
std::optional<std::size_t> find_contents_placeholder(const Bytes& bytes) {
  std::size_t end = bytes.size();
  while (end > 0) {
    const void* found = ::memrchr(bytes.data(), '<', end);
    if (!found) return std::nullopt;
    const auto p = static_cast<std::size_t>(static_cast<const std::uint8_t*>(found) - bytes.data());
    // The length test comes first so that the reads stay in the buffer: "<" at p, digits from p +
    // 1 to p + 32768, ">" at p + 32769. The cheap ">" test spares a candidate without it the full
    // scan.
    if (bytes.size() - p >= kContentsDigits + 2 && bytes[p + kContentsDigits + 1] == '>' &&
        std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(p + 1),
                    bytes.begin() + static_cast<std::ptrdiff_t>(p + 1 + kContentsDigits),
                    [](std::uint8_t c) { return c == '0'; }))
      return p;
    end = p;
  }
  return std::nullopt;
}

// Has to run before hashing, since /ByteRange itself lies in the signed bytes. The last match is
// taken.
void patch_byte_range(Bytes& bytes, const std::array<std::uint64_t, 4>& range) {
  const std::size_t at = as_chars(bytes).rfind(kByteRangePlaceholder);
  if (at == std::string_view::npos) throw PdfError::other("Could not find ByteRange placeholder in PDF");
  std::string text = fmt::format("[0 {} {} {}]", range[1], range[2], range[3]);
  const bool fits = std::all_of(range.begin(), range.end(), [](std::uint64_t n) { return n <= kPlaceholderNumber; });
  if (!fits || text.size() > kByteRangePlaceholder.size())
    throw PdfError::other("Document too large for signature ByteRange");
  // Spaces after the bracket fill the old width, so no offset shifts: "[0 60000 92770 7230]" has
  // 20 characters and gets 16 spaces.
  text.resize(kByteRangePlaceholder.size(), ' ');
  std::copy(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

SavePieces serialise(const Document& doc) {
  SavePieces saved = error::catch_pdf("save", [&] { return doc.write_pieces(); });
  if (saved.mode == SaveMode::SignaturesLost)
    throw PdfError::other("Signing would invalidate the document's existing signatures");
  return saved;
}

}  // namespace

PreparedSignature prepare_signature_visual_multi(Document& doc, const SignatureInfo& info,
                                                 std::span<const SignaturePlacement> placements) {
  if (placements.size() > kMaxSignaturePlacements)
    throw PdfError::other(fmt::format("Too many signature placements: {}", placements.size()));
  const ObjectId signature = doc.add_object(signature_dictionary(info));
  const std::vector<ObjectId> pages = doc.collect_page_refs();
  if (pages.empty()) throw PdfError::other("No pages in document");

  std::vector<ObjectId> widgets;
  std::optional<ObjectId> font;
  if (!placements.empty()) {
    font = doc.add_object(helvetica_font());
    FieldNumbers numbers(used_field_numbers(doc));
    for (const SignaturePlacement& placement : placements) {
      // A page index past the end falls back to the first page.
      const std::size_t index = placement.page_index < pages.size() ? placement.page_index : 0;
      const std::uint16_t rotation = page_rotation(doc, index);
      const NormalisedRect r = normalise(placement);
      const double w = r.right - r.left;
      const double h = r.top - r.bottom;
      const ObjectId appearance = doc.add_object(appearance_stream(info, rotation, w, h, *font));
      Dictionary field = field_base(numbers.next(), signature, pages[index]);
      field.set("Rect", real_array({r.left, r.bottom, r.right, r.top}));
      field.set("DA", PdfObject::string("/Helv 0 Tf 0 g"));
      if (rotation != 0) field.set("MK", PdfObject::dict(Dictionary{{"R", PdfObject::integer(rotation)}}));
      field.set("AP", PdfObject::dict(Dictionary{{"N", ref(appearance)}}));
      const ObjectId widget = doc.add_object(PdfObject::dict(std::move(field)));
      append_signature_annot_to_page(doc, pages[index], widget);
      widgets.push_back(widget);
    }
  } else {
    // No placement: a single widget with an empty rectangle on the first page carries the
    // signature, with no appearance and no font.
    FieldNumbers numbers(used_field_numbers(doc));
    Dictionary field = field_base(numbers.next(), signature, pages[0]);
    field.set("Rect", PdfObject::array({PdfObject::integer(0), PdfObject::integer(0), PdfObject::integer(0),
                                        PdfObject::integer(0)}));
    const ObjectId widget = doc.add_object(PdfObject::dict(std::move(field)));
    append_signature_annot_to_page(doc, pages[0], widget);
    widgets.push_back(widget);
  }
  write_acroform(doc, widgets, font);

  // Only what the save adds is looked through: an update leaves the opened
  // file's bytes (the head) as they are, and the placeholder is new.
  SavePieces saved = serialise(doc);
  PreparedSignature prepared;
  prepared.head = std::move(saved.head);
  prepared.bytes = std::move(saved.tail);
  const auto found = find_contents_placeholder(prepared.bytes);
  if (!found) throw PdfError::other("Could not find signature placeholder in PDF");
  // Offsets count from the start of the file, so the head's length is added to the place found in
  // the tail: a head of 50000 and a find at 10000 give p = 60000.
  const std::uint64_t p = prepared.size() - prepared.bytes.size() + *found;
  const std::uint64_t length = prepared.size();
  // The gap between the ranges is the placeholder with its brackets. With a length of 100000 and p
  // = 60000 this is 0, 60000, 92770, 7230.
  prepared.byte_range = {0, p, p + kContentsDigits + 2, length - p - kContentsDigits - 2};
  patch_byte_range(prepared.bytes, prepared.byte_range);
  prepared.signature_id = signature;
  return prepared;
}

}  // namespace quira::signatures
