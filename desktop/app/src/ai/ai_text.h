// Summaries and questions: the document's text with an instruction sent to
// the chosen service (OpenAI chat completions, Anthropic messages, Gemini
// generateContent) and the answer taken from its reply. Only the text of
// the pages asked for goes out; the document lock is held only while that
// text is gathered, never during the request.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "session/app_state.h"

namespace quira::app::ai {

inline constexpr const char* kChatInstruction =
    "You are a helpful PDF document assistant. Answer the user's question based only on the document "
    "content. "
    "If the answer is not in the document, say so.";

// The answer to the prompt about the text, or CommandError with the
// service's failure text.
std::string summarize_text(const std::string& document_text, const std::string& prompt,
                           const std::atomic<bool>& abort);

// The whole active document, bounded by extract_document_text.
std::string summarize_document(AppState& state, const std::string& prompt, const std::atomic<bool>& abort);
// The pages from..to (0-based, clamped), the whole document when not given.
std::string ask_document(AppState& state, const std::string& question, std::optional<std::uint64_t> page_from,
                         std::optional<std::uint64_t> page_to, const std::atomic<bool>& abort);

}  // namespace quira::app::ai
