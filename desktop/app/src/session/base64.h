// Standard base64 (RFC 4648 alphabet, "=" padding) for images sent to the
// interface as text.
#pragma once

#include <string>

#include "pdf/object.h"

namespace quira::app {

std::string base64_encode(ByteView bytes);

}  // namespace quira::app
