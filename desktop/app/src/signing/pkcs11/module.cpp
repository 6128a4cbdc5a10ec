/*
 * Finds PKCS#11 libraries on the system and loads them once per process. installed_modules merges
 * the p11-kit registrations with the built-in table, and load_module consults that list through
 * allowed before any library code runs. Loaded modules are shared through a registry of weak
 * pointers keyed by canonical path, so the registry itself keeps nothing loaded. registry_mutex
 * guards that map as well as loading and unloading.
 */
#include "signing/pkcs11/module.h"

#include <dlfcn.h>
#include <pkcs11.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "session/command_error.h"

namespace quira::app::signing::pkcs11 {

namespace {

namespace fs = std::filesystem;

// A registration may name its module by a relative path; it is then taken from this folder, so
// "a.so" becomes "/usr/lib/x86_64-linux-gnu/pkcs11/a.so".
constexpr const char* kRelativeModuleFolder = "/usr/lib/x86_64-linux-gnu/pkcs11";
// Registration files read per folder before the rest is ignored.
constexpr std::size_t kMaxRegistrations = 256;

struct KnownModule {
  const char* label;
  const char* path;
};

// Debian's own places, then the vendors' usual ones.
constexpr KnownModule kKnownModules[] = {
    {"SoftHSM", "/usr/lib/softhsm/libsofthsm2.so"},
    {"OpenSC", "/usr/lib/x86_64-linux-gnu/opensc-pkcs11.so"},
    {"OpenSC", "/Library/OpenSC/lib/opensc-pkcs11.so"},
    {"OpenSC", "/usr/local/lib/opensc-pkcs11.so"},
    {"OpenSC", "/opt/homebrew/lib/opensc-pkcs11.so"},
    {"SafeNet eToken", "/usr/local/lib/libeToken.dylib"},
    {"SafeNet eToken", "/Library/Frameworks/eToken.framework/Versions/A/libeToken.dylib"},
    {"Gemalto IDPrime", "/usr/local/lib/libgclib.dylib"},
    {"Gemalto / Thales", "/Library/Frameworks/eToken.framework/Versions/Current/libIDPrimePKCS11.dylib"},
    {"Feitian ePass2003", "/usr/local/lib/libcastle.dylib"},
    {"Feitian ePass2003", "/Library/Frameworks/libcastle.framework/Versions/Current/libcastle.dylib"},
    {"Watchdata ProxKey", "/usr/local/lib/libwdpkcs.dylib"},
    {"Watchdata ProxKey", "/Library/Frameworks/WDPKCS.framework/Versions/A/WDPKCS"},
    {"HYP2003 (Hypersecu)", "/usr/local/lib/libshuttle_p11v220.dylib"},
    {"mToken CryptoID", "/usr/local/lib/libcastle_v2.1.0.0.dylib"},
    {"Trust Key", "/usr/local/lib/libaetpkss.dylib"},
    {"YubiKey PIV", "/usr/local/lib/libykcs11.dylib"},
    {"YubiKey PIV", "/opt/homebrew/lib/libykcs11.dylib"},
    {"SoftHSM", "/usr/local/lib/softhsm/libsofthsm2.so"},
    {"SoftHSM", "/opt/homebrew/lib/softhsm/libsofthsm2.so"},
};

// The error_code form makes a missing or unreadable path count as false instead of throwing.
bool is_regular_file(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

// Carriage returns are stripped too, so files with CRLF line ends parse the same.
std::string trim(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r");
  if (begin == std::string::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r") - begin + 1);
}

// One p11-kit registration: "module:" and "trust-policy:" lines.
struct Registration {
  std::string module;
  bool trust_policy = false;
};

// Splits at the first colon, so a value may itself contain colons. Comments, blank lines and
// unknown keys are skipped, a repeated key overrides the earlier one, and reading stops after 1000
// lines. An unreadable file gives an empty module, which add_registrations skips.
Registration read_registration(const fs::path& file) {
  Registration out;
  std::ifstream in(file);
  std::string line;
  // The delimiter given: the short form would instantiate ctype's widen here,
  // libstdc++ code the program must keep out of its symbol table.
  for (int count = 0; count < 1000 && std::getline(in, line, '\n'); ++count) {
    const auto colon = line.find(':');
    if (line.empty() || line[0] == '#' || colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (key == "module") out.module = value;
    if (key == "trust-policy") out.trust_policy = value == "yes" || value == "true";
  }
  return out;
}

// System folders come before the user's, and this order decides which label survives when two
// registrations name the same library. An environment variable set to nothing counts as unset;
// HOME is consulted only if XDG_CONFIG_HOME gives no folder.
std::vector<fs::path> registration_folders() {
  std::vector<fs::path> folders{"/usr/share/p11-kit/modules", "/etc/pkcs11/modules"};
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config)
    folders.push_back(fs::path(config) / "pkcs11" / "modules");
  else if (const char* home = std::getenv("HOME"); home && *home)
    folders.push_back(fs::path(home) / ".config" / "pkcs11" / "modules");
  return folders;
}

void add_registrations(std::vector<ModuleInfo>& out) {
  for (const fs::path& folder : registration_folders()) {
    std::error_code ec;
    std::vector<fs::path> files;
    // A folder that does not exist sets ec and yields no files; an error midway keeps the files
    // gathered so far.
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
      if (it->path().extension() == ".module" && files.size() < kMaxRegistrations) files.push_back(it->path());
    // Directory order is unspecified, so sorting keeps the picker's order stable between runs.
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
      const Registration r = read_registration(file);
      // In p11-kit, trust-policy marks modules that supply trust anchors, not tokens with signing
      // keys.
      if (r.module.empty() || r.trust_policy) continue;
      const fs::path module = fs::path(r.module).is_absolute() ? fs::path(r.module) : kRelativeModuleFolder / fs::path(r.module);
      // The proxy presents the other registered modules through one library, so listing it would
      // show their tokens twice.
      if (module.filename().string().rfind("p11-kit-proxy", 0) == 0) continue;
      out.push_back({file.stem().string(), module.string()});
    }
  }
}

// Loaded modules by canonical path: one library handle and one
// C_Initialize per process, however many holders.
std::mutex registry_mutex;
// Callers must hold registry_mutex while they use the returned map.
std::map<std::string, std::weak_ptr<Module>>& registry() {
  static std::map<std::string, std::weak_ptr<Module>> loaded;
  return loaded;
}

// Resolves symbolic links so that two spellings of one file compare equal. If resolving fails, the
// path is returned unchanged.
std::string canonical(const std::string& path) {
  std::error_code ec;
  const fs::path resolved = fs::canonical(path, ec);
  return ec ? path : resolved.string();
}

// Both sides are compared in canonical form, so a link to an installed module is accepted as well.
// The picked check gets the path as the caller wrote it, and an empty function means nothing was
// picked.
bool allowed(const std::string& path, const PickedPathCheck& picked) {
  const std::string wanted = canonical(path);
  for (const ModuleInfo& module : installed_modules())
    if (canonical(module.path) == wanted) return true;
  return picked && picked(path);
}

}  // namespace

// A code missing from the table is labelled CKR_VENDOR_DEFINED, so the hexadecimal number is the
// part to rely on: 0x80000001 from C_Login gives "C_Login: CKR_VENDOR_DEFINED (0x80000001)".
std::string rv_text(const char* function, unsigned long rv) {
  static const std::map<unsigned long, const char*> kNames = {
      {CKR_CANCEL, "CKR_CANCEL"},
      {CKR_HOST_MEMORY, "CKR_HOST_MEMORY"},
      {CKR_SLOT_ID_INVALID, "CKR_SLOT_ID_INVALID"},
      {CKR_GENERAL_ERROR, "CKR_GENERAL_ERROR"},
      {CKR_FUNCTION_FAILED, "CKR_FUNCTION_FAILED"},
      {CKR_ARGUMENTS_BAD, "CKR_ARGUMENTS_BAD"},
      {CKR_DEVICE_ERROR, "CKR_DEVICE_ERROR"},
      {CKR_DEVICE_REMOVED, "CKR_DEVICE_REMOVED"},
      {CKR_FUNCTION_CANCELED, "CKR_FUNCTION_CANCELED"},
      {CKR_KEY_HANDLE_INVALID, "CKR_KEY_HANDLE_INVALID"},
      {CKR_KEY_TYPE_INCONSISTENT, "CKR_KEY_TYPE_INCONSISTENT"},
      {CKR_MECHANISM_INVALID, "CKR_MECHANISM_INVALID"},
      {CKR_OBJECT_HANDLE_INVALID, "CKR_OBJECT_HANDLE_INVALID"},
      {CKR_OPERATION_ACTIVE, "CKR_OPERATION_ACTIVE"},
      {CKR_PIN_INCORRECT, "CKR_PIN_INCORRECT"},
      {CKR_PIN_LOCKED, "CKR_PIN_LOCKED"},
      {CKR_SESSION_HANDLE_INVALID, "CKR_SESSION_HANDLE_INVALID"},
      {CKR_TOKEN_NOT_PRESENT, "CKR_TOKEN_NOT_PRESENT"},
      {CKR_USER_NOT_LOGGED_IN, "CKR_USER_NOT_LOGGED_IN"},
      {CKR_USER_PIN_NOT_INITIALIZED, "CKR_USER_PIN_NOT_INITIALIZED"},
      {CKR_BUFFER_TOO_SMALL, "CKR_BUFFER_TOO_SMALL"},
      {CKR_CRYPTOKI_NOT_INITIALIZED, "CKR_CRYPTOKI_NOT_INITIALIZED"},
  };
  const auto found = kNames.find(rv);
  return fmt::format("{}: {} (0x{:x})", function, found != kNames.end() ? found->second : "CKR_VENDOR_DEFINED", rv);
}

std::vector<ModuleInfo> installed_modules() {
  std::vector<ModuleInfo> candidates;
  // Registrations go in first, so their label, the file name without ".module", wins over the
  // table's. If "opensc.module" points to a library the table also lists, the entry is called
  // "opensc" and the table's "OpenSC" is dropped as a duplicate.
  add_registrations(candidates);
  for (const KnownModule& known : kKnownModules) candidates.push_back({known.label, known.path});
  std::vector<ModuleInfo> out;
  std::vector<std::string> seen;
  for (ModuleInfo& candidate : candidates) {
    if (!is_regular_file(candidate.path)) continue;
    const std::string key = canonical(candidate.path);
    if (std::find(seen.begin(), seen.end(), key) != seen.end()) continue;
    seen.push_back(key);
    out.push_back(std::move(candidate));
  }
  return out;
}

Module::~Module() {
  // Not while another thread loads the same library.
  const std::lock_guard lock(registry_mutex);
  // C_Finalize runs the library's own code, so it must come before dlclose.
  functions_->C_Finalize(nullptr);
  ::dlclose(library_);
}

std::shared_ptr<Module> load_module(const std::string& path, const PickedPathCheck& picked) {
  if (!is_regular_file(path)) fail(fmt::format("PKCS#11 module not found: {}", path));
  // This check must precede dlopen, which already runs the library's initialisers.
  if (!allowed(path, picked))
    fail(fmt::format("Cannot load PKCS#11 module {}: not an installed module or one chosen in this session", path));

  // Held from the lookup to the registration, so that two threads asking for the same module
  // cannot both load it.
  const std::lock_guard lock(registry_mutex);
  const std::string key = canonical(path);
  // An entry whose module has gone, or one left by a failed load, locks to null and is replaced
  // below. A shared module keeps the path spelling of its first load.
  if (auto existing = registry()[key].lock()) return existing;

  // PKCS#11 libraries export the same C_ names; RTLD_LOCAL keeps one module's symbols from being
  // used to resolve another's.
  void* library = ::dlopen(path.c_str(), RTLD_LOCAL | RTLD_LAZY);
  if (!library) {
    const char* error = ::dlerror();
    fail(fmt::format("Cannot load PKCS#11 module {}: {}", path, error ? error : "unknown loader error"));
  }
  // This is the one function looked up by name; the rest are called through the table it returns.
  // If the symbol is missing, CKR_FUNCTION_FAILED stands in as the result.
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(::dlsym(library, "C_GetFunctionList"));
  CK_FUNCTION_LIST_PTR functions = nullptr;
  const CK_RV listed = get_list ? get_list(&functions) : CKR_FUNCTION_FAILED;
  if (listed != CKR_OK || !functions) {
    ::dlclose(library);
    fail(fmt::format("Cannot load PKCS#11 module {}: {}", path, rv_text("C_GetFunctionList", listed)));
  }
  CK_C_INITIALIZE_ARGS args{};
  // With no mutex callbacks given, this flag tells the module to use the system's own locks, which
  // it needs when several threads call it.
  args.flags = CKF_OS_LOCKING_OK;
  const CK_RV initialised = functions->C_Initialize(&args);
  if (initialised != CKR_OK && initialised != CKR_CRYPTOKI_ALREADY_INITIALIZED) {
    ::dlclose(library);
    fail(fmt::format("PKCS#11 C_Initialize failed: {}", rv_text("C_Initialize", initialised)));
  }
  auto module = std::make_shared<Module>(Module::Token{}, path, library, functions);
  registry()[key] = module;
  return module;
}

}  // namespace quira::app::signing::pkcs11
