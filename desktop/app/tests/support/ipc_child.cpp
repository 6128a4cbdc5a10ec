/*
 * Runs velora-ipc with its standard input and output on two pipes and exchanges JSON lines with
 * it. The constructor spawns it, send() writes one request line, and call() reads until the line
 * with its id comes, setting others aside in lines_. Reads block without a time limit.
 * close_input() and kill() record in to_child_ and pid_ what is already closed or reaped, so that
 * the destructor does not do it twice.
 */
#include "support/ipc_child.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace quira::app::testing {

IpcChild::IpcChild(const std::string& stderr_path) {
  int in[2], out[2];
  if (::pipe(in) != 0 || ::pipe(out) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  // The child must not keep the write end of its own input, or it would not see the end when the
  // parent closes it.
  posix_spawn_file_actions_addclose(&actions, in[1]);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  if (!stderr_path.empty())
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, stderr_path.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  char* argv[] = {const_cast<char*>(VELORA_IPC_PATH), nullptr};
  const int spawned = posix_spawn(&pid_, VELORA_IPC_PATH, &actions, nullptr, argv, environ);
  // The parent then closes the child's ends; with out[1] still open here, read_line() would block
  // after the child has exited.
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  to_child_ = ::fdopen(in[1], "w");
  from_child_ = ::fdopen(out[0], "r");
  if (spawned != 0) {
    // -1 keeps the destructor and kill() from waiting for or signalling a process that was not
    // started.
    pid_ = -1;
    ADD_FAILURE() << "cannot start " << VELORA_IPC_PATH;
  }
}

IpcChild::~IpcChild() {
  // Closed before the wait, since the end of its input is what tells the child to finish.
  if (to_child_ != nullptr) std::fclose(to_child_);
  if (pid_ > 0) {
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  if (from_child_ != nullptr) std::fclose(from_child_);
}

void IpcChild::send(int id, const std::string& command, const nlohmann::json& args) {
  const std::string line = nlohmann::json{{"id", id}, {"cmd", command}, {"args", args}}.dump() + "\n";
  std::fputs(line.c_str(), to_child_);
  std::fflush(to_child_);
}

nlohmann::json IpcChild::call(int id, const std::string& command, const nlohmann::json& args) {
  send(id, command, args);
  while (auto line = read_line()) {
    if (line->contains("id") && (*line)["id"] == id) return *line;
    lines_.push_back(*std::move(line));
  }
  ADD_FAILURE() << "velora-ipc ended before answering " << command;
  return nullptr;
}

std::optional<nlohmann::json> IpcChild::read_line() {
  std::string line;
  char buffer[1 << 16];
  // A line longer than the buffer comes in several pieces; a last piece without a newline is
  // dropped, as when the child is killed while writing.
  while (std::fgets(buffer, sizeof buffer, from_child_) != nullptr) {
    line += buffer;
    if (!line.empty() && line.back() == '\n') return nlohmann::json::parse(line);
  }
  return std::nullopt;
}

std::vector<nlohmann::json> IpcChild::close_input() {
  std::fclose(to_child_);
  to_child_ = nullptr;
  std::vector<nlohmann::json> out;
  while (auto line = read_line()) out.push_back(*std::move(line));
  return out;
}

void IpcChild::kill() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

nlohmann::json ok_of(const nlohmann::json& answer) {
  EXPECT_TRUE(answer.contains("ok")) << answer.dump();
  return answer.value("ok", nlohmann::json());
}

std::string error_of(const nlohmann::json& answer) {
  EXPECT_TRUE(answer.contains("error")) << answer.dump();
  return answer.value("error", std::string());
}

}  // namespace quira::app::testing
