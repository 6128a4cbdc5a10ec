#include "ipc/secret.h"

#include "ipc/call.h"

namespace quira::app::ipc {

Secret::Secret(Secret&& other) noexcept : text_(std::move(other.text_)) { other.clear(); }

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    clear();
    text_ = std::move(other.text_);
    other.clear();
  }
  return *this;
}

Secret::~Secret() { clear(); }

// A moved-from short string may keep its characters in place: zero the
// whole buffer, not only the size in use.
void Secret::clear() noexcept {
  text_.resize(text_.capacity());
  secure_zero(text_.data(), text_.size());
  text_.clear();
}

}  // namespace quira::app::ipc
