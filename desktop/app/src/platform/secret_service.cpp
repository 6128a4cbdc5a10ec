// The Secret Service through libsecret: one item per setting, found by the
// application's schema and the item's name.
#include <libsecret/secret.h>

#include <string>

#include "platform/secret_store.h"

namespace quira::app::platform {
namespace {

// The null name ends the attribute list. With no flags set, libsecret matches the schema's name as
// well as the attribute.
const SecretSchema* schema() {
  static const SecretSchema value = {
      "com.quira.desktop.Setting",
      SECRET_SCHEMA_NONE,
      {{"name", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
      0,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr,
      nullptr};
  return &value;
}

// A missing bus or service is told apart from a store that refused.
[[noreturn]] void throw_store_error(GError* error) {
  const bool missing = error->domain == G_DBUS_ERROR || error->domain == G_IO_ERROR;
  // The message belongs to the GError, so it is copied before the error is freed.
  const std::string text = error->message != nullptr ? error->message : "unknown failure";
  g_error_free(error);
  if (missing) throw SecretStoreUnavailable(text);
  throw SecretStoreError(text);
}

// Holds no state of its own. The methods copy their string_view arguments into strings because
// libsecret takes null-terminated text, which a view does not promise.
class SecretService : public SecretStore {
 public:
  std::optional<std::string> get(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    gchar* value = secret_password_lookup_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
    // Null comes back both for a failure and for a missing item, so the error has to be tested
    // first.
    if (error != nullptr) throw_store_error(error);
    if (value == nullptr) return std::nullopt;
    std::string out(value);
    secret_password_free(value);  // zeroes the copy it held
    return out;
  }

  void set(std::string_view name, std::string_view value) override {
    const std::string key(name);
    const std::string text(value);
    const std::string label = "Velora: " + key;
    GError* error = nullptr;
    // The attribute pairs are variadic and end with a null pointer. The call blocks until the
    // service has answered.
    secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), text.c_str(), nullptr,
                               &error, "name", key.c_str(), nullptr);
    if (error != nullptr) throw_store_error(error);
  }

  void remove(std::string_view name) override {
    const std::string key(name);
    GError* error = nullptr;
    // The call also returns false when nothing matched, so only the error tells a failure from an
    // absent item.
    secret_password_clear_sync(schema(), nullptr, &error, "name", key.c_str(), nullptr);
    if (error != nullptr) throw_store_error(error);
  }
};

}  // namespace

SecretStore& system_secret_store() {
  // Built on the first call and shared by all callers from then on.
  static SecretService store;
  return store;
}

}  // namespace quira::app::platform
