// Percent-coding of the sign-in's addresses and forms: url_encode for what
// we send (RFC 3986 unreserved bytes kept, every other byte as %XX) and
// url_decode for the query of the redirect that the browser brings back.
#pragma once

#include <string>
#include <string_view>

namespace quira::app::cloud_oauth {

// Every byte but A-Z, a-z, 0-9 and "-", ".", "_", "~" as "%" and two
// upper-case hex digits; a space is %20, never "+".
std::string url_encode(std::string_view text);

// "%" with two hex digits (either case) becomes that byte, "+" a space,
// anything else (a "%" without two hex digits too) stays; the bytes are then
// read as UTF-8, each invalid sequence replaced by U+FFFD.
std::string url_decode(std::string_view text);

}  // namespace quira::app::cloud_oauth
