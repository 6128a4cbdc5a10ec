// Small inputs of the signing tests.
#pragma once

#include <string>

#include "pdf/document.h"

namespace quira::app::signing {

// A document of one blank US Letter page.
Document one_page_document();
// The bytes as text, to search a signed file or write it out.
std::string text_of(const Bytes& bytes);

}  // namespace quira::app::signing
