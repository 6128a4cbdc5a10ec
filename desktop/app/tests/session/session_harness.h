// A dispatcher-level harness for the session commands: JSON in, the exact
// reply out, over a fresh AppState, with small PDF files in a folder of its
// own.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "session/session_fixtures.h"
#include "support/ipc_harness.h"

namespace quira::app::testing {

class SessionHarness : public IpcHarness {
 public:
  // A command with one argument given as a JSON value.
  Answer call_with(std::string_view command, const nlohmann::json& args) {
    return call(command, args.dump());
  }
  Answer open(const std::string& path) { return call_with("open_pdf", {{"path", path}}); }
  // A file of `pages` pages, written once per name.
  std::string file(const std::string& name, int pages = 1, const std::optional<std::string>& title = {}) {
    return write_pdf(dir, name, pdf_bytes(pages, title));
  }

  TempDir dir;
};

// The DocInfo reply the session gives for a file made by pdf_bytes.
std::string doc_info_json(std::uint64_t pages, const std::optional<std::string>& title,
                          const std::optional<std::string>& path, const std::optional<std::string>& tab);

}  // namespace quira::app::testing
