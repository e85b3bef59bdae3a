#include "listdata/key_set.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "platform/record_bytes.h"

namespace tarnwick::listdata {

namespace {

constexpr std::size_t kKeyOffset = ListEntry::kEntryKeyOffset;
constexpr std::size_t kKeyWidth = ListEntry::kEntryKeyWidth;
static_assert(kKeyWidth <= ComparedKey::kRoom, "a key must fit its room");

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;

// The eight bytes at `at` as one word, first byte lowest.
std::uint64_t WordAt(const std::uint8_t* at) {
  std::uint64_t word = 0;
  std::memcpy(&word, at, 8);
  if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
  return word;
}

// a-z upper-cased in each byte of a word, every other byte unchanged.
std::uint64_t UpperAzWord(std::uint64_t word) {
  const std::uint64_t low7 = word & ~kHighBits;
  const std::uint64_t atLeastA = low7 + (0x80 - 'a') * kOnes;    // high bit: byte >= 'a'
  const std::uint64_t aboveZ = low7 + (0x80 - 'z' - 1) * kOnes;  // high bit: byte > 'z'
  const std::uint64_t lower = (atLeastA ^ aboveZ) & ~word & kHighBits;
  return word - (lower >> 2);  // 0x80 >> 2 is the 0x20 between the cases
}

// The stored key's 60 bytes are read a word at a time; the record goes on
// past them (REQUIRES: 4 readable bytes after the key), and those bytes are
// never taken into the key.
ComparedKey KeyOf(const std::uint8_t* stored) {
  ComparedKey key;
  constexpr std::size_t kWords = (kKeyWidth + 7) / 8;
  std::array<std::uint64_t, kWords> words{};
  for (std::size_t w = 0; w < kWords; ++w) words[w] = WordAt(stored + 8 * w);
  // The bytes past the 60 count as blanks while the end is sought.
  constexpr unsigned kPastKeyBits = 8 * (8 * kWords - kKeyWidth);
  words[kWords - 1] = (words[kWords - 1] & (~0ULL >> kPastKeyBits)) | (kBlanks & ~(~0ULL >> kPastKeyBits));
  std::size_t end = 0;
  for (std::size_t w = kWords; w-- > 0;) {
    const std::uint64_t notBlank = words[w] ^ kBlanks;
    if (notBlank == 0) continue;
    end = 8 * w + (63 - static_cast<std::size_t>(__builtin_clzll(notBlank))) / 8 + 1;
    break;
  }
  const std::size_t usedWords = (end + 7) / 8;
  for (std::size_t w = 0; w < usedWords; ++w) {
    std::uint64_t word = UpperAzWord(words[w]);
    if (w + 1 == usedWords && end % 8 != 0) word &= ~0ULL >> (8 * (8 - end % 8));
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    std::memcpy(key.bytes.data() + 8 * w, &word, 8);
  }
  key.length = end;
  return key;
}

// REQUIRES: the bytes from `length` up to the next multiple of 8 are zero.
// Each word is multiplied by a constant of its place on its own (the
// products do not wait for each other), its high bits folded down; the sum
// is mixed at the end so that the low bits used for the slot are well spread.
std::uint64_t HashWords(const char* bytes, std::size_t length) {
  static constexpr std::uint64_t kPlace[8] = {
      0xa0761d6478bd642fULL, 0xe7037ed1a0b428dbULL, 0x8ebc6af09c88c6e3ULL, 0x589965cc75374cc3ULL,
      0x1d8e4e27c47d124fULL, 0xbf58476d1ce4e5b9ULL, 0x94d049bb133111ebULL, 0xff51afd7ed558ccdULL};
  std::uint64_t sum = 0x9e3779b97f4a7c15ULL ^ (length * 0xc2b2ae3d27d4eb4fULL);
  for (std::size_t at = 0, w = 0; at < length; at += 8, ++w) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    const std::uint64_t product = (word ^ kPlace[w]) * kPlace[7 - w];
    sum += product ^ (product >> 29);
  }
  std::uint64_t hash = sum;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

// The hash of a key held in the set (its bytes are not zero-padded there).
std::uint64_t HashOfHeld(std::string_view key) {
  std::array<char, ComparedKey::kRoom> padded{};
  std::copy_n(key.data(), std::min(key.size(), kKeyWidth), padded.begin());
  return HashWords(padded.data(), std::min(key.size(), kKeyWidth));
}

// A slot: the top kTagBits of the key's hash above 1 + the offset of the
// key's length byte in the keys. The slot's place comes from the hash's low
// bits, so the tag tells most keys of a run apart without a look at the
// keys themselves.
constexpr unsigned kOffsetBits = 40;  // a terabyte of keys
constexpr unsigned kTagBits = 64 - kOffsetBits;
constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
static_assert(kTagBits >= 16, "the tag must tell most keys apart");
static_assert(kKeyWidth < 256, "a key's length must fit its length byte");

std::uint64_t SlotFor(std::uint64_t hash, std::uint64_t offset) {
  return (hash >> kOffsetBits << kOffsetBits) | (offset + 1);
}
std::uint64_t OffsetOf(std::uint64_t slot) { return (slot & kOffsetMask) - 1; }

}  // namespace

ComparedKey RecordKey(std::span<const std::uint8_t> records, std::size_t r) {
  return KeyOf(records.data() + r * ListEntry::kSize + kKeyOffset);
}

std::uint64_t KeyHash(const ComparedKey& key) { return HashWords(key.bytes.data(), key.length); }

void RecordKeys(std::span<const std::uint8_t> records, std::vector<ComparedKey>& keys,
                std::vector<std::uint64_t>& hashes) {
  const std::size_t count = records.size() / ListEntry::kSize;
  keys.resize(count);
  hashes.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    keys[r] = RecordKey(records, r);
    hashes[r] = KeyHash(keys[r]);
  }
}

