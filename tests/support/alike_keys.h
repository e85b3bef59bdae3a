// Two keys whose hashes look alike to the key set: they agree in what the
// set compares before it looks at a key (KeySet::FirstLook: the slot of its
// smallest table and the tag kept in the slot), and differ elsewhere, so
// that only the keys themselves tell them apart. Found through the set's
// public face, whatever its slots' layout.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "listdata/key_set.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace tarnwick::support {

// The hash of `key` written into an entryKey field (cut at its 60 bytes)
// and compared: what KeyHash gives for such a record.
inline std::uint64_t StoredKeyHash(std::string_view key) {
  listdata::ListEntry entry;
  platform::SetText(entry.entryKey, key);
  const auto bytes = entry.Encode();
  return listdata::KeyHash(listdata::RecordKey(bytes, 0));
}

// Empty strings when no such pair was found among the first keys tried.
inline std::pair<std::string, std::string> KeysWhoseHashesLookAlike() {
  std::unordered_map<std::uint64_t, std::string> seen;
  for (int n = 0; n < 4'000'000; ++n) {
    std::string key = "BOARD " + std::to_string(n);
    auto [at, fresh] = seen.emplace(listdata::KeySet::FirstLook(StoredKeyHash(key)), key);
    if (!fresh) return {at->second, std::move(key)};
  }
  return {};
}

}  // namespace tarnwick::support
