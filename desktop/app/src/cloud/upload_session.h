// Resumable uploads once a session URL is open: the file goes in chunks
// read from disk (never held whole), each answered with the offset the
// service has; a chunk cut off in transit is resumed once from the offset
// the service confirms. Drive: 308 with "Range: bytes=0-N", status by
// "Content-Range: bytes */TOTAL". Graph: 202 with nextExpectedRanges,
// status by GET. Opening the session is the adapter's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "cloud/http_client.h"

namespace quira::app::cloud_drive {

enum class ResumableProtocol { drive, graph };

struct ResumableUpload {
  ResumableProtocol protocol = ResumableProtocol::drive;
  std::string url;
  std::vector<http::Header> headers;  // sent with every chunk
  std::size_t chunk_bytes = 0;
};

// The final 2xx reply, or the first refusing one (outside 2xx and the
// protocol's "go on"). Throws http::HttpError when a chunk is cut twice or
// the status query fails, std::runtime_error for an unreadable file or an
// offset the service cannot have.
http::Reply send_resumable(const ResumableUpload& upload, const std::filesystem::path& file, std::uint64_t size);

}  // namespace quira::app::cloud_drive
