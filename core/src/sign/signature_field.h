// Preparing a document for signing: the signature dictionary with its
// fixed-size /Contents and /ByteRange placeholders, one field-and-widget
// per placement with its stamp (or one invisible field), the AcroForm
// entries, one serialisation through the save policy, and the real byte
// range written over its placeholder.
#pragma once

#include <cstddef>
#include <span>

#include "pdf/document.h"
#include "sign/prepared_signature.h"
#include "sign/signature_info.h"

namespace quira::signatures {

// Placements one signing accepts.
inline constexpr std::size_t kMaxSignaturePlacements = 1000;

// Changes the document (the caller's copy) and returns the prepared bytes.
// Fails with "Too many signature placements: {}" before changing anything,
// "No pages in document", "Signing would invalidate the document's
// existing signatures" (the save could not append to a signed file),
// "Could not find signature placeholder in PDF", "Could not find ByteRange
// placeholder in PDF", "Document too large for signature ByteRange", or
// the serialiser's error.
PreparedSignature prepare_signature_visual_multi(Document& doc, const SignatureInfo& info,
                                                 std::span<const SignaturePlacement> placements);

}  // namespace quira::signatures
