/*
 * Starts a program with posix_spawnp, collects its stdout and stderr through two pipes, and turns
 * its end into a ChildProcessResult. run_child_process calls poll_captures in a loop until both
 * pipes reach end of file, the deadline passes or the cancel flag is set; then reap waits for the
 * process or kills its group. With leave_running_on_timeout, the pid and the read ends go to a
 * detached thread instead. The write ends held here must be closed before the loop, or end of file
 * would never come.
 */
#include "process/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <thread>
#include <utility>

#include <fmt/format.h>

extern char** environ;

namespace quira::process {

namespace {

// Owns one descriptor, with -1 for none. A move leaves -1 in the source, so the same descriptor is
// not closed twice, and declaring the moves rules out copies.
class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      reset();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  void reset() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_;
};

struct Pipe {
  Fd read, write;
};

Pipe make_pipe() {
  int fds[2];
  // O_CLOEXEC keeps the pipe ends themselves out of spawned programs; the child gets its stdout
  // and stderr from the dup2 actions, whose copies do not carry the flag. A write end leaked into
  // another program would hold off end of file.
  if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::strerror(errno));
  return {Fd(fds[0]), Fd(fds[1])};
}

// The child's environment: ours with the added variables set over it.
std::vector<std::string> child_environment(const std::vector<std::pair<std::string, std::string>>& added) {
  std::map<std::string, std::string> overrides(added.begin(), added.end());
  std::vector<std::string> env;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string item(*entry);
    // An entry without '=' makes find return npos, so the whole entry counts as its name.
    const std::string name = item.substr(0, item.find('='));
    if (!overrides.count(name)) env.push_back(item);
  }
  for (const auto& [name, value] : added) env.push_back(name + "=" + value);
  return env;
}

// The pointers lead into items, which must outlive the result and stay unchanged. The closing null
// marks the end of the list for posix_spawnp.
std::vector<char*> c_strings(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& item : items) out.push_back(item.data());
  out.push_back(nullptr);
  return out;
}

// One pipe being read. The descriptor is borrowed, and text and truncated point at storage of the
// caller. Once open is false the pipe is no longer polled.
struct Capture {
  int fd;
  std::string* text;
  bool* truncated;
  const std::function<void(std::string_view)>* watcher = nullptr;
  bool open = true;
};

// Reads what is ready; false at end of file.
bool drain(Capture& capture, std::size_t limit) {
  char buffer[8192];
  const ssize_t n = ::read(capture.fd, buffer, sizeof buffer);
  // An interrupted read or one with nothing ready leaves the capture open; other errors end it as
  // end of file does.
  if (n < 0) return errno == EINTR || errno == EAGAIN;
  if (n == 0) return false;
  if (capture.watcher && *capture.watcher)
    (*capture.watcher)(std::string_view(buffer, static_cast<std::size_t>(n)));
  // What exceeds the limit is still read, so that the program does not block on a full pipe. With
  // a limit of 10, 8 bytes kept and 5 just read, room is 2: two bytes are appended and truncated
  // is set.
  const std::size_t room = limit > capture.text->size() ? limit - capture.text->size() : 0;
  capture.text->append(buffer, std::min<std::size_t>(room, static_cast<std::size_t>(n)));
  if (static_cast<std::size_t>(n) > room) *capture.truncated = true;
  return true;
}

// One wait for output on the pipes still open, and a read of each that is
// ready; false when polling failed.
bool poll_captures(Capture (&captures)[2], int wait_ms, std::size_t limit) {
  pollfd fds[2];
  nfds_t count = 0;
  // fds has entries for open captures only, so watched leads from its index back to the capture:
  // with only stderr open, fds[0] belongs to captures[1].
  Capture* watched[2];
  for (auto& capture : captures) {
    if (!capture.open) continue;
    fds[count] = {capture.fd, POLLIN, 0};
    watched[count++] = &capture;
  }
  const int ready = ::poll(fds, count, wait_ms);
  // A signal counts as a wait that found nothing; the caller's loop goes round again.
  if (ready < 0) return errno == EINTR;
  // A hang-up or error is read as well, because a closed pipe may be reported without POLLIN and
  // it is the read that finds the end.
  for (nfds_t i = 0; ready > 0 && i < count; ++i)
    if (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) watched[i]->open = drain(*watched[i], limit);
  return true;
}

bool cancel_requested(const std::atomic<bool>* cancel) { return cancel && cancel->load(); }

// How long the next wait may last: up to the deadline, and no longer than
// the cancel check's interval when there is a cancel flag to read.
int remaining_ms(std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  // With a cancel flag and 5 s left the wait is 100 ms, with 40 ms left it is 40 ms. A passed
  // deadline gives 0, since poll takes a negative wait as endless.
  const long long most = cancel ? kCancelPollInterval.count() : 60'000;
  return static_cast<int>(std::clamp<long long>(left.count(), 0, most));
}

