// The logical structure tree of a tagged PDF read into plain records: each
// element's standard type (or its own name), alternate and actual text,
// language and children. Reading only; role maps are not applied. Cycles
// and nesting past kMaxStructureDepth end the affected branch.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quira {

class Document;
class PdfObject;

namespace tags {

inline constexpr std::size_t kMaxStructureDepth = 256;

class StructureType {
 public:
  // The 42 standard types in their fixed order, then any other name.
  enum class Kind {
    Document, Part, Art, Sect, Div, BlockQuote, Caption, TOC, TOCI, Index, NonStruct, Private,
    P, H, H1, H2, H3, H4, H5, H6,
    L, LI, Lbl, LBody,
    Table, TR, TH, TD, THead, TBody, TFoot,
    Span, Quote, Note, Reference, BibEntry, Code, Link, Annot, Figure, Formula, Form,
    Custom,
  };

  StructureType() = default;
  explicit StructureType(Kind kind) : kind_(kind) {}
  // Exact, case-sensitive match of a standard name, else Custom.
  static StructureType from_str(std::string_view name);

  Kind kind() const { return kind_; }
  // The variant name of a standard type; a custom type's own name.
  std::string_view display_name() const;

  friend bool operator==(const StructureType&, const StructureType&) = default;

 private:
  Kind kind_ = Kind::NonStruct;
  std::string custom_;
};

struct StructElement {
  StructureType struct_type;
  std::optional<std::string> alt;  // texts as UTF-8
  std::optional<std::string> actual_text;
  std::optional<std::string> lang;
  std::vector<StructElement> children;
};

// The top-level elements under the catalog's /StructTreeRoot; empty without
// a usable tree. Never fails.
std::vector<StructElement> get_structure_tree(const Document& doc);
// One element (a dictionary, a stream or a reference to one) with its
// subtree; nothing for other values, such as marked-content numbers.
std::optional<StructElement> read_struct_element(const Document& doc, const PdfObject& value);

}  // namespace tags
}  // namespace quira
