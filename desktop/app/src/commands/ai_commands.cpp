// The AI assistant's commands: decode, hand the request to the AI pool,
// encode. The four requests answer from the pool's threads, so a slow
// service holds no runtime worker.
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>

#include "ai/ai_media.h"
#include "ai/ai_settings.h"
#include "ai/ai_text.h"
#include "ai/request_pool.h"
#include "commands/registry.h"

namespace quira::app::ipc {

// The strict record reading; a key given marks the call's text for wiping.
template <>
struct Decode<ai::AiSettings> {
  static ai::AiSettings from(Value& v, const DecodeContext& c) {
    ai::AiSettings read = ai::read_settings_record(v, c);
    if (!read.openai_key.empty() || !read.gemini_key.empty() || !read.claude_key.empty()) c.note_secret();
    return read;
  }
};

}  // namespace quira::app::ipc

namespace quira::app::commands {

namespace {

// Runs the request on the pool and answers the call with its text.
template <class Request>
ipc::Result on_pool(ipc::Args& a, Request request) {
  auto reply = std::make_shared<ipc::Reply>(a.take_reply());
  ai::RequestPool::shared().submit([reply, request = std::move(request)](const std::atomic<bool>& abort) {
    try {
      reply->resolve(ipc::ok_text(request(abort)).json());
    } catch (const std::exception& e) {
      reply->reject(e.what());
    }
  });
  return ipc::Result::answered_elsewhere();
}

}  // namespace

void bind_ai_commands(ipc::CommandTable& t) {
  t.bind("ai_text_to_speech", [](ipc::Args& a) {
    auto state = a.state();
    auto text = a.get<std::string>("text");
    auto save_path = a.get<std::string>("savePath");
    return on_pool(a, [state, text, save_path](const std::atomic<bool>& abort) {
      return ai::text_to_speech(*state, text, save_path, abort);
    });
  });
  t.bind("ai_generate_image", [](ipc::Args& a) {
    auto prompt = a.get<std::string>("prompt");
    return on_pool(a, [prompt](const std::atomic<bool>& abort) { return ai::generate_image(prompt, abort); });
  });
  t.bind("ai_chat", [](ipc::Args& a) {
    auto state = a.state();
    auto question = a.get<std::string>("question");
    auto from = a.get<std::optional<std::uint64_t>>("pageFrom");
    auto to = a.get<std::optional<std::uint64_t>>("pageTo");
    return on_pool(a, [state, question, from, to](const std::atomic<bool>& abort) {
      return ai::ask_document(*state, question, from, to, abort);
    });
  });
  t.bind("ai_summarize", [](ipc::Args& a) {
    auto state = a.state();
    auto prompt = a.get<std::string>("prompt");
    return on_pool(a, [state, prompt](const std::atomic<bool>& abort) {
      return ai::summarize_document(*state, prompt, abort);
    });
  });
  t.bind("save_ai_settings", [](ipc::Args& a) {
    ai::save_settings(a.get<ai::AiSettings>("settings"));
    return ipc::ok();
  });
  t.bind("get_ai_settings",
         [](ipc::Args&) { return ipc::ok_json(ai::settings_json_for_interface(ai::load_settings())); });
}

}  // namespace quira::app::commands
