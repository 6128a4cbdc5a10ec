// The content streams of a page that text edits may change: the page's own
// streams and the forms they invoke, each with the resources that apply and
// the /Matrix chain that places it on the page; finding the stream that
// shows a text, its bytes for patching, writing them back, and the page's
// fonts by resource name. Nothing is kept between calls.
//
// Kept as the editing commands expect: patching a stream shared by several
// pages or forms changes all of them, and a form is listed once per page
// (its text is listed once per way it is reached, by the page text model).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/document.h"
#include "pdf/matrix.h"
#include "text_edit/font_encoding.h"

namespace quira::text_edit {

// Forms below the page the walk follows: as deep as the interpreter draws,
// so forms that are never drawn are never edited.
inline constexpr std::size_t kMaxEditableFormDepth = 16;

class PageReading;  // text_edit/page_reading.h

struct EditableStream {
  std::string inherited_font;  // last Tf of the page streams before; empty for forms
  std::optional<PdfObject> resources;  // as stored; a form's own, else its invoker's
  ObjectId id;
  Matrix matrix;  // the /Matrix entries from the stream to the page, no CTM
  bool is_page_content = false;
};

// The page's /Contents streams in order, each followed by the forms it
// invokes (depth first, each object once). Forms are followed only from
// streams with resources, which a page without its own /Resources lacks.
// InvalidPageIndex; ObjectNotFound for a missing stream; InvalidStructure
// "Object n is not a stream".
std::vector<EditableStream> collect_editable_streams(const Document& doc, std::size_t page_index);

// A form found by XObject name in a stream's resources.
struct FormXObjectRef {
  ObjectId id;
  Matrix matrix;
  std::optional<PdfObject> resources;  // its own, else the invoker's
};
// The name's entry when it is a reference to a /Subtype /Form object.
std::optional<FormXObjectRef> resolve_form_xobject(const Document& doc, const std::optional<PdfObject>& resources,
                                                   std::string_view name);

// The fonts the content selects, by resource name, from one interpretation
// bound to the stream's resources (its errors pass through).
FontTable stream_font_table(const Document& doc, const EditableStream& stream, std::string_view content);

// The stream object at the id. Throws ObjectNotFound, or InvalidStructure
// when the object is not a stream.
const PdfObject& stream_object(const Document& doc, ObjectId id);

// The stream's decoded bytes with the quote operators rewritten as Tj.
std::string edit_stream_data(const Document& doc, ObjectId stream);

// The first listed stream with an operator in the font at the raw position
// (within max(0.15 x size, 1.5)) showing the old text: whole, as a run of
// operators, or inside one operator that starts at or left of the position.
std::optional<ObjectId> resolve_stream_for_edit(PageReading& page, std::string_view font_name,
                                                std::string_view old_text, double font_size, double raw_x,
                                                double raw_y);
std::optional<ObjectId> resolve_stream_for_edit(const Document& doc, std::size_t page_index,
                                                std::string_view font_name, std::string_view old_text,
                                                double font_size, double raw_x, double raw_y);
// Whether that stream is a form.
bool text_edit_target_is_form(PageReading& page, std::string_view font_name, std::string_view old_text,
                              double font_size, double raw_x, double raw_y);
bool text_edit_target_is_form(const Document& doc, std::size_t page_index, std::string_view font_name,
                              std::string_view old_text, double font_size, double raw_x, double raw_y);

// The stream's fonts (stream_font_table), the page's added when the named
// font is not among them: what an edit in that font decodes the stream with.
FontTable edit_font_table(PageReading& page, const EditableStream& stream, std::string_view font_name);

// New bytes, stored unfiltered, for the target stream; without one, for the
// page's whole content (its one stream, else a new stream made /Contents).
// Returns 1.
std::size_t commit_patched_content(Document& doc, ObjectId page, std::optional<ObjectId> target,
                                   std::string_view bytes);

// The fonts the page's own content selects, by resource name, from one
// interpretation; an interpretation that fails keeps the fonts met before.
// Empty for a page index out of range.
FontTable page_font_cache(const Document& doc, std::size_t page_index);

// /BaseFont of the page's own font resource, else "Helvetica".
std::string resolve_base_font_for(const Document& doc, std::size_t page_index, std::string_view font_name);

}  // namespace quira::text_edit
