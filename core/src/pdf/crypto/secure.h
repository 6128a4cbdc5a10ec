// Secrets of the security handler: strong random bytes from OpenSSL's
// generator, and wiping of keys and passwords once they are no longer needed.
// Nothing here logs its input.
#pragma once

#include <cstddef>
#include <string>

#include "pdf/object.h"

namespace quira::crypto {

// Bytes from the cryptographically strong generator; throws PdfError::Other
// when the generator cannot deliver.
Bytes random_bytes(std::size_t count);

// Compares two secrets in time that depends on their lengths only.
bool equal_secret(ByteView a, ByteView b);

// Overwrites memory in a way the compiler may not drop.
void cleanse(void* data, std::size_t size);
inline void cleanse(Bytes& bytes) { cleanse(bytes.data(), bytes.size()); }
inline void cleanse(std::string& text) { cleanse(text.data(), text.size()); }

// Wipes a buffer when the scope ends, however it ends.
template <class Buffer>
class WipeOnExit {
 public:
  explicit WipeOnExit(Buffer& buffer) : buffer_(buffer) {}
  ~WipeOnExit() { cleanse(buffer_); }
  WipeOnExit(const WipeOnExit&) = delete;
  WipeOnExit& operator=(const WipeOnExit&) = delete;

 private:
  Buffer& buffer_;
};

}  // namespace quira::crypto
