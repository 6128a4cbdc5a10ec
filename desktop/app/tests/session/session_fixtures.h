// Fixtures of the session tests: small PDF files made by the engine (and by
// qpdf where a file must be encrypted or linearized), and a capture of the
// session's warnings.
#pragma once

#include <filesystem>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object.h"
#include "support/test_support.h"

namespace quira::app::testing {

using quira::testing::TempDir;

// A document of `pages` pages (US Letter unless given) with an optional /Title.
Bytes pdf_bytes(int pages, const std::optional<std::string>& title = std::nullopt, double width = 612,
                double height = 792);
// One page per text, each showing its text in Helvetica 24 at (72, 700).
Bytes text_pdf_bytes(const std::vector<std::string>& page_texts);
// One page showing "Public words" and, under a Redact mark not yet applied,
// "Secret" (both Helvetica 24 on the baseline 700).
Bytes pending_mark_pdf_bytes();
// The bytes encrypted by the engine (AES-256) with an empty user password,
// owner password "owner" and the permission word `p`.
Bytes engine_encrypted(const Bytes& plain, std::int32_t p);
// The permission word's bits that are set whatever is granted.
inline constexpr std::int32_t kPermissionBase = static_cast<std::int32_t>(0xFFFFF0C0u);
Bytes read_bytes(const std::string& path);
// Writes the bytes to `name` in the folder and returns the path.
std::string write_pdf(const TempDir& dir, const std::string& name, const Bytes& bytes);
// "three.pdf" in the folder: three blank US Letter pages.
std::string three_page_file(const TempDir& dir);
// qpdf over a file, written beside it with a suffix: fails the test when
// qpdf is missing or refuses.
std::string qpdf_encrypt(const std::string& input, const std::string& user, const std::string& owner);
std::string qpdf_linearize(const std::string& input);
// A file whose page tree holds no page.
Bytes empty_page_tree_bytes();
// Bytes that are no PDF, and the engine's message for them.
Bytes not_a_pdf();
std::string parse_error_of(const Bytes& bytes);

// The newest line of the audit log in the settings' data folder.
std::string last_audit_line();

// Collects the warnings of the session's logger while alive.
class SessionWarnings {
 public:
  SessionWarnings();
  ~SessionWarnings();
  SessionWarnings(const SessionWarnings&) = delete;
  SessionWarnings& operator=(const SessionWarnings&) = delete;
  std::size_t count(const std::string& message) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace quira::app::testing
