// libFuzzer target over the secure store's file reader and its unsealing path:
// any bytes as the store file's text, and any stored text opened with a fixed key,
// must answer a value or an error and never crash.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/secure_file_vault.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string input(reinterpret_cast<const char*>(data), size);
  static const std::string key(32, '\x2a');
  quillon::SealedEntries entries = quillon::parseStoreText(input);
  for (const auto& [name, stored] : entries) {
    auto opened = quillon::unsealValue(key, stored);
    (void)opened;
  }
  auto direct = quillon::unsealValue(key, input);
  (void)direct;
  return 0;
}
