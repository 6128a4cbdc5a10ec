// Listing signatures and the signer details read from their blobs: files
// signed here, and hand-built blobs for each rule of the tolerant reader.
#include "sign/signature_list.h"

#include <gtest/gtest.h>

#include "sign/certificate_summary.h"
#include "sign/cms_builder.h"
#include "sign/der.h"
#include "sign/signature_field.h"
#include "sign/signature_verify.h"
#include "sign/software_signer.h"
#include "support/signing_keys.h"

namespace quira::signatures {
namespace {

namespace t = quira::testing;
using cms::concat;
using cms::der_tlv;

// Only the content bytes of the attribute's object identifier, without the tag and length in
// front.
const Bytes kCn = {0x55, 0x04, 0x03};
const Bytes kOu = {0x55, 0x04, 0x0B};

// 0x30 is the DER tag for SEQUENCE. The parts must be encoded already and keep their order, and an
// empty part adds nothing, which is how blob leaves out a field. The views may point at
// temporaries, as these live until the caller's full expression ends.
Bytes seq(std::initializer_list<ByteView> parts) { return der_tlv(0x30, concat(parts)); }

// Padding makes the encoding longer, which decides its place in a sorted set. The serial tells
// apart certificates that share an issuer.
Bytes certificate(const std::string& cn, std::size_t padding, std::uint8_t serial) {
  t::CertificateFields fields;
  fields.serial_content = {serial};
  fields.subject = t::name_attribute(kCn, 0x0C, cn);
  fields.padding = padding;
  return t::synthetic_certificate(fields);
}

// A SignedData with these certificates and one SignerInfo naming its signer by `sid`.
Bytes blob(const std::vector<Bytes>& certificates, const Bytes& sid, bool with_certificates = true) {
  // The certificates are joined in the order given and not sorted, so a test decides which one
  // comes first.
  Bytes certs;
  for (const Bytes& c : certificates) certs.insert(certs.end(), c.begin(), c.end());
  // Holds just a version and the signer's identifier, with no digest or signature value. That is
  // enough to look up the certificate, but such a blob could never verify.
  const Bytes signer_info = seq({Bytes{0x02, 0x01, 0x01}, sid});
  const Bytes signed_data = seq({Bytes{0x02, 0x01, 0x01}, cms::der_set_of({}), seq({der_tlv(0x06, cms::oid::kData)}),
                                 with_certificates ? der_tlv(0xA0, certs) : Bytes{}, cms::der_set_of({signer_info})});
  return seq({der_tlv(0x06, cms::oid::kSignedData), der_tlv(0xA0, signed_data)});
}

// Keeps a blob that can't be read (nullopt) apart from a certificate that merely has no common
// name (an empty string).
std::optional<std::string> signer_cn(ByteView b) {
  const auto info = parse_pkcs7_certificate_info(b);
  return info ? std::optional(info->common_name) : std::nullopt;
}

TEST(Pkcs7Info, ChoosesTheSignerCertificate) {
  // The builder sorts the set: the longer signer certificate comes second.
  // Same issuer, serials 5 and 1.
  const Bytes leaf = certificate("Leaf", 1200, 5), other = certificate("Other", 10, 1);
  t::RecordingSigner signer(leaf, {other});
  const Bytes built = cms::build_detached_signature_internal(signer, Bytes(32, 1), std::nullopt);
  // Names serial 1 of the shared issuer, which is the certificate called Other.
  const Bytes issuer_serial = seq({der_tlv(0x30, t::name_attribute(kCn, 0x0C, "Synthetic CA")), Bytes{0x02, 0x01, 0x01}});
  // Differs in both issuer and serial, so neither certificate can match.
  const Bytes nothing_matches = seq({der_tlv(0x30, t::name_attribute(kCn, 0x0C, "Elsewhere")), Bytes{0x02, 0x01, 0x09}});
  Bytes padded = built;
  padded.resize(built.size() + 5000, 0);
  Bytes bare_one(1, 0x30);
  // Without a match by issuer and serial, the first certificate is used: {other, leaf} gives Other
  // and {leaf, other} gives Leaf. The built blob shows that a match beats position, since Leaf is
  // found in second place. Input that can't be read gives no result and must not throw.
  const struct {
    const char* what;
    Bytes input;
    std::optional<std::string> cn;
  } cases[] = {
      {"built by us, signer second", built, "Leaf"},
      {"thousands of zeros after it", padded, "Leaf"},
      {"issuer and serial of the first", blob({other, leaf}, issuer_serial), "Other"},
      {"subjectKeyIdentifier", blob({other, leaf}, der_tlv(0x80, Bytes(20, 7))), "Other"},
      {"no match", blob({leaf, other}, nothing_matches), "Leaf"},
      {"no certificates field", blob({leaf}, issuer_serial, false), std::nullopt},
      {"empty", {}, std::nullopt},
      {"one byte", bare_one, std::nullopt},
      {"random bytes", Bytes{0x9F, 0x13, 0x77, 0x00, 0x42, 0xFF, 0x30, 0x01}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(signer_cn(c.input), c.cn) << c.what;
}

TEST(Pkcs7Info, NamesAndSerial) {
  const Bytes two_ou = concat({t::name_attribute(kOu, 0x0C, "First"), t::name_attribute(kOu, 0x0C, "Second")});
  // The version is optional in a certificate. Without it the serial number moves to the front, so
  // the reader can't count on fixed positions.
  for (bool with_version : {true, false}) {
    t::CertificateFields fields;
    fields.with_version = with_version;
    // The leading zero byte must survive into the text, giving "00C305" and not "C305".
    fields.serial_content = {0x00, 0xC3, 0x05};
    // 0x1E marks a string of two-byte characters, so 00 EB becomes C3 AB in UTF-8. The length 6
    // must be given, because the literal starts with a zero byte and would otherwise make an empty
    // string.
    fields.subject = concat({t::name_attribute(kCn, 0x1E, std::string("\x00\x5A\x00\x6F\x00\xEB", 6)), two_ou});
    const auto info =
        parse_pkcs7_certificate_info(blob({t::synthetic_certificate(fields)}, der_tlv(0x80, Bytes(4, 1))));
    ASSERT_TRUE(info) << with_version;
    EXPECT_EQ(info->common_name, "Zo\xC3\xAB");
    // When an attribute occurs twice, the later one wins.
    EXPECT_EQ(info->organizational_unit, "Second");
    EXPECT_EQ(info->serial_number, "00C305");
    EXPECT_EQ(info->issuer_cn, "Synthetic CA");
    // An attribute that the issuer lacks reads as an empty string.
    EXPECT_EQ(info->issuer_org, "");
  }
}

// The dictionary is added as a loose object without a field or AcroForm, so it is found only if
// the listing looks through the document's objects.
Document one_page_with(Dictionary signature) {
  Document doc = Document::create();
  doc.add_page(612, 792);
  doc.add_object(PdfObject::dict(std::move(signature)));
  return doc;
}

TEST(SignatureList, FieldsAsDeclared) {
  const Bytes cms3000 = [] {
    // A content of 2996 bytes needs a 4-byte header (tag, 0x82 and two length bytes), 3000 in all.
    // Zeros then fill it up to 16384, as in a signed file's placeholder.
    Bytes b = der_tlv(0x04, Bytes(2996, 1));
    b.resize(16384, 0);
    return b;
  }();
  Document doc = Document::create();
  doc.add_page(612, 792);
  const ObjectId name_text = doc.add_object(PdfObject::string("Indirect"));
  const ObjectId sig = doc.add_object(PdfObject::dict(Dictionary{
      {"Type", PdfObject::name("Sig")},
      {"Name", PdfObject::reference(name_text)},
      {"Reason", PdfObject::string("Approved \xFF")},
      {"SubFilter", PdfObject::name("adbe.pkcs7.detached")},
      {"M", PdfObject::string("D:20240131193509+05'30'")},
      {"Contents", PdfObject::string(std::string(cms3000.begin(), cms3000.end()))},
      {"ByteRange", PdfObject::array({PdfObject::integer(0), PdfObject::integer(1), PdfObject::integer(2),
                                      PdfObject::integer(3)})}}));
  const std::vector<SignatureField> list = get_signatures(doc);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].object_id, sig);
  // The name is given by reference, and the listing does not follow it: the result is empty, not
  // "Indirect".
  EXPECT_EQ(list[0].name, "");
  // The byte FF is not valid UTF-8 and comes out as the replacement character, EF BF BD.
  EXPECT_EQ(list[0].reason, "Approved \xEF\xBF\xBD");
  EXPECT_EQ(list[0].sub_filter, "adbe.pkcs7.detached");
  // The date is handed on as written, with its offset, and not converted to UTC.
  EXPECT_EQ(list[0].signing_time, "D:20240131193509+05'30'");
  // Cut at the end of the outer element: 3000 bytes stay and the zero fill goes.
  EXPECT_EQ(list[0].contents.size(), 3000u);
  // The four numbers are reported as declared, although they don't fit this file; checking them is
  // left to the verifier.
  EXPECT_EQ(list[0].byte_range, (std::array<std::int64_t, 4>{0, 1, 2, 3}));
  // The blob is a plain octet string and not signed data, so there is no signer to describe, yet
  // the signature is still listed.
  EXPECT_FALSE(list[0].cert_info);

  // A range counts only if it has four integers; otherwise it is left unset and the entry stays in
  // the list. In contents that are all zeros, the leading 00 00 reads as an element of tag 0 and
  // length 0, so 2 bytes remain.
  const struct {
    const char* what;
    PdfObject byte_range;
    std::string contents;
    bool has_range;
    std::size_t contents_size;
  } cases[] = {
      {"three numbers", PdfObject::array({PdfObject::integer(0), PdfObject::integer(1), PdfObject::integer(2)}),
       std::string(16384, '\0'), false, 2},
      {"a real among them",
       PdfObject::array({PdfObject::integer(0), PdfObject::real(1.5), PdfObject::integer(2), PdfObject::integer(3)}),
       "", false, 0},
  };
  for (const auto& c : cases) {
    const auto fields = get_signatures(one_page_with(Dictionary{{"Type", PdfObject::name("Sig")},
                                                                {"ByteRange", c.byte_range},
                                                                {"Contents", PdfObject::string(c.contents)}}));
    ASSERT_EQ(fields.size(), 1u) << c.what;
    EXPECT_EQ(fields[0].byte_range.has_value(), c.has_range) << c.what;
    EXPECT_EQ(fields[0].contents.size(), c.contents_size) << c.what;
    EXPECT_FALSE(fields[0].cert_info) << c.what;
  }
  // The type must match exactly; a trailing space makes it another name.
  EXPECT_FALSE(has_signatures(one_page_with(Dictionary{{"Type", PdfObject::name("Sig ")}})));
  EXPECT_TRUE(has_signatures(one_page_with(Dictionary{{"Type", PdfObject::name("Sig")}})));
}

TEST(SignatureList, FilesSignedHereNameTheirSigner) {
  const auto& keys = t::signing_keys();
  Document doc = Document::create();
  doc.add_page(612, 792);
  SignatureInfo info("Ann");
  info.signing_time = cms::UtcDateTime::from_unix_seconds(1706709909);
  signing::SoftwareSigner signer = signing::SoftwareSigner::from_pkcs12(t::read_bytes(keys.rsa.pfx), t::kPfxPassword);
  const Bytes file = prepare_signature_visual_multi(doc, info, {}).sign_with(signer, info.signing_time);
  // Reads the finished bytes back, so the values below come from the file and not from the
  // document in memory.
  const std::vector<SignatureField> list = get_signatures(Document::from_bytes(file));
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "Ann");
  // No UTC offset was set, so the time is written in UTC with a Z.
  EXPECT_EQ(list[0].signing_time, "D:20240131140509Z");
  ASSERT_TRUE(list[0].cert_info);
  EXPECT_EQ(list[0].cert_info->common_name, "Test RSA Signer");
  EXPECT_EQ(list[0].cert_info->organization, "Velora Tests");
  // The issuer's name equals the subject's here.
  EXPECT_EQ(list[0].cert_info->issuer_cn, "Test RSA Signer");
  // Compared with the serial parsed from the certificate itself, so the test doesn't depend on one
  // particular key file.
  EXPECT_EQ(list[0].cert_info->serial_number, cms::CertificateSummary::parse(keys.rsa.cert_der).serial);
  EXPECT_LT(list[0].contents.size(), 16384u);

  // Our verifier: the file as signed verifies; one byte changed in a signed
  // range, or a blob whose signer is unknown, does not.
  EXPECT_TRUE(verify_signature(file, list[0]));
  Bytes flipped = file;
  // Offset 10 lies near the start of the file, well before /Contents and so inside the first
  // range. XOR with 1 is sure to change the byte.
  flipped[10] ^= 1;
  EXPECT_FALSE(verify_signature(flipped, list[0]));
  // Without a range there is nothing to digest, so the answer is false and not an exception.
  SignatureField no_range = list[0];
  no_range.byte_range.reset();
  EXPECT_FALSE(verify_signature(file, no_range));
  // The second range ends exactly at the end of the file, so one more byte in its length reaches
  // past it. This must be refused before any byte is read there.
  SignatureField past_end = list[0];
  (*past_end.byte_range)[3] += 1;
  EXPECT_FALSE(verify_signature(file, past_end));
}

}  // namespace
}  // namespace quira::signatures
