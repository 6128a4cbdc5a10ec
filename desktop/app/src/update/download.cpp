/*
 * Fetches the update manifest as text and the update package as bytes, both through the same
 * request settings but with different size caps. The package arrives in chunks that are appended
 * to one buffer while the listener is told of each. Nothing here checks the package's signature;
 * verify_package takes the bytes for that.
 */
#include "update/download.h"

#include <fmt/format.h>

#include <charconv>

#include "cloud/http_client.h"
#include "update/manifest.h"
#include "update/minisign.h"

namespace quira::app::update {

namespace {

http::Request get(std::string_view url, std::size_t max_bytes) {
  http::Request request;
  request.url = std::string(url);
  request.connect_timeout = kConnectTimeout;
  request.total_timeout = std::chrono::milliseconds(0);
  // A large package on a slow line may take long, so the download is bounded by time without data,
  // not by a fixed total.
  request.stall_timeout = kStallTimeout;
  request.max_body_bytes = max_bytes;
  return request;
}

std::optional<std::uint64_t> content_length(const http::Headers& headers) {
  const auto value = headers.find("Content-Length");
  std::uint64_t length = 0;
  if (!value || value->empty()) return std::nullopt;
  // The number must fill the whole value: "123" gives 123, while "123abc" or a number beyond 64
  // bits counts as no length.
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), length);
  if (error != std::errc{} || end != value->data() + value->size()) return std::nullopt;
  return length;
}

}  // namespace

std::string fetch_manifest(std::string_view endpoint) {
  try {
    const http::Reply reply = http::send(get(endpoint, kMaxManifestBytes));
    if (!reply.ok()) throw UpdateError(fmt::format("Could not check for updates: {}", reply.status_text()));
    return reply.body;
  } catch (const http::HttpError& e) {
    throw UpdateError(fmt::format("Could not check for updates: {}", e.what()));
  }
}

Bytes download_package(std::string_view url, const DownloadProgress& progress,
                       const std::atomic<bool>* cancel) {
  Bytes package;
  bool started = false;
  http::Request request = get(url, kMaxPackageBytes);
  request.abort = cancel;
  request.body_start = [&](const http::Headers& headers) {
    started = true;
    const auto length = content_length(headers);
    // The announced length is only a hint for reserving memory. One above the cap is not reserved,
    // so a wrong header cannot force a huge allocation.
    if (length && *length <= kMaxPackageBytes) package.reserve(static_cast<std::size_t>(*length));
    if (progress) progress({DownloadEvent::Kind::Started, length, 0});
  };
  request.body_sink = [&](std::string_view chunk) {
    package.insert(package.end(), chunk.begin(), chunk.end());
    // chunk_length is the size of this chunk, not a running total; the listener has to add them
    // up.
    if (progress) progress({DownloadEvent::Kind::Progress, std::nullopt, chunk.size()});
  };
  try {
    const http::Reply reply = http::send(std::move(request));
    if (!reply.ok()) throw UpdateError(fmt::format("Update download failed: {}", reply.status_text()));
  } catch (const http::HttpError& e) {
    if (e.kind() == http::HttpError::Kind::aborted) throw UpdateError("Update cancelled");
    throw UpdateError(fmt::format("Update download failed: {}", e.what()));
  }
  // If body_start was not called, Started is sent now, so a listener sees it before Finished. A
  // failed download has thrown by this point and sends no Finished.
  if (!started && progress) progress({DownloadEvent::Kind::Started, std::nullopt, 0});
  if (progress) progress({DownloadEvent::Kind::Finished, std::nullopt, 0});
  return package;
}

}  // namespace quira::app::update
