/*
 * Reads an update manifest into an offer, decides whether its version is newer than the running
 * one, and checks a downloaded package against it. Versions follow semantic versioning, with
 * strict parsing so that comparison can rely on well-formed parts. The version text accepted by
 * parse_manifest is used again by is_newer and verify_package, and the platform name must be the
 * same in manifest and signature comment.
 */
#include "update/manifest.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <nlohmann/json.hpp>

#include "update/minisign.h"

namespace quira::app::update {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint64_t> numeric(std::string_view s) {
  // "0" is accepted but "01" is not, and a value beyond 64 bits is refused instead of wrapping.
  if (!all_digits(s) || (s.size() > 1 && s.front() == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (error != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return value;
}

// Empty parts are kept, so "1..2" gives "1", "" and "2", and the callers can reject them. The
// parts are views into the given text and must not outlive it.
std::vector<std::string_view> split(std::string_view s, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = s.find(separator);
    parts.push_back(s.substr(0, at));
    if (at == std::string_view::npos) return parts;
    s.remove_prefix(at + 1);
  }
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = all_digits(a), b_number = all_digits(b);
  if (a_number && b_number) {
    // Without leading zeros the longer number is the larger one, so "9" ranks below "10" with no
    // conversion. Equal lengths compare correctly as text.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
  }
  if (a_number != b_number) return a_number ? -1 : 1;  // numbers rank below words
  return a.compare(b) < 0 ? -1 : a == b ? 0 : 1;
}

// A missing key and a value that is not a string both give empty text, which the caller treats as
// absent.
std::string text_field(const nlohmann::json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  // Build metadata is cut off first, so it plays no part in comparison and a dash inside it does
  // not start a pre-release.
  text = text.substr(0, text.find('+'));
  const std::size_t dash = text.find('-');
  const auto core = split(text.substr(0, dash), '.');
  if (core.size() != 3) return std::nullopt;
  SemVer version;
  const auto major = numeric(core[0]), minor = numeric(core[1]), patch = numeric(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major, version.minor = *minor, version.patch = *patch;
  if (dash != std::string_view::npos) {
    for (std::string_view id : split(text.substr(dash + 1), '.')) {
      // "1.0.0-" fails here through its one empty identifier, and "1.0.0-01" through its leading
      // zero.
      if (!identifier_chars(id) || (all_digits(id) && !numeric(id))) return std::nullopt;
      version.pre_release.emplace_back(id);
    }
  }
  return version;
}

int compare(const SemVer& a, const SemVer& b) {
  for (auto [x, y] : {std::pair{a.major, b.major}, {a.minor, b.minor}, {a.patch, b.patch}})
    if (x != y) return x < y ? -1 : 1;
  // A release ranks above its own pre-releases: 1.0.0 is newer than 1.0.0-beta.
  if (a.pre_release.empty() || b.pre_release.empty())
    return a.pre_release.empty() == b.pre_release.empty() ? 0 : a.pre_release.empty() ? 1 : -1;
  for (std::size_t i = 0; i < a.pre_release.size() && i < b.pre_release.size(); ++i)
    if (const int c = compare_identifiers(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // All shared identifiers are equal here, so the longer list wins: 1.0.0-alpha ranks below
  // 1.0.0-alpha.1.
  if (a.pre_release.size() == b.pre_release.size()) return 0;
  return a.pre_release.size() < b.pre_release.size() ? -1 : 1;
}

std::string_view current_platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

UpdateOffer parse_manifest(std::string_view json, std::string_view platform) {
  if (json.size() > kMaxManifestBytes) throw UpdateError("The update manifest is larger than 1 MiB");
  // The last argument turns parse exceptions off; broken input comes back as a discarded value,
  // tested next.
  const nlohmann::json manifest = nlohmann::json::parse(json, nullptr, false);
  if (manifest.is_discarded() || !manifest.is_object())
    throw UpdateError("The update manifest is not valid JSON");
  UpdateOffer offer;
  offer.version = text_field(manifest, "version");
  if (offer.version.empty()) offer.version = text_field(manifest, "name");
  // One leading v is dropped, so "v1.4.0" is stored as "1.4.0", the form that verify_package
  // expects in the signature comment.
  if (!offer.version.empty() && offer.version.front() == 'v') offer.version.erase(0, 1);
  if (!parse_semver(offer.version)) throw UpdateError("The update manifest names no valid version");
  offer.date = text_field(manifest, "pub_date");
  offer.body = text_field(manifest, "notes");
  offer.raw_json = std::string(json);
  const auto platforms = manifest.find("platforms");
  // The top level serves as the entry when there is no object for this platform, which allows a
  // flat manifest with url and signature beside the version.
  const nlohmann::json* entry = &manifest;
  if (platforms != manifest.end() && platforms->is_object()) {
    const auto ours = platforms->find(std::string(platform));
    if (ours != platforms->end() && ours->is_object()) entry = &*ours;
  }
  offer.url = text_field(*entry, "url");
  offer.signature = text_field(*entry, "signature");
  if (offer.url.empty() || offer.signature.empty())
    throw UpdateError(fmt::format("The update manifest has no package for {}", platform));
  return offer;
}

bool is_newer(const UpdateOffer& offer, std::string_view running_version) {
  const auto offered = parse_semver(offer.version);
  const auto running = parse_semver(running_version);
  if (!offered) return false;
  // An unreadable running version makes any valid offer count as newer; an equal version does not.
  return !running || compare(*offered, *running) > 0;
}

void verify_package(ByteView package, const UpdateOffer& offer, std::string_view public_key,
                    std::string_view platform) {
  const std::string comment = verify(package, parse_signature(offer.signature), parse_public_key(public_key));
  // The comment ties the package to the offered version and platform. Without this comparison, a
  // correctly signed package of another version or platform would be accepted under this offer.
  if (comment != fmt::format("velora {} {}", offer.version, platform))
    throw UpdateError(fmt::format("Update signature does not match version {}", offer.version));
}

}  // namespace quira::app::update
