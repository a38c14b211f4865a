/*
 * Keeps sealed secrets in two files of one data folder: a random 32-byte key, and a JSON object
 * that maps each name to Base64 of nonce, AES-256-GCM ciphertext and tag. The vault's file reads
 * go through readIfPresent and its writes through writeAtomically, which writes a flushed
 * temporary and renames it over the target. sealValue and unsealValue depend only on a key and a
 * text. SecureFileVault locates the files, creates the folder before each access, and loads or
 * saves the whole entry map. A caller loads the key and the store, seals or opens entries, then
 * saves.
 */
#include "host/secure_file_vault.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>

#include "core/app/app_identity.h"
#include "core/util/base64.h"
#include "core/util/crypto.h"

namespace quillon {
namespace {

// A key is 32 bytes (AES-256), a nonce 12 and a tag 16, so a sealed value is 28 bytes longer than
// its plaintext: 5 bytes seal to 33, which Base64 writes as 44 characters.
constexpr size_t kKeyBytes = 32;
constexpr size_t kNonceBytes = 12;
constexpr size_t kTagBytes = 16;

// Puts the path in front of the system's text for errno, so the caller sees which file failed.
Error fileError(const std::string& path, int code) {
  return Error::make("FileError", path + ": " + std::strerror(code));
}

// Reads a whole file. Missing → nothing; any other failure is an error.
Result<std::optional<std::string>> readIfPresent(const std::string& path) {
  gchar* data = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!g_file_get_contents(path.c_str(), &data, &size, &error)) {
    // Only G_FILE_ERROR_NOENT counts as missing; the message is copied before the GError is freed.
    bool missing = g_error_matches(error, G_FILE_ERROR, G_FILE_ERROR_NOENT);
    std::string message = error->message;
    g_clear_error(&error);
    if (missing) return std::optional<std::string>();
    return Error::make("FileError", message);
  }
  // Built from the length rather than up to a NUL, so a key file whose random bytes include zero
  // is read whole.
  std::string text(data, size);
  g_free(data);
  return std::optional<std::string>(std::move(text));
}

// Writes through a 0600 temporary file in the same folder, flushed, then renamed.
Status writeAtomically(const std::string& path, std::string_view bytes) {
  // The temporary sits beside the target so the rename stays on one filesystem; g_mkstemp_full
  // replaces the six X's in place and creates the file with mode 0600.
  std::string temp = path + ".XXXXXX";
  int fd = g_mkstemp_full(temp.data(), O_WRONLY | O_CLOEXEC, 0600);
  if (fd < 0) return fileError(path, errno);
  size_t written = 0;
  // write may take fewer bytes than asked; the loop advances by what was written and retries a
  // call interrupted by a signal.
  while (written < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      int code = errno;
      ::close(fd);
      g_unlink(temp.c_str());
      return fileError(path, code);
    }
    written += static_cast<size_t>(n);
  }
  // The data is flushed before the rename, so the name never points at a file whose contents are
  // not yet on disk; on failure the temporary is removed and the old file stays.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int code = errno;
    g_unlink(temp.c_str());
    return fileError(path, code);
  }
  // rename replaces the target in one step, so a reader sees either the old file or the new one.
  if (g_rename(temp.c_str(), path.c_str()) != 0) {
    int code = errno;
    g_unlink(temp.c_str());
    return fileError(path, code);
  }
  g_chmod(path.c_str(), 0600);  // already 0600 from the temporary; a failure here is ignored
  return okStatus();
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

// Gives the user data folder joined with the app identifier; g_get_user_data_dir follows
// XDG_DATA_HOME.
std::string defaultDataFolder() {
  gchar* path = g_build_filename(g_get_user_data_dir(), identity::kIdentifier, nullptr);
  std::string out = path;
  g_free(path);
  return out;
}

SealedEntries parseStoreText(std::string_view text) {
  // Every failure gives an empty map rather than an error: invalid UTF-8, text that is not JSON,
  // JSON that is not an object, or any member that is not a string. For example, {"a":"x","b":1}
  // yields nothing at all.
  if (!g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) return {};
  nlohmann::json parsed = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (parsed.is_discarded() || !parsed.is_object()) return {};
  SealedEntries entries;
  for (const auto& [key, value] : parsed.items()) {
    if (!value.is_string()) return {};
    entries[key] = value.get<std::string>();
  }
  return entries;
}

// A std::map is written as a JSON object with its keys in sorted order, the shape that
// parseStoreText reads back.
std::string storeText(const SealedEntries& entries) { return nlohmann::json(entries).dump(); }

