/*
 * Keeps to one answer per call through a single flag. resolve() and reject() set it, a move hands
 * it over and marks the source as answered, and destroying or overwriting an unanswered reply goes
 * through drop_unanswered(), which rejects.
 */
#include "ipc/call.h"

#include <cstring>
#include <utility>

namespace quira::app::ipc {

void secure_zero(void* data, std::size_t size) noexcept {
  // An empty vector may give a null pointer, which must not reach the call.
  if (size > 0) explicit_bzero(data, size);
}

Reply::Reply(ResolveFn resolve, RejectFn reject) : resolve_(std::move(resolve)), reject_(std::move(reject)) {}

Reply::Reply(Reply&& other) noexcept
    : resolve_(std::move(other.resolve_)), reject_(std::move(other.reject_)), answered_(other.answered_) {
  other.answered_ = true;  // the moved-from reply owes nothing
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    // The overwritten reply may still owe an answer; replacing its callbacks first would lose it.
    drop_unanswered();
    resolve_ = std::move(other.resolve_);
    reject_ = std::move(other.reject_);
    answered_ = other.answered_;
    other.answered_ = true;
  }
  return *this;
}

Reply::~Reply() { drop_unanswered(); }

void Reply::drop_unanswered() noexcept {
  if (answered_) return;
  try {
    reject("internal error");
  } catch (...) {
    // A destructor must not throw; the channel is gone either way.
  }
}

void Reply::resolve(std::string json_text) {
  if (answered_) return;
  // Set before the callback runs, so a callback that throws or calls back in cannot cause a second
  // answer.
  answered_ = true;
  if (resolve_) resolve_(std::move(json_text));
}

void Reply::reject(std::string error_text) {
  if (answered_) return;
  answered_ = true;
  if (reject_) reject_(std::move(error_text));
}

Payload Payload::json(std::string text) {
  Payload p;
  p.text_ = std::move(text);
  return p;
}

Payload Payload::bytes(std::vector<std::uint8_t> body) {
  Payload p;
  p.is_bytes_ = true;
  p.text_.clear();
  p.body_ = std::move(body);
  return p;
}

void Payload::wipe() noexcept {
  secure_zero(text_.data(), text_.size());
  secure_zero(body_.data(), body_.size());
}

}  // namespace quira::app::ipc
