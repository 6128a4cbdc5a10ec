// The cloud drives' readers of outside bytes: the first byte chooses one,
// the rest is its input. 0: a Google Drive file list; 1: a Graph search
// result; 2: an RFC 3339 time; 3: a cache record beside a copy; 4: a
// size text. Refusals are the readers' own exceptions.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "cloud/drive_requests.h"
#include "cloud/file_cache.h"

namespace cd = quira::app::cloud_drive;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  try {
    switch (data[0] % 5) {
      case 0:
        if (cd::detail::google::entries_of(text).size() > cd::kMaxListEntries) std::abort();
        break;
      case 1:
        if (cd::detail::graph::entries_of(text, 7).size() > 7) std::abort();
        break;
      case 2:
        (void)cd::parse_rfc3339(text);
        break;
      case 3:
        if (const auto meta = cd::read_cache_meta_text(text))
          if (cd::read_cache_meta_text(cd::cache_meta_text(*meta)) != meta) std::abort();
        break;
      default:
        (void)cd::detail::parse_size_text(text);
    }
  } catch (const std::runtime_error&) {
  }
  return 0;
}
