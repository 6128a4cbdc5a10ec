// Dropping every digital signature of a document: the signature
// dictionaries, the fields whose value they are, those fields' normal
// appearances and their places in the pages' Annots and the AcroForm's
// Fields. A document changed that way can only be saved in full, so the
// record of the file as opened goes too. Listing signatures is not here.
#pragma once

#include <cstdint>

#include "pdf/document.h"

namespace quira::signatures {

// The number of signature dictionaries (/Type /Sig) found and removed; 0
// leaves the document, and its record of the opened file, untouched.
std::uint64_t remove_signatures(Document& doc);

}  // namespace quira::signatures
