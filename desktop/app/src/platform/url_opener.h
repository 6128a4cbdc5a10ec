// Opening an address in the user's browser: `xdg-open URL`, or the program
// that QUIRA_URL_OPENER names, started through the search path with the
// address as its one argument (no shell) and not waited for.
#pragma once

#include <string>

namespace quira::app::platform {

// The program that opens addresses and files: QUIRA_URL_OPENER, else xdg-open.
std::string url_opener_program();

// Throws std::runtime_error with the system's text when the program cannot
// be started.
void open_url(const std::string& url);

}  // namespace quira::app::platform
