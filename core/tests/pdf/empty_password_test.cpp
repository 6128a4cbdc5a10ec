// Files "protected" with an empty user password, as most files that only
// restrict printing or copying are: every open tries that password first,
// so they read without a prompt and keep their permission word.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "encryption_fixtures.h"
#include "parser_fixtures.h"
#include "pdf/document.h"
#include "render/page_render.h"

namespace quira {
namespace {

using testing::PdfBuilder;

constexpr std::uint32_t kPrintBit = 1u << 2;

std::string plain_hello_pdf() {
  PdfBuilder pdf;
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R "
                "/Resources << /Font << /F1 5 0 R >> >> >>");
  pdf.stream(4, "", "BT /F1 12 Tf 20 100 Td (Hello) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4, 5}), "<< /Size 6 /Root 1 0 R >>"));
  return pdf.bytes();
}

struct Encrypted {
  const char* what;
  std::vector<std::string> args;  // after the passwords: options, "--", other options
};

// The file qpdf writes from the plain one with these passwords.
std::string encrypt_for_user(const testing::TempDir& dir, const std::string& user, const Encrypted& how) {
  testing::write_file(dir.file("plain.pdf"), plain_hello_pdf());
  std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", user, "owner"};
  args.insert(args.end(), how.args.begin(), how.args.end());
  args.insert(args.end(), {dir.file("plain.pdf").string(), dir.file("locked.pdf").string()});
  auto made = testing::run_qpdf(dir.path(), args);
  EXPECT_EQ(made.exit_code, 0) << made.output;
  return testing::read_file(dir.file("locked.pdf"));
}

const Encrypted kVariants[] = {
    {"AES-256, no printing", {"256", "--print=none", "--"}},
    {"AES-256, catalog in an object stream", {"256", "--print=none", "--", "--object-streams=generate"}},
    {"AES-256, linearized", {"256", "--print=none", "--", "--linearize"}},
    {"RC4 128, no printing", {"128", "--use-aes=n", "--print=none", "--"}},
};

TEST(EmptyUserPassword, OpensWithoutAPromptAndKeepsPermissions) {
  if (!testing::require_program("qpdf")) return;
  for (const auto& variant : kVariants) {
    SCOPED_TRACE(variant.what);
    testing::TempDir dir;
    const std::string bytes = encrypt_for_user(dir, "", variant);
    Document doc = Document::from_bytes(as_bytes(bytes));
    ASSERT_TRUE(doc.is_encrypted());
    EXPECT_TRUE(doc.try_empty_password());
    EXPECT_FALSE(doc.is_encrypted());
    ASSERT_TRUE(doc.permissions);
    EXPECT_EQ(*doc.permissions & kPrintBit, 0u) << "printing stays forbidden";
    EXPECT_EQ(doc.page_count(), 1u);
    EXPECT_EQ(doc.extract_text(0), "Hello");
    // The owner password still opens the file, with the same word.
    Document by_owner = Document::from_bytes(as_bytes(bytes));
    EXPECT_EQ(by_owner.decrypt("owner"), *doc.permissions);
    // The first-page render of the progressive open does the same.
    const RenderOptions options{36, {1, 1, 1, 1}, false};
    EXPECT_NO_THROW(renderer::render_first_page_fast(as_bytes(bytes), options));
  }
}

TEST(EmptyUserPassword, ARealUserPasswordIsStillRequired) {
  if (!testing::require_program("qpdf")) return;
  for (const auto& variant : kVariants) {
    SCOPED_TRACE(variant.what);
    testing::TempDir dir;
    const std::string bytes = encrypt_for_user(dir, "user", variant);
    Document doc = Document::from_bytes(as_bytes(bytes));
    const Dictionary trailer = doc.trailer;
    EXPECT_FALSE(doc.try_empty_password());
    EXPECT_TRUE(doc.is_encrypted()) << "left as it was";
    EXPECT_EQ(doc.trailer, trailer);
    EXPECT_FALSE(doc.permissions);
    doc.decrypt("user");
    EXPECT_EQ(doc.extract_text(0), "Hello");
    try {
      renderer::render_first_page_fast(as_bytes(bytes), {36, {1, 1, 1, 1}, false});
      ADD_FAILURE() << "rendered without the password";
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), PdfError::Kind::PasswordRequired);
    }
  }
  // A file that is not encrypted is readable as it stands.
  Document plain = Document::from_bytes(as_bytes(plain_hello_pdf()));
  EXPECT_TRUE(plain.try_empty_password());
  EXPECT_FALSE(plain.permissions);
}

}  // namespace
}  // namespace quira
