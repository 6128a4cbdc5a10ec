// An annotation's normal appearance drawn as page content: the appearance
// stream becomes a form XObject of the page, placed where viewers draw the
// annotation. Flattening uses it, and so does redaction for the signatures
// it must drop but whose look stays on the page. Deciding which annotations
// to draw and removing them is the callers' work.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/document.h"

namespace quira::annotations {

// /Rect's first four numbers, all finite; none otherwise.
std::optional<std::array<double, 4>> annotation_rect(const Dictionary& annot);
// Hidden or NoView in /F: drawn by no viewer.
bool hidden_annotation(const Dictionary& annot);

// The normal appearance stream: /N itself, or the state /AS names (else
// "Yes", else "On", as drawing chooses); none without a usable stream.
std::optional<ObjectId> appearance_stream_id(const Document& doc, const Dictionary& annot);

// Registers the appearance as <prefix><object number> in the page's own
// XObject resources and returns "q <cm> /<name> Do Q" that draws it over the
// rectangle; none when its matrix cannot be placed. A form without /BBox
// gets the one drawing assumes. ObjectNotFound or InvalidStructure when the
// page's resources are broken.
std::optional<std::string> appearance_fragment(Document& doc, ObjectId page, ObjectId form,
                                               const std::array<double, 4>& rect, std::string_view prefix);

}  // namespace quira::annotations
