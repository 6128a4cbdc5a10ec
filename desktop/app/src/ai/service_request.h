// One request to an AI service and the texts of its failures: the JSON body
// written compactly with sorted keys (bytes that are no UTF-8 as U+FFFD),
// the endpoints' time-outs, a reply cap, the caller's abort flag, and error
// texts that never carry the key: a quoted reply body is cut at 64 KiB and
// the key in it replaced by "[key]". Nothing here is logged.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ai/endpoints.h"
#include "cloud/http_client.h"
#include "ipc/json_fwd.h"

namespace quira::app::ai {

inline constexpr std::size_t kMaxTextReplyBytes = 16u << 20;
inline constexpr std::size_t kMaxMediaReplyBytes = 64u << 20;
inline constexpr std::size_t kMaxQuotedBodyBytes = 64u << 10;
// A prompt, a question or a text to read aloud, refused above this.
inline constexpr std::size_t kMaxInputBytes = 1u << 20;

struct ServiceRequest {
  std::string service;  // the name failures begin with: "OpenAI", "TTS", ...
  std::string url;
  std::vector<http::Header> headers;  // besides Content-Type
  std::string key;                    // kept out of every error text
  std::size_t max_reply_bytes = kMaxTextReplyBytes;
};

// POSTs the body. No reply (address, connection, time-out, a cut or too
// large reply, abort): CommandError "{service} request failed: {reason}".
http::Reply post_json(const ServiceRequest& request, const ipc::Value& body, const AiEndpoints& endpoints,
                      const std::atomic<bool>& abort);

// CommandError "{service} API error ({status}): {body}" for a reply that is
// not 2xx; nothing otherwise.
void check_status(const ServiceRequest& request, const http::Reply& reply);

// The reply body as JSON; CommandError with the parser's text alone.
ipc::Value parse_reply(const ServiceRequest& request, const http::Reply& reply);

// Text fit for an error: valid UTF-8, at most `limit` bytes (then "…"), the
// key replaced by "[key]".
std::string quoted(std::string_view text, std::string_view key, std::size_t limit = kMaxQuotedBodyBytes);

// Refuses an input above kMaxInputBytes, naming it ("The prompt").
void check_input_size(std::string_view what, std::string_view input);

}  // namespace quira::app::ai
