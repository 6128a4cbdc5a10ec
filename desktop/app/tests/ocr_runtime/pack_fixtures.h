// Bodies for model pack sources: a model that passes the ONNX structure
// check at any size from 14 bytes, a dictionary, and digests as sha256sum
// writes them.
#pragma once

#include <string>

#include <fmt/format.h>

#include "pdf/crypto/digest.h"

namespace quira::app::ocr_runtime::testing {

// ir_version 8, a graph of one node, then field 100 padding the model to
// `size` bytes (at least 14) with `fill`; the padding's length is written
// as a four-byte varint, so every size is reachable.
inline std::string onnx_body(std::size_t size, char fill) {
  const std::size_t length = size - 14;
  std::string body("\x08\x08\x3A\x04\x0A\x02\x2A\x00\xA2\x06", 10);
  for (int i = 0; i < 3; ++i) body.push_back(static_cast<char>(0x80 | ((length >> (7 * i)) & 0x7F)));
  body.push_back(static_cast<char>(length >> 21));
  return body + std::string(length, fill);
}

// One character per line, as the recognition model's dictionary.
inline std::string dictionary_body() {
  std::string body;
  for (int round = 0; round < 30; ++round) {
    for (char c = '!'; c <= '~'; ++c) body += std::string(1, c) + "\n";
  }
  body += "\xC3\xA9\n";  // é
  return body;
}

inline std::string sha256_hex(const std::string& body) {
  std::string out;
  for (std::uint8_t b : crypto::sha256(as_bytes(body))) out += fmt::format("{:02x}", b);
  return out;
}

}  // namespace quira::app::ocr_runtime::testing
