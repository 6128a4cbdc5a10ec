// The AI assistant's readers of outside bytes: the first byte chooses one,
// the rest is its input. 0: the endpoint settings file; 1: a settings
// record (the file's text, or the interface's argument); 2: the quoting of
// a service's reply in an error text, which must give valid UTF-8 within its
// bound and never the key.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "ai/ai_settings.h"
#include "ai/endpoints.h"
#include "ai/service_request.h"
#include "ai/strict_json.h"
#include "pdf/text_string.h"

namespace ai = quira::app::ai;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0:
      try {
        (void)ai::read_endpoints(text);
      } catch (const std::invalid_argument&) {
      }
      break;
    case 1:
      if (auto parsed = ai::parse_strict(text)) {
        try {
          const quira::app::ipc::DecodeContext context;
          (void)ai::read_settings_record(*parsed, context);
        } catch (const quira::app::ipc::DecodeError&) {
        }
      }
      break;
    default: {
      const std::string key = "sk-fuzz";
      const std::string out = ai::quoted(text, key, 256);
      if (out.find(key) != std::string::npos || out.size() > 256 + 3 || quira::utf8_lossy(out) != out)
        std::abort();
    }
  }
  return 0;
}
