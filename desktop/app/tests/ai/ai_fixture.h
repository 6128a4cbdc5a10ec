// The AI tests' world: a private home (no secret store unless a test starts
// one), velora-fake-cloud as every AI service through QUIRA_AI_ENDPOINTS,
// and AI settings written as an older file would hold them, keys in clear,
// which a program without a secret store still reads.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "settings/settings_env.h"
#include "support/fake_cloud_child.h"

namespace quira::app::testing {

struct AiKeys {
  std::string provider = "openai";
  std::string openai_key = "sk-openai-test";
  std::string gemini_key;
  std::string claude_key;
  std::string tts_voice = "alloy";
  std::string image_size = "1024x1024";
  std::string summary_model = "gpt-4o-mini";
};

// The provider and keys given, the other fields at their defaults.
inline AiKeys with_keys(std::string provider, std::string openai = "", std::string gemini = "",
                        std::string claude = "") {
  AiKeys k;
  k.provider = std::move(provider);
  k.openai_key = std::move(openai);
  k.gemini_key = std::move(gemini);
  k.claude_key = std::move(claude);
  return k;
}

class AiFixture {
 public:
  // Time-outs of the endpoint file: short ones for the stall cases.
  explicit AiFixture(int request_timeout_seconds = 10);
  // Writes ai_settings.json in the older form, keys in clear.
  void use(const AiKeys& keys) const;
  // Rewrites the endpoint file with another request time-out.
  void set_request_timeout(int seconds) const;
  // The fake's log of AI requests (targets under /v1).
  nlohmann::json ai_requests() const;

  SettingsEnv env;
  FakeCloudChild fake;
};

}  // namespace quira::app::testing
