// Google Drive v3: the file list, media download, modification time and
// media upload (simple up to 4 MiB, resumable past it).
#include "cloud/drive_requests.h"

#include <fmt/format.h>

#include "cloud/upload_session.h"
#include "cloud/url_coding.h"

namespace quira::app::cloud_drive::detail::google {

namespace {

constexpr const char* kPermissionHint =
    "\n\nSign out of Google Drive in Open from Cloud, sign in again to grant save access, then re-open the PDF from "
    "cloud before saving.";

std::string files_url(const cloud_oauth::Endpoints& e, const std::string& file_id, std::string_view query) {
  // The caller supplies the whole query: "alt=media" asks for the file's bytes,
  // "fields=modifiedTime" for that single field.
  return fmt::format("{}/drive/v3/files/{}?{}", e.google_drive_base, path_id(file_id), query);
}

// type picks the protocol: "media" sends the bytes in this very request, "resumable" only opens a
// session. Asking for modifiedTime makes the finished upload's reply carry the time that
// uploaded_time reads, which spares a second request.
std::string upload_url(const cloud_oauth::Endpoints& e, const std::string& file_id, std::string_view type) {
  return fmt::format("{}/upload/drive/v3/files/{}?uploadType={}&fields=modifiedTime", e.google_drive_base,
                     path_id(file_id), type);
}

[[noreturn]] void upload_refused(const http::Reply& reply) {
  std::string text =
      fmt::format("Google Drive upload failed (HTTP {}): {}", reply.status_text(), first_chars(reply.body, 300));
  // A 403 can have other causes, such as a rate limit, so the advice to sign in again is added
  // only when the body names missing write access. The search covers the full body, not just the
  // shortened part shown in the message.
  if (reply.status == 403 && (reply.body.find("write access") != std::string::npos ||
                              reply.body.find("insufficientFilePermissions") != std::string::npos))
    text += kPermissionHint;
  throw std::runtime_error(text);
}

std::int64_t uploaded_time(const http::Reply& reply) {
  const nlohmann::json meta = parse_reply(reply.body);
  return time_member(meta, "modifiedTime");
}

// Opens an upload session with a PATCH that has no body, then leaves the transfer to
// send_resumable. A refused opening is returned, not thrown, so that upload reports it the same
// way as a refused transfer.
http::Reply resumable_upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                             std::uint64_t size) {
  http::Request start = drive_request("PATCH", upload_url(s.env().endpoints, origin.file_id, "resumable"));
  // This request carries none of the file, so these headers announce the type and size of what
  // will follow.
  start.headers.push_back({"X-Upload-Content-Type", "application/pdf"});
  start.headers.push_back({"X-Upload-Content-Length", std::to_string(size)});
  const http::Reply opened = s.send(std::move(start), Retry::never);
  if (!opened.ok()) return opened;
  // The session is known only by the address in this header; without it there is nowhere to send
  // the bytes.
  const auto location = opened.headers.find("Location");
  if (!location) throw std::runtime_error("Google Drive upload failed: the upload session has no address");
  ResumableUpload upload{ResumableProtocol::drive, std::string(*location),
                         {{"Authorization", "Bearer " + s.token()}}, kDriveChunkBytes};
  return send_resumable(upload, file, size);
}

}  // namespace

std::vector<CloudFileEntry> list(DriveSession& s, const std::optional<std::string>& query, std::uint64_t limit) {
  // The server filters by type and leaves out trashed files, so entries_of need not. A search for
  // "tax" gives: mimeType='application/pdf' and trashed=false and name contains 'tax'.
  std::string expression = "mimeType='application/pdf' and trashed=false";
  // Two layers of escaping, in this order: first for the quoted literal inside the query language,
  // then url_encode below for the expression as a whole.
  if (query && !is_blank(*query)) expression += fmt::format(" and name contains '{}'", escape_drive_query(*query));
  http::Request r = drive_request(
      "GET", fmt::format("{}/drive/v3/files?q={}&orderBy=modifiedTime%20desc&pageSize={}&fields=files(id,name,"
                         "modifiedTime,size)",
                         s.env().endpoints.google_drive_base, cloud_oauth::url_encode(expression),
                         std::min(limit, kMaxListEntries)));
  r.max_body_bytes = kMaxListReplyBytes;
  const http::Reply reply = s.send(std::move(r), Retry::when_limited);
  if (!reply.ok())
    throw std::runtime_error(
        fmt::format("Google Drive list failed: {}{}", first_chars(reply.body, 200), limit_hint(reply)));
  return entries_of(reply.body);
}

std::vector<CloudFileEntry> entries_of(const std::string& body) {
  const nlohmann::json list = parse_reply(body);
  if (!list.is_object()) throw std::runtime_error("the file list is not a JSON object");
  std::vector<CloudFileEntry> out;
  const auto files = list.find("files");
  if (files == list.end()) return out;
  if (!files->is_array()) throw std::runtime_error("`files` is not a list");
  for (const auto& file : *files) {
    // pageSize is only a request to the server; this bound holds whatever number of files comes
    // back.
    if (out.size() >= kMaxListEntries) break;
    CloudFileEntry entry{required_text(file, "id"), required_text(file, "name"), "google",
                         time_member(file, "modifiedTime"), 0};
    // Drive sends the size as a JSON string. When it is absent or of another type, size_bytes
    // stays 0.
    if (const auto size = file.find("size"); size != file.end() && size->is_string())
      entry.size_bytes = parse_size_text(size->get_ref<const std::string&>());
    out.push_back(std::move(entry));
  }
  return out;
}

std::string download_url(const cloud_oauth::Endpoints& e, const std::string& file_id) {
  return files_url(e, file_id, "alt=media");
}

// A refused request gives 0 instead of an exception, so a caller must read 0 as "no time learned".
std::int64_t modified(DriveSession& s, const std::string& file_id) {
  const http::Reply reply =
      s.send(drive_request("GET", files_url(s.env().endpoints, file_id, "fields=modifiedTime")),
             Retry::when_limited);
  if (!reply.ok()) return 0;
  return time_member(parse_reply(reply.body), "modifiedTime");
}

std::int64_t upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                    std::uint64_t size) {
  // A file of exactly kSimpleUploadMaxBytes still goes in one request; one byte more opens a
  // session. Both branches hand back a reply, so refusals are dealt with once, below.
  const http::Reply reply =
      size > kSimpleUploadMaxBytes
          ? resumable_upload(s, origin, file, size)
          : upload_whole_file(s, "PATCH", upload_url(s.env().endpoints, origin.file_id, "media"), file, size);
  if (!reply.ok()) upload_refused(reply);
  return uploaded_time(reply);
}

}  // namespace quira::app::cloud_drive::detail::google
