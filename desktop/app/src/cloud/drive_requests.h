// What the two drive adapters share: requests with the provider's bearer
// token (a 401 renews it once, a 429 or 503 waits once for a short
// Retry-After), the id check and encoding, reply texts cut for messages,
// and the JSON reading helpers. Internal to cloud/.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "cloud/drive.h"
#include "cloud/http_client.h"

namespace quira::app::cloud_drive::detail {

enum class Retry { when_limited, never };

// One operation's requests for one provider, its token fetched once.
class DriveSession {
 public:
  DriveSession(const cloud_oauth::CloudEnv& env, std::string_view provider);
  // Adds the Authorization header; see the retries above.
  http::Reply send(http::Request request, Retry retry);
  const cloud_oauth::CloudEnv& env() const { return env_; }
  const std::string& provider() const { return provider_; }
  const std::string& token() const { return token_; }

 private:
  const cloud_oauth::CloudEnv& env_;
  std::string provider_;
  std::string token_;
};

// A request with the drive time-outs.
http::Request drive_request(std::string method, std::string url);
// The whole file of `size` bytes sent in one request as a PDF, not retried.
http::Reply upload_whole_file(DriveSession& s, std::string method, std::string url, const std::filesystem::path& file,
                              std::uint64_t size);
// The id checked and percent-encoded for a path segment.
std::string path_id(std::string_view file_id);
// The first `chars` characters of a reply body (UTF-8 kept whole).
std::string first_chars(std::string_view text, std::size_t chars);
// "\n\nThe service is limiting requests; try again in {n} seconds." for a
// 429 or 503, else empty.
std::string limit_hint(const http::Reply& reply);
// Drive queries: "\" and "'" each after a backslash.
std::string escape_drive_query(std::string_view query);
// Graph queries: "'" doubled.
std::string escape_graph_query(std::string_view query);
bool is_blank(std::string_view text);
// A decimal text, "+" allowed in front; 0 for anything else or past 64 bits.
std::uint64_t parse_size_text(std::string_view text);

// Parses a reply; throws std::runtime_error with the parser's text.
nlohmann::json parse_reply(const std::string& body);
// A required text member; throws std::runtime_error naming it.
std::string required_text(const nlohmann::json& object, const char* key);
// An RFC 3339 member as seconds, 0 when absent or not a text.
std::int64_t time_member(const nlohmann::json& object, const char* key);

// The provider adapters: requests, paths and replies of each service.
// entries_of reads a list reply (at most 100 entries); throws
// std::runtime_error for one that does not decode.
namespace google {
std::vector<CloudFileEntry> list(DriveSession& s, const std::optional<std::string>& query, std::uint64_t limit);
std::vector<CloudFileEntry> entries_of(const std::string& body);
std::string download_url(const cloud_oauth::Endpoints& e, const std::string& file_id);
std::int64_t modified(DriveSession& s, const std::string& file_id);
// The new remote time, 0 when the reply gives none.
std::int64_t upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                    std::uint64_t size);
}  // namespace google

namespace graph {
std::vector<CloudFileEntry> list(DriveSession& s, const std::optional<std::string>& query, std::uint64_t limit);
std::vector<CloudFileEntry> entries_of(const std::string& body, std::uint64_t limit);
std::string download_url(const cloud_oauth::Endpoints& e, const std::string& file_id);
std::int64_t modified(DriveSession& s, const std::string& file_id);
std::int64_t upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                    std::uint64_t size);
}  // namespace graph

}  // namespace quira::app::cloud_drive::detail
