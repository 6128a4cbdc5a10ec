/*
 * Points the AI commands at a fake service through two JSON files in a private directory, the
 * endpoint file and the AI settings. The constructor sets the variables that lead to them and
 * writes the endpoint file; a test calls use for the settings and may rewrite either file later.
 */
#include "ai/ai_fixture.h"

#include <filesystem>

namespace quira::app::testing {

AiFixture::AiFixture(int request_timeout_seconds) {
  env.set("XDG_CONFIG_HOME", (env.root() / "config").string());
  env.set("QUIRA_AI_ENDPOINTS", (env.root() / "ai_endpoints.json").string());
  set_request_timeout(request_timeout_seconds);
}

void AiFixture::set_request_timeout(int seconds) const {
  // One fake stands for three services, told apart by request path. The connect time-out stays at
  // one second whatever `seconds` is.
  quira::testing::write_file(env.root() / "ai_endpoints.json",
                             nlohmann::json{{"openai_base", fake.base()},
                                            {"anthropic_base", fake.base()},
                                            {"gemini_base", fake.base()},
                                            {"connect_timeout_seconds", 1},
                                            {"request_timeout_seconds", seconds}}
                                 .dump());
}

void AiFixture::use(const AiKeys& k) const {
  std::filesystem::create_directories(env.root() / "config" / "quira");
  quira::testing::write_file(env.root() / "config" / "quira" / "ai_settings.json",
                             nlohmann::ordered_json{{"provider", k.provider},
                                                    {"openai_key", k.openai_key},
                                                    {"gemini_key", k.gemini_key},
                                                    {"claude_key", k.claude_key},
                                                    {"tts_voice", k.tts_voice},
                                                    {"image_size", k.image_size},
                                                    {"summary_model", k.summary_model}}
                                 .dump(2));
}

nlohmann::json AiFixture::ai_requests() const {
  nlohmann::json out = nlohmann::json::array();
  // rfind with position 0 is a prefix test: "/v1/messages" and "/v1beta/models" both pass,
  // "/fake/audio" does not.
  for (const auto& r : fake.requests())
    if (r.at("target").get<std::string>().rfind("/v1", 0) == 0) out.push_back(r);
  return out;
}

}  // namespace quira::app::testing
