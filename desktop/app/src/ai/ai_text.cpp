/*
 * Turns document text and an instruction into one request to the chosen service and picks the
 * answer out of the JSON reply. The two document functions check the size of the user's input,
 * gather the text through with_active_document and pass both to summarize_text, which loads
 * settings and endpoints, sends, checks the status and parses, in that order. What differs between
 * services is collected in a TextService, so the sending path has no branch per provider.
 */
#include "ai/ai_text.h"

#include <nlohmann/json.hpp>

#include "ai/ai_settings.h"
#include "ai/service_request.h"
#include "cloud/url_coding.h"
#include "session/command_error.h"
#include "session/document_read.h"
#include "session/text_extraction.h"

namespace quira::app::ai {

namespace {

using ipc::Value;

std::string default_model(const std::string& provider) {
  if (provider == "gemini") return "gemini-pro";
  if (provider == "claude") return "claude-3-haiku-20240307";
  return "gpt-4o-mini";
}

// The instruction comes before the document in both forms. Questions never take the default
// wording, as ask_document always puts its own instruction in the prompt.
std::string request_text(const std::string& document_text, const std::string& prompt) {
  if (prompt.empty())
    return "Please provide a comprehensive summary of the following document:\n\n" + document_text;
  return prompt + "\n\nDocument content:\n" + document_text;
}

// The request of one service: where it goes, how the key rides, the body,
// and where the answer lies in the reply.
struct TextService {
  ServiceRequest request;
  Value body;
  std::string answer_missing;
  Value::json_pointer answer;
};

// The key is given twice: in a header for the service, and as the request's key field, by which
// error texts are cleared of it. The last return has no test of its own, so it relies on
// get_active_key having refused unknown providers.
TextService text_service(const std::string& provider, const std::string& key, const std::string& model,
                         const std::string& text, const AiEndpoints& endpoints) {
  // nlohmann turns a braced list into an object when every element is a pair starting with a
  // string, as here. The lists that must stay arrays are therefore spelt Value::array.
  const Value user_message = {{"role", "user"}, {"content", text}};
  if (provider == "openai")
    return {
        {"OpenAI", endpoints.openai_base + "/v1/chat/completions", {{"Authorization", "Bearer " + key}}, key},
        {{"model", model}, {"messages", Value::array({user_message})}, {"max_tokens", 4096}},
        "No content in OpenAI response",
        Value::json_pointer("/choices/0/message/content")};
  if (provider == "claude")
    return {{"Claude",
             endpoints.anthropic_base + "/v1/messages",
             {{"x-api-key", key}, {"anthropic-version", "2023-06-01"}},
             key},
            {{"model", model}, {"messages", Value::array({user_message})}, {"max_tokens", 4096}},
            "No content in Claude response",
            Value::json_pointer("/content/0/text")};
  // The key rides in a header: a query would reach proxies' logs and the
  // client's error texts.
  return {{"Gemini",
           endpoints.gemini_base + "/v1beta/models/" + cloud_oauth::url_encode(model) + ":generateContent",
           {{"x-goog-api-key", key}},
           key},
          {{"contents", Value::array({{{"parts", Value::array({{{"text", text}}})}}})}},
          "No content in Gemini response",
          Value::json_pointer("/candidates/0/content/parts/0/text")};
}

// The value at the pointer when every step exists and the end is a string.
std::optional<std::string> string_at(const Value& reply, const Value::json_pointer& at) {
  // at throws when a step is missing, for example "/choices/0" on an empty array; that and a null
  // or other non-string end both give no value.
  try {
    const Value& found = reply.at(at);
    if (found.is_string()) return found.get<std::string>();
  } catch (const Value::exception&) {
  }
  return std::nullopt;
}

// Without the test for zero, an empty document would give a huge page number instead of 0; 12
// pages give 11.
std::uint64_t last_page(const Document& doc) { return doc.page_count() == 0 ? 0 : doc.page_count() - 1; }

}  // namespace

std::string summarize_text(const std::string& document_text, const std::string& prompt,
                           const std::atomic<bool>& abort) {
  const LoadedSettings loaded = load_settings_checked();
  // Taken before the endpoints are read or anything is sent, so a missing or unusable key fails
  // without network traffic.
  const std::string key = get_active_key(loaded);
  const AiSettings& s = loaded.settings;
  const std::string model = s.summary_model.empty() ? default_model(s.provider) : s.summary_model;
  const AiEndpoints endpoints = load_endpoints();
  const TextService service =
      text_service(s.provider, key, model, request_text(document_text, prompt), endpoints);
  const http::Reply reply = post_json(service.request, service.body, endpoints, abort);
  check_status(service.request, reply);
  const Value parsed = parse_reply(service.request, reply);
  if (auto answer = string_at(parsed, service.answer)) return *std::move(answer);
  fail(service.answer_missing);
}

std::string summarize_document(AppState& state, const std::string& prompt, const std::atomic<bool>& abort) {
  check_input_size("The prompt", prompt);
  const std::string text = with_active_document(state, Permission::Extract, [](const Document& doc) {
    return extract_document_text(doc, 0, last_page(doc));
  });
  return summarize_text(text, prompt, abort);
}

std::string ask_document(AppState& state, const std::string& question, std::optional<std::uint64_t> page_from,
                         std::optional<std::uint64_t> page_to, const std::atomic<bool>& abort) {
  check_input_size("The question", question);
  const std::string text = with_active_document(state, Permission::Extract, [&](const Document& doc) {
    // Each end has its own default: from 3 with no end runs from 3 to the last page, and an end of
    // 4 alone gives 0 to 4.
    return extract_document_text(doc, page_from.value_or(0), page_to.value_or(last_page(doc)));
  });
  return summarize_text(text, std::string(kChatInstruction) + "\n\nQuestion: " + question, abort);
}

}  // namespace quira::app::ai
