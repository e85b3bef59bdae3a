// The duplicate check's keys: a stored entryKey in the form it is compared
// in (trailing blanks removed, a-z upper-cased), its hash, and the set the
// merger decides a received entry against.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "listdata/list_entry.h"

namespace tarnwick::listdata {

// A key as compared, taken straight from the stored bytes so that no string
// is built per record. The bytes past its length are zero, so that it hashes
// a word at a time.
struct ComparedKey {
  static constexpr std::size_t kRoom = 64;
  alignas(8) std::array<char, kRoom> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return std::string_view(bytes.data(), length); }
};

// The key of record `r` (from 0) of `records`, whole 450-byte records as
// stored. REQUIRES: r < records.size() / ListEntry::kSize.
ComparedKey RecordKey(std::span<const std::uint8_t> records, std::size_t r);

// The hash the set files a key under. Keys of one hash, or of hashes alike
// in the bits the set looks at first, are told apart by the keys themselves.
std::uint64_t KeyHash(const ComparedKey& key);

// The keys of the whole records of `records`, and their hashes, in order.
void RecordKeys(std::span<const std::uint8_t> records, std::vector<ComparedKey>& keys,
                std::vector<std::uint64_t>& hashes);

// A set of keys. Only the compared form of each key is kept (at most 60
// bytes, each distinct key once), never a whole record, so that a duplicate
// is known without reading the list again.
class KeySet {
 public:
  // The slots of the smallest table.
  static constexpr std::size_t kSmallestTable = 1024;
  // What of a hash the set compares before it looks at a key itself, in
  // its smallest table: the slot it starts at and the tag the slot keeps.
  // Keys whose hashes give the same are told apart by the keys alone.
  static std::uint64_t FirstLook(std::uint64_t hash);

  void Clear();
  // Makes room for `count` keys at once, so that indexing a large list grows
  // the table once and not step by step (each step a rehash into new memory).
  void Reserve(std::uint64_t count);

  // `hash` is KeyHash of the key.
  bool Holds(std::string_view key, std::uint64_t hash) const;
  // Adds the key; false when the set held it already.
  bool Insert(std::string_view key, std::uint64_t hash) { return InsertNumbered(key, hash).second; }
  // Adds the key and gives its number (0 for the first key added, and so
  // on), with true; the number it got when first added, with false, when
  // the set held it already.
  std::pair<std::size_t, bool> InsertNumbered(std::string_view key, std::uint64_t hash);
  // The number of a key the set holds.
  std::optional<std::size_t> NumberOf(std::string_view key, std::uint64_t hash) const;
  // Inserts keys whose hashes are known, asking the memory for the slot of
  // a later key while an earlier one goes in: a large table misses the cache
  // at nearly every slot, and the misses then overlap.
  void InsertAll(std::span<const ComparedKey> keys, std::span<const std::uint64_t> hashes);
  // Asks the memory for the slot a key of this hash starts at.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }
  std::size_t size() const { return used_; }

 private:
  const std::uint64_t* Find(std::string_view key, std::uint64_t hash) const;
  bool Matches(std::uint64_t slot, std::uint64_t hash, std::string_view key) const;
  std::string_view KeyAt(std::uint64_t slot) const;
  std::size_t NumberAt(std::uint64_t slot) const;
  void Rehash(std::size_t size);

  // A slot is one word, so that the table of a large list is half the
  // memory (and the cache misses) of a hash and an offset side by side: 0
  // when empty, else the top bits of the key's hash above 1 + the offset of
  // the key's length byte in keys_ (key_set.cc).
  std::vector<std::uint64_t> slots_;
  // A bit for each place a hash can take, eight places a slot, set for the
  // hash of each key held: a key whose bit is clear is not held, told by a
  // look at a table an eighth the slots' size (in the cache where the slots
  // are not) rather than at a run of slots. About one key in ten of those
  // not held finds its bit set and looks at the slots.
  std::vector<std::uint64_t> filter_;
  unsigned filterShift_ = 64;  // the place: the top bits of hash times kFilterMix
  bool MayHold(std::uint64_t hash) const;
  void Mark(std::uint64_t hash);
  // Length byte, the key, and its number (4 bytes), for every distinct key.
  std::string keys_;
  std::size_t used_ = 0;
};

}  // namespace tarnwick::listdata
