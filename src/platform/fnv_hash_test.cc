#include "platform/fnv_hash.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string_view>

namespace tarnwick::platform {
namespace {

std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The published FNV-1a 64 vectors: a hash that drifted from them would no
// longer match the checks earlier runs wrote to the disk.
TEST(Fnv1a64, PublishedVectors) {
  struct Case {
    std::string_view text;
    std::uint64_t hash;
  };
  const Case cases[] = {
      {"", 0xcbf29ce484222325ULL},      {"a", 0xaf63dc4c8601ec8cULL},      {"b", 0xaf63df4c8601f1a5ULL},
      {"c", 0xaf63de4c8601eff2ULL},     {"foo", 0xdcb27518fed9d577ULL},    {"foob", 0xdd120e790c2512afULL},
      {"fooba", 0xcac165afa2fef40aULL}, {"foobar", 0x85944171f73967e8ULL},
  };
  for (const Case& c : cases) EXPECT_EQ(Fnv1a64(Bytes(c.text)), c.hash) << '"' << c.text << '"';
}

TEST(Fnv1a64, CarriedOnFromAnEarlierHash) {
  EXPECT_EQ(Fnv1a64(Bytes("bar"), Fnv1a64(Bytes("foo"))), Fnv1a64(Bytes("foobar")));
  EXPECT_EQ(Fnv1a64({}, 12345), 12345u);
  // A zero byte counts: two records that differ only in a NUL apart.
  const std::uint8_t zero[] = {0};
  EXPECT_NE(Fnv1a64(zero), Fnv1a64({}));
}

}  // namespace
}  // namespace tarnwick::platform
