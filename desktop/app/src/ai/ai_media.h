// Speech and pictures: the text read aloud by OpenAI's speech service into
// an audio file the user chose, and a picture drawn from a description by
// OpenAI's image service or a Gemini image model, handed back as base64.
// The audio file is written whole or not at all.
#pragma once

#include <atomic>
#include <cstddef>
#include <string>

#include "session/app_state.h"

namespace quira::app::ai {

// The document text read aloud when no text is given.
inline constexpr std::size_t kMaxSpeechDocumentBytes = 4096;

// Writes the audio to save_path and returns save_path.
std::string text_to_speech(AppState& state, const std::string& text, const std::string& save_path,
                           const std::atomic<bool>& abort);
// The picture as base64 text, checked and written canonically.
std::string generate_image(const std::string& prompt, const std::atomic<bool>& abort);

}  // namespace quira::app::ai
