// Result encoding: what a wrapper returns on success, the JSON answer as
// text. Helpers cover the result table: nothing is null, floats that are not
// finite are null, texts are checked for UTF-8, a byte list is an array of
// integers written by our own encoder, and a record is an ordered Json (its
// members in declaration order) that the writer checks too. A value the
// writer refuses throws Rejection with the writer's text.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "ipc/json_fwd.h"

namespace quira::app::ipc {

class Result {
 public:
  explicit Result(std::string json_text) : json_(std::move(json_text)) {}
  // The wrapper took the reply (Args::take_reply) and answers it itself.
  static Result answered_elsewhere() {
    Result r("null");
    r.elsewhere_ = true;
    return r;
  }
  const std::string& json() const& { return json_; }
  std::string json() && { return std::move(json_); }
  bool elsewhere() const { return elsewhere_; }

 private:
  std::string json_;
  bool elsewhere_ = false;
};

Result ok();  // null
Result ok(bool value);
Result ok(double value);
Result ok_signed(std::int64_t value);
Result ok_unsigned(std::uint64_t value);
template <std::integral T>
requires(!std::same_as<T, bool>) Result ok(T value) {
  if constexpr (std::is_signed_v<T>) {
    return ok_signed(value);
  } else {
    return ok_unsigned(value);
  }
}
Result ok_text(std::string_view text);
Result ok_json(const Json& value);
Result ok_bytes(std::span<const std::uint8_t> bytes);

// The text of a JSON value as sent (events use it for their payloads).
std::string to_text(const Json& value);

// The fast byte-list codec: "[37,80,68]" and back. decode_byte_array reads
// one JSON array of integers 0..255 (whitespace allowed) at the start of
// `text` and reports the bytes of text it used; none when the text holds
// anything else there. It measures before it allocates.
std::string encode_byte_array(std::span<const std::uint8_t> bytes);
struct DecodedBytes {
  std::vector<std::uint8_t> bytes;
  std::size_t consumed = 0;
};
std::optional<DecodedBytes> decode_byte_array(std::string_view text);

}  // namespace quira::app::ipc
