// End to end with qpdf as the oracle: files qpdf encrypts open with their
// passwords and decipher to what qpdf itself reads from them; files we
// encrypt pass qpdf's checks and give back our strings and streams.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fmt/format.h>

#include <cmath>

#include "encryption_fixtures.h"
#include "parser_fixtures.h"
#include "pdf/document.h"
#include "pdf/encryption.h"
#include "pdf/error.h"
#include "pdf/parser.h"
#include "pdf/text_string.h"

namespace quira {
namespace {

using nlohmann::json;
using O = PdfObject;
using testing::hex;

// The length is given so that the string holds exactly these 15 raw bytes. After decryption the
// tests look for them unchanged in the signature's /Contents; a reader that deciphered this string
// like the others would spoil it.
const std::string kSignatureDer = std::string("\x30\x82\x01\x0A\x06\x09\x2A\x86\x48\x86\xF7\x0D\x01\x07\x02", 15);

// One page with text, an annotation note, document information (one title
// in UTF-16), a metadata stream and, when asked, a signature field.
std::string plain_pdf(bool with_signature) {
  // Objects 1 to 7 and 10 are written in either case, 8 and 9 only with a signature. The metadata
  // stream keeps number 10 both times, so the unsigned file has a gap at 8 and 9.
  testing::PdfBuilder pdf;
  pdf.object(1, with_signature ? "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R /AcroForm << /Fields [8 0 R] /SigFlags 3 >> >>"
                               : "<< /Type /Catalog /Pages 2 0 R /Metadata 10 0 R >>");
  pdf.object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>");
  pdf.object(3, with_signature ? "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R 8 0 R] >>"
                               : "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                                 "/Resources << /Font << /F1 5 0 R >> >> /Annots [6 0 R] >>");
  pdf.stream(4, "", "BT /F1 24 Tf 72 700 Td (Hello encrypted world) Tj ET");
  pdf.object(5, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  pdf.object(6, "<< /Type /Annot /Subtype /Text /Rect [100 100 120 120] /Contents (A note on the page) >>");
  // After the byte-order mark FEFF come the units 00C9 0063 0072 0069 0074, the text the tests
  // expect back from author().
  pdf.object(7, "<< /Title (Secret title) /Author <FEFF00C90063007200690074> >>");
  // Must name exactly the objects written above, because the cross-reference entries are built
  // from this list. An object added to the file needs its number here too.
  std::vector<std::uint64_t> numbers = {1, 2, 3, 4, 5, 6, 7};
  if (with_signature) {
    pdf.object(8, "<< /FT /Sig /Type /Annot /Subtype /Widget /Rect [0 0 0 0] /T (Signature1) /P 3 0 R /V 9 0 R >>");
    pdf.object(9, "<< /Type /Sig /Filter /Adobe.PPKLite /SubFilter /adbe.pkcs7.detached /ByteRange [0 100 200 300] "
                  "/M (D:20240101120000Z) /Contents <" + hex(as_bytes(kSignatureDer)) + "> >>");
    numbers.insert(numbers.end(), {8, 9});
  }
  pdf.stream(10, "/Type /Metadata /Subtype /XML", "<?xpacket begin='' id='W5M0MpCehiHzreSzNTczkc9d'?><x:xmpmeta/>");
  numbers.push_back(10);
  auto entries = pdf.entries(numbers);
  // Object 0 heads the list of free entries, with generation 65535, and has to come first in the
  // table.
  entries.insert(entries.begin(), {0, 0, 65535, 'f'});
  // /Size is the highest object number plus one, 10 + 1, and so the same with or without the
  // signature objects.
  std::size_t xref = pdf.table(entries, fmt::format("<< /Size 11 /Root 1 0 R /Info 7 0 R >>"));
  pdf.startxref(xref);
  return pdf.bytes();
}

// Why our object differs from qpdf's JSON form of it; empty when equal.
std::string differs(const PdfObject& ours, const json& theirs, const std::string& at);

// Returns the first difference with its path, such as "obj:3 0 R/Contents: reference", or an empty
// string. Walks our entries and recurses through differs, then counts qpdf's keys to catch those
// we lack.
std::string differs_dict(const Dictionary& ours, const json& theirs, const std::string& at, bool stream) {
  if (!theirs.is_object()) return at + ": not a dictionary in qpdf";
  // These three keys describe how stream data is stored, not what it means. Encryption and
  // decoding change them, so they are left out on both sides; in an ordinary dictionary they are
  // compared like any other key.
  auto skipped = [&](const std::string& key) {
    return stream && (key == "Length" || key == "Filter" || key == "DecodeParms");
  };
  std::size_t compared = 0;
  for (const auto& entry : ours) {
    if (skipped(entry.key)) continue;
    // qpdf writes names with their slash, our keys are stored without it.
    auto it = theirs.find("/" + entry.key);
    if (it == theirs.end()) return at + "/" + entry.key + ": missing in qpdf";
    if (auto why = differs(entry.value, *it, at + "/" + entry.key); !why.empty()) return why;
    ++compared;
  }
  std::size_t theirs_count = 0;
  // substr(1) drops the slash before the test, and each key that is not skipped adds one.
  for (const auto& [key, value] : theirs.items()) theirs_count += !skipped(key.substr(1));
  // Each of our keys was found in qpdf's dictionary, so equal counts mean equal key sets. With
  // three of ours and four of theirs, one key is missing on our side.
  return compared == theirs_count ? "" : at + ": qpdf has more keys";
}

// Compares by the kind of our object and expects the JSON form that belongs to it. The text in at
// grows with each level, so a message names the exact place.
std::string differs(const PdfObject& ours, const json& theirs, const std::string& at) {
  switch (ours.kind()) {
    case PdfObject::Kind::Null: return theirs.is_null() ? "" : at + ": null";
    case PdfObject::Kind::Boolean: return theirs == ours.as_bool() ? "" : at + ": boolean";
    // Both sides are compared as doubles, which is exact for integers up to 2^53.
    case PdfObject::Kind::Integer: return theirs.is_number() && theirs.get<double>() == ours.as_i64() ? "" : at + ": integer";
    case PdfObject::Kind::Real:
      // Decimal text and binary value may differ in the last digits, so reals need a tolerance.
      return theirs.is_number() && std::abs(theirs.get<double>() - ours.as_number()) < 1e-6 ? "" : at + ": real";
    case PdfObject::Kind::Name: return theirs == "/" + ours.as_name() ? "" : at + ": name " + ours.as_name();
    case PdfObject::Kind::Reference: {
      auto id = ours.as_reference();
      // qpdf writes a reference as a plain string, for example "3 0 R".
      return theirs == fmt::format("{} {} R", id.id, id.gen) ? "" : at + ": reference";
    }
    case PdfObject::Kind::String: {
      if (!theirs.is_string()) return at + ": string expected";
      std::string t = theirs.get<std::string>();
      const std::string& bytes = ours.as_string();
      // qpdf writes as text what reads as text, random key bytes too; after a
      // byte-order mark only the text tells what the bytes meant.
      const bool marked = bytes.starts_with("\xFE\xFF") || bytes.starts_with("\xEF\xBB\xBF");
      // For marked strings the decoded text is compared, with the "u:" that qpdf puts before text.
      // Raw bytes would not do, since the JSON no longer tells which encoding they came in.
      if (marked) return t == "u:" + text::decode_pdf_text(bytes) ? "" : at + ": text '" + bytes + "' vs " + t;
      // Compared as hex, so that binary strings also stay readable in a failure message.
      return hex(testing::qpdf_string_bytes(t)) == hex(as_bytes(bytes)) ? "" : at + ": bytes " + hex(as_bytes(bytes)) + " vs " + t;
    }
    case PdfObject::Kind::Array: {
      const auto& items = ours.as_array();
      // The size check comes first, so theirs[i] below stays within the array.
      if (!theirs.is_array() || theirs.size() != items.size()) return at + ": array size";
      for (std::size_t i = 0; i < items.size(); ++i)
        if (auto why = differs(items[i], theirs[i], at + "[" + std::to_string(i) + "]"); !why.empty()) return why;
      return "";
    }
    case PdfObject::Kind::Dictionary: return differs_dict(ours.as_dict(), theirs, at, false);
    case PdfObject::Kind::Stream: {
      const auto& s = ours.as_stream();
      // For streams the caller passes the whole JSON entry, with "dict" and "data" inside
      // "stream". at() throws if a part is absent, which fails the test instead of passing over
      // it.
      const json& stream = theirs.at("stream");
      if (auto why = differs_dict(s.dict, stream.at("dict"), at, true); !why.empty()) return why;
      Bytes data = s.data.bytes();
      // qpdf shows decoded data without /Filter; ours keeps the filters.
      if (!stream.at("dict").contains("/Filter") && s.dict.contains("Filter")) {
        Parser decoder(ByteView{});
        data = decoder.decode_stream_data(s.dict, s.data.view());
      }
      // The data stands in the JSON as base64 because json_args asks for inline stream data.
      std::string theirs_data = testing::base64_decode(stream.at("data").get<std::string>());
      return theirs_data == std::string(data.begin(), data.end()) ? "" : at + ": stream data";
    }
  }
  return at + ": kind";
}

// Every object qpdf reads from the file (with a password) equals ours,
// except the encryption dictionary of a file we wrote.
void expect_same_objects(const Document& doc, const std::string& qpdf_json,
                         std::optional<ObjectId> encrypt_id = std::nullopt) {
  json j = json::parse(qpdf_json);
  // Element 1 of the "qpdf" array maps object keys to values; element 0 holds only information
  // about the format.
  const json& objects = j.at("qpdf").at(1);
  std::size_t compared = 0;
  for (const auto& [key, value] : objects.items()) {
    if (key == "trailer") continue;
    unsigned long number = 0, gen = 0;
    // A key such as "obj:3 0 R" gives number 3 and generation 0. Two converted fields are
    // required, so a key of another shape stops the comparison.
    ASSERT_EQ(std::sscanf(key.c_str(), "obj:%lu %lu R", &number, &gen), 2) << key;
    // With no encrypt_id the optional is empty and equals no ObjectId, so nothing is skipped.
    if (encrypt_id == ObjectId{number, static_cast<std::uint16_t>(gen)}) continue;
    const PdfObject* ours = doc.get_object({number, static_cast<std::uint16_t>(gen)});
    ASSERT_TRUE(ours) << key << " missing";
    if (ours->get_name("Type") == "XRef") continue;  // kept as loaded, left out on save
    // qpdf wraps other objects in "value", while a stream entry has "stream" in its place and is
    // passed on whole.
    const json& theirs = ours->is_stream() ? value : value.at("value");
    EXPECT_EQ(differs(*ours, theirs, key), "");
    ++compared;
  }
  // Keeps the loop from passing on an almost empty listing. plain_pdf writes eight objects without
  // a signature and ten with one.
  EXPECT_GT(compared, 5u);
}

// Gives the message of the failed attempt, or "opened" when the password was accepted, so one
// EXPECT_EQ covers both outcomes. On failure it also checks that decrypt left the document as it
// was: same objects, still marked as encrypted.
std::string open_error(const std::string& bytes, std::string_view password) {
  Document doc = Document::from_bytes(as_bytes(bytes));
  // The copy has to be taken before decrypt, to have something to compare with afterwards.
  const Document before = doc;
  try {
    doc.decrypt(password);
  } catch (const PdfError& e) {
    EXPECT_EQ(doc.objects(), before.objects());
    EXPECT_TRUE(doc.is_encrypted());
    return e.message();
  }
  return "opened";
}

// Arguments that make qpdf print its objects as JSON. The generalized decode level undoes general
// filters such as Flate, which is why differs may have to decode our data before comparing.
std::vector<std::string> json_args(const std::filesystem::path& file, const std::string& password) {
  return {"--json", "--json-key=qpdf", "--json-stream-data=inline", "--decode-level=generalized",
          "--password=" + password, file.string()};
}

struct Variant {
  std::string name;
  // Everything after the two passwords. It must contain the "--" that closes the encryption
  // options, because the input and output names are appended right behind it.
  std::vector<std::string> options;
  std::string user = "user secret";
  bool with_signature = false;
};

TEST(QpdfEncryptedFiles, EveryVariantOpensAndDeciphersAsQpdfReadsIt) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("plain.pdf"), plain_pdf(false));
  testing::write_file(dir.file("signed.pdf"), plain_pdf(true));
  std::vector<Variant> variants;
  const std::vector<std::pair<std::string, std::vector<std::string>>> kinds = {
      {"R2 RC4-40", {"40"}},
      {"R3 RC4-128", {"128", "--use-aes=n"}},
      {"R4 RC4-128", {"128", "--use-aes=n", "--force-V4"}},
      {"R4 AES-128", {"128", "--use-aes=y"}},
      {"R5 AES-256", {"256", "--force-R5"}},
      {"R6 AES-256", {"256"}},
  };
  for (const auto& [name, options] : kinds) {
    // In object streams, strings are not enciphered one by one but only with the stream around
    // them. Both layouts are made, since a reader that deciphers such strings again would fail
    // only on the second.
    for (const char* streams : {"disable", "generate"}) {
      Variant v{name + " object streams " + streams, options};
      // --object-streams is not an encryption option, so it has to follow the "--".
      v.options.insert(v.options.end(), {"--", std::string("--object-streams=") + streams});
      variants.push_back(v);
    }
  }
  variants.push_back({"R4 AES-128 cleartext metadata", {"128", "--use-aes=y", "--cleartext-metadata", "--"}});
  variants.push_back({"R6 cleartext metadata", {"256", "--cleartext-metadata", "--"}});
  variants.push_back({"R2 empty user password", {"40", "--"}, ""});
  variants.push_back({"R4 empty user password", {"128", "--use-aes=y", "--"}, ""});
  variants.push_back({"R6 empty user password", {"256", "--", "--object-streams=generate"}, ""});
  variants.push_back({"R6 signed", {"256", "--"}, "user secret", true});
  variants.push_back({"R4 RC4 signed", {"128", "--use-aes=n", "--force-V4", "--", "--object-streams=generate"},
                      "user secret", true});

  std::vector<std::vector<std::vector<std::string>>> jobs;
  for (std::size_t i = 0; i < variants.size(); ++i) {
    auto out = dir.file("v" + std::to_string(i) + ".pdf");
    // The owner password is the same for all variants; only the user password varies.
    std::vector<std::string> args = {"--allow-weak-crypto", "--encrypt", variants[i].user, "owner secret"};
    args.insert(args.end(), variants[i].options.begin(), variants[i].options.end());
    args.insert(args.end(), {dir.file(variants[i].with_signature ? "signed.pdf" : "plain.pdf").string(), out.string()});
    // Two runs per file: encrypt, then list the objects. The output of the job is parsed as JSON
    // further down.
    jobs.push_back({args, json_args(out, "owner secret")});
  }
  auto results = testing::run_qpdf_jobs(dir.path(), jobs);

  for (std::size_t i = 0; i < variants.size(); ++i) {
    const Variant& v = variants[i];
    SCOPED_TRACE(v.name);
    ASSERT_EQ(results[i].exit_code, 0) << results[i].output;
    std::string bytes = testing::read_file(dir.file("v" + std::to_string(i) + ".pdf"));
    std::optional<std::uint32_t> permissions;
    // Either password must open the file. Each round loads it afresh, because decrypt changes the
    // document.
    for (const std::string& password : {v.user, std::string("owner secret")}) {
      Document doc = Document::from_bytes(as_bytes(bytes));
      ASSERT_TRUE(doc.is_encrypted());
      std::uint32_t p = doc.decrypt(password);
      // decrypt returns the permissions, which must not depend on the password used: the second
      // round is compared with the first.
      if (permissions) {
        EXPECT_EQ(p, *permissions);
      }
      permissions = p;
      EXPECT_FALSE(doc.is_encrypted());
      EXPECT_EQ(doc.page_count(), 1u);
      EXPECT_EQ(doc.title(), "Secret title");
      EXPECT_EQ(doc.author(), "\u00C9crit");
      expect_same_objects(doc, results[i].output);
      if (v.with_signature) {
        bool found = false;
        for (const auto& [id, object] : doc.objects())
          if (object.get_name("Type") == "Sig") found = object.get("Contents")->as_string() == kSignatureDer;
        EXPECT_TRUE(found) << "signature /Contents";
      }
    }
    // The variants set no restrictions, so all bits are on except the lowest two: -4 as an
    // unsigned number.
    EXPECT_EQ(*permissions, 0xFFFFFFFCu);
    EXPECT_EQ(open_error(bytes, "not the password"), "Invalid password");
    // Where the user password is empty, the empty string is the right password and would open the
    // file.
    if (!v.user.empty()) {
      EXPECT_EQ(open_error(bytes, ""), "Invalid password");
    }
  }
}

// A hundred small one-page files with random passwords: every stopping
// round of the revision 6 hash occurs among them.
TEST(QpdfEncryptedFiles, HundredAes256FilesOpenWithTheirPasswordsOnly) {
  if (!testing::require_program("qpdf")) return;
  testing::TempDir dir;
  testing::write_file(dir.file("plain.pdf"), plain_pdf(false));
  std::mt19937 rng(777);
  constexpr int kFiles = 100;
  std::vector<std::pair<std::string, std::string>> passwords;
  std::vector<std::vector<std::vector<std::string>>> jobs;
  for (int i = 0; i < kFiles; ++i) {
    std::string user = testing::random_password(rng, 32);
    std::string owner = testing::random_password(rng, 32);
    // With equal passwords the owner attempt would show nothing the user attempt had not shown
    // already.
    if (owner == user) owner += "?";
    passwords.emplace_back(user, owner);
    // Odd files get object streams, even ones do not, so both layouts meet many different
    // passwords.
    jobs.push_back({{"--encrypt", user, owner, "256", "--", i % 2 ? "--object-streams=generate" : "--object-streams=disable",
                     dir.file("plain.pdf").string(), dir.file("r" + std::to_string(i) + ".pdf").string()}});
  }
  auto results = testing::run_qpdf_jobs(dir.path(), jobs);
  for (int i = 0; i < kFiles; ++i) {
    SCOPED_TRACE("file " + std::to_string(i));
    ASSERT_EQ(results[i].exit_code, 0) << results[i].output;
    std::string bytes = testing::read_file(dir.file("r" + std::to_string(i) + ".pdf"));
    const auto& [user, owner] = passwords[i];
    Document by_user = Document::from_bytes(as_bytes(bytes));
    by_user.decrypt(user);
    Document by_owner = Document::from_bytes(as_bytes(bytes));
    by_owner.decrypt(owner);
    // Whole object sets are compared, so both passwords must lead to the same key and the same
    // deciphered content.
    EXPECT_EQ(by_user.objects(), by_owner.objects());
    EXPECT_EQ(by_user.title(), "Secret title");
    EXPECT_EQ(open_error(bytes, user + "x"), "Invalid password");
  }
}

// The two passwords are repeated as text in the qpdf command lines of the next test; change them
// together.
EncryptionConfig our_config(EncryptionAlgorithm algorithm) {
  return testing::encryption_config(algorithm, "our user", "our owner", -3904);
}

TEST(OurEncryptedFiles, PassQpdfChecksAndDecipherToOurObjects) {
  if (!testing::require_program("qpdf") || !testing::require_program("pdftotext")) return;
  testing::TempDir dir;
  for (bool with_signature : {false, true}) {
    for (auto algorithm : {EncryptionAlgorithm::Rc4_40, EncryptionAlgorithm::Rc4_128, EncryptionAlgorithm::Aes128,
                           EncryptionAlgorithm::Aes256}) {
      SCOPED_TRACE(fmt::format("algorithm {} signed {}", static_cast<int>(algorithm), with_signature));
      std::string plain = plain_pdf(with_signature);
      // Stays unencrypted as the reference; doc is a copy, and encrypt changes only that.
      const Document original = Document::from_bytes(as_bytes(plain));
      Document doc = original;
      doc.encrypt(our_config(algorithm));
      Bytes saved = doc.to_bytes();
      std::string saved_text(saved.begin(), saved.end());
      // One full rewrite: nothing of the plain file is left readable.
      EXPECT_EQ(saved_text.find("Hello encrypted world"), std::string::npos);
      EXPECT_EQ(saved_text.find("Secret title"), std::string::npos);
      auto file = dir.file("ours.pdf");
      testing::write_file(file, saved_text);
      auto decrypted = dir.file("decrypted.pdf");
      // The order of these five jobs is what the indexes below rely on: 0 and 1 check the file
      // with each password, 2 and 3 list its objects, 4 writes a decrypted copy.
      auto results = testing::run_qpdf_jobs(
          dir.path(), {{{"--password=our user", "--check", file.string()}},
                       {{"--password=our owner", "--check", file.string()}},
                       {json_args(file, "our user")},
                       {json_args(file, "our owner")},
                       {{"--password=our user", "--decrypt", file.string(), decrypted.string()}}});
      for (int k = 0; k < 2; ++k) {
        EXPECT_EQ(results[k].exit_code, 0) << results[k].output;
        // The exit code alone would not show that qpdf went through the streams, so its closing
        // message is looked for too.
        EXPECT_NE(results[k].output.find("No syntax or stream encoding errors"), std::string::npos) << results[k].output;
      }
      for (int k = 2; k < 4; ++k) {
        ASSERT_EQ(results[k].exit_code, 0) << results[k].output;
        // qpdf's listing is held against the document from before encryption. The encryption
        // dictionary is the one object that document lacks, so its number is passed on to be
        // skipped.
        expect_same_objects(original, results[k].output, doc.trailer.get("Encrypt")->as_reference());
      }
      ASSERT_EQ(results[4].exit_code, 0) << results[4].output;
      // A second program reads the page text from the decrypted copy; the "-" sends it to standard
      // output.
      auto text = testing::run_command("pdftotext '" + decrypted.string() + "' -");
      EXPECT_NE(text.output.find("Hello encrypted world"), std::string::npos) << text.output;
      // The checks above would also pass on a file that opens with any password, so a wrong one
      // has to be refused.
      auto refused = testing::run_qpdf(dir.path(), {"--password=wrong", "--check", file.string()});
      EXPECT_NE(refused.exit_code, 0);
    }
  }
}

// Producers other than qpdf pack the catalog too: the document cannot know
// its catalog before the password unpacks the object streams.
std::string file_with_packed_catalog(const std::string& user, const std::string& owner) {
  EncryptionConfig c = our_config(EncryptionAlgorithm::Aes256);
  c.user_password = user;
  c.owner_password = owner;
  Bytes id = encryption::generate_file_id();
  auto [dict, state] = encryption::build_encryption_dict(c, id);
  // Pairs of object number and offset: object 1 at 0, 2 at 60, 3 at 120. Offsets count from
  // /First, which is the header's length of 15, so object 2 starts at byte 75 of the deciphered
  // stream.
  std::string header = "1 0 2 60 3 120 ";
  std::string body = "<< /Type /Catalog /Pages 2 0 R /Lang (en) >>";
  // Fills up with spaces to the offset the header promises. The text before must be shorter than
  // that, since resize would cut a longer one: the catalog takes 44 of its 60 bytes.
  body.resize(60, ' ');
  body += "<< /Type /Pages /Kids [3 0 R] /Count 1 >>";
  body.resize(120, ' ');
  body += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] >>";
  // Enciphered as object 5, generation 0, the number it is written under below. The /Lang string
  // inside gets no encryption of its own, as the stream covers it.
  Bytes packed = encryption::encrypt_data(state, 5, 0, testing::to_bytes(header + body), CryptMethod::AesV3);
  testing::PdfBuilder pdf;
  pdf.stream(5, fmt::format("/Type /ObjStm /N 3 /First {}", header.size()), testing::text(packed));
  std::string encrypt_text;
  for (const auto& entry : dict) {
    encrypt_text += "/" + entry.key + " ";
    // Written in hex, because the binary values could contain parentheses or backslashes that
    // break a literal string.
    if (entry.value.is_string()) encrypt_text += "<" + hex(as_bytes(entry.value.as_string())) + "> ";
    else if (entry.value.is_name()) encrypt_text += "/" + entry.value.as_name() + " ";
    else if (entry.value.is_integer()) encrypt_text += std::to_string(entry.value.as_i64()) + " ";
    else if (entry.value.is_bool()) encrypt_text += "true ";
    else encrypt_text += "<< /StdCF << /Type /CryptFilter /CFM /AESV3 /AuthEvent /DocOpen /Length 32 >> >> ";
  }
  // The encryption dictionary stays outside the object stream and unenciphered: it is needed
  // before anything can be deciphered.
  pdf.object(6, "<< " + encrypt_text + ">>");
  // Entries marked 'c' are packed objects: the container's number, then the index inside it, so
  // {2, 5, 1, 'c'} is object 2, second in stream 5. Objects 5 and 6 stand in the file itself and
  // have byte offsets.
  std::vector<testing::TableEntry> list = {{0, 0, 65535, 'f'}, {1, 5, 0, 'c'}, {2, 5, 1, 'c'},
                                           {3, 5, 2, 'c'},    {5, pdf.offset(5)}, {6, pdf.offset(6)}};
  std::string hex_id = hex(id);
  // {0} is used twice, so both halves of /ID carry the same value.
  std::size_t at = pdf.xref_stream(7, list, fmt::format("/Root 1 0 R /Encrypt 6 0 R /ID [<{0}> <{0}>]", hex_id));
  pdf.startxref(at);
  return pdf.bytes();
}

TEST(PackedCatalog, OpensOnceThePasswordUnpacksTheObjectStreams) {
  if (!testing::require_program("qpdf")) return;
  std::string bytes = file_with_packed_catalog("u", "o");
  testing::TempDir dir;
  testing::write_file(dir.file("packed.pdf"), bytes);
  // qpdf reads the fixture as a sound file.
  auto check = testing::run_qpdf(dir.path(), {"--password=u", "--check", dir.file("packed.pdf").string()});
  EXPECT_EQ(check.exit_code, 0) << check.output;

  for (const char* password : {"u", "o"}) {
    Document doc = Document::from_bytes(as_bytes(bytes));
    ASSERT_TRUE(doc.is_encrypted());
    doc.decrypt(password);
    // The trailer names object 1 as catalog from the start, but it can be fetched only once stream
    // 5 is deciphered and unpacked; the lookups below depend on that.
    EXPECT_EQ(doc.root(), (ObjectId{1, 0}));
    EXPECT_EQ(doc.get_object({1, 0})->get("Lang")->as_string(), "en");
    EXPECT_EQ(doc.page_count(), 1u);
    EXPECT_NO_THROW(doc.validate_for_display());
  }
  // With a wrong password the catalog stays out of reach, yet the error must still be the one
  // about the password.
  EXPECT_EQ(open_error(bytes, "x"), "Invalid password");
}

}  // namespace
}  // namespace quira
