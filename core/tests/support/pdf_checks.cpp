/*
 * Writes a document under test to disk and runs outside programs over the file, turning their exit
 * codes and printed text into gtest results.
 */
#include "support/pdf_checks.h"

#include <gtest/gtest.h>

namespace quira::testing {

std::filesystem::path save_pdf(const Document& doc, const TempDir& dir, const std::string& name) {
  const auto path = dir.file(name);
  const Bytes bytes = doc.to_bytes();
  write_file(path, std::string(bytes.begin(), bytes.end()));
  return path;
}

void expect_qpdf_clean(const std::filesystem::path& file) {
  ASSERT_TRUE(require_program("qpdf"));
  const auto result = run_command("qpdf --check '" + file.string() + "'");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("No syntax or stream encoding errors"), std::string::npos) << result.output;
}

void expect_ghostscript_clean(const std::filesystem::path& file) {
  ASSERT_TRUE(require_program("gs"));
  const auto result = run_command("gs -q -dNOPAUSE -dBATCH -dSAFER -dPDFSTOPONERROR -sDEVICE=nullpage '" +
                                  file.string() + "' 2>&1");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  // Leaving out the first letter lets one search match both "Error" and "error", so output that
  // names an error fails the test even when gs exits with 0.
  EXPECT_EQ(result.output.find("rror"), std::string::npos) << result.output;
}

}  // namespace quira::testing
