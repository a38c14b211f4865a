#include "host/layered_secure_store.h"

namespace quillon {

Result<SecureGetResult> LayeredSecureStore::get(const std::string& key) {
  auto fromKeyring = keyring_.read(key);
  if (fromKeyring) return SecureGetResult{std::move(fromKeyring).value(), "keychain"};

  auto entries = vault_.loadStore();
  if (!entries) return entries.error();
  auto found = entries.value().find(key);
  if (found == entries.value().end()) return SecureGetResult{std::nullopt, "none"};
  auto secret = vault_.loadOrCreateKey();
  if (!secret) return secret.error();
  auto value = unsealValue(secret.value(), found->second);
  if (!value) return value.error();
  return SecureGetResult{std::move(value).value(), "file"};
}

Result<SecureSetResult> LayeredSecureStore::set(const std::string& key, const std::string& value) {
  if (keyring_.write(key, value)) {
    auto readBack = keyring_.read(key);
    if (readBack && readBack.value() == value) {
      // The keyring holds it now: drop a file copy of the key, if any.
      auto entries = vault_.loadStore();
      if (entries && entries.value().erase(key) > 0) (void)vault_.saveStore(entries.value());
      return SecureSetResult{"keychain"};
    }
    // The keyring took the value but does not give it back: clear that item, so the
    // file alone holds the key and no keyring copy shadows it.
    (void)keyring_.remove(key);
  }
  auto secret = vault_.loadOrCreateKey();
  if (!secret) return secret.error();
  auto sealed = sealValue(secret.value(), value);
  if (!sealed) return sealed.error();
  auto entries = vault_.loadStore();
  if (!entries) return entries.error();
  entries.value()[key] = sealed.value();
  QUILLON_TRY(vault_.saveStore(entries.value()));
  return SecureSetResult{"file"};
}

Status LayeredSecureStore::remove(const std::string& key) {
  (void)keyring_.remove(key);
  auto entries = vault_.loadStore();
  if (!entries) return entries.error();
  if (entries.value().erase(key) > 0) QUILLON_TRY(vault_.saveStore(entries.value()));
  return okStatus();
}

}  // namespace quillon
