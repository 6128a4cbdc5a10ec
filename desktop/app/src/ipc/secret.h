// Secrets that arrive as arguments (passwords, PINs, keys): held in a buffer
// that is zeroed when the value dies, never formatted into a log or an error
// text. Decoding a Secret also zeroes its copy in the parsed payload and
// marks the call's payload text for wiping when the call ends.
#pragma once

#include <string>

namespace quira::app::ipc {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  Secret(Secret&& other) noexcept;
  Secret& operator=(Secret&& other) noexcept;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret();

  // The text, for the one operation that needs it.
  const std::string& reveal() const { return text_; }
  bool empty() const { return text_.empty(); }

 private:
  void clear() noexcept;
  std::string text_;
};

}  // namespace quira::app::ipc
