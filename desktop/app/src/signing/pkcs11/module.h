// PKCS#11 modules: the table of installed ones (p11-kit registrations,
// Debian's SoftHSM and OpenSC, then the known vendor paths), and loading
// one as a shared handle that stays initialised while anyone holds it.
// Only installed modules, or ones the user picked in this run's open
// dialog, are ever loaded: loading runs the library's code.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

// NSS's declarations, the same the system store's NSS headers bring.
#include <pkcs11.h>

#include "signing/certificate_info.h"

namespace quira::app::signing::pkcs11 {

// The installed modules, each path once (by canonical path), in table order.
std::vector<ModuleInfo> installed_modules();

// Asks whether the user chose this path in the native open dialog of this run.
using PickedPathCheck = std::function<bool(const std::string& path)>;

// A loaded, initialised module; C_Finalize and unloading happen when the
// last handle goes.
class Module {
  struct Token {};

 public:
  Module(Token, std::string path, void* library, CK_FUNCTION_LIST_PTR functions)
      : path_(std::move(path)), library_(library), functions_(functions) {}
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  CK_FUNCTION_LIST_PTR functions() const { return functions_; }
  const std::string& path() const { return path_; }

 private:
  friend std::shared_ptr<Module> load_module(const std::string&, const PickedPathCheck&);

  std::string path_;
  void* library_;
  CK_FUNCTION_LIST_PTR functions_;
};

// Throws CommandError: "PKCS#11 module not found: {}", "Cannot load PKCS#11
// module {}: not an installed module or one chosen in this session",
// "Cannot load PKCS#11 module {}: {}", "PKCS#11 C_Initialize failed: {}".
std::shared_ptr<Module> load_module(const std::string& path, const PickedPathCheck& picked);

// "C_Login: CKR_PIN_INCORRECT (0xa0)": the function and its return value.
std::string rv_text(const char* function, unsigned long rv);

}  // namespace quira::app::signing::pkcs11
