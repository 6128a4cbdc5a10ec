// Fetching what the updater needs from the maker's server through the
// application's HTTP client (https only, plain http to this computer alone,
// at most 5 redirects): the manifest, capped at 1 MiB, and the package,
// capped at 512 MiB, with Started / Progress / Finished events and a cancel.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "pdf/object.h"

namespace quira::app::update {

inline constexpr std::size_t kMaxPackageBytes = 512u << 20;
inline constexpr std::chrono::seconds kConnectTimeout{30};
// A download that receives nothing this long fails.
inline constexpr std::chrono::seconds kStallTimeout{60};

struct DownloadEvent {
  enum class Kind { Started, Progress, Finished };
  Kind kind = Kind::Started;
  std::optional<std::uint64_t> content_length;  // Started, when the server sends one
  std::size_t chunk_length = 0;                 // Progress
};
using DownloadProgress = std::function<void(const DownloadEvent&)>;

// The manifest text at the endpoint, the manifest's own address. UpdateError
// "Could not check for updates: {}" with the transfer's text or the reply's
// status.
std::string fetch_manifest(std::string_view endpoint);

// The package. UpdateError "Update download failed: {}", or "Update
// cancelled" once `cancel` is set (checked at least once a second).
Bytes download_package(std::string_view url, const DownloadProgress& progress,
                       const std::atomic<bool>* cancel);

}  // namespace quira::app::update
