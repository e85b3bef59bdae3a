/*
 * Turns a note of records to be written into bytes and back, and computes the hashes that name a
 * packet. Encode lays out a fixed header, the packet path and then either record numbers or whole
 * records, and seals it all with a check. Decode goes the other way and gives nothing unless mark,
 * version, flags, length, check and number order all hold. Both rely on the same offsets, so a
 * change in one needs the same change in the other. HashOf picks the packet hash by the version
 * that Decode kept.
 */
#include "listdata/reservation_note.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace tarnwick::listdata {

namespace {

// "RSV" and the layout's version: notes of version 2 name their packet by
// PacketHashOfFirstNotes.
constexpr std::array<std::uint8_t, 3> kMark{'R', 'S', 'V'};
constexpr std::size_t kCheckAt = 56;

void PutLe32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t value) {
  for (std::size_t b = 0; b < 4; ++b) out[at + b] = static_cast<std::uint8_t>(value >> (8 * b));
}
std::uint32_t GetLe32(std::span<const std::uint8_t> in, std::size_t at) {
  std::uint32_t value = 0;
  for (std::size_t b = 0; b < 4; ++b) value |= std::uint32_t{in[at + b]} << (8 * b);
  return value;
}

// FNV-1a over the note, the check's own 8 bytes left out.
std::uint64_t CheckOf(std::span<const std::uint8_t> bytes) {
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Bytes 56 to 63 are skipped, so the result is the same before and after the check is stored
    // there.
    if (i >= kCheckAt && i < kCheckAt + 8) continue;
    hash = (hash ^ bytes[i]) * 0x100000001b3ULL;
  }
  return hash;
}

}  // namespace

namespace {

std::uint64_t Word(const std::uint8_t* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  // Words count as little-endian, so a hash comes out the same on every machine.
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

std::uint64_t Mix(std::uint64_t hash, std::uint64_t word) {
  hash = (hash ^ word) * 0x9e3779b97f4a7c15ULL;
  // Multiplying carries changes only towards the high bits; the shift brings them back down for
  // the next word.
  return hash ^ (hash >> 31);
}

// What is left after the whole words: a byte at a time.
std::uint64_t Tail(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  for (const std::uint8_t byte : bytes) hash = (hash ^ byte) * 0x100000001b3ULL;
  return hash;
}

}  // namespace

// The result depends on where the pieces are cut, since each call folds the lanes and mixes in its
// own length. Hashes compare only when both sides cut alike; even an empty piece changes the
// value.
std::uint64_t PacketHash(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  // Four lanes a word each, so that the multiplications of one block do not
  // wait for each other; folded into one at the end of the piece.
  std::uint64_t lanes[4] = {hash, hash ^ 0x243f6a8885a308d3ULL, hash ^ 0x13198a2e03707344ULL,
                            hash ^ 0xa4093822299f31d0ULL};
  std::size_t at = 0;
  for (; at + 32 <= bytes.size(); at += 32) {
    for (std::size_t lane = 0; lane < 4; ++lane) lanes[lane] = Mix(lanes[lane], Word(bytes.data() + at + 8 * lane));
  }
  // A 45-byte piece gives one block of 32, one word here into lane 0, and 5 bytes for Tail.
  for (; at + 8 <= bytes.size(); at += 8) lanes[0] = Mix(lanes[0], Word(bytes.data() + at));
  std::uint64_t folded = Mix(Mix(Mix(lanes[0], lanes[1]), lanes[2]), lanes[3]);
  return Tail(Mix(folded, bytes.size()), bytes.subspan(at));
}

// Cuts at multiples of 8 bytes leave this hash unchanged, because no length is mixed in; other
// cuts send bytes through Tail early and change it.
std::uint64_t PacketHashOfFirstNotes(std::uint64_t hash, std::span<const std::uint8_t> bytes) {
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) hash = Mix(hash, Word(bytes.data() + at));
  return Tail(hash, bytes.subspan(at));
}

std::uint64_t NoteOfReservation::HashOf(std::uint64_t hash, std::span<const std::uint8_t> bytes) const {
  return version == kFirstNumberedVersion ? PacketHashOfFirstNotes(hash, bytes) : PacketHash(hash, bytes);
}

