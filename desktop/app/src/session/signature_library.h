// The user's saved signature images: PNG files in a private folder of the
// application's data (com.quira.desktop/signatures) with an index of
// names and sizes, newest first. Independent of any document; every call
// reads the index afresh and every change rewrites it whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace quira::app::signature_library {

struct SignatureMeta {
  std::string id;
  std::string name;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t created_at = 0;  // Unix milliseconds
  friend bool operator==(const SignatureMeta&, const SignatureMeta&) = default;
};

// Unix time in milliseconds, rounded down; 0 before 1970.
using MillisClock = std::function<std::uint64_t()>;
std::uint64_t unix_millis();

// The folder, created 0700 with any missing parent; CommandError "Cannot
// create signature folder: {}".
std::filesystem::path folder();
// A missing, unreadable or malformed index (one bad entry is enough) is empty.
std::vector<SignatureMeta> list();
// "Invalid PNG base64: {}", "Cannot write signature file: {}", or the
// index write's own text. A blank name becomes "Signature {n}".
SignatureMeta save(const std::string& name, const std::string& png_base64, std::uint32_t width,
                   std::uint32_t height, const MillisClock& now = unix_millis);
// The PNG as standard Base64; "Invalid signature id" before any file
// access, "Cannot read signature: {}".
std::string load(const std::string& id);
// Renames the first entry with the id; the index is rewritten either way.
void rename(const std::string& id, const std::string& name);
// "Invalid signature id"; the PNG goes after the index no longer lists it.
void remove(const std::string& id);

}  // namespace quira::app::signature_library
