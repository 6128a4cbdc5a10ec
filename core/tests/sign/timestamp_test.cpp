// RFC 3161: our request against openssl's, openssl's replies read back,
// every refusal of the reader on synthetic responses, and the builder's
// time-stamp step.
#include "sign/timestamp.h"

#include <gtest/gtest.h>

#include "pdf/crypto/digest.h"
#include "pdf/error.h"
#include "sign/cms_builder.h"
#include "sign/der.h"
#include "support/signing_keys.h"
#include "support/test_support.h"

namespace quira::cms {
namespace {

namespace t = quira::testing;

// Only the content bytes of the identifier; der_tlv adds the tag and length where it is used.
const std::uint8_t kTstInfoOid[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x10, 0x01, 0x04};
// As long as a SHA-256 digest. The value is arbitrary, since the reader only compares it.
const Bytes kImprint(32, 0x3C);

// Empty parts add nothing to the content, which is how an optional field is left out; seq({})
// itself gives the two bytes 30 00.
Bytes seq(std::initializer_list<ByteView> parts) { return der_tlv(0x30, concat(parts)); }
// Writes a single content byte, so v has to stay below 0x80: a set top bit would make the INTEGER
// negative.
Bytes integer(std::uint8_t v) { return Bytes{0x02, 0x01, v}; }

// Fields stand in the order version, policy, imprint, serial, genTime. The serial's content is 01
// AB, which a later test reads back, and with_time = false leaves four fields for the truncation
// case.
Bytes tst_info(ByteView imprint, std::string gen_time = "20250101120000Z", bool with_time = true) {
  const Bytes policy = der_tlv(0x06, Bytes{0x2A, 0x03, 0x04});
  const Bytes message_imprint = seq({alg_id_null(oid::kSha256), der_tlv(0x04, imprint)});
  return seq({integer(1), policy, message_imprint, Bytes{0x02, 0x02, 0x01, 0xAB},
              with_time ? der_tlv(0x18, as_bytes(gen_time)) : Bytes{}});
}

// A TimeStampToken whose eContent is the given [0] content.
Bytes token_with_econtent(Bytes econtent, ByteView content_type = kTstInfoOid) {
  // The content sits inside an explicit [0], tag A0. The caller passes it already encoded, so a
  // test can put a segmented string, a wrong type or broken bytes there. The signer set is empty:
  // cases built on this exercise structure and fields, not signatures.
  const Bytes encap = seq({der_tlv(0x06, content_type), der_tlv(0xA0, econtent)});
  const Bytes signed_data = seq({integer(3), der_set_of({alg_id(oid::kSha256)}), encap, der_set_of({})});
  return seq({der_tlv(0x06, oid::kSignedData), der_tlv(0xA0, signed_data)});
}
Bytes token(ByteView tst) { return token_with_econtent(der_tlv(0x04, tst)); }
// The status stands in a SEQUENCE of its own before the token, so status 0 begins the content with
// 30 03 02 01 00.
Bytes response(std::uint8_t status, ByteView tok) { return seq({seq({integer(status)}), tok}); }

// Gives "accepted" when nothing is thrown, so accepted and refused inputs can share one table and
// one comparison.
std::string failure(const std::function<void()>& body) {
  try {
    body();
  } catch (const PdfError& e) {
    return e.message();
  }
  return "accepted";
}

TEST(Timestamp, RequestMatchesOpenssl) {
  ASSERT_TRUE(t::require_program("openssl"));
  t::TempDir dir;
  t::write_file(dir.file("data"), "the signature value");
  // The options mirror the request built below: -no_nonce matches the absent nonce and -cert the
  // true flag. A change to one side alone makes the bytes differ.
  const auto q = t::run_command("openssl ts -query -data '" + dir.file("data").string() +
                                "' -sha256 -no_nonce -cert -out '" + dir.file("q.tsq").string() + "'");
  ASSERT_EQ(q.exit_code, 0) << q.output;
  const Bytes ours = TimestampRequest{std::nullopt, crypto::sha256(as_bytes("the signature value")), true}.encode_der();
  EXPECT_EQ(ours, t::read_bytes(dir.file("q.tsq")));
  // The algorithm takes 15 bytes and the digest 34, which with a header make an imprint of 51.
  // Adding 3 for the version, 3 for the flag and 2 for the outer header gives 59.
  EXPECT_EQ(ours.size(), 59u);
  // A nonce is a minimal positive INTEGER; certReq false is not written.
  const Bytes with_nonce = TimestampRequest{0x80, kImprint, false}.encode_der();
  // 0x80 has its top bit set, so a zero byte goes in front and the length becomes 2. As these are
  // the last four bytes, nothing is written after the nonce.
  EXPECT_EQ(Bytes(with_nonce.end() - 4, with_nonce.end()), (Bytes{0x02, 0x02, 0x00, 0x80}));
}

TEST(Timestamp, OpensslRepliesParse) {
  const Bytes imprint = crypto::sha256(as_bytes("value"));
  const Bytes reply = t::openssl_ts_reply(TimestampRequest{std::nullopt, imprint, true}.encode_der());
  const TimestampToken token = parse_timestamp_response(reply, ByteView(imprint));
  EXPECT_EQ(token.message_imprint, imprint);
  EXPECT_FALSE(token.serial.empty());
  // The reply carries the time at which the test runs, so only a lower bound can be checked.
  EXPECT_GE(token.gen_time.year, 2024);
  // The same reply that was just accepted is refused once another digest is expected.
  EXPECT_EQ(failure([&] { parse_timestamp_response(reply, ByteView(kImprint)); }),
            "RFC 3161: TSTInfo messageImprint does not match signature digest");
}

TEST(Timestamp, ResponsesAcceptedAndRefused) {
  Bytes other = kImprint;
  // Flips one bit of the last byte, so a comparison that stops early would let this imprint
  // through.
  other.back() ^= 1;
  const Bytes good = token(tst_info(kImprint));
  // The same TSTInfo cut after 10 bytes into two strings inside a constructed OCTET STRING, tag
  // 24. The reader has to join the pieces before it can parse them.
  const Bytes segmented = token_with_econtent(
      der_tlv(0x24, concat({der_tlv(0x04, ByteView(tst_info(kImprint)).first(10)),
                            der_tlv(0x04, ByteView(tst_info(kImprint)).subspan(10))})));
  const Bytes too_deep = [&] {
    Bytes inner = der_tlv(0x04, tst_info(kImprint));
    // Seventeen constructed layers around the plain string, one more than the 16 the reader
    // follows.
    for (int i = 0; i < 17; ++i) inner = der_tlv(0x24, inner);
    return token_with_econtent(inner);
  }();
  // Outcomes are whole messages, so each row also fixes which check speaks first. Statuses 0 and 1
  // pass, an empty status SEQUENCE counts as 2, and a token with no status around it is taken as
  // it is. Without an expected imprint the comparison is skipped, which lets the malformed rows
  // reach the check they are about.
  const struct {
    const char* what;
    Bytes input;
    std::optional<ByteView> expected;
    std::string outcome;
  } cases[] = {
      {"granted", response(0, good), ByteView(kImprint), "accepted"},
      {"granted with mods", response(1, good), ByteView(kImprint), "accepted"},
      {"rejection", response(2, good), ByteView(kImprint), "RFC 3161: TSA rejected request with status 2"},
      {"waiting", response(5, good), ByteView(kImprint), "RFC 3161: TSA rejected request with status 5"},
      {"status without integer", seq({seq({}), good}), ByteView(kImprint), "RFC 3161: TSA rejected request with status 2"},
      {"bare token", good, ByteView(kImprint), "accepted"},
      {"segmented eContent", response(0, segmented), ByteView(kImprint), "accepted"},
      {"eContent nested past 16", response(0, too_deep), ByteView(kImprint), "RFC 3161: invalid TSTInfo octets"},
      {"other imprint", response(0, good), ByteView(other), "RFC 3161: TSTInfo messageImprint does not match signature digest"},
      {"no imprint expected", response(0, good), std::nullopt, "accepted"},
      {"empty", {}, std::nullopt, "RFC 3161 timestamp response is empty or exceeds 4 MiB limit"},
      {"outer unreadable", {0x30, 0x05}, std::nullopt, "RFC 3161: malformed outer TLV"},
      {"outer not a SEQUENCE", {0x31, 0x00}, std::nullopt, "RFC 3161: expected SEQUENCE"},
      {"empty SEQUENCE", {0x30, 0x00}, std::nullopt, "RFC 3161: missing PKIStatusInfo"},
      {"status only", seq({seq({integer(0)})}), std::nullopt, "RFC 3161: response contains no TimeStampToken"},
      // An unreadable second element ends the children: no token at all.
      {"token unreadable", seq({seq({integer(0)}), Bytes{0x30, 0x09}}), std::nullopt,
       "RFC 3161: response contains no TimeStampToken"},
      {"token of another type", response(0, seq({der_tlv(0x06, oid::kData), der_tlv(0xA0, seq({}))})), std::nullopt,
       "RFC 3161: TimeStampToken is not CMS SignedData"},
      {"SignedData unreadable", response(0, seq({der_tlv(0x06, oid::kSignedData), der_tlv(0xA0, Bytes{0x30, 0x07})})),
       std::nullopt, "RFC 3161: malformed SignedData"},
      {"SignedData short", response(0, seq({der_tlv(0x06, oid::kSignedData), der_tlv(0xA0, seq({integer(3)}))})),
       std::nullopt, "RFC 3161: missing encapContentInfo"},
      {"content not TSTInfo", response(0, token_with_econtent(der_tlv(0x04, tst_info(kImprint)), oid::kData)),
       std::nullopt, "RFC 3161: encapContentInfo is not id-ct-TSTInfo"},
      {"no eContent",
       response(0, seq({der_tlv(0x06, oid::kSignedData),
                        der_tlv(0xA0, seq({integer(3), der_set_of({}), seq({der_tlv(0x06, kTstInfoOid)})}))})),
       std::nullopt, "RFC 3161: missing TSTInfo eContent"},
      {"eContent unreadable", response(0, token_with_econtent({0x04, 0x09})), std::nullopt,
       "RFC 3161: malformed TSTInfo OCTET STRING"},
      {"eContent not octets", response(0, token_with_econtent(integer(1))), std::nullopt,
       "RFC 3161: invalid TSTInfo octets"},
      {"TSTInfo unreadable", response(0, token(Bytes{0x30, 0x09})), std::nullopt, "RFC 3161: malformed TSTInfo SEQUENCE"},
      {"four fields", response(0, token(tst_info(kImprint, "", false))), std::nullopt, "RFC 3161: truncated TSTInfo"},
      {"imprint without octets",
       response(0, token(seq({integer(1), integer(1), seq({alg_id_null(oid::kSha256)}), integer(1),
                              der_tlv(0x18, as_bytes("20250101120000Z"))}))),
       std::nullopt, "RFC 3161: missing imprint octets"},
      {"bad genTime", response(0, token(tst_info(kImprint, "2025010112"))), std::nullopt,
       "RFC 3161: invalid TSTInfo genTime"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(failure([&] { parse_timestamp_response(c.input, c.expected); }), c.outcome) << c.what;
  // Calling the token reader directly gives its own message for an unreadable outer element,
  // different from the one for a response.
  EXPECT_EQ(failure([] { parse_timestamp_token(Bytes{0x30, 0x09}, std::nullopt); }),
            "RFC 3161: malformed TimeStampToken");
}

TEST(Timestamp, TokenFieldsAndTheSizeLimit) {
  const TimestampToken parsed = parse_timestamp_response(response(0, token(tst_info(kImprint, "20250101120000.75Z"))),
                                                         std::nullopt);
  // The fraction is cut off, not rounded: 12:00:00.75 reads as 12:00:00.
  EXPECT_EQ(parsed.gen_time.to_iso8601(), "2025-01-01T12:00:00Z");
  // The serial is the INTEGER's content in uppercase hex with its leading zero digit kept.
  EXPECT_EQ(parsed.serial, "01AB");
  // The token is kept as received, fraction included, and without the status around it.
  EXPECT_EQ(parsed.token_der, token(tst_info(kImprint, "20250101120000.75Z")));
  // Padded after the token to an exact total size.
  auto padded = [&](std::size_t total) {
    const Bytes head = concat({seq({integer(0)}), token(tst_info(kImprint))});
    // Both lengths lie between 65536 and 2^24 - 1, so a header is the tag, one byte saying that
    // three length bytes follow, and those three: 5 bytes. The check on out.size() catches a total
    // for which this no longer holds.
    const std::size_t outer_header = 2 + 3, pad_header = 2 + 3;
    const Bytes pad = der_tlv(0x04, Bytes(total - outer_header - head.size() - pad_header, 0));
    Bytes out = der_tlv(0x30, concat({head, pad}));
    EXPECT_EQ(out.size(), total);
    return out;
  };
  // 4 MiB is 4194304 bytes and the limit is inclusive: that size passes and one byte more is
  // refused. The padding is a third element after the token, which the reader ignores.
  EXPECT_EQ(failure([&] { parse_timestamp_response(padded(4194304), ByteView(kImprint)); }), "accepted");
  EXPECT_EQ(failure([&] { parse_timestamp_response(padded(4194305), ByteView(kImprint)); }),
            "RFC 3161 timestamp response is empty or exceeds 4 MiB limit");
}

TEST(Timestamp, BuilderAsksTheAuthorityAfterSigningAndBeforeTheChain) {
  t::RecordingSigner signer(t::synthetic_certificate({}));
  Bytes asked;
  const TimestampTransport transport = [&](ByteView request) {
    // The transport writes into the signer's own call list, so the exchange and the signer's calls
    // form a single sequence that can be compared.
    signer.calls.push_back("exchange");
    // Copies the request, because the view is only given for the length of the call and the bytes
    // are compared after the builder returns.
    asked.assign(request.begin(), request.end());
    return t::openssl_ts_reply(request);
  };
  const Bytes cms = build_detached_signature_internal(signer, Bytes(32, 1), std::nullopt, &transport);
  EXPECT_EQ(signer.calls, (std::vector<std::string>{"cert", "sign", "exchange", "chain"}));
  // The imprint is the digest of the signature value, here 256 bytes of 0x5A from the recording
  // signer, and not of the document digest passed in. That is why the exchange can only follow the
  // signing.
  EXPECT_EQ(asked, (TimestampRequest{std::nullopt, crypto::sha256(Bytes(256, 0x5A)), true}.encode_der()));
  // The SignerInfo's seventh element is [1] IMPLICIT with the token.
  const auto content_info = read_tlv_ber(cms);
  // Element 1 of the outer SEQUENCE is the [0] wrapper around SignedData. Element 4 of SignedData
  // is the set of signers, after version, digest algorithms, content and certificates, and its
  // first member is the one examined.
  const auto signed_data = read_tlv_ber(children(content_info->content)[1].content);
  const auto signer_info = children(children(children(signed_data->content)[4].content)[0].content);
  ASSERT_EQ(signer_info.size(), 7u);
  EXPECT_EQ(signer_info[6].tag, 0xA1);

  const TimestampTransport failing = [](ByteView) -> Bytes { throw PdfError::other("Time-stamp authority answered HTTP 500"); };
  t::RecordingSigner second(t::synthetic_certificate({}));
  // An error from the transport leaves the builder with its text unchanged, so no signature
  // without a time-stamp comes back in its place.
  EXPECT_EQ(failure([&] { build_detached_signature_internal(second, Bytes(32, 1), std::nullopt, &failing); }),
            "Time-stamp authority answered HTTP 500");
}

}  // namespace
}  // namespace quira::cms