std::uint64_t KeySet::FirstLook(std::uint64_t hash) {
  return (hash >> kOffsetBits << kOffsetBits) | (hash & (kSmallestTable - 1));
}

namespace {
constexpr std::uint64_t kFilterMix = 0x9e3779b97f4a7c15ULL;
}  // namespace

bool KeySet::MayHold(std::uint64_t hash) const {
  const std::uint64_t place = (hash * kFilterMix) >> filterShift_;
  return (filter_[place / 64] >> (place % 64) & 1) != 0;
}

void KeySet::Mark(std::uint64_t hash) {
  const std::uint64_t place = (hash * kFilterMix) >> filterShift_;
  filter_[place / 64] |= std::uint64_t{1} << (place % 64);
}

void KeySet::Clear() {
  slots_.clear();
  slots_.shrink_to_fit();
  filter_.clear();
  filter_.shrink_to_fit();
  filterShift_ = 64;
  keys_.clear();
  keys_.shrink_to_fit();
  used_ = 0;
}

void KeySet::Reserve(std::uint64_t count) {
  std::size_t wanted = kSmallestTable;
  while (wanted * 7 < (count + 1) * 10) wanted *= 2;
  if (wanted > slots_.size()) Rehash(wanted);
  // Room for keys of about half the width; pages not used are never touched.
  keys_.reserve(static_cast<std::size_t>(count) * 32);
}

bool KeySet::Holds(std::string_view key, std::uint64_t hash) const { return Find(key, hash) != nullptr; }

std::pair<std::size_t, bool> KeySet::InsertNumbered(std::string_view key, std::uint64_t hash) {
  if ((used_ + 1) * 10 > slots_.size() * 7) Rehash(std::max<std::size_t>(kSmallestTable, slots_.size() * 2));
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = hash & mask;
  for (; slots_[i] != 0; i = (i + 1) & mask) {
    if (Matches(slots_[i], hash, key)) return {NumberAt(slots_[i]), false};
  }
  slots_[i] = SlotFor(hash, keys_.size());
  Mark(hash);
  keys_.push_back(static_cast<char>(key.size()));
  keys_.append(key);
  const auto number = static_cast<std::uint32_t>(used_);
  for (int b = 0; b < 4; ++b) keys_.push_back(static_cast<char>(number >> (8 * b)));
  ++used_;
  return {number, true};
}

std::optional<std::size_t> KeySet::NumberOf(std::string_view key, std::uint64_t hash) const {
  const std::uint64_t* slot = Find(key, hash);
  if (slot == nullptr) return std::nullopt;
  return NumberAt(*slot);
}

std::size_t KeySet::NumberAt(std::uint64_t slot) const {
  const std::uint64_t offset = OffsetOf(slot);
  const std::size_t at = offset + 1 + static_cast<std::uint8_t>(keys_[offset]);
  std::uint32_t number = 0;
  for (int b = 0; b < 4; ++b) number |= std::uint32_t{static_cast<std::uint8_t>(keys_[at + b])} << (8 * b);
  return number;
}

void KeySet::InsertAll(std::span<const ComparedKey> keys, std::span<const std::uint64_t> hashes) {
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < keys.size(); ++i) {
    if (i + kAhead < keys.size()) Prefetch(hashes[i + kAhead]);
    Insert(keys[i].view(), hashes[i]);
  }
}

std::string_view KeySet::KeyAt(std::uint64_t slot) const {
  const std::uint64_t offset = OffsetOf(slot);
  return std::string_view(keys_).substr(offset + 1, static_cast<std::uint8_t>(keys_[offset]));
}

bool KeySet::Matches(std::uint64_t slot, std::uint64_t hash, std::string_view key) const {
  return (slot ^ hash) >> kOffsetBits == 0 && KeyAt(slot) == key;
}

const std::uint64_t* KeySet::Find(std::string_view key, std::uint64_t hash) const {
  if (slots_.empty() || !MayHold(hash)) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
    if (Matches(slots_[i], hash, key)) return &slots_[i];
  }
  return nullptr;
}

// The hashes are not kept: each key's is worked out again from keys_.
void KeySet::Rehash(std::size_t size) {
  std::vector<std::uint64_t> old = std::move(slots_);
  slots_.assign(size, 0);
  // Eight places a slot (size is a power of two, at least kSmallestTable).
  filter_.assign(size / 8, 0);
  filterShift_ = 64 - static_cast<unsigned>(std::countr_zero(size * 8));
  const std::size_t mask = slots_.size() - 1;
  for (const std::uint64_t slot : old) {
    if (slot == 0) continue;
    const std::uint64_t hash = HashOfHeld(KeyAt(slot));
    std::size_t i = hash & mask;
    while (slots_[i] != 0) i = (i + 1) & mask;
    slots_[i] = slot;
    Mark(hash);
  }
}

}  // namespace tarnwick::listdata
