// Standard base64 (RFC 4648 alphabet, "=" padding) for images sent to the
// interface as text, and the decoding of what it sends back.
#pragma once

#include <string>
#include <string_view>

#include "pdf/object.h"

namespace quira::app {

std::string base64_encode(ByteView bytes);
// Padding required; std::invalid_argument naming the fault otherwise.
Bytes base64_decode(std::string_view text);

}  // namespace quira::app
