// The update manifest the maker's server offers: its version compared with
// the running one by semantic-version rules, the package address and
// signature for this platform (or the manifest's top-level pair), and the
// check that a verified package's signed trusted comment names exactly the
// offered version and platform, since the manifest itself is unsigned.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pdf/object.h"

namespace quira::app::update {

// The manifest is a few hundred bytes; more is not a manifest.
inline constexpr std::size_t kMaxManifestBytes = 1024 * 1024;

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers; empty for a release
};
// "1.2.3", "1.2.3-rc.1", "1.2.3+build" (build metadata ignored); none for
// anything else, leading zeros included.
std::optional<SemVer> parse_semver(std::string_view text);
// Below zero when a < b, 0 when equal in precedence, above zero when a > b.
int compare(const SemVer& a, const SemVer& b);

// "linux-x86_64" or "linux-aarch64": the key of this build in `platforms`.
std::string_view current_platform();

struct UpdateOffer {
  std::string version;
  std::string date;  // pub_date as given, empty when absent
  std::string body;  // notes
  std::string url;
  std::string signature;  // Base64 of the .minisig text
  std::string raw_json;
};

// UpdateError "The update manifest is larger than 1 MiB", "The update
// manifest is not valid JSON", "The update manifest names no valid
// version" or "The update manifest has no package for {platform}".
UpdateOffer parse_manifest(std::string_view json, std::string_view platform);
// Whether the offer is newer than the running version (an invalid running
// version is older than any offer).
bool is_newer(const UpdateOffer& offer, std::string_view running_version);

// The package verified against the key (Base64 of its text form) with the
// offer's signature, and its trusted comment "velora {version} {platform}"
// naming this offer: UpdateError "Update signature does not match version
// {}" otherwise, or the signature checks' own texts.
void verify_package(ByteView package, const UpdateOffer& offer, std::string_view public_key,
                    std::string_view platform);

}  // namespace quira::app::update
