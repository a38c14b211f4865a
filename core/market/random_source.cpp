/*
 * Seeds the Mersenne Twister from secure random bytes, falling back to std::random_device when
 * none are available.
 */
#include "core/market/random_source.h"

#include <cstring>

#include "core/util/crypto.h"

namespace quillon {

SeededRandom::SeededRandom() {
  uint64_t seed = 0;
  if (auto bytes = secureRandomBytes(sizeof seed)) {
    std::memcpy(&seed, bytes.value().data(), sizeof seed);
  } else {
    seed = std::random_device{}();
  }
  engine_.seed(seed);
}

}  // namespace quillon
