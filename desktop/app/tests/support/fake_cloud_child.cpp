/*
 * Starts the fake cloud program with pipes on its standard input and output, reads its two ports
 * from the first line it prints, and from then on controls it over HTTP under /fake. Closing the
 * input pipe at the end and then waiting ties the process to the object's life. A failed start or
 * a control reply other than 200 is recorded as a test failure.
 */
#include "support/fake_cloud_child.h"

#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cloud/http_client.h"

extern char** environ;

namespace quira::app::testing {

namespace {

std::string cloud_control(const std::string& base, const std::string& method, const std::string& path,
                          const std::string& body = "") {
  http::Request r;
  r.method = method;
  r.url = base + path;
  r.body = body;
  if (!body.empty()) r.headers = {{"Content-Type", "application/json"}};
  const http::Reply reply = http::send(r);
  EXPECT_EQ(reply.status, 200) << path << ": " << reply.body;
  return reply.body;
}

}  // namespace

FakeCloudChild::FakeCloudChild() {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child must not keep the write end of its own input, or it would never see that input end.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  char* argv[] = {const_cast<char*>(VELORA_FAKE_CLOUD_PATH), nullptr};
  const int spawned = posix_spawn(&pid_, VELORA_FAKE_CLOUD_PATH, &actions, nullptr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = ::fdopen(in[1], "w");
  FILE* from_child = ::fdopen(out[0], "r");
  char line[256] = {};
  // fgets blocks until the child prints its ports, so no request goes out before they are known.
  if (spawned != 0 || std::fgets(line, sizeof line, from_child) == nullptr) {
    ADD_FAILURE() << "cannot start " << VELORA_FAKE_CLOUD_PATH;
  } else {
    const auto ports = nlohmann::json::parse(line);
    port_ = ports.at("port").get<int>();
    other_port_ = ports.at("other_port").get<int>();
  }
  std::fclose(from_child);
}

FakeCloudChild::~FakeCloudChild() {
  // Closing first gives the child the end of its input; waitpid then blocks until it has exited
  // and reaps it.
  if (to_child_ != nullptr) std::fclose(to_child_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
}

void FakeCloudChild::script(const nlohmann::json& answer) const {
  cloud_control(base(), "POST", "/fake/script", answer.dump());
}

nlohmann::json FakeCloudChild::requests() const {
  return nlohmann::json::parse(cloud_control(base(), "GET", "/fake/log")).at("requests");
}

std::size_t FakeCloudChild::count(const std::string& path) const {
  std::size_t n = 0;
  // A prefix match: /a/b also counts /a/b?x=1 and /a/bc.
  for (const auto& r : requests())
    if (r.at("target").get<std::string>().rfind(path, 0) == 0) ++n;
  return n;
}

void FakeCloudChild::reset() const { cloud_control(base(), "POST", "/fake/reset"); }

}  // namespace quira::app::testing
