/*
 * Plays the file side of Google Drive and Microsoft Graph from memory, so that lists, downloads,
 * uploads and resumable sessions can be tested without a network. route() registers the handlers
 * on a server; the provider routes pass through serve(), which takes a queued script, checks the
 * token, runs the handler and sends or cuts its Answer. Files and upload sessions are shared by
 * both ports and guarded by mutex_. The hooks lead back to the owner, which takes its own lock in
 * them, so they must be called without mutex_ held. Files come into being through POST
 * /fake/files; uploads can change just those that exist.
 */
#include "drive_files.h"

#include <openssl/evp.h>

#include <algorithm>
#include <ctime>

#include <nlohmann/json.hpp>

namespace fake_cloud {

namespace {

using Json = nlohmann::ordered_json;

// Bodies below this are copied into the reply; larger ones are streamed
// from the shared file.
constexpr std::size_t kCopiedBodyBytes = 1u << 20;

// UTC with whole seconds; the milliseconds are fixed at .000. For example 1000 gives
// 1970-01-01T00:16:40.000Z. Two times within one second would look the same, which is why bump()
// moves by a whole second.
std::string rfc3339(std::int64_t seconds) {
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S.000Z", &tm);
  return text;
}

std::string base64(const std::string& bytes) {
  // Four characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock appends. Four bytes need 4 * 2 + 1 = 9, and the returned length 8 trims the
  // NUL again.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// EVP_DecodeBlock counts padding as decoded zero bytes, so these are cut off by hand: "QQ=="
// decodes to three bytes, two '=' are counted, and one byte "A" remains. Input it refuses gives an
// empty string.
std::string unbase64(const std::string& text) {
  std::string out(3 * (text.size() / 4) + 3, '\0');
  const int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  if (n < 0) return {};
  out.resize(static_cast<std::size_t>(n));
  std::size_t padding = 0;
  for (auto it = text.rbegin(); it != text.rend() && *it == '='; ++it) ++padding;
  // The min keeps the unsigned size from wrapping when there are more '=' than decoded bytes.
  out.resize(out.size() - std::min(out.size(), padding));
  return out;
}

// The provider comes first so that the lists can pick out their files by prefix, and the same id
// may exist at both providers.
std::string key(const std::string& provider, const std::string& id) { return provider + "/" + id; }

// "bytes A-B/N" or "bytes */N".
struct ContentRange {
  bool query = false;
  // Both ends are inclusive: "bytes 0-9/30" means ten bytes.
  std::uint64_t first = 0, last = 0, total = 0;
};

bool parse_range(const std::string& header, ContentRange& out) {
  unsigned long long a = 0, b = 0, n = 0;
  if (std::sscanf(header.c_str(), "bytes */%llu", &n) == 1) {
    out = {true, 0, 0, n};
    return true;
  }
  if (std::sscanf(header.c_str(), "bytes %llu-%llu/%llu", &a, &b, &n) == 3 && a <= b) {
    out = {false, a, b, n};
    return true;
  }
  return false;
}

}  // namespace

// Uses the clock, but at least one second more than before, so a second write in the same second,
// or one to a file dated in the future, still shows as a change. The caller holds mutex_.
std::int64_t DriveFiles::bump(File& file) {
  file.modified = std::max<std::int64_t>(std::time(nullptr), file.modified + 1);
  return file.modified;
}

// Hooks, ports and the session counter stay. Since session numbers go on counting, an address from
// before the reset gets 404 and cannot hit a new session.
void DriveFiles::reset() {
  std::lock_guard lock(mutex_);
  files_.clear();
  sessions_.clear();
}

void DriveFiles::serve(const std::string& name, int port, const httplib::Request& q, httplib::Response& r,
                       bool needs_token, const Handler& handler) {
  // Taken before the token check, so a request refused with 401 uses up its script as well.
  const std::optional<Script> script = hooks_.next_script(name);
  Answer answer;
  if (needs_token && !hooks_.live_token(q.get_header_value("Authorization"))) {
    answer = {401, R"({"error":{"code":401,"message":"Invalid Credentials"}})"};
  } else if (script && (script->status < 200 || script->status > 299)) {
    // A scripted failure replaces the handler, so nothing is stored and no session is opened.
    answer = {script->status, script->body.value_or("{}")};
  } else if (script && script->drop_after_bytes >= 0 && name == "upload") {
    answer.cut_after = 0;  // cut before anything is stored
  } else {
    // The drop count goes to the handler too, for session_put(), which has to know how many bytes
    // to keep before the connection breaks.
    answer = handler(q, script ? script->drop_after_bytes : -1);
    // Elsewhere the count cuts the reply. For "session" it counts bytes received, and
    // session_put() sets cut_after itself.
    if (script && script->drop_after_bytes >= 0 && name != "session") answer.cut_after = script->drop_after_bytes;
    // Replaces the body after the handler has done its work, so an upload is stored even if its
    // reply is scripted. The status stays the handler's, for example 308 for an unfinished
    // session.
    if (script && script->body) answer.body = std::make_shared<const std::string>(*script->body);
  }
  if (script)
    for (const auto& [header, value] : script->headers) answer.headers[header] = value;
  // Logged before the delay, so a test can see the request while its reply is held back. Status 0
  // marks a reply that is cut off.
  hooks_.record(port, q, answer.cut_after >= 0 ? 0 : answer.status);
  if (script) hooks_.wait(script->delay_ms);
  r.status = answer.status;
  for (const auto& [header, value] : answer.headers) r.set_header(header, value);
  if (answer.cut_after < 0 && answer.body->size() < kCopiedBodyBytes) {
    r.set_content(*answer.body, answer.content_type);
    return;
  }
  // A cut reply needs some length to promise, so an empty body becomes 64 spaces. With cut_after 0
  // the client is told of 64 bytes and gets none.
  const auto body = answer.body->empty() ? std::make_shared<const std::string>(64, ' ') : answer.body;
  // A cut body promises all its bytes and hangs up after `sent`.
  const std::size_t sent =
      answer.cut_after < 0 ? body->size() : std::min(body->size(), static_cast<std::size_t>(answer.cut_after));
  // The lambda holds the shared body, so a download goes on with its old bytes when an upload
  // replaces the file meanwhile.
  r.set_content_provider(body->size(), answer.content_type,
                         [body, sent](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                           // Returning false makes httplib drop the connection. A whole body does
                           // not get here, since the library stops asking once the promised length
                           // is sent.
                           if (offset >= sent) return false;
                           sink.write(body->data() + offset, std::min(length, sent - offset));
                           return true;
                         });
}

DriveFiles::Answer DriveFiles::list_google(const httplib::Request& q) {
  std::vector<std::pair<std::string, File>> found;
  {
    // Copies the entries under the lock and sorts and formats them after it. The copies are cheap
    // because the content is a shared pointer.
    std::lock_guard lock(mutex_);
    for (const auto& [k, file] : files_)
      if (k.rfind("google/", 0) == 0) found.emplace_back(k.substr(7), file);
  }
  // Newest first; files of equal time stay in the map's order, by id.
  std::stable_sort(found.begin(), found.end(),
                   [](const auto& a, const auto& b) { return a.second.modified > b.second.modified; });
  // The page size cuts the sorted list: with three files and pageSize=2 the two newest come back,
  // without a token for a next page.
  const std::size_t page = q.has_param("pageSize") ? std::stoul(q.get_param_value("pageSize")) : 100;
  Json files = Json::array();
  for (const auto& [id, file] : found) {
    if (files.size() >= page) break;
    // Drive gives the size as a string, Graph as a number.
    files.push_back({{"id", id}, {"name", file.name}, {"modifiedTime", rfc3339(file.modified)},
                     {"size", std::to_string(file.content->size())}});
  }
  return {200, Json{{"files", files}}.dump()};
}

// Returns the OneDrive files in id order, whatever the search text. The empty "file" object is how
// Graph marks an item as a file and not a folder.
DriveFiles::Answer DriveFiles::list_graph(const httplib::Request&) {
  Json items = Json::array();
  std::lock_guard lock(mutex_);
  for (const auto& [k, file] : files_)
    if (k.rfind("onedrive/", 0) == 0)
      items.push_back({{"id", k.substr(9)}, {"name", file.name}, {"size", file.content->size()},
                       {"lastModifiedDateTime", rfc3339(file.modified)}, {"file", Json::object()}});
  return {200, Json{{"value", items}}.dump()};
}

DriveFiles::Answer DriveFiles::content(const std::string& provider, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(key(provider, id));
  if (it == files_.end()) return {404, R"({"error":"not found"})"};
  return {200, it->second.content, "application/pdf"};
}

DriveFiles::Answer DriveFiles::modified(const std::string& provider, const std::string& id) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(key(provider, id));
  if (it == files_.end()) return {404, R"({"error":"not found"})"};
  const char* field = provider == "google" ? "modifiedTime" : "lastModifiedDateTime";
  return {200, Json{{field, rfc3339(it->second.modified)}}.dump()};
}

// Replaces the content of an existing file and answers with its new time, in the form of the
// provider. An unknown id is a 404 and creates nothing.
DriveFiles::Answer DriveFiles::store(const std::string& provider, const std::string& id, const std::string& bytes) {
  std::lock_guard lock(mutex_);
  const auto it = files_.find(key(provider, id));
  if (it == files_.end()) return {404, R"({"error":"not found"})"};
  // A new string and not a change in place, since a running download may still read the old one.
  it->second.content = std::make_shared<const std::string>(bytes);
  const std::int64_t time = bump(it->second);
  if (provider == "google") return {200, Json{{"modifiedTime", rfc3339(time)}}.dump()};
  return {200, Json{{"id", id}, {"name", it->second.name}, {"lastModifiedDateTime", rfc3339(time)}}.dump()};
}

// A total of 0 means not yet known; session_put() then takes it from the first Content-Range. The
// address uses the port the request came in on.
DriveFiles::Answer DriveFiles::open_session(const std::string& provider, const std::string& id, std::uint64_t total,
                                            int port) {
  std::lock_guard lock(mutex_);
  if (!files_.count(key(provider, id))) return {404, R"({"error":"not found"})"};
  const std::string sid = "s" + std::to_string(++sessions_made_);
  sessions_[sid] = {provider, id, total, "", false};
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/fake/session/" + sid;
  // Drive hands out the session address in the Location header with an empty body, Graph in the
  // JSON. The expiry time is just reported; sessions here do not run out.
  if (provider == "google") return {200, "", "text/plain", {{"Location", url}}};
  return {200, Json{{"uploadUrl", url}, {"expirationDateTime", rfc3339(std::time(nullptr) + 3600)}}.dump()};
}

// Where the session stands: Drive 308 with Range, Graph 202 with the
// ranges it wants; the file itself once whole.
DriveFiles::Answer DriveFiles::session_answer(const Session& s, const std::string&) {
  if (s.done) {
    // The lookup cannot miss: files are removed by reset() alone, which clears the sessions along
    // with them.
    const File& file = files_.at(key(s.provider, s.id));
    if (s.provider == "google") return {200, Json{{"modifiedTime", rfc3339(file.modified)}}.dump()};
    return {201, Json{{"id", s.id}, {"name", file.name}, {"lastModifiedDateTime", rfc3339(file.modified)}}.dump()};
  }
  if (s.provider == "google") {
    Answer a{308, ""};
    // Sent once there are bytes, for the last position of an empty session would wrap. Ten bytes
    // give "bytes=0-9"; no Range means nothing has arrived.
    if (!s.data.empty()) a.headers["Range"] = "bytes=0-" + std::to_string(s.data.size() - 1);
    return a;
  }
  return {202, Json{{"nextExpectedRanges", {std::to_string(s.data.size()) + "-"}}}.dump()};
}

DriveFiles::Answer DriveFiles::session_put(const std::string& sid, const httplib::Request& q, long drop) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it == sessions_.end()) return {404, R"({"error":"no such upload session"})"};
  Session& s = it->second;
  ContentRange range;
  // Graph sessions learn their size from the first fragment.
  if (s.total == 0 && parse_range(q.get_header_value("Content-Range"), range)) s.total = range.total;
  if (!parse_range(q.get_header_value("Content-Range"), range) || range.total != s.total)
    return {400, R"({"error":"bad Content-Range"})"};
  // A status query stores nothing and is answered for a finished session too, which is how a
  // client learns that its last chunk got through.
  if (range.query) return session_answer(s, sid);
  // A chunk must start right where the data ends, be as long as it claims and stay within the
  // total. With 10 of 30 bytes held, "bytes 10-19/30" with ten bytes fits, while "bytes 20-29/30"
  // gets 416 and leaves the session unchanged.
  if (s.done || range.first != s.data.size() || range.last - range.first + 1 != q.body.size() ||
      range.last >= s.total)
    return {416, R"({"error":"range not expected"})"};
  std::string_view chunk = q.body;
  bool cut = false;
  if (drop >= 0 && s.data.size() + chunk.size() > static_cast<std::size_t>(drop)) {
    // Keeps the bytes up to the drop point. With 10 held, a chunk of 10 and drop 15, five are kept
    // and the session stands at 15. Once the session is at or past the point, none are kept, and
    // the test avoids a negative difference.
    chunk = chunk.substr(0, static_cast<std::size_t>(drop) > s.data.size() ? static_cast<std::size_t>(drop) - s.data.size() : 0);
    cut = true;
  }
  // Big files come through here: the session grows once, and the file
  // takes its bytes without a copy.
  if (s.data.empty()) s.data.reserve(std::min<std::uint64_t>(s.total, 512u << 20));
  s.data.append(chunk);
  if (!cut && s.data.size() == s.total) {
    File& file = files_.at(key(s.provider, s.id));
    // The move empties s.data, so from here on done, not the size, tells that the session is
    // complete.
    file.content = std::make_shared<const std::string>(std::move(s.data));
    bump(file);
    s.done = true;
  }
  Answer a = session_answer(s, sid);
  // The kept bytes stay stored but the client gets no answer, so it has to ask for the position
  // before it can go on.
  if (cut) a.cut_after = 0;
  return a;
}

