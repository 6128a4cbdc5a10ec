// Files signed here, checked by outside programs: pdfsig validates each
// signature (and sees a flipped byte), openssl cms verifies the blob over
// the two ranges, a second signature is an incremental update that keeps
// the first valid, qpdf finds the files clean, and pdftoppm shows the
// stamp's ink inside its widget only.
#include <gtest/gtest.h>

#include <regex>

#include "pdf/document.h"
#include "pdf/error.h"
#include "sign/ber.h"
#include "sign/signature_field.h"
#include "sign/software_signer.h"
#include "support/pdf_checks.h"
#include "support/pixel_oracle.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::signatures {
namespace {

namespace t = quira::testing;

// One fixed time goes into the signature dictionary and to the signer, so both agree and no result
// depends on the clock.
const cms::UtcDateTime kNow = cms::UtcDateTime::from_unix_seconds(1765800000);

// Copies byte for byte, zero bytes included, so an offset found in the string is the same offset
// in the file.
std::string string_of(const Bytes& b) { return std::string(b.begin(), b.end()); }
Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A two-page file with some text, written by our writer (classic table).
Bytes classic_source(std::int64_t rotate = 0, bool acroform_by_reference = false) {
  // Without arguments this gives two upright pages and adds no AcroForm. The result is serialised
  // bytes, so each caller has to parse it again as a real file.
  Document doc = Document::create();
  for (int i = 0; i < 2; ++i) {
    const ObjectId page = doc.add_page(612, 792);
    const ObjectId font = doc.add_object(PdfObject::dict(
        Dictionary{{"Type", PdfObject::name("Font")}, {"Subtype", PdfObject::name("Type1")},
                   {"BaseFont", PdfObject::name("Helvetica")}}));
    const ObjectId contents = doc.add_object(PdfObject::stream(Dictionary{}, bytes("BT /F1 24 Tf 72 700 Td (Page text) Tj ET")));
    // Taken only after both add_object calls, so no object is added while this reference into the
    // document is in use.
    Dictionary& dict = doc.get_object_mut(page)->as_dict();
    dict.set("Contents", PdfObject::reference(contents));
    dict.set("Resources", PdfObject::dict(Dictionary{
                              {"Font", PdfObject::dict(Dictionary{{"F1", PdfObject::reference(font)}})}}));
    // A rotation of 0 writes no key at all, so the upright cases cover pages that lack /Rotate.
    if (rotate) dict.set("Rotate", PdfObject::integer(rotate));
  }
  // With the form as an object of its own, signing has to follow the catalog's reference and
  // update that object.
  if (acroform_by_reference) {
    const ObjectId form = doc.add_object(PdfObject::dict(Dictionary{{"Fields", PdfObject::array({})}}));
    doc.get_object_mut(doc.root())->as_dict().set("AcroForm", PdfObject::reference(form));
  }
  return doc.to_bytes();
}

// Parses the source, prepares the signature and returns the complete signed file. An empty
// placement list asks for an invisible signature. Errors from loading or preparing pass through to
// the caller, which the refusal test relies on.
Bytes sign(const Bytes& source, const std::filesystem::path& pfx, std::vector<SignaturePlacement> placements) {
  Document doc = Document::from_bytes(source);
  SignatureInfo info = SignatureInfo("").with_reason("Approved").with_location("Oslo").with_utc_offset_minutes(60);
  info.signing_time = kNow;
  signing::SoftwareSigner signer = signing::SoftwareSigner::from_pkcs12(t::read_bytes(pfx), t::kPfxPassword);
  return prepare_signature_visual_multi(doc, info, placements).sign_with(signer, kNow);
}

// The certificate and revocation checks are switched off, so the report is about integrity alone
// and needs no trust store or network. EXPECT is used because gtest's ASSERT macros can't be used
// in a function that returns a value. The exit code is dropped; callers judge the report's text.
std::string pdfsig(const std::filesystem::path& file) {
  EXPECT_TRUE(t::require_program("pdfsig"));
  return t::run_command("pdfsig -nocert -no-ocsp '" + file.string() + "'").output;
}

// The search resumes one character after each hit, so overlapping matches would count too: "aa"
// occurs twice in "aaa". The phrases counted here can't overlap themselves.
int count(const std::string& haystack, const std::string& needle) {
  int n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

// The last signature's CMS (without its zero padding) and signed bytes.
struct Extracted {
  Bytes cms, content;
};
// Works on the file's text and not on the prepared signature, so it tests the offsets that were
// really written. The file must hold at least one /ByteRange spelled just like the pattern; the "
// *" takes up the spaces that pad the array.
Extracted extract_last(const Bytes& file) {
  const std::string s = string_of(file);
  static const std::regex range(R"(/ByteRange \[0 (\d+) (\d+) (\d+) *\])");
  std::smatch last;
  // An update is appended, so the last match belongs to the newest signature. The match keeps
  // iterators into s, which therefore has to outlive it.
  for (auto it = std::sregex_iterator(s.begin(), s.end(), range); it != std::sregex_iterator(); ++it) last = *it;
  // r1 is the length of the first range and so the offset of "<"; r2 is the offset just after ">";
  // r3 is the length of the second range.
  const std::size_t r1 = std::stoull(last[1]), r2 = std::stoull(last[2]), r3 = std::stoull(last[3]);
  Extracted out;
  // Drops the angle brackets. With r1 = 1000 and r2 = 33770 the gap is 32770 characters, so 32768
  // hex digits are read from offset 1001, which make 16384 bytes.
  const std::string hex = s.substr(r1 + 1, r2 - r1 - 2);
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.cms.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  // The outer element's own length tells where the blob ends; what follows is zero fill from the
  // placeholder.
  out.cms.resize(cms::read_tlv_ber(out.cms)->total_length());
  // The digest runs over the two ranges joined directly, with nothing in place of the gap.
  out.content = bytes(s.substr(0, r1) + s.substr(r2, r3));
  return out;
}

void expect_openssl_verifies(const Bytes& file, const std::filesystem::path& signer_pem) {
  t::TempDir dir;
  const Extracted e = extract_last(file);
  t::write_file(dir.file("sig.der"), string_of(e.cms));
  t::write_file(dir.file("content.bin"), string_of(e.content));
  // The signature is detached, so -content supplies the signed bytes, and -binary keeps openssl
  // from translating line ends, which would change the digest. The signer's own certificate serves
  // as the trust anchor, and -purpose any lifts the check for a mail signing certificate.
  const auto result = t::run_command("openssl cms -verify -binary -inform DER -in '" + dir.file("sig.der").string() +
                                     "' -content '" + dir.file("content.bin").string() + "' -CAfile '" +
                                     signer_pem.string() + "' -purpose any -out /dev/null");
  EXPECT_EQ(result.exit_code, 0) << result.output;
  EXPECT_NE(result.output.find("Verification successful"), std::string::npos) << result.output;
}

TEST(SignOracle, SignaturesVerifyOnEachKindOfSource) {
  const auto& keys = t::signing_keys();
  t::TempDir dir;
  const Bytes classic = classic_source();
  t::write_file(dir.file("classic.pdf"), string_of(classic));
  ASSERT_TRUE(t::require_program("qpdf"));
  // Object streams need a cross-reference stream, so qpdf's rewrite gives a kind of source that
  // the classic writer above doesn't.
  const auto qpdf = t::run_command("qpdf --object-streams=generate '" + dir.file("classic.pdf").string() + "' '" +
                                   dir.file("xref-stream.pdf").string() + "'");
  ASSERT_EQ(qpdf.exit_code, 0) << qpdf.output;
  // Each row pairs a kind of source with a key and its placements. The rectangle {300, 400, 100,
  // 350} names its top right corner first, so signing has to put the corners in order.
  const struct {
    const char* what;
    Bytes source;
    const t::KeyPair* key;
    std::string cn;
    std::vector<SignaturePlacement> placements;
  } cases[] = {
      {"classic table, RSA, visible", classic, &keys.rsa, "Test RSA Signer", {{0, {72, 72, 272, 132}}}},
      {"xref stream, P-256 legacy PFX", t::read_bytes(dir.file("xref-stream.pdf")), &keys.p256, "Test P-256 Signer",
       {{1, {300, 400, 100, 350}}}},
      {"AcroForm by reference, P-384", classic_source(0, true), &keys.p384, "Test P-384 Signer", {{0, {72, 72, 272, 132}}}},
      {"rotated page, two placements", classic_source(90), &keys.rsa, "Test RSA Signer",
       {{0, {72, 72, 272, 132}}, {1, {100, 500, 160, 700}}}},
      {"invisible", classic, &keys.rsa, "Test RSA Signer", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes signed_file = sign(c.source, c.key->pfx, c.placements);
    const auto path = dir.file("signed.pdf");
    t::write_file(path, string_of(signed_file));
    const std::string report = pdfsig(path);
    // pdfsig lists one entry per field; the fields of one call share the value.
    const int fields = std::max<int>(1, static_cast<int>(c.placements.size()));
    // An empty placement list still makes one field, hence max(1, 0) = 1, while two placements
    // must give exactly 2 valid entries.
    EXPECT_EQ(count(report, "Signature is Valid."), fields) << report;
    // The search is case-sensitive, so the capital T keeps "Not total document signed" from
    // matching.
    EXPECT_NE(report.find("Total document signed"), std::string::npos) << report;
    EXPECT_NE(report.find("adbe.pkcs7.detached"), std::string::npos) << report;
    EXPECT_NE(report.find(c.cn), std::string::npos) << report;
    expect_openssl_verifies(signed_file, c.key->cert_pem);
    t::expect_qpdf_clean(path);

    // One byte changed outside /Contents breaks the digest.
    std::string flipped = string_of(signed_file);
    // Seven characters replace seven, so every offset and the /ByteRange stay right and only the
    // digest can fail. If the name were not found, replace would throw and the test would fail.
    flipped.replace(flipped.rfind("/Velora"), 7, "/Velorb");
    t::write_file(path, flipped);
    EXPECT_NE(pdfsig(path).find("Digest Mismatch."), std::string::npos);
  }
}

TEST(SignOracle, SecondSignatureIsAnIncrementalUpdate) {
  const auto& keys = t::signing_keys();
  t::TempDir dir;
  t::write_file(dir.file("classic.pdf"), string_of(classic_source()));
  const auto qpdf = t::run_command("qpdf --object-streams=generate '" + dir.file("classic.pdf").string() + "' '" +
                                   dir.file("xref-stream.pdf").string() + "'");
  ASSERT_EQ(qpdf.exit_code, 0) << qpdf.output;
  for (const char* source : {"classic.pdf", "xref-stream.pdf"}) {
    SCOPED_TRACE(source);
    const Bytes first = sign(t::read_bytes(dir.file(source)), keys.rsa.pfx, {{0, {72, 72, 272, 132}}});
    // The second signature uses another key and page, so the openssl check below passes only if it
    // picks the newer blob.
    const Bytes second = sign(first, keys.p256.pfx, {{1, {72, 72, 272, 132}}});
    // Stops here if the file did not grow, as the comparison and the substr below both need second
    // to be at least as long as first.
    ASSERT_GT(second.size(), first.size());
    // The first signature's ranges are offsets into these bytes, so one changed byte in them could
    // break its digest.
    EXPECT_TRUE(std::equal(first.begin(), first.end(), second.begin()));
    // The new signature dictionary is a plain object of the update, not
    // packed into an object stream.
    const std::string update = string_of(second).substr(first.size());
    EXPECT_NE(update.find("/Type /Sig"), std::string::npos);
    const auto path = dir.file("twice.pdf");
    t::write_file(path, string_of(second));
    const std::string report = pdfsig(path);
    EXPECT_EQ(count(report, "Signature is Valid."), 2) << report;
    // The first signature covers only the file as it was before the update; the second covers all
    // of it, so the phrase must appear once.
    EXPECT_EQ(count(report, "Not total document signed"), 1) << report;
    // Standing before the heading of the second entry, the phrase belongs to the first. If it were
    // missing, find would give npos and the comparison would fail.
    EXPECT_LT(report.find("Not total document signed"), report.find("Signature #2")) << report;
    // This is the field's name, not pdfsig's heading, which has " #". Signature1 is taken by the
    // first call.
    EXPECT_NE(report.find("Signature2"), std::string::npos) << report;
    expect_openssl_verifies(second, keys.p256.cert_pem);
    t::expect_qpdf_clean(path);
  }
}

TEST(SignOracle, RefusesToBreakSignaturesItCannotAppendTo) {
  const auto& keys = t::signing_keys();
  Bytes first = sign(classic_source(), keys.rsa.pfx, {});
  // Trailing junk past the last startxref window: no update can point back.
  const std::string tail = "%" + std::string(3000, ' ') + "\n";
  // The tail is 1 + 3000 + 1 = 3002 bytes, and the leading "%" makes it a PDF comment.
  first.insert(first.end(), tail.begin(), tail.end());
  try {
    sign(first, keys.rsa.pfx, {});
    // Reached only if signing wrongly succeeds. An exception of another type isn't caught below
    // and fails the test as well.
    ADD_FAILURE();
  } catch (const PdfError& e) {
    EXPECT_EQ(e.message(), "Signing would invalidate the document's existing signatures");
  }
}

// Pixels that differ between the signed and unsigned renders, as a box.
struct InkBox {
  // Starts inside out, so the first changed pixel sets all four edges. If nothing changed, the box
  // stays inside out and count stays 0.
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;
  int count = 0;
};
// Both images must have the same size, since the index is worked out from the second one's width
// and used for both.
InkBox changed_pixels(const t::RgbImage& before, const t::RgbImage& after) {
  InkBox box;
  for (std::uint32_t y = 0; y < after.height; ++y)
    for (std::uint32_t x = 0; x < after.width; ++x) {
      // Three bytes per pixel, row by row: in an image 612 wide, x = 5 in row 2 starts at 3 * (2 *
      // 612 + 5) = 3687.
      const std::size_t i = 3 * (y * after.width + x);
      // Only the first colour channel is compared, and differences under 40 levels don't count as
      // ink.
      if (std::abs(int(before.rgb[i]) - int(after.rgb[i])) < 40) continue;
      ++box.count;
      box.x0 = std::min(box.x0, int(x)), box.y0 = std::min(box.y0, int(y));
      box.x1 = std::max(box.x1, int(x)), box.y1 = std::max(box.y1, int(y));
    }
  return box;
}

TEST(SignOracle, StampInkStaysInsideItsWidget) {
  const auto& keys = t::signing_keys();
  t::TempDir dir;
  // Device boxes at 72 dpi, top-left origin: an upright page maps (x, y)
  // to (x, 792 - y); a page turned by 90 maps it to (y, x).
  const struct {
    std::int64_t rotate;
    // The widget is {100, 200, 400, 300} in both cases. Upright it covers x 100 to 400 and y 492
    // to 592; turned by 90 it covers x 200 to 300 and y 100 to 400.
    int x0, y0, x1, y1;
  } cases[] = {{0, 100, 792 - 300, 400, 792 - 200}, {90, 200, 100, 300, 400}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rotate);
    const Bytes source = classic_source(c.rotate);
    t::write_file(dir.file("unsigned.pdf"), string_of(source));
    t::write_file(dir.file("signed.pdf"), string_of(sign(source, keys.rsa.pfx, {{0, {100, 200, 400, 300}}})));
    const InkBox ink = changed_pixels(t::pdftoppm_page(dir.file("unsigned.pdf"), 72),
                                      t::pdftoppm_page(dir.file("signed.pdf"), 72));
    // Has to hold for the edge checks to mean anything: an untouched box, with x0 = 1 << 30 and x1
    // = -1, would pass all four of them.
    EXPECT_GT(ink.count, 200);
    // At 72 dpi a pixel is one point, so each edge may be off by one point for rounding and
    // smoothing.
    EXPECT_GE(ink.x0, c.x0 - 1);
    EXPECT_GE(ink.y0, c.y0 - 1);
    EXPECT_LE(ink.x1, c.x1 + 1);
    EXPECT_LE(ink.y1, c.y1 + 1);
  }
}

}  // namespace
}  // namespace quira::signatures
