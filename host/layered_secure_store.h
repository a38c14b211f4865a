// LayeredSecureStore is the program's SecureStore: the keyring first, and per
// entry the sealed file when the keyring cannot hold a value. A set that reaches
// the keyring (and reads back the same bytes) removes any file entry of that
// key; a write that does not read back is cleared from the keyring before the value
// goes to the file, so at most one backend holds a key. A get asks the keyring
// first, so a keyring value would shadow a file value.
// No value is ever logged. Main thread only; holds references to its backends.
#pragma once

#include "host/keyring.h"
#include "host/secure_file_vault.h"
#include "host/secure_store.h"

namespace quillon {

class LayeredSecureStore final : public SecureStore {
 public:
  LayeredSecureStore(Keyring& keyring, SecureFileVault& vault) : keyring_(keyring), vault_(vault) {}

  Result<SecureGetResult> get(const std::string& key) override;
  Result<SecureSetResult> set(const std::string& key, const std::string& value) override;
  Status remove(const std::string& key) override;

 private:
  Keyring& keyring_;
  SecureFileVault& vault_;
};

}  // namespace quillon
