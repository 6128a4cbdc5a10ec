// Standard base64 (RFC 4648 alphabet, "=" padding) for images sent to the
// interface as text, and the strict reading of what the interface sends.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "pdf/object.h"

namespace quira::app {

std::string base64_encode(ByteView bytes);

// The bytes of standard Base64 text: "=" padding to a multiple of four, no
// white space, no other alphabet, no stray bits after the last byte. The
// description of the first fault otherwise (std::invalid_argument).
Bytes base64_decode(std::string_view text);

// How many bytes base64_decode would return for well-formed text, read from
// its length and padding alone, so that a size limit costs nothing.
std::size_t base64_decoded_size(std::string_view text);

}  // namespace quira::app
