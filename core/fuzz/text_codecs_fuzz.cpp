// The text editor's string codecs, white-space collapsing, bidi reordering,
// the font-selection scan and the PDF text-string codec on arbitrary bytes.
// Nothing may crash, and the round trips and length rules must hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "pdf/text_string.h"
#include "text_edit/bidi.h"
#include "text_edit/codecs.h"
#include "text_edit/font_encoding.h"

// Feeds the same bytes to each codec in turn and aborts when a property fails: encoding then
// decoding restores the input, sizes stay within bounds, and a second white-space pass changes
// nothing. The checks share only the input.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace te = quira::text_edit;
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  const std::string literal = te::decode_literal_string(input);
  if (literal.size() > size) std::abort();
  if (te::decode_literal_string(te::encode_literal_string(input)) != input) std::abort();
  // Output must be printable ASCII. Where char is signed, bytes from 0x80 up are negative and fail
  // the first test.
  for (char c : te::encode_literal_string(input))
    if (c < 0x20 || c > 0x7E) std::abort();
  if (te::decode_literal_string(te::pdf_escape_string(input)) != input) std::abort();

  // Every byte counts as a digit, hex or not, and an odd last one still yields a byte: 5 give 3.
  if (te::decode_hex_string(input).size() != (size + 1) / 2) std::abort();
  if (te::decode_hex_string(te::hex_upper(input)) != input) std::abort();

  const std::string collapsed = te::collapse_ws(input);
  if (collapsed.size() > size || te::collapse_ws(collapsed) != collapsed) std::abort();

  const std::string visual = te::bidi_logical_to_visual(input);
  if (visual.size() != size) std::abort();
  if (!te::has_rtl(input) && visual != input) std::abort();

  const std::string hex = te::encode_utf16be_hex(input);
  if (hex.size() % 4 != 0 || hex.substr(0, 4) != "FEFF") std::abort();

  (void)te::last_selected_font(input);
  (void)te::decode_codes_with_font(input, "F1", {});

  const std::string encoded = quira::text::encode_pdf_text(input);
  // Input may be invalid UTF-8, so the result is compared with its repaired form.
  if (quira::text::decode_pdf_text(encoded) != quira::utf8_lossy(input)) std::abort();
  return 0;
}
