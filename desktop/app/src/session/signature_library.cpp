/*
 * Keeps signature images as PNG files beside one JSON index, and hands them in and out as Base64.
 * Calls that need the index read it whole through read_index, and changes go back whole through
 * write_index, so nothing is cached between calls. The order of the two writes matters: save
 * stores the PNG before listing it, and remove unlists it before deleting the PNG. A call that
 * stops halfway therefore leaves at most an unlisted image, not an entry without one.
 */
#include "session/signature_library.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "session/base64.h"
#include "session/command_error.h"
#include "platform/file_write.h"
#include "settings/settings.h"

namespace quira::app::signature_library {

namespace {

namespace fs = std::filesystem;
using OrderedJson = nlohmann::ordered_json;

// The shell's application identifier names the data folder.
constexpr const char* kApplicationFolder = "com.quira.desktop";
constexpr const char* kLibraryFolder = "signatures";
constexpr const char* kIndexFile = "index.json";
// An index larger than this is not read (it lists as empty).
constexpr std::uintmax_t kMaxIndexBytes = 16u << 20;

// Ids become file names, so only ASCII letters, digits and hyphens pass. A slash or dot could
// otherwise lead load or remove out of the folder.
bool valid_id(const std::string& id) {
  return !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

void check_id(const std::string& id) {
  if (!valid_id(id)) fail("Invalid signature id");
}

// Each missing level made private; an existing one is left as it is.
void make_private_folder(const fs::path& path) {
  std::error_code ec;
  if (fs::is_directory(path, ec)) return;
  // The parent of the root is the root itself, so the comparison is what ends the recursion there.
  if (path.has_parent_path() && path.parent_path() != path) make_private_folder(path.parent_path());
  // EEXIST counts as success because another process may create the level between the check above
  // and this call.
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    fail(fmt::format("Cannot create signature folder: {}", std::system_category().message(errno)));
}

// Yields nothing if a field is missing or has the wrong type, which makes read_index give up the
// whole list. Unknown extra keys are ignored.
std::optional<SignatureMeta> entry_of(const nlohmann::json& value) {
  if (!value.is_object()) return std::nullopt;
  const auto field = [&](const char* key) -> const nlohmann::json* {
    const auto it = value.find(key);
    return it == value.end() ? nullptr : &*it;
  };
  const auto *id = field("id"), *name = field("name"), *width = field("width"), *height = field("height"),
             *created = field("created_at");
  // Negative and fractional numbers are not unsigned in the parsed JSON and are refused.
  // 4294967295 still passes, 4294967296 does not, so the later narrowing loses nothing.
  auto u32 = [](const nlohmann::json* n) {
    return n && n->is_number_unsigned() && n->get<std::uint64_t>() <= UINT32_MAX;
  };
  if (!id || !id->is_string() || !name || !name->is_string() || !u32(width) || !u32(height) || !created ||
      !created->is_number_unsigned())
    return std::nullopt;
  return SignatureMeta{id->get<std::string>(), name->get<std::string>(), width->get<std::uint32_t>(),
                       height->get<std::uint32_t>(), created->get<std::uint64_t>()};
}

std::vector<SignatureMeta> read_index(const fs::path& folder) {
  std::error_code ec;
  const fs::path path = folder / kIndexFile;
  const auto size = fs::file_size(path, ec);
  // The size is checked before reading, so an oversized index never reaches memory. A missing file
  // sets ec and ends here too.
  if (ec || size > kMaxIndexBytes) return {};
  std::ifstream in(path, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // With exceptions turned off, broken or empty text gives a discarded value, which is not an
  // array and so lists as empty.
  const nlohmann::json parsed = nlohmann::json::parse(text, nullptr, false);
  if (!parsed.is_array()) return {};
  std::vector<SignatureMeta> entries;
  for (const nlohmann::json& item : parsed) {
    auto entry = entry_of(item);
    if (!entry) return {};
    entries.push_back(std::move(*entry));
  }
  return entries;
}

void write_index(const fs::path& folder, const std::vector<SignatureMeta>& entries) {
  OrderedJson list = OrderedJson::array();
  for (const SignatureMeta& e : entries)
    list.push_back({{"id", e.id}, {"name", e.name}, {"width", e.width}, {"height", e.height},
                    {"created_at", e.created_at}});
  try {
    // dump throws on text that is not valid UTF-8. It runs before the write, so such a name leaves
    // the existing index untouched.
    const std::string text = list.dump(2);
    write_file_replacing((folder / kIndexFile).string(), as_bytes(text), FileAccess::Private);
  } catch (const std::exception& e) {
    fail(e.what());
  }
}

// Two saves in one millisecond need different ids. With millis 5 and both sig-5 and sig-5-1
// listed, the loop tries n = 1, finds it taken, and returns sig-5-2.
std::string next_id(const std::vector<SignatureMeta>& entries, std::uint64_t millis) {
  auto taken = [&](const std::string& id) {
    return std::any_of(entries.begin(), entries.end(), [&](const SignatureMeta& e) { return e.id == id; });
  };
  std::string id = fmt::format("sig-{}", millis);
  for (std::uint64_t n = 1; taken(id); ++n) id = fmt::format("sig-{}-{}", millis, n);
  return id;
}

// Empty text also finds no other character, so it is blank. Only ASCII white space counts.
bool blank(const std::string& text) { return text.find_first_not_of(" \t\n\v\f\r") == std::string::npos; }

}  // namespace

std::uint64_t unix_millis() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  // The clamp comes before the cast, as a negative count would turn into a huge unsigned one.
  return millis < 0 ? 0 : static_cast<std::uint64_t>(millis);
}

fs::path folder() {
  const fs::path path = settings::data_home() / kApplicationFolder / kLibraryFolder;
  make_private_folder(path);
  return path;
}

std::vector<SignatureMeta> list() { return read_index(folder()); }

SignatureMeta save(const std::string& name, const std::string& png_base64, std::uint32_t width,
                   std::uint32_t height, const MillisClock& now) {
  const fs::path dir = folder();
  Bytes png;
  try {
    // Decoding comes before any file is written, so bad input leaves both images and index as they
    // were.
    png = base64_decode(png_base64);
  } catch (const std::invalid_argument& e) {
    fail(fmt::format("Invalid PNG base64: {}", e.what()));
  }
  // Read once, so that the id and created_at carry the same time.
  const std::uint64_t millis = now();
  std::vector<SignatureMeta> entries = read_index(dir);
  const std::string id = next_id(entries, millis);
  try {
    write_file_replacing((dir / (id + ".png")).string(), png, FileAccess::Private);
  } catch (const FileWriteError& e) {
    fail(fmt::format("Cannot write signature file: {}", e.what()));
  }
  // The number is the count before insertion plus one: with two entries, a blank name becomes
  // "Signature 3". After a removal a number can recur; the id is what tells entries apart.
  SignatureMeta entry{id, blank(name) ? fmt::format("Signature {}", entries.size() + 1) : name, width, height, millis};
  entries.insert(entries.begin(), entry);
  write_index(dir, entries);
  return entry;
}

std::string load(const std::string& id) {
  check_id(id);
  const fs::path path = folder() / (id + ".png");
  std::ifstream in(path, std::ios::binary);
  // The index is not consulted, so success depends on the PNG alone.
  if (!in) fail(fmt::format("Cannot read signature: {}", std::system_category().message(errno)));
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return base64_encode(as_bytes(bytes));
}

// The id is only compared, never made into a path, so it needs no check_id. The name is stored as
// given, even when blank.
void rename(const std::string& id, const std::string& name) {
  const fs::path dir = folder();
  std::vector<SignatureMeta> entries = read_index(dir);
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const SignatureMeta& e) { return e.id == id; });
  if (found != entries.end()) found->name = name;
  write_index(dir, entries);
}

void remove(const std::string& id) {
  check_id(id);
  const fs::path dir = folder();
  std::vector<SignatureMeta> entries = read_index(dir);
  std::erase_if(entries, [&](const SignatureMeta& e) { return e.id == id; });
  write_index(dir, entries);
  // A failed or needless deletion is ignored, since the entry is already gone from the index.
  std::error_code ignored;
  fs::remove(dir / (id + ".png"), ignored);
}

}  // namespace quira::app::signature_library
