// Changing text by rewriting string operands where they stand, everything
// else in the stream kept byte for byte: a text replaced inside every
// string whose bytes (one character a byte) hold it, code bytes replaced
// inside strings, and one located region of one text-show operator
// rewritten in the operator's own font with an adjustment that keeps what
// follows in place. Each rewrite builds one output buffer.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_edit/font_encoding.h"
#include "text_edit/text_ops.h"

namespace quira::text_edit {

// Every non-overlapping occurrence of old_text in every string token (read
// one character per byte) replaced by new_text; characters up to U+00FF go
// back as one byte, others as UTF-8. Rewritten strings keep their form
// (literal or upper-case hex). An empty old_text changes nothing.
std::string replace_text_in_stream(std::string_view stream, std::string_view old_text, std::string_view new_text);

// The first occurrence of old_codes inside each string token replaced by
// new_codes (replace_bytes_in).
std::string replace_encoded_in_stream(std::string_view stream, std::string_view old_codes, std::string_view new_codes);

// The bytes with their first occurrence of old_bytes replaced; none when
// old_bytes is empty, longer than the bytes or absent.
std::optional<std::string> replace_bytes_in(std::string_view bytes, std::string_view old_bytes,
                                            std::string_view new_bytes);

// The advance, in thousandths of the font size, of what the region of op
// shows: its codes' widths, less the TJ adjustments among them. Character
// and word spacing are not counted (the scan does not track them).
std::int64_t region_advance_em(const DecodedTextOp& op, const OpRegion& region, const graphics::PdfFontWidths& font);

// The region of op (found in this stream) replaced by new_text encoded in
// op's font: a TJ array gets the region's elements replaced, a Tj becomes
// "[...] TJ" ("0 Tr\n" before and "\n3 Tr" after for invisible text shown
// anew). The elements are the prefix codes, the new codes, the adjustment
// that keeps the old advance, and the suffix codes, which therefore keep
// their place too (empty ones are left out). None when the font
// is not in the table, cannot show or encode the text, or the operator or
// region does not fit the stream.
std::optional<std::string> inplace_rewrite_region(std::string_view stream, const DecodedTextOp& op,
                                                  const OpRegion& region, std::string_view new_text,
                                                  const FontTable& fonts);

// A stretch of the text that consecutive operators show: the operators it
// starts and ends in and its byte offsets in their decoded texts.
struct OpTextRange {
  std::size_t first_op = 0, last_op = 0;
  std::size_t start_in_first = 0, end_in_last = 0;
};
// Bytes [at, at + length) of the texts of ops[first..last] joined; none
// when they lie beyond them or the length is 0.
std::optional<OpTextRange> text_range_in_run(const std::vector<DecodedTextOp>& ops, std::size_t first,
                                             std::size_t last, std::size_t at, std::size_t length);
// The range's codes in its first operator replaced by the replacement in
// that operator's font, its codes in the others emptied, each operator
// keeping its advance (inplace_rewrite_region), so every glyph outside the
// range stays where it was. None when one part cannot be rewritten.
std::optional<std::string> rewrite_text_range(std::string_view stream, const std::vector<DecodedTextOp>& ops,
                                              const OpTextRange& range, std::string_view replacement,
                                              const FontTable& fonts);
// The search text found in what the stream's text-show operators show,
// decoded through their fonts: inside one operator (across its TJ
// elements) or across consecutive operators on one line, at most one
// occurrence per operator. The replacement takes the place of the codes of
// the first operator's part, in that font; the other operators' parts are
// emptied; each rewritten operator keeps its advance, so every other glyph
// stays where it was. The stream unchanged when nothing matched or an
// occurrence could not be encoded.
std::string replace_text_in_decoded_ops(std::string_view stream, std::string_view search,
                                        std::string_view replacement, const FontTable& fonts,
                                        std::string_view initial_font);

}  // namespace quira::text_edit
