/*
 * Sends a file to an upload session piece by piece, going on from the offset the service reports
 * rather than from what was sent. send_resumable builds each PUT from base_request and read_chunk,
 * and progress_of turns the reply into a Progress through drive_offset or graph_offset. When a
 * send throws HttpError, query_status asks for the offset instead and the loop continues from
 * there. The rounds share the open stream, the offset and the resumed flag.
 */
#include "cloud/upload_session.h"

#include <charconv>
#include <fstream>
#include <optional>
#include <stdexcept>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/drive.h"

namespace quira::app::cloud_drive {

namespace {

// Where a reply leaves the upload: done (the reply is final), going on
// from an offset, or refused.
struct Progress {
  // The offset counts for next alone, as the first byte the service still lacks; done and refused
  // leave it at 0.
  enum class Kind { done, next, refused } kind;
  std::uint64_t offset = 0;
};

// Takes the leading digits and ignores the rest, so "100-199" gives 100, which graph_offset relies
// on. No leading digit, or a value past 64 bits, gives none.
std::optional<std::uint64_t> number(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end == text.data()) return std::nullopt;
  return value;
}

// "bytes=0-N": the service has N + 1 bytes; no Range header: none.
std::uint64_t drive_offset(const http::Reply& reply) {
  const auto range = reply.headers.find("Range");
  if (!range) return 0;
  // "bytes=0-99" gives 99 and so offset 100: N is the last byte held, not a count.
  const std::size_t dash = range->rfind('-');
  const auto last = dash == std::string_view::npos ? std::nullopt : number(range->substr(dash + 1));
  if (!last) throw std::runtime_error(fmt::format("Unreadable upload range: {}", *range));
  return *last + 1;
}

// {"nextExpectedRanges": ["N-", ...]}: the first range's start.
std::uint64_t graph_offset(const http::Reply& reply) {
  // With exceptions off, a malformed body becomes a discarded value, which is no object and so
  // meets the same error as a missing field.
  const auto json = nlohmann::json::parse(reply.body, nullptr, false);
  const auto ranges = json.is_object() ? json.find("nextExpectedRanges") : json.end();
  if (!json.is_object() || ranges == json.end() || !ranges->is_array() || ranges->empty() ||
      !(*ranges)[0].is_string())
    throw std::runtime_error("The upload session reply has no nextExpectedRanges");
  const auto start = number((*ranges)[0].get_ref<const std::string&>());
  if (!start) throw std::runtime_error("Unreadable upload range in nextExpectedRanges");
  return *start;
}

// A 200 counts as done for both protocols, so query_status must handle Graph's 200 to a status GET
// before calling this.
Progress progress_of(ResumableProtocol protocol, const http::Reply& reply) {
  if (reply.status == 200 || reply.status == 201) return {Progress::Kind::done};
  if (protocol == ResumableProtocol::drive && reply.status == 308) return {Progress::Kind::next, drive_offset(reply)};
  if (protocol == ResumableProtocol::graph && reply.status == 202) return {Progress::Kind::next, graph_offset(reply)};
  // Graph answers a status GET with 200 and the ranges it still wants.
  return {Progress::Kind::refused};
}

http::Request base_request(const ResumableUpload& upload, std::string method) {
  http::Request r;
  r.method = std::move(method);
  r.url = upload.url;
  r.headers = upload.headers;
  r.connect_timeout = kConnectTimeout;
  r.total_timeout = kRequestTimeout;
  return r;
}

std::string read_chunk(std::ifstream& in, const std::filesystem::path& file, std::uint64_t offset, std::size_t bytes) {
  std::string chunk(bytes, '\0');
  // A seek does nothing on a stream in a failed state, hence the clear. Each chunk seeks anew
  // because a resumed upload can step back.
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(chunk.data(), static_cast<std::streamsize>(bytes));
  if (static_cast<std::size_t>(in.gcount()) != bytes)
    throw std::runtime_error(fmt::format("Cannot read {}: the file changed during the upload", file.string()));
  return chunk;
}

struct Status {
  Progress progress;
  http::Reply reply;
};

// What the service holds after a cut chunk.
Status query_status(const ResumableUpload& upload, std::uint64_t size) {
  if (upload.protocol == ResumableProtocol::drive) {
    http::Request r = base_request(upload, "PUT");
    r.headers.push_back({"Content-Range", fmt::format("bytes */{}", size)});
    http::Reply reply = http::send(std::move(r));
    const Progress p = progress_of(upload.protocol, reply);
    return {p, std::move(reply)};
  }
  http::Reply reply = http::send(base_request(upload, "GET"));
  // Braced members are initialised left to right, so the offset is read from the body before the
  // reply is moved away.
  if (reply.status == 200) return {{Progress::Kind::next, graph_offset(reply)}, std::move(reply)};
  const Progress p = progress_of(upload.protocol, reply);
  return {p, std::move(reply)};
}

}  // namespace

http::Reply send_resumable(const ResumableUpload& upload, const std::filesystem::path& file, std::uint64_t size) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error(fmt::format("Cannot read {}: cannot open the file", file.string()));
  std::uint64_t offset = 0;
  // A cut chunk is resumed once; a second cut before the service answers
  // a chunk again ends the upload.
  bool resumed = false;
  while (true) {
    if (offset >= size) throw std::runtime_error("The service has more bytes than the file");
    // The check above keeps size - offset from wrapping. Size 250 with chunk_bytes 100 gives 0-99,
    // 100-199 and 200-249. chunk_bytes must be above zero, or the range's end falls before its
    // start.
    const std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(upload.chunk_bytes, size - offset));
    http::Request r = base_request(upload, "PUT");
    r.headers.push_back({"Content-Range", fmt::format("bytes {}-{}/{}", offset, offset + length - 1, size)});
    // Else the HTTP stack labels the bytes a form.
    r.headers.push_back({"Content-Type", "application/octet-stream"});
    r.body = read_chunk(in, file, offset, length);
    std::optional<http::Reply> reply;
    try {
      reply = http::send(std::move(r));
    } catch (const http::HttpError&) {
      if (resumed) throw;
      resumed = true;
      Status status = query_status(upload, size);
      if (status.progress.kind != Progress::Kind::next) return std::move(status.reply);
      // This offset need not be past the old one, as the cut chunk may never have arrived.
      offset = status.progress.offset;
      continue;
    }
    const Progress p = progress_of(upload.protocol, *reply);
    if (p.kind != Progress::Kind::next) return *std::move(reply);
    // Demanding an advance keeps the loop finite; part of a chunk is enough, and the next one
    // starts where that part ended.
    if (p.offset <= offset) throw std::runtime_error("The upload service took none of the bytes sent");
    offset = p.offset;
    resumed = false;
  }
}

}  // namespace quira::app::cloud_drive
