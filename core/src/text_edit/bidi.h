// Typed (logical) order to painted (visual) order for replacements holding
// right-to-left script, by a small fixed rule set rather than the full
// Unicode algorithm: the text is one right-to-left paragraph, runs of Latin
// letters and digits keep their order, everything else is reversed by
// cluster (a character with its combining marks) and paired brackets are
// mirrored. The full algorithm orders mixed text differently; this is on
// purpose. Any bytes are taken: a byte that is not UTF-8 is a cluster of its own.
#pragma once

#include <string>
#include <string_view>

namespace quira::text_edit {

// Whether any character is right-to-left (Hebrew, Arabic, Syriac, Thaana,
// NKo and their presentation forms, and the historic RTL planes); callers
// use it to decide on reordering and a UTF-16 operand.
bool has_rtl(std::string_view text);

// The text in visual order; text without right-to-left characters comes
// back unchanged.
std::string bidi_logical_to_visual(std::string_view text);

}  // namespace quira::text_edit
