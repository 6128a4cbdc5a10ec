/*
 * Starts the opener program directly with the address as a single argument, then leaves a detached
 * thread to collect its exit status, which is discarded.
 */
#include "platform/url_opener.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quira::app::platform {

std::string url_opener_program() {
  // An empty variable counts as unset.
  const char* named = std::getenv("QUIRA_URL_OPENER");
  return named && *named ? named : "xdg-open";
}

void open_url(const std::string& url) {
  const std::string program = url_opener_program();
  char* argv[] = {const_cast<char*>(program.c_str()), const_cast<char*>(url.c_str()), nullptr};
  pid_t pid = -1;
  // posix_spawnp returns its error number, so errno is not consulted.
  const int error = posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ);
  if (error != 0) throw std::runtime_error(program + ": " + std::strerror(error));
  // Not waited for by the caller; reaped here so that it leaves no zombie.
  std::thread([pid] {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }).detach();
}

}  // namespace quira::app::platform
