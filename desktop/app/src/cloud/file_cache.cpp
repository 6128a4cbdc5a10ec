/*
 * Names, creates and describes the local copies of cloud files on disk. A copy's path is built
 * from provider, id and sanitised name, making the folders on the way, and the record's path is
 * derived from the copy's path, so the two sit side by side. Records are written through
 * cache_meta_text and read back through read_cache_meta_text, which answers nullopt for text it
 * cannot use. No state is held in memory between calls.
 */
#include "cloud/file_cache.h"

#include <fstream>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "cloud/sha256.h"
#include "platform/file_write.h"

namespace quira::app::cloud_drive {

namespace fs = std::filesystem;

namespace {

// Reads of a whole file for its hash: big enough that the system calls cost
// nothing beside the hash.
constexpr std::size_t kHashBlockBytes = 1u << 20;

// Compares ASCII ranges directly, so the result does not change with the locale as std::isalnum's
// can.
bool kept(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool ends_with_pdf(const std::string& name) {
  if (name.size() < 4) return false;
  std::string tail = name.substr(name.size() - 4);
  for (char& c : tail) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return tail == ".pdf";
}

// Both errors are swallowed, so a caller gets no sign of failure here. The mode is set on each
// call because create_directories leaves an existing folder's mode alone.
void make_private_dir(const fs::path& dir) {
  std::error_code ignored;
  fs::create_directories(dir, ignored);
  fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace, ignored);
}

}  // namespace

std::string sanitize_filename(std::string_view name) {
  std::string out;
  bool in_sequence = false;  // inside one non-ASCII character's bytes
  for (const char c : name) {
    // char may be signed: without the cast a byte such as 0xC3 could be negative and pass the
    // ASCII test.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x80) {
      out += kept(c) ? c : '_';
      in_sequence = false;
    } else if ((byte & 0xC0) == 0x80 && in_sequence) {
      continue;
    } else {
      out += '_';
      // Bytes from 0xC0 up open a sequence whose continuation bytes are then skipped, so C3 A9
      // gives one "_". A stray continuation byte opens nothing and gives a "_" of its own.
      in_sequence = (byte & 0xC0) == 0xC0;
    }
  }
  if (!ends_with_pdf(out)) out += ".pdf";
  // By now out holds only ASCII, so the cut cannot split a character.
  if (out.size() > kMaxSanitizedNameChars) out.resize(kMaxSanitizedNameChars);
  return out;
}

fs::path cloud_cache_dir(const fs::path& data_dir, std::string_view provider) {
  const fs::path root = data_dir / "cloud-cache";
  // The root is made on its own first: creating the inner path alone would make the root too, but
  // with the default mode.
  make_private_dir(root);
  const fs::path dir = root / std::string(provider);
  make_private_dir(dir);
  return dir;
}

fs::path cache_file_path(const fs::path& data_dir, std::string_view provider, std::string_view file_id,
                         std::string_view sanitized_name) {
  return cloud_cache_dir(data_dir, provider) / fmt::format("{}_{}", file_id, sanitized_name);
}

// The suffix is added to the whole name, not put in place of the extension: "x.pdf" gives
// "x.pdf.meta.json".
fs::path cache_meta_path(const fs::path& copy) { return fs::path(copy.string() + ".meta.json"); }

std::string cache_meta_text(const CacheMeta& meta) {
  nlohmann::ordered_json json;
  json["file_id"] = meta.file_id;
  json["file_name"] = meta.file_name;
  json["remote_modified"] = meta.remote_modified;
  if (meta.sha256) json["sha256"] = *meta.sha256;
  // -1 asks for no indentation. Invalid UTF-8 in a name is written as a replacement character,
  // where the default handler would throw.
  return json.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::optional<CacheMeta> read_cache_meta_text(std::string_view text) {
  // With exceptions off, bad text yields a discarded value, which fails the is_object test below.
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (!json.is_object()) return std::nullopt;
  const auto id = json.find("file_id");
  const auto name = json.find("file_name");
  const auto modified = json.find("remote_modified");
  if (id == json.end() || !id->is_string() || name == json.end() || !name->is_string() || modified == json.end() ||
      !modified->is_number_integer())
    return std::nullopt;
  // A value above INT64_MAX would turn into a negative time in the signed conversion below.
  if (modified->is_number_unsigned() && modified->get<std::uint64_t>() > INT64_MAX) return std::nullopt;
  CacheMeta meta{id->get<std::string>(), name->get<std::string>(), modified->get<std::int64_t>(), std::nullopt};
  if (const auto sha = json.find("sha256"); sha != json.end() && sha->is_string()) meta.sha256 = sha->get<std::string>();
  return meta;
}

std::optional<CacheMeta> read_cache_meta(const fs::path& copy) {
  std::ifstream in(cache_meta_path(copy), std::ios::binary);
  if (!in) return std::nullopt;
  // One byte past the limit is requested, so a record of exactly 64 KiB passes and a longer one is
  // noticed without being read whole.
  std::string text(kMaxCacheMetaBytes + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMaxCacheMetaBytes) return std::nullopt;
  return read_cache_meta_text(text);
}

void write_cache_meta(const fs::path& copy, const CacheMeta& meta) {
  const std::string text = cache_meta_text(meta);
  // Flushed in the background: flushing it here would wait for the whole
  // copy just written. Until then a crash leaves the earlier record whole
  // (a rename), whose older time and digest make the next upload stop as a
  // conflict and the next download keep the copy aside: nothing is lost.
  try {
    write_file_replacing(cache_meta_path(copy).string(),
                         ByteView(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), FileAccess::Private,
                         FlushTiming::Background);
  } catch (const FileWriteError& e) {
    throw std::runtime_error(e.what());
  }
}

std::optional<std::string> file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 sha;
  std::string buffer(kHashBlockBytes, '\0');
  // The last read usually falls short and ends the loop, but its gcount bytes are still hashed
  // first. An empty file gives the digest of empty input.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    sha.update(std::string_view(buffer.data(), static_cast<std::size_t>(in.gcount())));
  }
  // Reaching the end sets failbit as well, so only badbit tells a read error from a normal finish.
  if (in.bad()) return std::nullopt;
  return sha.hex_digest();
}

}  // namespace quira::app::cloud_drive
