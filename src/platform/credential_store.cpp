/*
 * Stores, reads and removes secrets in the desktop keyring through libsecret's blocking calls. The
 * three functions share one schema and identify an item by its service and user, so a read or
 * delete must use the same pair as the write. Keyring errors become exceptions through one helper,
 * which also frees the GError.
 */
#include "platform/credential_store.h"

#include <libsecret/secret.h>

#include <cstring>

#include "util/error.h"

namespace tessa::platform {
namespace {

const SecretSchema* schema() {
  // Static, so the returned pointer stays valid after the call. The null name ends the attribute
  // list.
  static const SecretSchema s = {"org.freedesktop.Secret.Generic",
                                 SECRET_SCHEMA_NONE,
                                 {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                  {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                                 0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &s;
}

// "<what failed>: <the keyring's reason>"; the secret itself never appears in it.
[[noreturn]] void fail_with(GError* error, const char* what) {
  // The text is copied into a string before g_error_free() releases it.
  std::string message = what;
  if (error && error->message) message += std::string(": ") + error->message;
  if (error) g_error_free(error);
  fail(message);
}

}  // namespace

void credential_write(const std::string& service, const std::string& user, const std::string& secret) {
  // Only a display name, such as "ann.mail" for user "ann" and service "mail"; lookups go by the
  // attributes. Storing the same pair again replaces the secret.
  const std::string label = user + "." + service;
  GError* error = nullptr;
  const gboolean ok = secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(),
                                                 nullptr, &error, "service", service.c_str(), "user", user.c_str(),
                                                 nullptr);
  if (!ok || error) fail_with(error, "could not store the key in the keyring");
}

std::optional<std::string> credential_read(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", service.c_str(), "user",
                                              user.c_str(), nullptr);
  // Tested before the null check below, because a failed lookup also returns null. Null without an
  // error means that no such item exists.
  if (error) {
    if (secret) secret_password_free(secret);
    fail_with(error, "could not read the keyring");
  }
  if (!secret) return std::nullopt;
  std::string out(secret);
  secret_password_free(secret);  // wipes the keyring's copy
  return out;
}

void credential_delete(const std::string& service, const std::string& user) {
  GError* error = nullptr;
  // The result is ignored because it is also false when nothing matched: deleting a missing item
  // is no error.
  secret_password_clear_sync(schema(), nullptr, &error, "service", service.c_str(), "user", user.c_str(), nullptr);
  if (error) fail_with(error, "could not remove the key from the keyring");
}

}  // namespace tessa::platform
