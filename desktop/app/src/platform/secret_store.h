// Our interface to the system's secret store, where the settings keep their
// keys and client secrets instead of the settings file. The Linux store is
// the Secret Service (libsecret); the in-memory store serves unit tests. A
// value is never written to a log or an error text.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quira::app::platform {

class SecretStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// No store is running (no session bus, no Secret Service).
class SecretStoreUnavailable : public SecretStoreError {
 public:
  using SecretStoreError::SecretStoreError;
};

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // The item stored under `name`, none when there is no such item.
  virtual std::optional<std::string> get(std::string_view name) = 0;
  // Stores the value under `name`, replacing any item there.
  virtual void set(std::string_view name, std::string_view value) = 0;
  // Removes the item under `name`; no item there is no failure.
  virtual void remove(std::string_view name) = 0;
};

// The Secret Service of the user's session; each call reaches the service
// anew, so a store started later is found.
SecretStore& system_secret_store();

class MemorySecretStore : public SecretStore {
 public:
  // An unavailable store fails every call as a missing service does.
  explicit MemorySecretStore(bool available = true) : available_(available) {}
  std::optional<std::string> get(std::string_view name) override;
  void set(std::string_view name, std::string_view value) override;
  void remove(std::string_view name) override;

 private:
  void require_available() const;
  std::mutex mutex_;
  bool available_;
  std::map<std::string, std::string, std::less<>> items_;
};

}  // namespace quira::app::platform
