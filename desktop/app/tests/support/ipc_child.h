// velora-ipc as a child process: JSON lines written to its standard input,
// answer and event lines read from its output, and a hard kill, for tests
// that need the real program (a save cut off in the middle).
#pragma once

#include <sys/types.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace quira::app::testing {

class IpcChild {
 public:
  // Fails the test when the program cannot start. Its standard error goes
  // to `stderr_path` when one is given.
  explicit IpcChild(const std::string& stderr_path = "");
  ~IpcChild();
  IpcChild(const IpcChild&) = delete;
  IpcChild& operator=(const IpcChild&) = delete;

  // Sends {"id":id,"cmd":command,"args":args} without waiting.
  void send(int id, const std::string& command, const nlohmann::json& args = nlohmann::json::object());
  // Sends and waits for the answer line of that id (events are kept).
  nlohmann::json call(int id, const std::string& command,
                      const nlohmann::json& args = nlohmann::json::object());
  // Closes the child's standard input, as the end of a script does, and
  // returns the lines it writes until it ends.
  std::vector<nlohmann::json> close_input();
  // Stops the child at once (SIGKILL) and reaps it.
  void kill();

 private:
  std::optional<nlohmann::json> read_line();

  pid_t pid_ = -1;
  FILE* to_child_ = nullptr;
  FILE* from_child_ = nullptr;
  std::vector<nlohmann::json> lines_;
};

// The value of an answer line, or of its error; the test fails when the
// answer is the other kind.
nlohmann::json ok_of(const nlohmann::json& answer);
std::string error_of(const nlohmann::json& answer);

}  // namespace quira::app::testing
