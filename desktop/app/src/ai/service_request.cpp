/*
 * Sends one JSON request and turns its failures into error texts cleared of the key. Callers go
 * through post_json, check_status and parse_reply in that order, and whatever text comes from the
 * client, the service or the parser passes through quoted first.
 */
#include "ai/service_request.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "convert/import_text.h"
#include "pdf/text_string.h"
#include "session/command_error.h"

namespace quira::app::ai {

namespace {

void replace_all(std::string& text, std::string_view what, std::string_view with) {
  // An empty search text would match at every position, and the loop would never end.
  if (what.empty()) return;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
}

std::string failure_reason(const http::HttpError& e, std::size_t cap) {
  if (e.kind() == http::HttpError::Kind::too_large) return fmt::format("reply larger than {} MiB", cap >> 20);
  return e.what();
}

}  // namespace

std::string quoted(std::string_view text, std::string_view key, std::size_t limit) {
  std::string out = utf8_lossy(text);
  // The key is replaced before the cut; the other way round, a key lying across the limit would
  // leave its first part in the text.
  replace_all(out, key, "[key]");
  if (out.size() > limit) {
    out.resize(convert::import_text::boundary_at_or_before(out, limit));
    out += "\u2026";
  }
  return out;
}

void check_input_size(std::string_view what, std::string_view input) {
  if (input.size() > kMaxInputBytes)
    fail(fmt::format("{} is larger than {} MiB.", what, kMaxInputBytes >> 20));
}

http::Reply post_json(const ServiceRequest& request, const ipc::Value& body, const AiEndpoints& endpoints,
                      const std::atomic<bool>& abort) {
  http::Request r;
  r.method = "POST";
  r.url = request.url;
  r.headers = request.headers;
  r.headers.push_back({"Content-Type", "application/json"});
  // The default handler throws on bytes that are not UTF-8, which document text may contain.
  r.body = body.dump(-1, ' ', false, ipc::Value::error_handler_t::replace);
  r.connect_timeout = endpoints.connect_timeout;
  r.total_timeout = endpoints.request_timeout;
  r.max_body_bytes = request.max_reply_bytes;
  r.secret_headers = {"x-api-key", "x-goog-api-key"};
  r.abort = &abort;
  try {
    return http::send(std::move(r));
  } catch (const http::HttpError& e) {
    fail(fmt::format("{} request failed: {}", request.service,
                     quoted(failure_reason(e, request.max_reply_bytes), request.key)));
  }
}

void check_status(const ServiceRequest& request, const http::Reply& reply) {
  if (reply.ok()) return;
  fail(fmt::format("{} API error ({}): {}", request.service, reply.status_text(),
                   quoted(reply.body, request.key)));
}

ipc::Value parse_reply(const ServiceRequest& request, const http::Reply& reply) {
  try {
    return ipc::Value::parse(reply.body);
  } catch (const ipc::Value::exception& e) {
    // The parser's message can repeat a piece of the reply, so it is cleaned like a body.
    fail(quoted(e.what(), request.key));
  }
}

}  // namespace quira::app::ai
