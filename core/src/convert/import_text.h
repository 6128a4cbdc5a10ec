// Text handling the importers share: Unicode White_Space, UTF-8 read from
// outside bytes (lossy, one U+FFFD per maximal ill-formed subpart), walking
// and cutting valid UTF-8 at character boundaries, and strict parsing of
// unsigned decimal numbers. Laying text out is page_builder's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quira::convert::import_text {

// The characters of Unicode's White_Space property.
bool is_white_space(char32_t c);

// The bytes as UTF-8, each maximal subpart of an ill-formed sequence (the
// Unicode standard's recommended practice) replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The character starting at `pos` of valid UTF-8; `pos` moves past it.
// Bytes that are not UTF-8 read as U+FFFD one at a time.
char32_t next_char(std::string_view text, std::size_t& pos);
void append_utf8(std::string& out, char32_t c);
// The largest character boundary at or before `pos` (clamped to the size).
std::size_t boundary_at_or_before(std::string_view text, std::size_t pos);

// The words of a line, split at runs of White_Space; none for a blank line.
std::vector<std::string_view> split_words(std::string_view line);
// Every run of White_Space becomes one space; none at either end.
std::string collapse_white_space(std::string_view text);
// Without White_Space at either end.
std::string_view trim_white_space(std::string_view text);

// Digits only (with an optional leading "+" when `allow_plus`), not empty,
// no overflow; anything else gives none.
std::optional<std::uint64_t> parse_unsigned(std::string_view text, bool allow_plus = false);

// floor(value) as a count: negative and NaN give 0, values past the range
// the largest count.
std::uint64_t saturating_count(double value);

}  // namespace quira::convert::import_text