std::vector<std::uint8_t> NoteOfReservation::Encode() const {
  // A partial record at the end of `records` is dropped, which keeps the body in step with
  // count().
  const std::size_t body =
      numbered() ? (numbers.size() + queueNumbers.size()) * 4 : records.size() / ListEntry::kSize * ListEntry::kSize;
  std::vector<std::uint8_t> bytes(kHeaderSize + packetPath.size() + body, 0);
  std::copy(kMark.begin(), kMark.end(), bytes.begin());
  bytes[3] = static_cast<std::uint8_t>('0' + version);
  PutLe32(bytes, 4, static_cast<std::uint32_t>(count()));
  platform::PutLe64(bytes, 8, listOffset);
  platform::PutLe64(bytes, 16, queueOffset);
  platform::PutLe64(bytes, 24, packetHash);
  platform::PutLe64(bytes, 40, packetLength);
  platform::PutLe16(bytes, 48, static_cast<std::uint16_t>(packetPath.size()));
  bytes[50] = numbered() ? 1 : 0;
  if (numbered()) PutLe32(bytes, 51, static_cast<std::uint32_t>(queueNumbers.size()));
  bytes[55] = queueDone ? 1 : 0;
  std::copy(packetPath.begin(), packetPath.end(), bytes.begin() + kHeaderSize);
  std::size_t at = kHeaderSize + packetPath.size();
  if (numbered()) {
    for (const auto* list : {&numbers, &queueNumbers}) {
      for (const std::uint32_t number : *list) {
        PutLe32(bytes, at, number);
        at += 4;
      }
    }
  } else {
    std::copy_n(records.begin(), body, bytes.begin() + static_cast<std::ptrdiff_t>(at));
  }
  // Comes last, as the check covers everything written above, including the zero bytes left unset.
  platform::PutLe64(bytes, kCheckAt, CheckOf(bytes));
  return bytes;
}

std::optional<NoteOfReservation> NoteOfReservation::Decode(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kHeaderSize || !std::equal(kMark.begin(), kMark.end(), bytes.begin())) return std::nullopt;
  if (bytes[3] != '0' + kFirstNumberedVersion && bytes[3] != '0' + kVersion) return std::nullopt;
  NoteOfReservation note;
  note.version = bytes[3] - '0';
  const std::uint32_t count = GetLe32(bytes, 4);
  note.listOffset = platform::GetLe64(bytes, 8);
  note.queueOffset = platform::GetLe64(bytes, 16);
  note.packetHash = platform::GetLe64(bytes, 24);
  note.packetLength = platform::GetLe64(bytes, 40);
  const std::size_t pathLength = platform::GetLe16(bytes, 48);
  const bool numbered = bytes[50] == 1;
  // The flag must agree with the path, because numbered() looks only at whether the path is empty.
  if (bytes[50] > 1 || numbered != (pathLength > 0)) return std::nullopt;
  const std::uint32_t queueCount = numbered ? GetLe32(bytes, 51) : 0;
  if (bytes[55] > 1) return std::nullopt;
  note.queueDone = bytes[55] == 1;
  // Widened before adding, so two large 32-bit counts do not wrap in 32 bits. Numbered counts 3
  // and 2 give 20 bytes.
  const std::size_t body = numbered ? (std::size_t{count} + queueCount) * 4 : std::size_t{count} * ListEntry::kSize;
  const std::size_t size = kHeaderSize + pathLength + body;
  // What lies behind the note is left over from a longer one before it.
  if (bytes.size() < size) return std::nullopt;
  // The check was taken over the exact note, so leftovers must be cut off before it is compared.
  bytes = bytes.first(size);
  if (platform::GetLe64(bytes, kCheckAt) != CheckOf(bytes)) return std::nullopt;
  note.packetPath.assign(bytes.begin() + kHeaderSize,
                         bytes.begin() + static_cast<std::ptrdiff_t>(kHeaderSize + pathLength));
  std::size_t at = kHeaderSize + pathLength;
  if (numbered) {
    // `count` is already bounded by the size test, so a garbled header cannot ask for a huge
    // reservation.
    note.numbers.reserve(count);
    for (std::uint32_t i = 0; i < count; ++i, at += 4) note.numbers.push_back(GetLe32(bytes, at));
    for (std::uint32_t i = 0; i < queueCount; ++i, at += 4) note.queueNumbers.push_back(GetLe32(bytes, at));
    // Equal neighbours pass; only a descending step rejects the note.
    if (!std::is_sorted(note.numbers.begin(), note.numbers.end()) ||
        !std::is_sorted(note.queueNumbers.begin(), note.queueNumbers.end())) {
      return std::nullopt;
    }
  } else {
    note.records.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at), bytes.end());
  }
  return note;
}

}  // namespace tarnwick::listdata