// The GET form of the status question: 200 with the next range while open, where a chunk gets 202.
// A finished session gives the same answer as after its last chunk.
DriveFiles::Answer DriveFiles::session_status(const std::string& sid) {
  std::lock_guard lock(mutex_);
  const auto it = sessions_.find(sid);
  if (it == sessions_.end()) return {404, R"({"error":"no such upload session"})"};
  const Session& s = it->second;
  if (s.done) return session_answer(s, sid);
  return {200, Json{{"nextExpectedRanges", {std::to_string(s.data.size()) + "-"}}}.dump()};
}

// Called once for each server, before any of them listens. The later call replaces the hooks and
// adds its port.
void DriveFiles::route(httplib::Server& server, int port, Hooks hooks) {
  {
    std::lock_guard lock(mutex_);
    hooks_ = std::move(hooks);
    ports_.push_back(port);
  }
  // Looked up at request time, because the second port is not yet known when the first server is
  // set up. With a single port it returns that one.
  const auto other = [this, port] {
    std::lock_guard lock(mutex_);
    for (int p : ports_)
      if (p != port) return p;
    return port;
  };
  // Google Drive.
  server.Get("/drive/v3/files", [this, port](const httplib::Request& q, httplib::Response& r) {
    serve("list", port, q, r, true, [this](const httplib::Request& q, long) { return list_google(q); });
  });
  server.Get(R"(/drive/v3/files/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string id = q.matches[1];
    // One path serves two purposes, and each has its own script queue: alt=media is a download,
    // all else asks for the modification time.
    if (q.get_param_value("alt") == "media")
      serve("download", port, q, r, true, [this, id](const httplib::Request&, long) { return content("google", id); });
    else
      serve("modified", port, q, r, true, [this, id](const httplib::Request&, long) { return modified("google", id); });
  });
  server.Patch(R"(/upload/drive/v3/files/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string id = q.matches[1];
    serve("upload", port, q, r, true, [this, id, port](const httplib::Request& q, long) {
      // Both kinds of upload use the "upload" scripts. The leading "0" turns a missing length
      // header into 0 where std::stoull would throw; "0123" still reads as 123.
      if (q.get_param_value("uploadType") == "resumable")
        return open_session("google", id, std::stoull("0" + q.get_header_value("X-Upload-Content-Length")), port);
      return store("google", id, q.body);
    });
  });
  // Microsoft Graph.
  server.Get(R"(/v1\.0/me/drive/root/search.*)", [this, port](const httplib::Request& q, httplib::Response& r) {
    serve("list", port, q, r, true, [this](const httplib::Request& q, long) { return list_graph(q); });
  });
  server.Get(R"(/v1\.0/me/drive/items/([^/]+)/content)",
             [this, port, other](const httplib::Request& q, httplib::Response& r) {
               const std::string id = q.matches[1];
               // This step bypasses serve(): it logs itself and uses up no script. A "download"
               // script therefore acts on the redirected request.
               hooks_.record(port, q, hooks_.live_token(q.get_header_value("Authorization")) ? 302 : 401);
               if (!hooks_.live_token(q.get_header_value("Authorization"))) {
                 r.status = 401;
                 return;
               }
               r.status = 302;
               r.set_header("Location", "http://127.0.0.1:" + std::to_string(other()) + "/fake/content/onedrive/" + id);
             });
  server.Get(R"(/fake/content/onedrive/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string id = q.matches[1];
    // No token is asked for here, as the client may drop its Authorization header when it is sent
    // to another host.
    serve("download", port, q, r, false, [this, id](const httplib::Request&, long) { return content("onedrive", id); });
  });
  server.Get(R"(/v1\.0/me/drive/items/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string id = q.matches[1];
    serve("modified", port, q, r, true, [this, id](const httplib::Request&, long) { return modified("onedrive", id); });
  });
  server.Put(R"(/v1\.0/me/drive/items/([^/]+)/content)", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string id = q.matches[1];
    serve("upload", port, q, r, true, [this, id](const httplib::Request& q, long) { return store("onedrive", id, q.body); });
  });
  server.Post(R"(/v1\.0/me/drive/items/([^/]+)/createUploadSession)",
              [this, port](const httplib::Request& q, httplib::Response& r) {
                const std::string id = q.matches[1];
                serve("upload", port, q, r, true, [this, id, port](const httplib::Request&, long) {
                  // Graph does not state the size when a session is opened, hence the 0.
                  return open_session("onedrive", id, 0, port);
                });
              });
  // Upload sessions of both (their address is their credential).
  server.Put(R"(/fake/session/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string sid = q.matches[1];
    serve("session", port, q, r, false, [this, sid](const httplib::Request& q, long drop) { return session_put(sid, q, drop); });
  });
  server.Get(R"(/fake/session/([^/]+))", [this, port](const httplib::Request& q, httplib::Response& r) {
    const std::string sid = q.matches[1];
    serve("session", port, q, r, false, [this, sid](const httplib::Request&, long) { return session_status(sid); });
  });
  // Control.
  server.Post("/fake/files", [this](const httplib::Request& q, httplib::Response& r) {
    const Json in = Json::parse(q.body, nullptr, false);
    if (!in.is_object() || !in.contains("provider") || !in.contains("id")) {
      r.status = 400;
      return;
    }
    std::lock_guard lock(mutex_);
    // Creates the file or overwrites it whole: a name or content left out becomes empty and does
    // not keep its former value.
    File& file = files_[key(in["provider"], in["id"])];
    file.name = in.value("name", std::string());
    file.content = std::make_shared<const std::string>(unbase64(in.value("content_base64", std::string())));
    // A given time is taken as it is and may lie before the old one; bump() is not used here.
    file.modified = in.contains("modified") ? in["modified"].get<std::int64_t>() : std::time(nullptr);
    r.set_content("{}", "application/json");
  });
  server.Get("/fake/files", [this](const httplib::Request& q, httplib::Response& r) {
    std::lock_guard lock(mutex_);
    const auto it = files_.find(key(q.get_param_value("provider"), q.get_param_value("id")));
    if (it == files_.end()) {
      r.status = 404;
      return;
    }
    r.set_content(Json{{"name", it->second.name}, {"content_base64", base64(*it->second.content)},
                       {"modified", it->second.modified}}
                      .dump(),
                  "application/json");
  });
  server.Post("/fake/touch", [this](const httplib::Request& q, httplib::Response& r) {
    const Json in = Json::parse(q.body, nullptr, false);
    std::lock_guard lock(mutex_);
    // A body that is not a JSON object ends as 404, like an unknown file.
    const auto it = in.is_object() ? files_.find(key(in.value("provider", ""), in.value("id", ""))) : files_.end();
    if (it == files_.end()) {
      r.status = 404;
      return;
    }
    bump(it->second);
    r.set_content(Json{{"modified", it->second.modified}}.dump(), "application/json");
  });
}

}  // namespace fake_cloud
