// The 64-bit FNV-1a hash of a run of bytes: a quick fingerprint (of a record
// a file held, say) that stays the same from one build and host to the next,
// as it goes into files. No protection against a file made to collide.
//   Fnv1a64({}) == 0xcbf29ce484222325; Fnv1a64("a") == 0xaf63dc4c8601ec8c
#pragma once

#include <cstdint>
#include <span>

namespace tarnwick::platform {

// Where every hash starts (the FNV-1a 64 offset basis).
inline constexpr std::uint64_t kFnv1a64Start = 14695981039346656037ULL;

// The hash of `bytes`, carried on from `hash`: hashing a run of bytes in two
// pieces, the second from the first's hash, gives the hash of the whole.
std::uint64_t Fnv1a64(std::span<const std::uint8_t> bytes, std::uint64_t hash = kFnv1a64Start);

}  // namespace tarnwick::platform
