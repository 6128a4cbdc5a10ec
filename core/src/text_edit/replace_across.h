// Replacing a phrase that several consecutive text-show operators draw
// together (one per word, kerning run or glyph), found by the plain scan:
// the first operator of the run shows the new text, the others show
// nothing, and every other operator between them (positioning, state,
// marked content, drawings) stays byte for byte.
#pragma once

#include <string>
#include <string_view>

namespace quira::text_edit {

// Bytes the accumulated run may pass the old text by before the search
// from one start gives up.
inline constexpr std::size_t kAcrossSlackBytes = 10;

// The first run (lowest start, then shortest) whose texts joined and
// trimmed equal the trimmed old text, or do once every space is removed:
// its first operator becomes "(new) Tj" (the new text's UTF-8 bytes as
// literal codes), the others "() Tj". Without a run, the stream unchanged.
std::string replace_text_across_operations(std::string_view stream, std::string_view old_text,
                                           std::string_view new_text);

}  // namespace quira::text_edit
