// Microsoft Graph v1.0, the user's own drive: search, content download
// (a redirect to another host, followed without the token), modification
// time and content upload (simple up to 4 MiB, an upload session past it).
#include "cloud/drive_requests.h"

#include <fmt/format.h>

#include "cloud/upload_session.h"
#include "cloud/url_coding.h"

namespace quira::app::cloud_drive::detail::graph {

namespace {

// rest is appended as it stands and must bring its own separator: "/content" extends the path,
// "?$select=..." starts a query.
std::string item_url(const cloud_oauth::Endpoints& e, const std::string& file_id, std::string_view rest) {
  return fmt::format("{}/v1.0/me/drive/items/{}{}", e.microsoft_graph_base, path_id(file_id), rest);
}

[[noreturn]] void upload_refused(const http::Reply& reply) {
  throw std::runtime_error(
      fmt::format("OneDrive upload failed (HTTP {}): {}", reply.status_text(), first_chars(reply.body, 200)));
}

// Looks at the last four characters only and ignores ASCII case: "Report.PDF" passes,
// "report.pdfx" does not, and the bare name ".pdf" does.
bool ends_with_pdf(std::string_view name) {
  if (name.size() < 4) return false;
  std::string tail(name.substr(name.size() - 4));
  for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".pdf";
}

// Opens the session with a POST, takes the upload address from the JSON reply and leaves the
// transfer to send_resumable. As in the Drive version, a refused opening is returned for upload to
// report.
http::Reply session_upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                           std::uint64_t size) {
  http::Request start = drive_request("POST", item_url(s.env().endpoints, origin.file_id, "/createUploadSession"));
  start.headers.push_back({"Content-Type", "application/json"});
  // "replace" makes the finished upload overwrite the existing item instead of failing or being
  // stored under a new name.
  start.body = R"({"item":{"@microsoft.graph.conflictBehavior":"replace"}})";
  const http::Reply opened = s.send(std::move(start), Retry::never);
  if (!opened.ok()) return opened;
  const nlohmann::json session = parse_reply(opened.body);
  // The upload address carries its own credential; the token stays here.
  ResumableUpload upload{ResumableProtocol::graph, required_text(session, "uploadUrl"), {}, kGraphFragmentBytes};
  return send_resumable(upload, file, size);
}

}  // namespace

std::vector<CloudFileEntry> list(DriveSession& s, const std::optional<std::string>& query, std::uint64_t limit) {
  // The search needs some text, so an absent or blank query looks for ".pdf" instead of leaving
  // the quotes empty.
  const std::string text = query && !is_blank(*query) ? escape_graph_query(*query) : std::string(".pdf");
  http::Request r = drive_request(
      "GET", fmt::format("{}/v1.0/me/drive/root/search(q='{}')?$select=id,name,size,lastModifiedDateTime,file&$top={}",
                         s.env().endpoints.microsoft_graph_base, cloud_oauth::url_encode(text),
                         std::min(limit, kMaxListEntries)));
  r.max_body_bytes = kMaxListReplyBytes;
  const http::Reply reply = s.send(std::move(r), Retry::when_limited);
  if (!reply.ok())
    throw std::runtime_error(
        fmt::format("OneDrive search failed: {}{}", first_chars(reply.body, 200), limit_hint(reply)));
  // The limit is passed on because the filter in entries_of counts entries itself and does not
  // rely on $top.
  return entries_of(reply.body, limit);
}

// Throws when the reply has the wrong shape, but a result without "value" counts as an empty list.
std::vector<CloudFileEntry> entries_of(const std::string& body, std::uint64_t limit) {
  const nlohmann::json result = parse_reply(body);
  if (!result.is_object()) throw std::runtime_error("the search result is not a JSON object");
  std::vector<CloudFileEntry> out;
  const auto items = result.find("value");
  if (items == result.end()) return out;
  if (!items->is_array()) throw std::runtime_error("`value` is not a list");
  // The same cap as in the request, applied again to what arrived. A limit of 0 gives an empty
  // list.
  const std::uint64_t wanted = std::min(limit, kMaxListEntries);
  for (const auto& item : *items) {
    if (out.size() >= wanted) break;
    CloudFileEntry entry{required_text(item, "id"), required_text(item, "name"), "onedrive",
                         time_member(item, "lastModifiedDateTime"), 0};
    // The search goes by text, not by type, so folders and other files can come back and are
    // dropped here. Dropped items do not count towards wanted: with a limit of 2, the items a.pdf,
    // b.txt and c.pdf give both PDFs.
    if (!ends_with_pdf(entry.name)) continue;
    // Graph sends the size as a JSON number, where Drive sends a string. A missing or negative
    // size leaves 0.
    if (const auto size = item.find("size"); size != item.end() && size->is_number_unsigned())
      entry.size_bytes = size->get<std::uint64_t>();
    out.push_back(std::move(entry));
  }
  return out;
}

std::string download_url(const cloud_oauth::Endpoints& e, const std::string& file_id) {
  return item_url(e, file_id, "/content");
}

// Gives 0 when the request is refused, like its Drive counterpart, so 0 must not be taken for a
// real time.
std::int64_t modified(DriveSession& s, const std::string& file_id) {
  const http::Reply reply = s.send(
      drive_request("GET", item_url(s.env().endpoints, file_id, "?$select=lastModifiedDateTime")), Retry::when_limited);
  if (!reply.ok()) return 0;
  return time_member(parse_reply(reply.body), "lastModifiedDateTime");
}

std::int64_t upload(DriveSession& s, const CloudSource& origin, const std::filesystem::path& file,
                    std::uint64_t size) {
  // The limit itself still counts as simple. Either branch may return a refusal, which the check
  // below turns into an exception.
  const http::Reply reply =
      size > kSimpleUploadMaxBytes
          ? session_upload(s, origin, file, size)
          : upload_whole_file(s, "PUT", item_url(s.env().endpoints, origin.file_id, "/content"), file, size);
  if (!reply.ok()) upload_refused(reply);
  // A simple upload answers the driveItem too; its time saves a request.
  const auto item = nlohmann::json::parse(reply.body, nullptr, false);
  // The upload has already succeeded here, so the parser was told not to throw: a body that is not
  // JSON arrives as a discarded value.
  return time_member(item, "lastModifiedDateTime");
}

}  // namespace quira::app::cloud_drive::detail::graph
