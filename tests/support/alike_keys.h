// Two keys whose hashes agree in the bits the key set looks at first (the
// slot of its smallest table, 1,024 slots, and the tag kept in the slot),
// and differ elsewhere: only the keys themselves tell them apart.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <utility>

#include "listdata/key_set.h"

namespace tarnwick::support {

// Empty strings when no such pair was found among the first keys tried.
inline std::pair<std::string, std::string> KeysWhoseHashesLookAlike() {
  std::unordered_map<std::uint64_t, std::string> seen;
  for (int n = 0; n < 4'000'000; ++n) {
    std::string key = "BOARD " + std::to_string(n);
    const std::uint64_t hash = listdata::ListKeyHash(key);
    const std::uint64_t alike = (hash >> 40 << 10) | (hash & 1023);  // tag, slot of 1,024
    auto [at, fresh] = seen.emplace(alike, key);
    if (!fresh) return {at->second, std::move(key)};
  }
  return {};
}

}  // namespace tarnwick::support
