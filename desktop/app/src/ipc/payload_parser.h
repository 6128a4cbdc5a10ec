// Parses a call's JSON text into a Value with the checks the command surface
// needs and nlohmann's DOM parser lacks: keys repeated within an object are
// noted (its default keeps the last silently), nesting is bounded, long
// arrays of bytes go through our own decoder and are stored compactly, and
// each string token is zeroed in the reader's buffer once copied.
#pragma once

#include <string_view>

#include "ipc/decode.h"

namespace quira::app::ipc {

// Arrays of at least this many byte values are read by the fast decoder.
inline constexpr std::size_t kMinFastByteArray = 64;

// Throws DecodeError with the reader's detail, which never quotes the text.
void parse_payload(std::string_view text, Value& out, DecodeContext& context);

}  // namespace quira::app::ipc