bool past(std::chrono::steady_clock::time_point deadline) { return std::chrono::steady_clock::now() >= deadline; }

// The negative pid addresses the whole group, whose id is the child's pid because it was spawned
// with group 0. Only the child itself is waited for here.
void kill_group(pid_t pid, int& status) {
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

void record_status(ChildProcessResult& result, int status) {
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.term_signal = WTERMSIG(status);
}

// Waits for the child after its pipes closed; kills the group at the
// deadline or on a cancel request.
void reap(pid_t pid, std::chrono::steady_clock::time_point deadline, const std::atomic<bool>* cancel,
          ChildProcessResult& result) {
  int status = 0;
  for (;;) {
    // Checked before waitpid, so a set flag gives a cancelled result even if the program has just
    // ended.
    if (cancel_requested(cancel)) {
      result.cancelled = true;
      kill_group(pid, status);
      break;
    }
    // Checked before the deadline, so a program that has already ended is not reported as timed
    // out.
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    // There is no status to be had, so exit_code and term_signal both stay empty.
    if (done < 0 && errno != EINTR) return;
    if (past(deadline)) {
      result.timed_out = true;
      kill_group(pid, status);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  record_status(result, status);
}

// Drops what the program still writes, so that it never meets a closed
// pipe, and reaps it when it ends.
void leave_running(pid_t pid, Fd out, Fd err) {
  // The thread owns the read ends and its own buffer, because the caller's result may be gone by
  // then. The limit of 0 keeps dropped empty, and the wait of -1 lasts until something happens.
  std::thread([pid, out = std::move(out), err = std::move(err)] {
    std::string dropped;
    bool truncated = false;
    Capture captures[2] = {{out.get(), &dropped, &truncated}, {err.get(), &dropped, &truncated}};
    while ((captures[0].open || captures[1].open) && poll_captures(captures, -1, 0)) {
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
}

}  // namespace

std::string ChildProcessResult::status_text() const {
  if (exit_code) return fmt::format("exit status: {}", *exit_code);
  if (term_signal) {
    // Gives the name without its SIG prefix, or null for a number it does not know.
    const char* name = ::sigabbrev_np(*term_signal);
    return name ? fmt::format("signal: {} (SIG{})", *term_signal, name) : fmt::format("signal: {}", *term_signal);
  }
  return "unknown status";
}

ChildProcessResult run_child_process(const ChildProcessOptions& options) {
  ChildProcessResult result;
  if (options.argv.empty()) {
    result.start_error = "no program given";
    return result;
  }
  Pipe out_pipe, err_pipe;
  try {
    out_pipe = make_pipe();
    err_pipe = make_pipe();
  } catch (const std::exception& e) {
    result.start_error = e.what();
    return result;
  }

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_pipe.write.get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err_pipe.write.get(), STDERR_FILENO);
  // Changes the folder in the child only; a chdir here would move every thread of this process.
  if (options.working_dir) posix_spawn_file_actions_addchdir_np(&actions, options.working_dir->c_str());
  // Its own group, so that a time-out kills whatever it started too; and
  // default signal handling whatever this process ignores.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setpgroup(&attributes, 0);
  // Without these flags the group and the signal defaults set above would be ignored.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF);

  std::vector<std::string> argv = options.argv;
  std::vector<std::string> env = child_environment(options.added_env);
  std::vector<char*> argv_c = c_strings(argv), env_c = c_strings(env);
  pid_t pid = 0;
  // Reports failure through its return value, not through errno.
  const int spawn_error = ::posix_spawnp(&pid, argv_c[0], &actions, &attributes, argv_c.data(), env_c.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (spawn_error != 0) {
    result.start_error = fmt::format("{} (os error {})", std::strerror(spawn_error), spawn_error);
    return result;
  }
  out_pipe.write.reset();
  err_pipe.write.reset();

  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  Capture captures[2] = {{out_pipe.read.get(), &result.out, &result.out_truncated},
                         {err_pipe.read.get(), &result.err, &result.err_truncated, &options.on_stderr}};
  // The end of this loop does not prove that the program ended: it may close both pipes and go on,
  // or something it started may hold them open after it.
  while (captures[0].open || captures[1].open) {
    if (past(deadline) || cancel_requested(options.cancel)) break;
    if (!poll_captures(captures, remaining_ms(deadline, options.cancel), options.max_output)) break;
  }
  // Cancelling wins over leaving the program running: a set flag leads to reap, which kills the
  // group.
  if (options.leave_running_on_timeout && past(deadline) && !cancel_requested(options.cancel)) {
    int status = 0;
    // The program may have ended while a descendant still holds its pipes; that is an ordinary
    // exit, not a time-out.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      record_status(result, status);
      return result;
    }
    result.timed_out = true;
    result.left_running = true;
    leave_running(pid, std::move(out_pipe.read), std::move(err_pipe.read));
    return result;
  }
  reap(pid, deadline, options.cancel, result);
  return result;
}

}  // namespace quira::process
