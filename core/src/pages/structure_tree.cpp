/*
 * Turns the structure tree into nested StructElement values by a depth-first walk.
 * get_structure_tree finds the top-level kids through the catalog and hands each to one
 * TreeReader, while read_struct_element starts a fresh reader at a single value. The reader's set
 * of visited ids lasts for the whole walk, so the result is a tree even where the file's
 * references form a graph.
 */
#include "pages/structure_tree.h"

#include <array>
#include <span>
#include <unordered_set>

#include "pdf/document.h"
#include "pdf/text_string.h"

namespace quira::tags {

namespace {

// The order must match StructureType::Kind, because from_str casts an index here to a Kind and
// display_name casts back: P is entry 12 in both lists.
constexpr std::array<std::string_view, 42> kStandardNames = {
    "Document", "Part", "Art", "Sect", "Div", "BlockQuote", "Caption", "TOC", "TOCI", "Index", "NonStruct",
    "Private", "P", "H", "H1", "H2", "H3", "H4", "H5", "H6", "L", "LI", "Lbl", "LBody", "Table", "TR", "TH",
    "TD", "THead", "TBody", "TFoot", "Span", "Quote", "Note", "Reference", "BibEntry", "Code", "Link", "Annot",
    "Figure", "Formula", "Form"};

std::optional<std::string> text_of(const PdfObject& dict, std::string_view key) {
  const PdfObject* value = dict.get(key);
  const std::string* bytes = value ? value->string_if() : nullptr;
  if (!bytes) return std::nullopt;
  return text::decode_pdf_text(*bytes);
}

// One read of a tree: every referenced element is read at most once, so a
// /K that leads back to an ancestor (or anywhere already read) is skipped.
class TreeReader {
 public:
  explicit TreeReader(const Document& doc) : doc_(doc) {}

  std::optional<StructElement> read(const PdfObject& value, std::size_t depth) {
    // The first call has depth 0, so levels 0 to 255 are read. The limit also bounds nested direct
    // dictionaries, which have no id to record as visited.
    if (depth >= kMaxStructureDepth) return std::nullopt;
    const PdfObject* node = &value;
    if (auto id = value.reference_if()) {
      // The id goes in before the kids are read, so that an element naming itself as a kid is
      // already found here.
      if (!visited_.insert(*id).second) return std::nullopt;
      node = doc_.get_object(*id);
    }
    if (!node || !node->dict_if()) return std::nullopt;
    StructElement element;
    const auto type = node->get_name("S");
    element.struct_type = type ? StructureType::from_str(*type) : StructureType(StructureType::Kind::NonStruct);
    element.alt = text_of(*node, "Alt");
    element.actual_text = text_of(*node, "ActualText");
    element.lang = text_of(*node, "Lang");
    // K may be one kid or an array; kids that yield nothing, such as integers, are left out and
    // the others keep their order.
    if (const PdfObject* kids = node->get("K")) {
      if (const auto* items = kids->array_if()) {
        for (const auto& kid : *items)
          if (auto child = read(kid, depth + 1)) element.children.push_back(std::move(*child));
      } else if (auto child = read(*kids, depth + 1)) {
        element.children.push_back(std::move(*child));
      }
    }
    return element;
  }

 private:
  const Document& doc_;
  std::unordered_set<ObjectId> visited_;
};

}  // namespace

StructureType StructureType::from_str(std::string_view name) {
  for (std::size_t i = 0; i < kStandardNames.size(); ++i)
    if (kStandardNames[i] == name) return StructureType(static_cast<Kind>(i));
  StructureType custom(Kind::Custom);
  custom.custom_ = std::string(name);
  return custom;
}

std::string_view StructureType::display_name() const {
  // A custom name is viewed in place, so the result must not outlive this object.
  if (kind_ == Kind::Custom) return custom_;
  return kStandardNames[static_cast<std::size_t>(kind_)];
}

std::vector<StructElement> get_structure_tree(const Document& doc) {
  const PdfObject* catalog = doc.get_object(doc.root());
  const PdfObject* entry = catalog && catalog->dict_if() ? catalog->get("StructTreeRoot") : nullptr;
  auto root_id = entry ? entry->reference_if() : std::nullopt;
  const PdfObject* root = root_id ? doc.get_object(*root_id) : nullptr;
  const PdfObject* kids = root && root->dict_if() ? root->get("K") : nullptr;
  if (!kids) return {};
  std::span<const PdfObject> list;
  if (kids->array_if())
    list = *kids->array_if();
  else if (kids->is_reference())
    list = std::span(kids, 1);
  // One reader serves the whole list: an element referenced below two top-level kids appears only
  // where the walk reaches it first.
  TreeReader reader(doc);
  std::vector<StructElement> tree;
  for (const auto& kid : list)
    if (auto element = reader.read(kid, 0)) tree.push_back(std::move(*element));
  return tree;
}

std::optional<StructElement> read_struct_element(const Document& doc, const PdfObject& value) {
  return TreeReader(doc).read(value, 0);
}

}  // namespace quira::tags
