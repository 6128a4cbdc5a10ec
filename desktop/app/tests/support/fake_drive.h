// A cloud environment for drive tests: velora-fake-cloud's providers, an
// in-memory secret store holding a renewable sign-in for both drives, and
// a private cache folder; plus the fake's file controls.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "cloud/token_store.h"
#include "platform/secret_store.h"
#include "support/fake_cloud_child.h"
#include "support/test_support.h"

namespace quira::app::testing {

struct HeldFile {
  std::string name;
  std::string bytes;
  std::int64_t modified = 0;
};

class FakeDrive {
 public:
  FakeDrive();

  // The stored sign-ins expire at once, so the first request renews them
  // at the fake (which then knows the token).
  void sign_in();
  void put_file(const std::string& provider, const std::string& id, const std::string& name,
                const std::string& bytes, std::optional<std::int64_t> modified = std::nullopt) const;
  HeldFile file(const std::string& provider, const std::string& id) const;
  // Another user's edit: the file's time moves on.
  std::int64_t touch(const std::string& provider, const std::string& id) const;
  // Requests that reached `path` (a prefix of the target) with this method.
  std::size_t count(const std::string& method, const std::string& path) const;

  FakeCloudChild cloud;
  quira::testing::TempDir dir;
  platform::MemorySecretStore secrets;
  cloud_oauth::CloudEnv env;
};

}  // namespace quira::app::testing
