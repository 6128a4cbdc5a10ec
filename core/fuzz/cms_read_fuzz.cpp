// The signature code's readers on arbitrary bytes (BER, certificate,
// signer details, the listing of a signature dictionary holding them,
// verifier, time-stamp reply): every element walked to the
// nesting the reader allows, each node inside its input, and the summary
// and the token either made or refused with a PdfError. A crash, a hang or
// any other exception is a fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "pdf/error.h"
#include "sign/ber.h"
#include "sign/certificate_summary.h"
#include "sign/pkcs7_info.h"
#include "sign/signature_list.h"
#include "sign/signature_verify.h"
#include "sign/timestamp.h"

namespace {

bool inside(quira::ByteView part, quira::ByteView whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// Depth-first over constructed elements, bounded by the reader's own depth.
void walk(quira::ByteView content, unsigned depth) {
  if (depth > quira::cms::kMaxBerDepth) return;
  for (const quira::cms::BerNode& node : quira::cms::children(content)) {
    if (!inside(node.encoded, content) || !inside(node.content, node.encoded)) std::abort();
    if (node.constructed()) walk(node.content, depth + 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const quira::ByteView input(data, size);
  if (auto node = quira::cms::read_tlv_ber(input)) {
    if (!inside(node->encoded, input)) std::abort();
  }
  walk(input, 0);
  try {
    (void)quira::cms::CertificateSummary::parse(input);
  } catch (const quira::PdfError&) {
  }
  (void)quira::signatures::parse_pkcs7_certificate_info(input);
  // The bytes as the /Contents of a signature dictionary, listed and checked.
  quira::Document doc = quira::Document::create();
  const auto half = static_cast<std::int64_t>(size / 2);
  using quira::PdfObject;
  doc.add_object(PdfObject::dict(quira::Dictionary{
      {"Type", PdfObject::name("Sig")},
      {"Contents", PdfObject::string(std::string(input.begin(), input.end()))},
      {"ByteRange", PdfObject::array({PdfObject::integer(0), PdfObject::integer(half), PdfObject::integer(half),
                                      PdfObject::integer(static_cast<std::int64_t>(size) - half)})}}));
  for (const quira::signatures::SignatureField& field : quira::signatures::get_signatures(doc)) {
    if (field.contents.size() > size) std::abort();
    (void)quira::signatures::verify_signature(input, field);
  }
  try {
    const auto token = quira::cms::parse_timestamp_response(input, std::nullopt);
    if (token.token_der.size() > size) std::abort();
  } catch (const quira::PdfError&) {
  }
  return 0;
}
