// SecureFileVault is the fallback backend of the secure store: values sealed with
// AES-256-GCM under a 32-byte key kept in "secure_store.key", stored as Base64
// texts in the JSON object of "secure_store.json", both in the data folder and
// both 0600. Each call reads and writes the files anew; nothing is cached.
//
// Both files are written through a temporary file in the same folder that is
// flushed and renamed over the old one, so a crash never leaves a torn file or a
// lost key. A file that exists but cannot be read (permissions, I/O) is an error
// and is left untouched: it is never taken as empty or replaced.
// Main thread only; one process at a time (the single-instance guard).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/async/result.h"

namespace quillon {

using SealedEntries = std::map<std::string, std::string>;  // key → stored text

/** The store file's entries, or empty when the text is not one JSON object of text members. */
SealedEntries parseStoreText(std::string_view text);
/** Compact JSON of the entries. */
std::string storeText(const SealedEntries& entries);

/** Base64(nonce ‖ AES-256-GCM ciphertext ‖ tag) of `plaintext` with a fresh nonce. */
Result<std::string> sealValue(std::string_view key, std::string_view plaintext);
/** Opens a stored text: the decoder's error, "corrupt secure store entry", "aead::Error" or a UTF-8 error. */
Result<std::string> unsealValue(std::string_view key, std::string_view stored);

class SecureFileVault {
 public:
  /** `dataDir` is "<XDG data home>/com.quillon.app"; it is created before every use. */
  explicit SecureFileVault(std::string dataDir) : dataDir_(std::move(dataDir)) {}

  /** The entries of the store file; a missing file is empty. */
  Result<SealedEntries> loadStore() const;
  Status saveStore(const SealedEntries& entries) const;
  /** The 32-byte key; a missing or wrong-sized key file is replaced by a new random key. */
  Result<std::string> loadOrCreateKey() const;

  std::string storePath() const;
  std::string keyPath() const;

 private:
  Status ensureFolder() const;
  std::string dataDir_;
};

/** "<XDG data home>/com.quillon.app". */
std::string defaultDataFolder();

}  // namespace quillon
