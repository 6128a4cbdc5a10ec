// Files that other readers open and we once refused, each rebuilt small: no
// header line, a stale /Encrypt in a damaged plain file, and encryption
// variants (embedded files only, a 40-bit RC4 crypt filter with clear
// metadata, AESV2 with Identity strings, a crypt filter of another name, an
// Identity /Crypt filter on a stream). Each opens without a password where
// the peers need none, and its first page renders (not blank); pdfinfo, the
// peer, opens every fixture too.
#include <gtest/gtest.h>

#include <string>

#include "byte_fixtures.h"
#include "encryption_fixtures.h"
#include "parser_fixtures.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/encryption_password.h"
#include "pdf/writer.h"
#include "render/page_render.h"
#include "support/test_support.h"

namespace quira {
namespace {

using O = PdfObject;
using testing::PdfBuilder;

constexpr const char* kPageContent = "0 0 1 rg 20 20 100 100 re f";

// Blue pixels of page 1 at 72 dpi.
int painted_pixels(const Document& doc) {
  const RenderResult page = renderer::render_page(doc, 0, RenderOptions{72, Rgba{1, 1, 1, 1}, false});
  int blue = 0;
  for (std::size_t i = 0; i + 3 < page.pixels.size(); i += 4)
    if (page.pixels[i] < 64 && page.pixels[i + 2] > 192) ++blue;
  return blue;
}

void expect_peer_opens(const std::string& bytes) {
  if (!testing::require_program("pdfinfo")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("fixture.pdf"), bytes);
  auto info = testing::run_command("pdfinfo '" + dir.file("fixture.pdf").string() + "' 2>&1");
  EXPECT_EQ(info.exit_code, 0) << info.output;
}

std::string serialised(const PdfObject& object) {
  Bytes out;
  Writer::write_object(object, out);
  return std::string(out.begin(), out.end());
}

TEST(DamagedOpening, AFileWithoutAHeaderLineIsReadAsVersion14) {
  PdfBuilder pdf("%\xE2\xE3\xCF\xD3\n");
  pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
  pdf.stream(4, "", kPageContent);
  pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Size 5 /Root 1 0 R >>"));
  testing::WarningCapture warnings;
  Document doc = Document::from_bytes(pdf.view());
  EXPECT_EQ(doc.version, "1.4");
  EXPECT_TRUE(warnings.contains("no %PDF- header"));
  EXPECT_GT(painted_pixels(doc), 5000);
  expect_peer_opens(pdf.bytes());
}

// No header and a catalog without /Type: the trailer's /Root names it, in
// a plain table or packed with the page tree in an object stream.
TEST(DamagedOpening, AHeaderlessFileWhoseCatalogLostItsTypeOpens) {
  for (const bool packed : {false, true}) {
    SCOPED_TRACE(packed);
    PdfBuilder pdf("%\xE2\xE3\xCF\xD3\n");
    const std::string catalog = "<< /Pages 2 0 R >>", tree = "<< /Kids [3 0 R] /Count 1 >>";
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    pdf.stream(4, "", kPageContent);
    if (packed) {
      pdf.object_stream(5, {{1, catalog}, {2, tree}}, "/Type /ObjStm /Filter /FlateDecode", testing::flate);
      pdf.startxref(pdf.xref_stream(6, {{1, 5, 0, 'c'}, {2, 5, 1, 'c'}, {3, pdf.offset(3)}, {4, pdf.offset(4)},
                                        {5, pdf.offset(5)}},
                                    "/Root 1 0 R"));
    } else {
      pdf.object(1, catalog);
      pdf.object(2, tree);
      pdf.startxref(pdf.table(pdf.entries({1, 2, 3, 4}), "<< /Size 5 /Root 1 0 R >>"));
    }
    testing::WarningCapture warnings;
    Document doc = Document::from_bytes(pdf.view());
    EXPECT_TRUE(warnings.contains("no %PDF- header"));
    ASSERT_EQ(doc.page_count(), 1u);
    EXPECT_GT(painted_pixels(doc), 5000);
    expect_peer_opens(pdf.bytes());
  }
}

// Without a header, objects that hold no document are named as such; only
// bytes with no objects at all are no PDF.
TEST(DamagedOpening, AHeaderlessFileFailsForItsOwnReason) {
  struct Case {
    const char* bytes;
    PdfError::Kind kind;
  };
  for (const Case& c : {Case{"no header at all", PdfError::Kind::InvalidHeader},
                        Case{"no header\n1 0 obj << /Pages 2 0 R >> endobj\ntrailer << /Size 2 >>\n",
                             PdfError::Kind::InvalidStructure},
                        Case{"no header\n1 0 obj (text) endobj\n", PdfError::Kind::InvalidStructure}}) {
    try {
      Document::from_bytes(as_bytes(std::string(c.bytes)));
      ADD_FAILURE() << c.bytes;
    } catch (const PdfError& e) {
      EXPECT_EQ(e.kind(), c.kind) << c.bytes << ": " << e.message();
    }
  }
}

TEST(DamagedOpening, AStaleEncryptEntryOfAPlainFileIsDropped) {
  for (const std::string encrypt : {"9 0 R", "5", "4 0 R"}) {
    SCOPED_TRACE(encrypt);
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    pdf.stream(4, "/Filter /ASCIIHexDecode", testing::hex(testing::to_bytes(kPageContent)) + ">");
    // Broken offsets: the table is rebuilt from the objects.
    pdf.raw("xref\n0 5\n0000000000 65535 f \n0000000001 00000 n \n0000000002 00000 n \n"
            "0000000003 00000 n \n0000000004 00000 n \n");
    pdf.raw("trailer\n<< /Size 5 /Root 1 0 R /Encrypt " + encrypt + " >>\nstartxref\n99999\n%%EOF\n");
    testing::WarningCapture warnings;
    Document doc = Document::from_bytes(pdf.view());
    EXPECT_FALSE(doc.is_encrypted());
    EXPECT_TRUE(warnings.contains("names no encryption dictionary"));
    EXPECT_GT(painted_pixels(doc), 5000);
  }
}

TEST(DamagedOpening, AnIncrementalUpdateWithBrokenOffsetsKeepsEveryPage) {
  // The update gives page 1 new blue contents (its first were red); its
  // table's offsets point into the middle of objects, or past the end.
  for (const std::uint64_t shift : {13u, 100000u}) {
    SCOPED_TRACE(shift);
    PdfBuilder pdf;
    pdf.object(1, "<< /Type /Catalog /Pages 2 0 R >>");
    pdf.object(2, "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>");
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 4 0 R >>");
    pdf.stream(4, "", "1 0 0 rg 20 20 100 100 re f");
    pdf.object(5, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>");
    pdf.stream(6, "", "1 0 0 rg 20 20 100 100 re f");
    const std::size_t original = pdf.table(pdf.entries({1, 2, 3, 4, 5, 6}), "<< /Size 7 /Root 1 0 R >>");
    pdf.startxref(original);
    pdf.object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 200] /Contents 7 0 R >>");
    pdf.stream(7, "", kPageContent);
    auto entries = pdf.entries({3, 7});
    for (auto& entry : entries) entry.offset += shift;
    pdf.startxref(pdf.table(entries, fmt::format("<< /Size 8 /Root 1 0 R /Prev {} >>", original)));
    testing::WarningCapture warnings;
    Document doc = Document::from_bytes(pdf.view());
    EXPECT_TRUE(warnings.contains("not where it puts them"));
    ASSERT_EQ(doc.page_count(), 2u);
    EXPECT_GT(painted_pixels(doc), 5000);  // the update's page 1
    expect_peer_opens(pdf.bytes());
  }
}

TEST(DamagedOpening, CatalogAndPageTreeNodesAreKnownByPagesAndKids) {
  // A catalog with a wrong or missing /Type, page tree nodes without their
  // /Type: found through /Pages and /Kids. With the trailer's /Root intact
  // the peers read such files; with it lost they refuse them, and we find
  // the catalog (or make one over the node no other lists among its kids).
  struct Case {
    const char* name;
    const char* catalog;  // object 1, or none
    const char* root_node;
    const char* inner_node;
  };
  const Case cases[] = {
      {"wrong catalog type", "<< /Type /Katalog /Pages 2 0 R /PageMode /UseOutlines >>",
       "<< /Type /Pages /Kids [5 0 R] /Count 2 >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Parent 2 0 R /Count 2 >>"},
      {"untyped nodes", "<< /Type /Catalog /Pages 2 0 R /PageMode /UseOutlines >>", "<< /Kids [5 0 R] /Count 2 >>",
       "<< /Kids [3 0 R 4 0 R] /Parent 2 0 R /Count 2 >>"},
      {"untyped catalog and nodes", "<< /Pages 2 0 R /PageMode /UseOutlines >>", "<< /Kids [5 0 R] /Count 2 >>",
       "<< /Kids [3 0 R 4 0 R] /Parent 2 0 R /Count 2 >>"},
      {"no catalog, untyped nodes", nullptr, "<< /Kids [5 0 R] /Count 2 >>",
       "<< /Kids [3 0 R 4 0 R] /Parent 2 0 R /Count 2 >>"},
  };
  for (const Case& c : cases) {
    for (const bool root_lost : {false, true}) {
      if (!c.catalog && !root_lost) continue;
      SCOPED_TRACE(std::string(c.name) + (root_lost ? ", /Root lost" : ""));
      PdfBuilder pdf;
      std::vector<std::uint64_t> numbers = {2, 3, 4, 5, 6};
      if (c.catalog) {
        pdf.object(1, c.catalog);
        numbers.push_back(1);
      }
      pdf.object(2, c.root_node);
      pdf.object(3, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 200 200] /Contents 6 0 R >>");
      pdf.object(4, "<< /Type /Page /Parent 5 0 R /MediaBox [0 0 200 200] >>");
      pdf.object(5, c.inner_node);
      pdf.stream(6, "", kPageContent);
      pdf.startxref(pdf.table(pdf.entries(numbers), root_lost ? "<< /Size 9 /Root 8 0 R >>" : "<< /Size 7 /Root 1 0 R >>"));
      Document doc = Document::from_bytes(pdf.view());
      ASSERT_EQ(doc.page_count(), 2u);
      EXPECT_GT(painted_pixels(doc), 5000);
      if (c.catalog) {
        // The surviving catalog is kept, with what else it holds.
        EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
        EXPECT_EQ(doc.get_object(doc.root())->get_name("PageMode"), "UseOutlines");
      }
      // Pages go on working on such a tree: the second one is removed.
      doc.remove_page(1);
      EXPECT_EQ(doc.page_count(), 1u);
      if (!root_lost) expect_peer_opens(pdf.bytes());
    }
  }
}

// A handler of revision 4 built by hand: the crypt filter's name, method
// and length, the names /StmF and /StrF choose, /EFF and the metadata flag.
struct Handler {
  std::string cf_name = "StdCF";
  std::string cfm = "V2";
  int cf_length = 16;
  int length_bits = 128;
  std::string stmf = "StdCF";
  std::string strf = "StdCF";
  std::string eff;  // none when empty
  bool encrypt_metadata = true;
  std::string user_password;
};

// A one-page file under the handler; the page content also carries an
// Identity /Crypt filter when asked, and an embedded file is attached.
std::string encrypted_file(const Handler& h, bool identity_crypt_stream) {
  const Bytes id = testing::to_bytes("0123456789abcdef");
  const std::int32_t p = -4;
  const bool aes = h.cfm == "AESV2";
  const std::size_t key_length = aes ? 16 : static_cast<std::size_t>(h.length_bits / 8);
  EncryptionState state;
  state.revision = 4;
  state.algorithm = aes ? EncryptionAlgorithm::Aes128 : EncryptionAlgorithm::Rc4_128;
  state.encrypt_metadata = h.encrypt_metadata;
  state.file_id = id;
  state.o = encryption::compute_o_value(as_bytes("owner"), as_bytes(h.user_password), key_length, 4);
  state.key = encryption::compute_file_key(as_bytes(h.user_password), state.o, p, id, key_length, 4, h.encrypt_metadata);
  state.u = encryption::compute_u_value_r3(state.key, id);
  const CryptMethod method = aes ? CryptMethod::AesV2 : CryptMethod::Rc4;
  state.stream_method = h.stmf == "Identity" ? CryptMethod::None : method;
  state.string_method = h.strf == "Identity" ? CryptMethod::None : method;
  state.crypt_filters[h.cf_name] = method;
  if (!h.eff.empty()) state.embedded_file_method = method;

  Dictionary encrypt{{"Filter", O::name("Standard")}, {"V", O::integer(4)}, {"R", O::integer(4)},
                     {"Length", O::integer(h.length_bits)}, {"P", O::integer(p)},
                     {"O", O::string(testing::text(state.o))}, {"U", O::string(testing::text(state.u))},
                     {"StmF", O::name(h.stmf)}, {"StrF", O::name(h.strf)}};
  encrypt.set("CF", O::dict({{h.cf_name, O::dict({{"CFM", O::name(h.cfm)}, {"Length", O::integer(h.cf_length)}})}}));
  if (!h.eff.empty()) encrypt.set("EFF", O::name(h.eff));
  if (!h.encrypt_metadata) encrypt.set("EncryptMetadata", O::boolean(false));

  const Bytes content = testing::to_bytes(kPageContent);
  Dictionary content_dict;
  if (identity_crypt_stream) {
    content_dict.set("Filter", O::array({O::name("Crypt")}));
    content_dict.set("DecodeParms", O::array({O::dict({{"Name", O::name("Identity")}})}));
  }
  const ObjectTable plain = {
      {{1, 0}, O::dict({{"Type", O::name("Catalog")}, {"Pages", O::reference({2, 0})},
                        {"Metadata", O::reference({6, 0})}, {"Names", O::dict({{"EmbeddedFiles", O::reference({7, 0})}})}})},
      {{2, 0}, O::dict({{"Type", O::name("Pages")}, {"Kids", O::array({O::reference({3, 0})})}, {"Count", O::integer(1)}})},
      {{3, 0}, O::dict({{"Type", O::name("Page")}, {"Parent", O::reference({2, 0})},
                        {"MediaBox", O::array({O::integer(0), O::integer(0), O::integer(200), O::integer(200)})},
                        {"Contents", O::reference({4, 0})}})},
      {{4, 0}, O::stream(content_dict, content)},
      {{5, 0}, O::dict({{"Title", O::string("Hand made")}})},
      {{6, 0}, O::stream({{"Type", O::name("Metadata")}, {"Subtype", O::name("XML")}}, testing::to_bytes("<x:xmpmeta/>"))},
      {{7, 0}, O::dict({{"Names", O::array({O::string("a.txt"), O::reference({8, 0})})}})},
      {{8, 0}, O::dict({{"Type", O::name("Filespec")}, {"F", O::string("a.txt")},
                        {"EF", O::dict({{"F", O::reference({9, 0})}})}})},
      {{9, 0}, O::stream({{"Type", O::name("EmbeddedFile")}}, testing::to_bytes("attached text"))},
  };
  PdfBuilder pdf;
  std::vector<std::uint64_t> numbers;
  for (const auto& [oid, object] : plain) {
    PdfObject enciphered = encryption::encrypt_object(state, oid.id, oid.gen, object);
    if (const Stream* s = enciphered.stream_if()) {
      Dictionary dict = s->dict;
      dict.set("Length", O::integer(static_cast<std::int64_t>(s->data.size())));
      pdf.object(oid.id, serialised(O::dict(dict)) + "\nstream\n" + testing::text(s->data.bytes()) + "\nendstream");
    } else {
      pdf.object(oid.id, serialised(enciphered));
    }
    numbers.push_back(oid.id);
  }
  pdf.object(10, serialised(O::dict(encrypt)));
  numbers.push_back(10);
  const std::string id_hex = testing::hex(id);
  pdf.startxref(pdf.table(pdf.entries(numbers), "<< /Size 11 /Root 1 0 R /Info 5 0 R /Encrypt 10 0 R /ID [<" +
                                                    id_hex + "> <" + id_hex + ">] >>"));
  return pdf.bytes();
}

TEST(EncryptedOpening, VariantsThatNeedNoPasswordOpenAndRender) {
  struct Case {
    const char* what;
    Handler handler;
    bool identity_crypt_stream = false;
  };
  Handler rc4_40;
  rc4_40.cf_length = 5;
  rc4_40.length_bits = 40;
  rc4_40.encrypt_metadata = false;
  Handler aes_identity_strings;
  aes_identity_strings.cfm = "AESV2";
  aes_identity_strings.strf = "Identity";
  aes_identity_strings.encrypt_metadata = false;
  Handler other_name;
  other_name.cf_name = other_name.stmf = other_name.strf = "MyFilter";
  other_name.cfm = "AESV2";
  Handler embedded_only;
  embedded_only.cfm = "AESV2";
  embedded_only.stmf = embedded_only.strf = "Identity";
  embedded_only.eff = "StdCF";
  embedded_only.user_password = "attachments";
  const Case cases[] = {
      {"R4 RC4-40 crypt filter, clear metadata", rc4_40},
      {"R4 AESV2, Identity strings, clear metadata", aes_identity_strings},
      {"crypt filter named other than StdCF", other_name},
      {"Identity /Crypt filter on the page content", Handler{}, true},
      {"embedded files only", embedded_only},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = encrypted_file(c.handler, c.identity_crypt_stream);
    Document doc = Document::from_bytes(as_bytes(bytes));
    ASSERT_TRUE(doc.try_empty_password());
    EXPECT_TRUE(doc.is_protected());
    if (c.handler.strf != "Identity") EXPECT_EQ(doc.title(), "Hand made");
    EXPECT_GT(painted_pixels(doc), 5000);
    expect_peer_opens(bytes);
    // Saved, the file keeps its handler and opens as before.
    Document again = Document::from_bytes(doc.to_bytes());
    EXPECT_TRUE(again.is_encrypted());
    ASSERT_TRUE(again.try_empty_password());
    EXPECT_GT(painted_pixels(again), 5000);
  }
}

TEST(EncryptedOpening, EmbeddedFilesOnlyStayEncipheredAndDecipherWithTheirPassword) {
  Handler embedded_only;
  embedded_only.cfm = "AESV2";
  embedded_only.stmf = embedded_only.strf = "Identity";
  embedded_only.eff = "StdCF";
  embedded_only.user_password = "attachments";
  const std::string bytes = encrypted_file(embedded_only, false);
  const Bytes attached = testing::to_bytes("attached text");

  Document without = Document::from_bytes(as_bytes(bytes));
  ASSERT_TRUE(without.try_empty_password());
  EXPECT_NE(without.get_object({9, 0})->as_stream().data.bytes(), attached) << "kept enciphered";

  Document with = Document::from_bytes(as_bytes(bytes));
  with.decrypt("attachments");
  EXPECT_EQ(with.get_object({9, 0})->as_stream().data.bytes(), attached);
}

}  // namespace
}  // namespace quira
