// One command call as the shell hands it over: the command name, the payload
// (JSON text or a raw byte body), the calling window's label and the reply
// channel. A call is move-only; whoever holds it owes the answer. The reply
// answers at most once, from any thread; one dropped unanswered rejects with
// "internal error", so no call is ever left hanging.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace quira::app::ipc {

class Reply {
 public:
  // Fulfils the caller's promise with a JSON value given as text.
  using ResolveFn = std::function<void(std::string json_text)>;
  // Rejects it; the shell hands the text on as a JSON string.
  using RejectFn = std::function<void(std::string error_text)>;

  Reply() = default;  // answers nowhere
  Reply(ResolveFn resolve, RejectFn reject);
  Reply(Reply&& other) noexcept;
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  // The first answer wins; later ones are ignored.
  void resolve(std::string json_text);
  void reject(std::string error_text);
  bool answered() const { return answered_; }

 private:
  void drop_unanswered() noexcept;

  ResolveFn resolve_;
  RejectFn reject_;
  bool answered_ = false;
};

// The arguments: normally a JSON object as text; or a raw byte body, which
// no argument can be read from.
class Payload {
 public:
  Payload() : text_("{}") {}
  static Payload json(std::string text);
  static Payload bytes(std::vector<std::uint8_t> body);

  bool is_bytes() const { return is_bytes_; }
  // Valid only for a JSON payload; decoding may read it in place.
  std::string& text() { return text_; }
  const std::vector<std::uint8_t>& body() const { return body_; }
  // Zeroes the text and the body, kept at their sizes: a secret read from
  // them must not outlive the call.
  void wipe() noexcept;

 private:
  bool is_bytes_ = false;
  std::string text_;
  std::vector<std::uint8_t> body_;
};

struct Call {
  std::string command;
  Payload payload;
  std::string window = "main";  // label of the window whose web view called
  Reply reply;
};

// Zeroes memory in a way the optimiser keeps.
void secure_zero(void* data, std::size_t size) noexcept;

}  // namespace quira::app::ipc
