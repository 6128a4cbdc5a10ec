// The drives' file routes of velora-fake-cloud, for both providers: lists
// ("list"), downloads ("download"; Graph's /content answers 302 to the
// other port), modification times ("modified"), simple uploads and the
// start of resumable ones ("upload"), and the chunks of an upload session
// ("session", drop_after_bytes counting the session's bytes). Control:
// POST /fake/files {provider, id, name, content_base64, modified?},
// GET /fake/files?provider=&id=, POST /fake/touch {provider, id}. Every
// write moves a file's time on by a second at least.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <httplib.h>

#include "script.h"

namespace fake_cloud {

class DriveFiles {
 public:
  void route(httplib::Server& server, int port, Hooks hooks);
  void reset();

  struct File {
    std::string name;
    // Shared with the downloads being served: a big file is never copied.
    std::shared_ptr<const std::string> content = std::make_shared<const std::string>();
    std::int64_t modified = 0;
  };
  struct Session {
    std::string provider, id;
    std::uint64_t total = 0;
    std::string data;
    bool done = false;
  };

 private:
  struct Answer {
    Answer() = default;
    Answer(int s, std::string b, std::string type = "application/json", std::map<std::string, std::string> h = {})
        : Answer(s, std::make_shared<const std::string>(std::move(b)), std::move(type), std::move(h)) {}
    Answer(int s, std::shared_ptr<const std::string> b, std::string type, std::map<std::string, std::string> h = {})
        : status(s), body(std::move(b)), content_type(std::move(type)), headers(std::move(h)) {}
    int status = 200;
    std::shared_ptr<const std::string> body = std::make_shared<const std::string>();
    std::string content_type = "application/json";
    std::map<std::string, std::string> headers;
    long cut_after = -1;  // promise the body, send this many bytes, hang up
  };
  // The request and the script's drop_after_bytes (-1: none).
  using Handler = std::function<Answer(const httplib::Request&, long drop)>;

  void serve(const std::string& name, int port, const httplib::Request& q, httplib::Response& r, bool needs_token,
             const Handler& handler);
  Answer list_google(const httplib::Request& q);
  Answer list_graph(const httplib::Request& q);
  Answer content(const std::string& provider, const std::string& id);
  Answer modified(const std::string& provider, const std::string& id);
  Answer store(const std::string& provider, const std::string& id, const std::string& bytes);
  Answer open_session(const std::string& provider, const std::string& id, std::uint64_t total, int port);
  Answer session_put(const std::string& sid, const httplib::Request& q, long drop_after_bytes);
  Answer session_status(const std::string& sid);
  Answer session_answer(const Session& s, const std::string& sid);
  std::int64_t bump(File& file);

  Hooks hooks_;
  std::mutex mutex_;
  std::map<std::string, File> files_;  // "{provider}/{id}"
  std::map<std::string, Session> sessions_;
  std::vector<int> ports_;
  int sessions_made_ = 0;
};

}  // namespace fake_cloud
