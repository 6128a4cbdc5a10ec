// The signing flow over an injected clock and a recording signer: expiry
// to the minute, the signer's name, the local offset in /M against the
// CMS signing time, the four failure texts, and the open document left as
// it was.
#include "signing/sign_document.h"

#include <cstdlib>
#include <ctime>
#include <regex>

#include <gtest/gtest.h>

#include "pdf/error.h"
#include "session/command_error.h"
#include "sign/ber.h"
#include "signing/signing_fixtures.h"
#include "support/signing_keys.h"

namespace quira::app::signing {
namespace {

namespace t = quira::testing;
using cms::UtcDateTime;

// Each test signs a small document with a clock fixed by at() and a signer that needs no token,
// then reads the result back as text or as the CMS embedded in it. Refusals are compared through
// outcome(), which turns a CommandError into its message. The expected strings are derived from
// the same fixed instant, so changing a date means changing both. One test uses the system clock
// and alters TZ, which is process-wide, so it restores the variable before it ends.
UtcDateTime utc(std::int32_t y, int mo, int d, int h, int mi, int s) {
  UtcDateTime v;
  v.year = y, v.month = std::uint8_t(mo), v.day = std::uint8_t(d);
  v.hour = std::uint8_t(h), v.minute = std::uint8_t(mi), v.second = std::uint8_t(s);
  return v;
}

// Both functions capture by value, because the clock outlives the arguments of this call. The
// offset is in minutes east of UTC.
SigningClock at(const UtcDateTime& now, std::int32_t offset = 0) {
  return {[=] { return now.to_unix_seconds(); }, [=] { return offset; }};
}

Bytes expiring_certificate() {
  t::CertificateFields fields;
  fields.not_before = utc(2031, 1, 1, 0, 0, 0);  // in the future: not examined
  // The 59 seconds put the expiry at the end of its minute: 12:30:10 and 12:30:59 still sign, and
  // 12:31:00, one second later, is refused.
  fields.not_after = utc(2030, 6, 1, 12, 30, 59);
  return t::synthetic_certificate(fields);
}

// Catches CommandError alone, so an error that sign_document let through as another type would
// fail the test instead of being compared.
std::string outcome(const std::function<Bytes()>& body) {
  try {
    body();
    return "signed";
  } catch (const CommandError& e) {
    return e.what();
  }
}

TEST(SignDocument, ExpiryIsCheckedToTheMinute) {
  const struct {
    UtcDateTime now;
    std::string expected;
  } cases[] = {
      {utc(2030, 6, 1, 12, 30, 10), "signed"},
      {utc(2030, 6, 1, 12, 30, 59), "signed"},
      {utc(2030, 6, 1, 12, 31, 0), "The certificate 'Synthetic' expired on 2030-06-01T12:30:59Z"},
      {utc(2031, 1, 1, 0, 0, 0), "The certificate 'Synthetic' expired on 2030-06-01T12:30:59Z"},
  };
  for (const auto& c : cases) {
    t::RecordingSigner signer(expiring_certificate());
    EXPECT_EQ(
        outcome([&] { return sign_document(one_page_document(), "Ann", "", "", {}, signer, at(c.now)); }),
        c.expected)
        << c.now.to_iso8601();
  }
}

TEST(SignDocument, SignerNameFallsBackToTheCertificateOnlyWhenBlank) {
  // The blanks around " Ann " must be kept in /Name: blankness decides on the fallback, but the
  // name itself is not trimmed.
  const struct {
    std::string given, written;
  } cases[] = {{"   ", "/Name (Synthetic)"}, {" Ann ", "/Name ( Ann )"}, {"\t\n", "/Name (Synthetic)"}};
  for (const auto& c : cases) {
    t::RecordingSigner signer(t::synthetic_certificate({}));
    const Bytes out =
        sign_document(one_page_document(), c.given, "", "", {}, signer, at(utc(2030, 1, 1, 0, 0, 0)));
    EXPECT_NE(text_of(out).find(c.written), std::string::npos) << c.given;
  }
}

// The signing-time attribute of the last CMS in the file, as ISO 8601.
std::string cms_signing_time(const Bytes& file) {
  const std::string s = text_of(file);
  // The search runs from the end to reach the last signature, and 11 is the length of the searched
  // text, so open is the first hex digit.
  const std::size_t open = s.rfind("/Contents <") + 11;
  Bytes der;
  // Two hex digits make one byte, so "30" becomes 0x30. Padding up to the closing bracket is
  // decoded as well, which does no harm since only the element after the OID is read.
  for (std::size_t i = open; s[i] != '>'; i += 2) der.push_back(std::uint8_t(std::stoi(s.substr(i, 2), nullptr, 16)));
  // signingTime's OID content, then SET { UTCTime }.
  const Bytes oid = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x05};
  const auto at = std::search(der.begin(), der.end(), oid.begin(), oid.end());
  if (at == der.end()) return "";
  const auto set = cms::read_tlv_ber(ByteView(der).subspan(std::size_t(at - der.begin()) + oid.size()));
  const auto time = cms::children(set->content)[0];
  return UtcDateTime::from_der_time(time.tag, time.content)->to_iso8601();
}

TEST(SignDocument, LocalOffsetInTheDictionaryNamesTheSameInstantAsTheCms) {
  // From midnight UTC, 330 minutes give 05:30 the same day and -180 give 21:00 the day before. 900
  // minutes would be fifteen hours; the clamp has to apply to the time as well as to the printed
  // offset, or the two would no longer name the same instant.
  const struct {
    std::int32_t offset;
    std::string m;
  } cases[] = {{330, "/M (D:20300101053000+05'30')"}, {-180, "/M (D:20291231210000-03'00')"}, {0, "/M (D:20300101000000+00'00')"},
               {900, "/M (D:20300101140000+14'00')"}};  // clamped to fourteen hours
  for (const auto& c : cases) {
    t::RecordingSigner signer(t::synthetic_certificate({}));
    const Bytes out =
        sign_document(one_page_document(), "Ann", "", "", {}, signer, at(utc(2030, 1, 1, 0, 0, 0), c.offset));
    EXPECT_NE(text_of(out).find(c.m), std::string::npos) << c.offset;
    EXPECT_EQ(cms_signing_time(out), "2030-01-01T00:00:00Z") << c.offset;
  }
}

TEST(SignDocument, SystemClockOffsetFollowsTheLocalZone) {
  const char* saved = std::getenv("TZ");
  const std::string restore = saved ? saved : "";
  // POSIX zone strings count westward, so "IST-5:30" is 330 minutes east of UTC and "BRT3" is 180
  // minutes west. Each change needs tzset before the C library is sure to use it.
  const struct {
    const char* zone;
    std::int32_t minutes;
  } cases[] = {{"IST-5:30", 330}, {"BRT3", -180}, {"UTC0", 0}};
  for (const auto& c : cases) {
    ::setenv("TZ", c.zone, 1);
    ::tzset();
    EXPECT_EQ(system_clock().utc_offset_minutes(), c.minutes) << c.zone;
  }
  if (saved)
    ::setenv("TZ", restore.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
  EXPECT_GT(system_clock().unix_seconds(), 1'700'000'000);
}

// Keeps a usable certificate and throws only when asked to sign, so the error arises in the
// signing step and must come back with the "Signing failed: " prefix.
class FailingSigner : public t::RecordingSigner {
 public:
  using RecordingSigner::RecordingSigner;
  Bytes sign_sha256(ByteView) override { throw PdfError::other("Token signing failed: busy"); }
};

TEST(SignDocument, FailureTextsAndTheOpenDocumentUnchanged) {
  const SigningClock clock = at(utc(2030, 1, 1, 0, 0, 0));
  Document doc = one_page_document();
  // Taken before the first attempt, so the checks at the end cover the refused signings of this
  // document as well as the successful one.
  const std::uint64_t next_id = doc.next_id;
  const std::size_t objects = doc.objects().size();

  // The bytes 30 00 are an empty DER SEQUENCE: well-formed, but no certificate.
  t::RecordingSigner junk(Bytes{0x30, 0x00});
  EXPECT_EQ(outcome([&] { return sign_document(doc, "", "", "", {}, junk, clock); }),
            "Signing certificate is not usable: Malformed X.509 certificate");
  FailingSigner failing(t::synthetic_certificate({}));
  EXPECT_EQ(outcome([&] { return sign_document(doc, "", "", "", {}, failing, clock); }),
            "Signing failed: Token signing failed: busy");
  // 16000 bytes are below the limit of 16384 by themselves; the certificate and the other CMS
  // fields take the total over it. The pattern therefore leaves the exact size open.
  t::RecordingSigner huge(t::synthetic_certificate({}), {}, Bytes(16000, 1));
  const std::string too_large = outcome([&] { return sign_document(doc, "", "", "", {}, huge, clock); });
  EXPECT_TRUE(std::regex_match(too_large, std::regex(R"(Signing failed: Signature too large: \d+ bytes, max 16384 bytes)")))
      << too_large;
  t::RecordingSigner fine(t::synthetic_certificate({}));
  EXPECT_EQ(outcome([&] { return sign_document(Document::create(), "", "", "", {}, fine, clock); }),
            "No pages in document");
  const std::vector<signatures::SignaturePlacement> many(1001);
  EXPECT_EQ(outcome([&] { return sign_document(doc, "", "", "", many, fine, clock); }),
            "Too many signature placements: 1001");

  // Signing succeeds on the same document after the refusals, yet its next id, its object count
  // and its catalog without an AcroForm must be as before: the signature exists only in the
  // returned bytes.
  EXPECT_EQ(outcome([&] { return sign_document(doc, "", "", "", {}, fine, clock); }), "signed");
  EXPECT_EQ(doc.next_id, next_id);
  EXPECT_EQ(doc.objects().size(), objects);
  EXPECT_FALSE(doc.get_object(doc.root())->as_dict().contains("AcroForm"));
}

}  // namespace
}  // namespace quira::app::signing
