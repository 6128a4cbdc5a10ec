/*
 * Keeps secrets in a map under one mutex. Each operation takes the lock, then checks availability
 * before touching the map, so an unavailable store throws even for a missing name.
 */
#include "platform/secret_store.h"

namespace quira::app::platform {

void MemorySecretStore::require_available() const {
  if (!available_) throw SecretStoreUnavailable("no secret store is running");
}

std::optional<std::string> MemorySecretStore::get(std::string_view name) {
  std::lock_guard lock(mutex_);
  require_available();
  // The map's transparent comparison lets a string_view be looked up without building a string.
  const auto it = items_.find(name);
  if (it == items_.end()) return std::nullopt;
  return it->second;
}

void MemorySecretStore::set(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  require_available();
  items_.insert_or_assign(std::string(name), std::string(value));
}

void MemorySecretStore::remove(std::string_view name) {
  std::lock_guard lock(mutex_);
  require_available();
  const auto it = items_.find(name);
  if (it != items_.end()) items_.erase(it);
}

}  // namespace quira::app::platform
