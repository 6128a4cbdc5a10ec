// Accents that a producer draws as glyphs of their own, placed over (or
// under) a letter drawn before or after them, and the accented letters
// that the pair stands for. Latin letters only; pure.
#pragma once

#include <optional>

namespace quira::text_edit {

// Whether a character is a spacing accent that may stand over a letter.
bool is_spacing_accent(char32_t c);

// The letter `base` with `accent` on it, when Unicode has one character for
// it; a dotless i or j takes the accent as i or j.
std::optional<char32_t> accented_letter(char32_t base, char32_t accent);

}  // namespace quira::text_edit
