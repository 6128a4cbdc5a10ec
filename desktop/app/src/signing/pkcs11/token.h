// What the listing and the signer share on an open token: a session that
// closes itself (logging out first when it logged in), bounded object
// searches and attribute reads, and the PIN-handling login.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pdf/object.h"
#include "signing/pkcs11/module.h"

namespace quira::app::signing::pkcs11 {

// Handles one search collects before it stops.
inline constexpr std::size_t kMaxFoundObjects = 10'000;
// The largest attribute value read (a certificate is a few kilobytes).
inline constexpr std::size_t kMaxAttributeBytes = 1 << 20;

using ObjectHandle = unsigned long;

// The slots holding a token, in the module's order; throws CommandError
// "Cannot enumerate token slots: {}".
std::vector<unsigned long> token_slots(const Module& module);

class Session {
 public:
  // Throws the rv through `opened` being false; see open_session.
  Session(std::shared_ptr<Module> module, unsigned long handle) : module_(std::move(module)), handle_(handle) {}
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // C_Login as the user; the PIN copy is wiped. CKR_USER_ALREADY_LOGGED_IN
  // counts as success.
  unsigned long login(const std::string& pin);
  // Object handles of a search; nothing when the search fails.
  std::optional<std::vector<ObjectHandle>> find(unsigned long object_class, const Bytes* id) const;
  // An attribute's value; nothing when unreadable or absent, empty when empty.
  std::optional<Bytes> attribute(ObjectHandle object, unsigned long type) const;

  const Module& module() const { return *module_; }
  unsigned long handle() const { return handle_; }

 private:
  std::shared_ptr<Module> module_;
  unsigned long handle_;
  bool logged_in_ = false;
};

// A read-only serial session, or the failing rv.
std::unique_ptr<Session> open_session(const std::shared_ptr<Module>& module, unsigned long slot, unsigned long* rv);

std::string hex(ByteView bytes);
std::optional<Bytes> unhex(const std::string& text);

}  // namespace quira::app::signing::pkcs11
