// Saving a document under test and checking the file with outside readers:
// qpdf's structural check and ghostscript's strict interpretation.
#pragma once

#include <filesystem>
#include <string>

#include "pdf/document.h"
#include "support/test_support.h"

namespace quira::testing {

// Writes the document's bytes to `name` in the folder and returns the path.
std::filesystem::path save_pdf(const Document& doc, const TempDir& dir, const std::string& name);
// qpdf --check reports no syntax or stream encoding error.
void expect_qpdf_clean(const std::filesystem::path& file);
// gs -dPDFSTOPONERROR interprets every page without an error.
void expect_ghostscript_clean(const std::filesystem::path& file);

}  // namespace quira::testing
