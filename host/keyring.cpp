/*
 * Implements Keyring with libsecret's synchronous password calls. Every item is addressed by two
 * string attributes, service set to the app identifier and username set to the key, under one
 * schema. Failures become KeyringError values carrying the GError text or a fixed fallback.
 */
#include "host/keyring.h"

#include <libsecret/secret.h>

#include "core/app/app_identity.h"

namespace quillon {
namespace {

// Static, so the pointer handed to libsecret stays valid for every call.
// SECRET_SCHEMA_DONT_MATCH_NAME makes lookups match on the attributes alone, not on the schema
// name; the entry with a null name ends the attribute list.
const SecretSchema* schema() {
  static const SecretSchema kSchema = {"com.quillon.app.SecureStore",
                                       SECRET_SCHEMA_DONT_MATCH_NAME,
                                       {
                                           {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {"username", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                           {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                       },
                                       0,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr,
                                       nullptr};
  return &kSchema;
}

// Takes ownership of the GError and frees it. The fallback covers calls that fail without setting
// one.
Error keyringError(GError* error, const char* fallback) {
  std::string message = error != nullptr ? error->message : fallback;
  g_clear_error(&error);
  return Error::make("KeyringError", message);
}

}  // namespace

Result<std::string> SecretServiceKeyring::read(const std::string& key) {
  GError* error = nullptr;
  gchar* secret = secret_password_lookup_sync(schema(), nullptr, &error, "service", identity::kIdentifier, "username",
                                              key.c_str(), nullptr);
  // A lookup that finds no item returns null without an error, so a missing key also comes back as
  // an error, with the fallback text.
  if (secret == nullptr) return keyringError(error, "no matching keyring item");
  std::string value = secret;
  // Freed with libsecret's own function rather than g_free.
  secret_password_free(secret);
  return value;
}

Status SecretServiceKeyring::write(const std::string& key, const std::string& value) {
  GError* error = nullptr;
  // The label shown for the item in keyring tools, e.g. the identifier, a space, then
  // deriv_tokens.
  std::string label = std::string(identity::kIdentifier) + " " + key;
  if (!secret_password_store_sync(schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
                                  "service", identity::kIdentifier, "username", key.c_str(), nullptr)) {
    return keyringError(error, "the keyring refused the item");
  }
  return okStatus();
}

Status SecretServiceKeyring::remove(const std::string& key) {
  GError* error = nullptr;
  if (!secret_password_clear_sync(schema(), nullptr, &error, "service", identity::kIdentifier, "username", key.c_str(),
                                  nullptr)) {
    // A false return with no error means no item matched; removing an absent key is therefore
    // reported as success.
    if (error != nullptr) return keyringError(error, "");
  }
  return okStatus();
}

}  // namespace quillon
