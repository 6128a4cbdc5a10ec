/*
 * Turns text into an audio file through OpenAI, and a description into a base64 picture through
 * OpenAI or Gemini. Both entry points settle their input first, then load the settings and key,
 * refuse a provider that cannot do the job, load the endpoints, post one JSON request and check
 * its status before using the reply. For pictures, a builder for each service yields a request
 * with its body, so that posting and parsing are shared and only the building and the picking of
 * the image differ. Errors are reported through fail, which does not return.
 */
#include "ai/ai_media.h"

#include <fmt/format.h>

#include <exception>
#include <nlohmann/json.hpp>

#include "ai/ai_settings.h"
#include "ai/service_request.h"
#include "convert/import_text.h"
#include "platform/file_write.h"
#include "session/base64.h"
#include "session/command_error.h"
#include "session/document_read.h"

namespace quira::app::ai {

namespace {

using ipc::Value;

constexpr const char* kGeminiImageModel = "gemini-2.0-flash-exp-image-generation";

// Each page's plain text and a blank, first to last, a failing page
// skipped; gathering stops once the limit is reached, and the text is cut
// there on a character boundary.
std::string speech_text_of(const Document& doc) {
  // The limit is tested before a page is added, so the last page may overshoot it: with 4,000
  // bytes held, a page of 500 brings the text to 4,501 with its blank, and the cut below takes it
  // back to at most 4,096.
  std::string out;
  for (std::size_t i = 0; i < doc.page_count() && out.size() < kMaxSpeechDocumentBytes; ++i) {
    try {
      // Extracted into a local first, so a page that throws adds neither text nor blank.
      std::string page = doc.extract_text(i);
      out += page;
      out += ' ';
    } catch (const std::exception&) {
    }
  }
  if (out.empty()) fail("No text found in document.");
  out.resize(convert::import_text::boundary_at_or_before(out, kMaxSpeechDocumentBytes));
  return out;
}

// Given text wins over the document, which is then not read, and Permission::Extract is asked for
// only on the document path.
std::string speech_input(AppState& state, const std::string& text) {
  if (!text.empty()) {
    check_input_size("The text", text);
    return text;
  }
  return with_active_document(state, Permission::Extract, speech_text_of);
}

// The first part, in order, whose inlineData.data is a string.
std::optional<std::string> gemini_image(const Value& reply) {
  // at() throws when a key or index is missing or a value has the wrong type, so a reply of
  // another shape ends as nullopt and the caller words the error. A text part ahead of the picture
  // has no inlineData and is passed over.
  try {
    for (const Value& part : reply.at("candidates").at(0).at("content").at("parts")) {
      const auto inline_data = part.find("inlineData");
      if (inline_data == part.end() || !inline_data->is_object()) continue;
      const auto data = inline_data->find("data");
      if (data != inline_data->end() && data->is_string()) return data->get<std::string>();
    }
  } catch (const Value::exception&) {
  }
  return std::nullopt;
}

std::optional<std::string> openai_image(const Value& reply) {
  try {
    const Value& data = reply.at("data").at(0).at("b64_json");
    if (data.is_string()) return data.get<std::string>();
  } catch (const Value::exception&) {
  }
  return std::nullopt;
}

struct ImageService {
  ServiceRequest request;
  Value body;
};

ImageService openai_image_service(const AiSettings& s, const std::string& key, const std::string& prompt,
                                  const AiEndpoints& endpoints) {
  // The b64_json format has to stay in step with openai_image, which reads that field and no
  // other.
  ImageService out{{"DALL-E",
                    endpoints.openai_base + "/v1/images/generations",
                    {{"Authorization", "Bearer " + key}},
                    key,
                    kMaxMediaReplyBytes},
                   {{"model", "dall-e-3"},
                    {"prompt", prompt},
                    {"n", 1},
                    {"size", s.image_size.empty() ? "1024x1024" : s.image_size},
                    {"response_format", "b64_json"}}};
  return out;
}

// The image model is fixed: neither summary_model nor image_size applies.
ImageService gemini_image_service(const std::string& key, const std::string& prompt,
                                  const AiEndpoints& endpoints) {
  // Value::array is spelled out because the JSON library may read a bare nested brace list as an
  // object, while contents and parts must be arrays even with one element.
  ImageService out{{"Gemini image",
                    endpoints.gemini_base + "/v1beta/models/" + kGeminiImageModel + ":generateContent",
                    {{"x-goog-api-key", key}},
                    key,
                    kMaxMediaReplyBytes},
                   {{"contents", Value::array({{{"parts", Value::array({{{"text", prompt}}})}}})},
                    {"generationConfig", {{"responseModalities", {"TEXT", "IMAGE"}}}}}};
  return out;
}

}  // namespace

std::string text_to_speech(AppState& state, const std::string& text, const std::string& save_path,
                           const std::atomic<bool>& abort) {
  const std::string input = speech_input(state, text);
  const LoadedSettings loaded = load_settings_checked();
  const std::string key = get_active_key(loaded);
  const AiSettings& s = loaded.settings;
  if (s.provider != "openai") fail(s.provider + " does not support TTS directly. Switch to OpenAI for TTS.");
  const AiEndpoints endpoints = load_endpoints();
  const ServiceRequest request{"TTS",
                               endpoints.openai_base + "/v1/audio/speech",
                               {{"Authorization", "Bearer " + key}},
                               key,
                               kMaxMediaReplyBytes};
  const Value body = {
      {"model", "tts-1"}, {"input", input}, {"voice", s.tts_voice.empty() ? "alloy" : s.tts_voice}};
  const http::Reply reply = post_json(request, body, endpoints, abort);
  // Checked before the write, so that a reply refused here does not replace the user's file.
  check_status(request, reply);
  try {
    write_file_replacing(save_path, as_bytes(reply.body));
  } catch (const FileWriteError& e) {
    fail(fmt::format("Failed to save audio: {}", e.what()));
  }
  return save_path;
}

std::string generate_image(const std::string& prompt, const std::atomic<bool>& abort) {
  check_input_size("The description", prompt);
  const LoadedSettings loaded = load_settings_checked();
  const std::string key = get_active_key(loaded);
  const AiSettings& s = loaded.settings;
  // Picks the builder, the reader and the error text below. Once the next test has refused other
  // providers, false means Gemini.
  const bool openai = s.provider == "openai";
  if (!openai && s.provider != "gemini")
    fail(s.provider + " does not support image generation directly. Use OpenAI or Gemini.");
  const AiEndpoints endpoints = load_endpoints();
  const ImageService service =
      openai ? openai_image_service(s, key, prompt, endpoints) : gemini_image_service(key, prompt, endpoints);
  const ServiceRequest& request = service.request;
  const Value& body = service.body;
  const http::Reply reply = post_json(request, body, endpoints, abort);
  check_status(request, reply);
  const Value parsed = parse_reply(request, reply);
  const auto image = openai ? openai_image(parsed) : gemini_image(parsed);
  if (!image) fail(openai ? "No image data in response" : "No image data in Gemini response");
  try {
    // Decoding proves that the service sent valid base64, and encoding again gives callers this
    // program's own form of it.
    return base64_encode(base64_decode(*image));
  } catch (const std::invalid_argument& e) {
    fail(fmt::format("Base64 decode failed: {}", e.what()));
  }
}

}  // namespace quira::app::ai
