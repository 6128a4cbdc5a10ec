// Where the AI services are reached and how long a request may take: the
// public hosts compiled in, replaced key by key by a JSON file read strictly
// (as the cloud endpoints are), so that a user who points the program at a
// private gateway never silently reaches the public service instead.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace quira::app::ai {

// A base is scheme, host and optional port; the fixed paths are appended.
struct AiEndpoints {
  std::string openai_base = "https://api.openai.com";
  std::string anthropic_base = "https://api.anthropic.com";
  std::string gemini_base = "https://generativelanguage.googleapis.com";
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds request_timeout{300};
};

inline constexpr std::size_t kMaxEndpointFileBytes = 64u << 10;
// A time-out in the file: whole seconds, 1 up to a day.
inline constexpr long long kMaxTimeoutSeconds = 24 * 60 * 60;

// The file QUIRA_AI_ENDPOINTS names, else ai_endpoints.json in "quira"
// under $XDG_CONFIG_HOME (else ~/.config).
std::filesystem::path endpoints_path();

class EndpointSettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The defaults with the file's keys applied; no file at the default place
// means the defaults. Throws EndpointSettingsError "AI endpoint settings
// {path}: {reason}" for a file named but missing, unreadable, too large, not
// a JSON object, a key unknown or given twice, a base that is neither https
// nor http on this computer, or a time-out that is no whole number in range.
AiEndpoints load_endpoints();
// The same reading of a file's text; throws std::invalid_argument(reason).
AiEndpoints read_endpoints(const std::string& text);

}  // namespace quira::app::ai
