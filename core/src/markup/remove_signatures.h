// Dropping every digital signature of a document: the signature
// dictionaries, the fields whose value they are, those fields' normal
// appearances and their places in the pages' Annots and the AcroForm's
// Fields. A document changed that way can only be saved in full, so the
// record of the file as opened goes too. Where the signature must go but
// the page must still look signed (redaction), a visible signature's
// appearance stays as page content. Listing signatures is not here.
#pragma once

#include <cstdint>
#include <string_view>

#include "pdf/document.h"

namespace quira::signatures {

// Resource names of the appearances kept as page content; the appearance's
// object number follows.
inline constexpr std::string_view kKeptSignaturePrefix = "_SigAP";

enum class SignatureLook {
  Drop,        // the appearance goes with its field
  KeepOnPage,  // each visible widget's appearance is drawn into its page first
};

// The number of signature dictionaries (/Type /Sig) found and removed; 0
// leaves the document, and its record of the opened file, untouched.
std::uint64_t remove_signatures(Document& doc, SignatureLook look = SignatureLook::Drop);

}  // namespace quira::signatures
