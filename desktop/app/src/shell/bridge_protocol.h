// The messages between the page and the shell, as text: a call from the page
// ({"cmd": name, "args": value} as JSON), the reply the page's promise
// settles with, the script that delivers an event, and the bridge script
// injected into the app's pages, which defines the page's interface.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

namespace quira::app::shell {

// A call's arguments may carry a whole file as a byte array; beyond this a
// message is refused before it is parsed.
inline constexpr std::size_t kMaxMessageBytes = 512u << 20;
inline constexpr std::size_t kMaxCommandNameBytes = 256;

struct PageMessage {
  std::string name;
  std::string args_json;  // the JSON text of "args"; "{}" when absent
};

// The message, or the text the call is rejected with.
std::variant<PageMessage, std::string> parse_page_message(std::string_view text);

// What the page's promise settles with: {"ok":true,"value":…} or
// {"ok":false,"error":"…"}; the bridge script turns the error into a
// rejection with the plain string.
std::string resolve_reply(std::string_view value_json);
std::string reject_reply(std::string_view error);

// The script that hands one event to every listener of the page.
std::string event_script(std::string_view name, std::string_view payload_json);

// The internal event the close button sends to the page.
inline constexpr std::string_view kCloseRequestedEvent = "shell:close-requested";

// The event that carries the self-updater's download progress to the page.
inline constexpr std::string_view kUpdaterProgressEvent = "shell:updater-progress";

// The script injected at document start into the app's own top-level pages.
std::string_view bridge_script();

}  // namespace quira::app::shell
