/*
 * Builds a document from a parsed file or from nothing, then mediates access to its object table.
 * Opening settles on a catalog first, searching for one or making one when /Root is no help. Reads
 * by id decode or parse a deferred object before handing it out. Changes by id first record the
 * old value and move the revision on, then tell the page cache, and only then alter the table;
 * that order is what lets a recorded edit be undone.
 */
#include "pdf/document.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>
#include <unordered_set>

#include "pdf/diag.h"
#include "pdf/parser.h"
#include "pdf/text_string.h"

namespace quira {

namespace {

// Longest chain of references that resolve() follows; a cycle ends here.
constexpr int kMaxReferenceHops = 10;
constexpr std::size_t kLinearizedWindow = 4096;
constexpr std::string_view kDocumentLogTarget = "quira_core::document";

std::optional<std::string> text_entry(const PdfObject* info, std::string_view key) {
  if (!info || !info->dict_if()) return std::nullopt;
  const auto* value = info->get(key);
  const auto* bytes = value ? value->string_if() : nullptr;
  if (!bytes) return std::nullopt;
  // One decoder for every PDF text string, so titles read as annotations do.
  return text::decode_pdf_text(*bytes);
}

}  // namespace

Document Document::create() {
  // The table is filled directly rather than through set_object, as a new document has no record
  // or cached page list to keep in step.
  Document doc;
  doc.objects_[{1, 0}] = PdfObject::dict({{"Type", PdfObject::name("Pages")},
                                          {"Kids", PdfObject::array({})},
                                          {"Count", PdfObject::integer(0)}});
  doc.objects_[{2, 0}] = PdfObject::dict({{"Type", PdfObject::name("Catalog")},
                                          {"Pages", PdfObject::reference({1, 0})}});
  doc.trailer.set("Root", PdfObject::reference({2, 0}));
  doc.root_ = {2, 0};
  doc.next_id = 3;
  return doc;
}

Document Document::from_parsed(ParsedPdf parsed) {
  Document doc;
  // The table is ordered by id, so its last key has the highest number: with 12 the highest,
  // next_id is 13, and a catalog synthesized below takes 13 and leaves 14.
  doc.next_id = parsed.objects.empty() ? 1 : parsed.objects.rbegin()->first.id + 1;

  const PdfObject* root_ref = parsed.trailer.get("Root");
  const bool root_is_reference = root_ref && root_ref->is_reference();
  doc.deferred_.take_from(parsed);
  // Without the catalog under /Root, it is searched for among every object.
  if (!root_is_reference || !parsed.objects.count(root_ref->as_reference()))
    doc.deferred_.settle_all(parsed.objects);
  if (auto catalog = find_catalog(parsed.objects, parsed.trailer)) {
    doc.root_ = *catalog;
    // The trailer is brought into line with root_ when the search found a different object or
    // /Root was no reference.
    if (!root_is_reference || root_ref->as_reference() != *catalog)
      parsed.trailer.set("Root", PdfObject::reference(*catalog));
  } else if (parsed.trailer.contains("Encrypt")) {
    // The catalog may sit in an object stream that only the password
    // unpacks; Document::decrypt resolves it.
    doc.root_ = root_is_reference ? root_ref->as_reference() : ObjectId{};
  } else if (auto made = synthesize_catalog(parsed.objects, doc.next_id)) {
    doc.root_ = *made;
    parsed.trailer.set("Root", PdfObject::reference(*made));
  } else {
    throw PdfError::invalid_structure("Missing /Root in trailer and no catalog object found");
  }
  // The parts are moved out last, because the search above works on parsed.objects and root_ref
  // points into parsed.trailer.
  doc.linearization = std::move(parsed.linearization);
  doc.version = std::move(parsed.version);
  doc.objects_ = std::move(parsed.objects);
  doc.trailer = std::move(parsed.trailer);
  return doc;
}

namespace {

// Follows a single reference, giving null for an absent object and any direct value unchanged. It
// looks in the bare table, so it also works before a Document owns the objects.
const PdfObject* follow_reference(const ObjectTable& objects, const PdfObject* value) {
  if (auto id = value ? value->reference_if() : std::nullopt) {
    auto it = objects.find(*id);
    return it == objects.end() ? nullptr : &it->second;
  }
  return value;
}

}  // namespace

std::optional<ObjectId> Document::find_catalog(const ObjectTable& objects, const Dictionary& trailer) {
  const PdfObject* root_ref = trailer.get("Root");
  auto root_id = root_ref ? root_ref->reference_if() : std::nullopt;
  if (root_id && objects.count(*root_id)) return root_id;
  auto catalog = std::find_if(objects.begin(), objects.end(), [](const auto& entry) {
    return entry.second.dict_if() && entry.second.get_name("Type") == "Catalog";
  });
  if (catalog != objects.end()) return catalog->first;
  // A catalog whose /Type is lost or wrong still names the page tree.
  catalog = std::find_if(objects.begin(), objects.end(), [&](const auto& entry) {
    if (!entry.second.dict_if()) return false;
    const PdfObject* pages = entry.second.get("Pages");
    if (!pages || !pages->is_reference()) return false;
    const PdfObject* node = follow_reference(objects, pages);
    return node && is_page_tree_node(*node);
  });
  if (catalog == objects.end()) return std::nullopt;
  return catalog->first;
}

std::optional<ObjectId> Document::synthesize_catalog(ObjectTable& objects, std::uint64_t& next_id) {
  // First pass: collect every node that another node lists as a kid. A node listing itself is not
  // counted, so a self-reference does not rule it out as the root.
  std::unordered_set<ObjectId> listed;
  for (const auto& [id, object] : objects) {
    if (!is_page_tree_node(object)) continue;
    const PdfObject* kids = follow_reference(objects, object.get("Kids"));
    if (const auto* items = kids ? kids->array_if() : nullptr)
      for (const auto& kid : *items)
        if (auto kid_id = kid.reference_if(); kid_id && *kid_id != id) listed.insert(*kid_id);
  }
  std::optional<ObjectId> root;
  std::int64_t root_count = 0;
  for (const auto& [id, object] : objects) {
    // Second pass: among the unlisted nodes the largest /Count wins. If 3 0 (count 7) lists 5 0
    // (count 4) and 9 0 (count 2) stands alone, 5 0 is skipped and 3 0 beats 9 0. A missing count
    // reads as 0, and a tie keeps the earlier id.
    if (!is_page_tree_node(object) || listed.count(id)) continue;
    const PdfObject* count = object.get("Count");
    const std::int64_t n = count ? count->integer_if().value_or(0) : 0;
    if (!root || n > root_count) {
      root = id;
      root_count = n;
    }
  }
  if (!root || next_id > parser::kMaxObjectNumber) return std::nullopt;
  const ObjectId catalog{next_id++, 0};
  objects.emplace(catalog, PdfObject::dict({{"Type", PdfObject::name("Catalog")},
                                            {"Pages", PdfObject::reference(*root)}}));
  diag::warn(kDocumentLogTarget,
             fmt::format("No catalog object found; made {} 0 obj over the page tree {} {} R", catalog.id,
                         root->id, root->gen));
  return catalog;
}

bool Document::is_linearized_quick(ByteView bytes) {
  static constexpr std::string_view marker = "/Linearized";
  // The marker has 11 characters, so 10 bytes or fewer cannot hold it.
  if (bytes.size() <= 10) return false;
  auto window = as_chars(bytes.first(std::min(bytes.size(), kLinearizedWindow)));
  return window.find(marker) != std::string_view::npos;
}

// ---- object table ----

const ObjectTable& Document::objects() const {
  deferred_.settle_all(objects_);
  return objects_;
}

std::uint64_t Document::stream_bytes_held() const {
  std::uint64_t held = 0;
  // Walks objects_ itself, since objects() would settle everything waiting and could change the
  // sum being measured.
  for (const auto& [id, object] : objects_)
    if (const Stream* stream = object.stream_if()) held += stream->data.bytes_in_memory();
  return held;
}

ObjectTable& Document::objects_mut() {
  // The record copies the document before anything is settled or handed out. The page cache must
  // go as well, because edits made through the returned table never pass through touch.
  note_whole_change();
  deferred_.settle_all(objects_);
  page_cache_ = {};
  return objects_;
}

const PdfObject* Document::get_object(ObjectId id) const {
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  deferred_.settle(id, it->second);
  return &it->second;
}

PdfObject* Document::get_object_mut(ObjectId id) {
  auto it = objects_.find(id);
  if (it == objects_.end()) return nullptr;
  deferred_.settle(id, it->second);
  // Both calls come before the pointer is returned: the record needs the value as it was before
  // the caller edits it, and the page cache must know that this object may change.
  note_change(id);
  touch(id);
  return &it->second;
}

void Document::set_object(ObjectId id, PdfObject object) {
  // While recording, note_change settles the old value before copying it, so it must run before
  // forget; otherwise the record could keep a waiting object as if it had been read.
  note_change(id);
  touch(id);
  deferred_.forget(id);
  objects_.insert_or_assign(id, std::move(object));
}

bool Document::remove_object(ObjectId id) {
  note_change(id);
  touch(id);
  deferred_.forget(id);
  return objects_.erase(id) > 0;
}

ObjectId Document::add_object(PdfObject object) {
  // The number is used up for good: removing the object later does not lower next_id.
  ObjectId id{next_id++, 0};
  set_object(id, std::move(object));
  return id;
}

void Document::touch(ObjectId id) {
  // Watched ids include objects the page walk looked for but did not find, so adding one of those
  // counts as a change too.
  if (!page_cache_.valid || !page_cache_.watched.count(id)) return;
  page_cache_.touched.push_back(id);
  // The same id can be pushed repeatedly, so the list is bounded: with 3 watched objects, the
  // fourth touch drops the cache, which costs a new walk but no correctness.
  if (page_cache_.touched.size() > page_cache_.watched.size()) page_cache_ = {};
}

// The root is no table entry, so note_change does not apply; a record restores it from its header.
void Document::set_root(ObjectId id) {
  root_ = id;
  ++revision_;
  page_cache_ = {};
}

const PdfObject& Document::shared_null() {
  static const PdfObject null;
  return null;
}

const PdfObject& Document::resolve_id(ObjectId id) const {
  const PdfObject* found = get_object(id);
  return found ? *found : shared_null();
}

const PdfObject& Document::resolve(const PdfObject& object) const {
  const PdfObject* current = &object;
  // Ten references are followed at most. A chain of ten still yields its value, but with a longer
  // chain or a cycle the result is itself a reference, so callers cannot assume a direct object. A
  // missing target gives the shared null.
  for (int hops = 0; hops < kMaxReferenceHops; ++hops) {
    auto id = current->reference_if();
    if (!id) return *current;
    current = get_object(*id);
    if (!current) return shared_null();
  }
  return *current;
}

// ---- document information ----

const PdfObject* Document::info() const {
  const auto* entry = trailer.get("Info");
  auto id = entry ? entry->reference_if() : std::nullopt;
  // Only an indirect /Info is read here; a direct dictionary gives null until set_info turns it
  // into an object.
  return id ? get_object(*id) : nullptr;
}

std::optional<std::string> Document::title() const { return text_entry(info(), "Title"); }
std::optional<std::string> Document::author() const { return text_entry(info(), "Author"); }

void Document::set_info(std::string_view key, std::string_view value) {
  const auto* entry = trailer.get("Info");
  std::optional<ObjectId> target = entry ? entry->reference_if() : std::nullopt;
  if (!target) {
    // A direct /Info dictionary becomes the new indirect one with its
    // entries kept, so setting one key never drops the others.
    Dictionary kept;
    if (entry && entry->is_dict()) kept = entry->as_dict();
    target = ObjectId{next_id++, 0};
    set_object(*target, PdfObject::dict(std::move(kept)));
    trailer.set("Info", PdfObject::reference(*target));
  }
  // Fetched through get_object_mut so that the edit is recorded like any other. When /Info names
  // an absent object or one that is no dictionary, nothing is stored.
  PdfObject* dict = get_object_mut(*target);
  if (dict && dict->dict_if()) dict->dict_if()->set(key, PdfObject::string(text::encode_pdf_text(value)));
}

}  // namespace quira
