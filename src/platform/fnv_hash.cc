/*
 * Folds bytes into a running hash, XOR before multiply; the other order gives different values.
 */
#include "platform/fnv_hash.h"

namespace tarnwick::platform {

std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash) {
  constexpr std::uint64_t kPrime = 1099511628211ULL;
  for (std::uint8_t b : bytes) {
    hash ^= b;
    hash *= kPrime;
  }
  return hash;
}

}  // namespace tarnwick::platform
