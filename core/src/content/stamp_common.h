// What the writers that stamp new content onto pages share: numbers written
// into content streams, a page's own resource dictionary (made from the
// inherited one on first change) and the sub-dictionary of one resource kind
// (/Font, /XObject) where the new entry goes. Fonts, text and images build
// on it; none of this reads or interprets existing content.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pdf/document.h"

namespace quira::content {

// Nodes examined, the page included, when a page without /Resources takes a
// copy of the nearest ancestor's: a /Parent cycle or a runaway tree ends there.
inline constexpr std::size_t kMaxResourceInheritanceNodes = 64;

// The shortest decimal text that reads back as the same double, without
// exponent and without a decimal point when integral (12, 0.5, -0).
// Non-finite values have no PDF form: PdfError::Other.
std::string format_number(double value);

// Texts of the resource failures, so that each writer reports its own
// wording (the font and the image writers word them differently).
struct ResourceErrorTexts {
  std::string_view page_not_dict;         // the page itself
  std::string_view resources_ref_not_dict;  // /Resources n 0 R to a non-dictionary
  std::string_view resources_not_dict;      // a direct non-dictionary /Resources
  std::string_view kind_ref_not_dict;       // /Font or /XObject n 0 R to a non-dictionary
  std::string_view kind_not_dict;           // a direct non-dictionary /Font or /XObject
};

// Gives a page without a /Resources entry its own copy of the nearest
// ancestor's (an empty dictionary when none is found), so that adding an
// entry changes neither the inherited dictionary nor the pages sharing it.
// ObjectNotFound for a missing page; a page that is no dictionary is left.
void ensure_own_resources(Document& doc, ObjectId page);

// Where a new entry of one resource kind goes. `holder` is the object whose
// dictionary holds the entries (a shared resources or sub-dictionary object
// is changed in place); `path` leads to the sub-dictionary inside it.
struct ResourceSlot {
  ObjectId holder;
  bool via_resources_key = false;  // holder is the page: go through /Resources
  bool via_kind_key = false;       // then through /<kind>
};

// Finds (without changing anything) the dictionary where entries of `kind`
// go on a page that has its own /Resources. ObjectNotFound or
// InvalidStructure with the given texts when the path is broken. A missing
// /<kind> entry is fine: insert_resource creates it.
ResourceSlot locate_resource_slot(const Document& doc, ObjectId page, std::string_view kind,
                                  const ResourceErrorTexts& texts);
// The resolved sub-dictionary of the slot, or nullptr when it does not exist yet.
const Dictionary* slot_dictionary(const Document& doc, const ResourceSlot& slot, std::string_view kind);
// Stores name -> value in the slot's sub-dictionary, creating an empty one
// under /<kind> first when it is absent.
void insert_resource(Document& doc, const ResourceSlot& slot, std::string_view kind, std::string_view name,
                     PdfObject value);

}  // namespace quira::content