Result<std::string> sealValue(std::string_view key, std::string_view plaintext) {
  if (key.size() != kKeyBytes) return Error::make("aead::Error", "aead::Error");
  // Each call draws a fresh random nonce, so sealing the same text twice gives different outputs.
  auto nonce = secureRandomBytes(kNonceBytes);
  if (!nonce) return nonce.error();
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  // The buffer starts as the nonce and is grown to nonce ‖ ciphertext ‖ tag; out points just past
  // the nonce, where GCM writes one ciphertext byte per plaintext byte.
  std::string sealed = nonce.value();
  sealed.resize(kNonceBytes + plaintext.size() + kTagBytes);
  auto* out = reinterpret_cast<unsigned char*>(sealed.data()) + kNonceBytes;
  int length = 0;
  int finalLength = 0;
  // The && chain stops at the first failing call. The nonce length is set before the key and nonce
  // are given. GCM has no padding, so Final adds no bytes and the tag lands right after the
  // ciphertext.
  bool ok = context && EVP_EncryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_EncryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               reinterpret_cast<const unsigned char*>(nonce.value().data())) == 1 &&
            EVP_EncryptUpdate(context.get(), out, &length, reinterpret_cast<const unsigned char*>(plaintext.data()),
                              static_cast<int>(plaintext.size())) == 1 &&
            EVP_EncryptFinal_ex(context.get(), out + length, &finalLength) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, out + plaintext.size()) == 1;
  if (!ok) return Error::make("aead::Error", "aead::Error");
  return base64Encode(sealed);
}

Result<std::string> unsealValue(std::string_view key, std::string_view stored) {
  auto decoded = base64Decode(stored);
  if (!decoded) return decoded.error();
  const std::string& sealed = decoded.value();
  // Checks run in order: a decoded text shorter than a nonce is CorruptEntry. A wrong-sized key,
  // or 12 to 27 bytes, is aead::Error, so a 20-byte value fails as aead::Error.
  if (sealed.size() < kNonceBytes) return Error::make("CorruptEntry", "corrupt secure store entry");
  const Error aeadError = Error::make("aead::Error", "aead::Error");
  if (key.size() != kKeyBytes || sealed.size() < kNonceBytes + kTagBytes) return aeadError;
  // Everything between nonce and tag is ciphertext; exactly 28 bytes opens to an empty plaintext.
  const size_t cipherSize = sealed.size() - kNonceBytes - kTagBytes;
  const auto* nonce = reinterpret_cast<const unsigned char*>(sealed.data());
  const auto* cipher = nonce + kNonceBytes;
  std::string tag = sealed.substr(kNonceBytes + cipherSize);
  std::string plaintext(cipherSize, '\0');
  CipherContext context(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int length = 0;
  int finalLength = 0;
  // The expected tag is set before Final, which fails when it does not match, so a wrong key and a
  // changed byte both give aead::Error.
  bool ok = context && EVP_DecryptInit_ex(context.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceBytes, nullptr) == 1 &&
            EVP_DecryptInit_ex(context.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                               nonce) == 1 &&
            EVP_DecryptUpdate(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &length, cipher,
                              static_cast<int>(cipherSize)) == 1 &&
            EVP_CIPHER_CTX_ctrl(context.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, tag.data()) == 1 &&
            EVP_DecryptFinal_ex(context.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + length,
                                &finalLength) == 1;
  if (!ok) return aeadError;
  const gchar* end = nullptr;
  // The error reports the byte offset at which the invalid sequence starts.
  if (!g_utf8_validate(plaintext.data(), static_cast<gssize>(plaintext.size()), &end)) {
    return Error::make("Utf8Error", "invalid utf-8 sequence from index " + std::to_string(end - plaintext.data()));
  }
  return plaintext;
}

std::string SecureFileVault::storePath() const { return dataDir_ + "/secure_store.json"; }
std::string SecureFileVault::keyPath() const { return dataDir_ + "/secure_store.key"; }

Status SecureFileVault::ensureFolder() const {
  // Succeeds when the folder already exists; the 0777 mode is reduced by the process umask.
  if (g_mkdir_with_parents(dataDir_.c_str(), 0777) != 0) return fileError(dataDir_, errno);
  return okStatus();
}

Result<SealedEntries> SecureFileVault::loadStore() const {
  QUILLON_TRY(ensureFolder());
  auto text = readIfPresent(storePath());
  if (!text) return text.error();
  // A missing store file is an empty map; text that parses to nothing is also an empty map, not an
  // error.
  if (!text.value()) return SealedEntries{};
  return parseStoreText(*text.value());
}

Status SecureFileVault::saveStore(const SealedEntries& entries) const {
  QUILLON_TRY(ensureFolder());
  return writeAtomically(storePath(), storeText(entries));
}

Result<std::string> SecureFileVault::loadOrCreateKey() const {
  QUILLON_TRY(ensureFolder());
  auto existing = readIfPresent(keyPath());
  if (!existing) return existing.error();
  // Only a file of exactly 32 bytes is used. A missing file, or one of any other size, gets a
  // fresh key, and values sealed under the replaced key no longer open.
  if (existing.value() && existing.value()->size() == kKeyBytes) return *existing.value();
  auto fresh = secureRandomBytes(kKeyBytes);
  if (!fresh) return fresh.error();
  // The key is on disk before it is returned; if the write fails, the error is returned instead.
  QUILLON_TRY(writeAtomically(keyPath(), fresh.value()));
  return fresh.value();
}

}  // namespace quillon
