#include "listdata/merge.h"

#include "platform/record_bytes.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "listdata/list_append.h"

namespace tarnwick::listdata {

namespace {

constexpr std::size_t kKeyOffset = ListEntry::kEntryKeyOffset;
constexpr std::size_t kKeyWidth = ListEntry::kEntryKeyWidth;
// Records read in one go while the tail of the list is indexed.
constexpr std::size_t kIndexChunkRecords = 256;
// Bytes appended to the list between two starts of its writeback: the flush
// before the packet goes then waits only for the last of them.
constexpr std::uint64_t kStartFlushAfter = 1 << 20;

// A key as compared: trailing blanks removed, a-z upper-cased, taken
// straight from the stored bytes so that no string is built per record. The
// bytes past its length are zero, so that it hashes a word at a time.
constexpr std::size_t kKeyRoom = 64;
struct Key {
  alignas(8) std::array<char, kKeyRoom> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return std::string_view(bytes.data(), length); }
};

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kBlanks = 0x2020202020202020ULL;

// The eight bytes at `at` as one word, first byte lowest.
std::uint64_t WordAt(const char* at) {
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
Key KeyOf(const char* stored) {
  Key key;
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

// The key of record `r` (from 0) of whole records as stored.
Key RecordKey(std::span<const std::uint8_t> records, std::size_t r) {
  return KeyOf(reinterpret_cast<const char*>(records.data() + r * ListEntry::kSize + kKeyOffset));
}

// REQUIRES: the bytes from `length` up to the next multiple of 8 are zero.
std::uint64_t HashWords(const char* bytes, std::size_t length) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ULL ^ (length * 0xc2b2ae3d27d4eb4fULL);
  for (std::size_t at = 0; at < length; at += 8) {
    std::uint64_t word = 0;
    std::memcpy(&word, bytes + at, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdULL;
    hash ^= hash >> 29;
  }
  // Final mix, so that the low bits used for the slot are well spread.
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

std::uint64_t KeyHash(const Key& key) { return HashWords(key.bytes.data(), key.length); }

std::uint64_t KeyHash(std::string_view key) {
  std::array<char, kKeyRoom> padded{};
  std::copy_n(key.data(), std::min(key.size(), kKeyWidth), padded.begin());
  return HashWords(padded.data(), std::min(key.size(), kKeyWidth));
}

// A set of keys, each with a mark: whether VELDRIS.DAT holds it. Only the
// compared form of each key is kept (at most 60 bytes, each distinct key
// once), never a whole record, so that a duplicate is known without reading
// the list again. It holds either every key of the list (each marked), or the
// keys expected from the packets of the run, marked as the list is read.
class KeySet {
 public:
  void Clear() {
    slots_.clear();
    slots_.shrink_to_fit();
    keys_.clear();
    keys_.shrink_to_fit();
    used_ = 0;
  }

  bool Holds(std::string_view key, std::uint64_t hash) const { return Find(key, hash) != nullptr; }
  // Whether the set holds the key, and then whether it is marked.
  std::optional<bool> Marked(std::string_view key, std::uint64_t hash) const {
    const std::uint64_t* slot = Find(key, hash);
    if (slot == nullptr) return std::nullopt;
    return (LengthByte(*slot) & kMark) != 0;
  }

  // Makes room for `count` keys at once, so that indexing a large list grows
  // the table once and not step by step (each step a rehash into new memory).
  void Reserve(std::uint64_t count) {
    std::size_t wanted = 1024;
    while (wanted * 7 < (count + 1) * 10) wanted *= 2;
    if (wanted > slots_.size()) Rehash(wanted);
    // Room for keys of about half the width; pages not used are never touched.
    keys_.reserve(static_cast<std::size_t>(count) * 32);
  }

  // Adds the key marked, or marks it.
  void Insert(std::string_view key, std::uint64_t hash) { Place(key, hash, /*marked=*/true); }
  // Adds the key unmarked; one the set holds stays as it is.
  void Expect(std::string_view key, std::uint64_t hash) { Place(key, hash, /*marked=*/false); }
  // Marks the key if the set holds it.
  void MarkIfHeld(std::string_view key, std::uint64_t hash) {
    if (const std::uint64_t* slot = Find(key, hash)) keys_[Offset(*slot)] |= static_cast<char>(kMark);
  }
  // Every key unmarked.
  void UnmarkAll() {
    for (std::size_t at = 0; at < keys_.size(); at += 1 + (LengthAt(at) & ~kMark)) {
      keys_[at] = static_cast<char>(LengthAt(at) & ~kMark);
    }
  }

  // Inserts (or, with `markOnly`, marks where held) keys whose hashes are
  // already known, asking the memory for the slot of a later key while an
  // earlier one goes in: a large table misses the cache at nearly every
  // slot, and the misses then overlap.
  void TakeAll(std::span<const Key> keys, std::span<const std::uint64_t> hashes, bool markOnly) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + kAhead < keys.size()) Prefetch(hashes[i + kAhead]);
      if (markOnly) {
        MarkIfHeld(keys[i].view(), hashes[i]);
      } else {
        Insert(keys[i].view(), hashes[i]);
      }
    }
  }

  // Asks the memory for the slot a key of this hash starts at.
  void Prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
  }

 private:
  // A slot is one word, so that the table of a large list is half the
  // memory (and the cache misses) of a hash and an offset side by side: 0
  // when empty, else the top kTagBits of the key's hash above 1 + the
  // offset of the key's length byte in keys_. The slot's place comes from
  // the hash's low bits, so the tag tells most keys of a run apart without
  // a look at keys_.
  static constexpr unsigned kOffsetBits = 40;  // a terabyte of keys
  static constexpr unsigned kTagBits = 64 - kOffsetBits;
  static constexpr std::uint64_t kOffsetMask = (std::uint64_t{1} << kOffsetBits) - 1;
  static_assert(kTagBits >= 16, "the tag must tell most keys apart");
  // The mark is the top bit of the length byte: a key is at most 60 bytes.
  static constexpr std::uint8_t kMark = 0x80;
  static_assert(kKeyWidth < kMark, "the length byte must leave room for the mark");

  static std::uint64_t SlotFor(std::uint64_t hash, std::uint64_t offset) {
    return (hash >> kOffsetBits << kOffsetBits) | (offset + 1);
  }
  static std::uint64_t Offset(std::uint64_t slot) { return (slot & kOffsetMask) - 1; }
  std::uint8_t LengthAt(std::size_t at) const { return static_cast<std::uint8_t>(keys_[at]); }
  std::uint8_t LengthByte(std::uint64_t slot) const { return LengthAt(Offset(slot)); }

  std::string_view KeyAt(std::uint64_t slot) const {
    const std::uint64_t offset = Offset(slot);
    return std::string_view(keys_).substr(offset + 1, LengthAt(offset) & ~kMark);
  }

  bool Matches(std::uint64_t slot, std::uint64_t hash, std::string_view key) const {
    return (slot ^ hash) >> kOffsetBits == 0 && KeyAt(slot) == key;
  }

  const std::uint64_t* Find(std::string_view key, std::uint64_t hash) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i] != 0; i = (i + 1) & mask) {
      if (Matches(slots_[i], hash, key)) return &slots_[i];
    }
    return nullptr;
  }

  void Place(std::string_view key, std::uint64_t hash, bool marked) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i] != 0; i = (i + 1) & mask) {
      if (!Matches(slots_[i], hash, key)) continue;
      if (marked) keys_[Offset(slots_[i])] |= static_cast<char>(kMark);
      return;
    }
    slots_[i] = SlotFor(hash, keys_.size());
    keys_.push_back(static_cast<char>(key.size() | (marked ? kMark : 0)));
    keys_.append(key);
    ++used_;
  }

  void Grow() { Rehash(std::max<std::size_t>(1024, slots_.size() * 2)); }

  // The hashes are not kept: each key's is worked out again from keys_.
  void Rehash(std::size_t size) {
    std::vector<std::uint64_t> old = std::move(slots_);
    slots_.assign(size, 0);
    const std::size_t mask = slots_.size() - 1;
    for (const std::uint64_t slot : old) {
      if (slot == 0) continue;
      std::size_t i = KeyHash(KeyAt(slot)) & mask;
      while (slots_[i] != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<std::uint64_t> slots_;
  std::string keys_;  // length byte (with the mark), then the key, for every distinct key
  std::size_t used_ = 0;
};

}  // namespace

std::uint64_t ListKeyHash(std::string_view key) {
  ListEntry entry;
  platform::SetText(entry.entryKey, key);
  const auto bytes = entry.Encode();
  return KeyHash(RecordKey(bytes, 0));
}

struct ListMerger::State {
  bool valid = false;
  platform::FileIdentity identity;
  std::uint64_t indexedRecords = 0;  // records 1..indexedRecords are in `keys`
  KeySet keys;
  // The set holds only the keys expected (ExpectKeys), each marked once the
  // list (records 1..indexedRecords, or this run's appends) holds it; else
  // it holds every key of the list.
  bool expectedOnly = false;
  // Kept open between merges: an open by name costs far more than a merge.
  std::unique_ptr<platform::File> list;
  std::unique_ptr<platform::File> queue;
  bool listWritten = false;   // since the last Flush
  bool queueWritten = false;  // since its last flush
  bool queueAsked = false;    // a merge with alsoQueue since the last Flush
  bool queueSynced = false;   // flushed in this run, nothing written since
  // Created by this run: the name, not only the data, must reach the disk.
  bool listCreated = false;
  bool queueCreated = false;
  // The chunk being merged: its added records, their keys.
  std::vector<std::uint8_t> added;
  std::vector<Key> addedKeys;
  std::vector<Key> chunkKeys;
  std::vector<std::uint64_t> chunkHashes;
  // What was appended since the last Flush, to be read back before it.
  AppendedRecords listAppended{ListEntry::kSize};
  AppendedRecords queueAppended{ListEntry::kSize};
  std::uint64_t unstartedBytes = 0;  // appended to the list since its writeback was last started
  bool endUnsettled = false;         // a young part record was waited for in vain this run
  bool allStored = true;             // as the last Flush found
  // Whether this packet's merges may write beside a program holding the file.
  bool besideAllowed = false;
  std::vector<NotedRecord> beside;  // written beside a holder since BeginPacket
  // The note of reservations, kept open once written; whether it holds one.
  std::unique_ptr<platform::File> reservation;
  bool reservationHeld = false;
  bool reservationCreated = false;  // its name not yet made durable
  std::vector<std::uint8_t> reservationBytes;  // the note as written, reused
  bool reservationMended = false;  // the last run's note looked at
};

ListMerger::ListMerger(platform::FileSystem& fs, std::string listDir, std::string workDir)
    : fs_(fs),
      listDir_(std::move(listDir)),
      workDir_(workDir.empty() ? listDir_ : std::move(workDir)),
      state_(std::make_unique<State>()) {}

ListMerger::~ListMerger() = default;

namespace {

// Takes records indexedRecords+1 .. wholeRecords of the list into the key
// set: each key added, or, with `markOnly`, marked where the set holds it.
platform::Status IndexTail(platform::File& file, std::uint64_t wholeRecords, std::uint64_t& indexedRecords,
                           KeySet& keys, bool markOnly) {
  std::vector<std::uint8_t> chunk;
  std::vector<Key> chunkKeys;
  std::vector<std::uint64_t> chunkHashes;
  while (indexedRecords < wholeRecords) {
    const std::uint64_t count = std::min<std::uint64_t>(kIndexChunkRecords, wholeRecords - indexedRecords);
    chunk.resize(static_cast<std::size_t>(count) * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(indexedRecords * ListEntry::kSize, chunk));
    // The file may have shrunk since its length was taken: what was not read
    // is left for the next merge, which then sees the shorter file.
    const std::uint64_t records = got / ListEntry::kSize;
    chunkKeys.resize(static_cast<std::size_t>(records));
    chunkHashes.resize(static_cast<std::size_t>(records));
    for (std::size_t r = 0; r < records; ++r) {
      chunkKeys[r] = RecordKey(chunk, r);
      chunkHashes[r] = KeyHash(chunkKeys[r]);
    }
    keys.TakeAll(chunkKeys, chunkHashes, markOnly);
    indexedRecords += records;
    if (records < count) break;
  }
  return platform::Status::Ok();
}

// The length of a file kept open. When it is not open yet, or its name now
// leads to no file or to another one, it is opened (again) by its DOS path,
// shared and created when missing, and `reopened` is set (`created` too when
// there was no file of the name). What was written to the file given up is
// made durable first.
platform::Result<std::uint64_t> LengthUnderName(platform::FileSystem& fs, const std::string& dosPath,
                                                std::unique_ptr<platform::File>& file, bool& written, bool& reopened,
                                                bool& created) {
  reopened = false;
  if (file != nullptr) {
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> length, file->LengthWhileNamed());
    if (length) return *length;
    if (written) TW_RETURN_IF_ERROR(file->Sync());
    written = false;
    TW_RETURN_IF_ERROR(file->Close());
    file.reset();
  }
  TW_ASSIGN_OR_RETURN(bool present, fs.Exists(dosPath));
  // Shared: the list door may have the file open and append to it meanwhile.
  TW_ASSIGN_OR_RETURN(file, fs.Open(dosPath, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  reopened = true;
  created = created || !present;
  return file->Length();
}

}  // namespace

void ListMerger::ExpectKeys(std::span<const std::uint8_t> records) {
  State& index = *state_;
  const std::size_t count = records.size() / ListEntry::kSize;
  if (count == 0 || (index.valid && !index.expectedOnly)) return;  // every key is in the set already
  if (!index.expectedOnly) {
    // Nothing taken in yet (or to be taken in afresh): from now on only the
    // keys expected.
    index.keys.Clear();
    index.valid = false;
    index.expectedOnly = true;
  }
  // Records already taken in were not looked at for a key not expected
  // before: rather than read the list again for each packet, every key of
  // it is taken.
  const bool listTakenIn = index.valid && index.indexedRecords > 0;
  for (std::size_t r = 0; r < count; ++r) {
    const Key key = RecordKey(records, r);
    const std::uint64_t hash = KeyHash(key);
    if (index.keys.Holds(key.view(), hash)) continue;
    if (listTakenIn) {
      TakeEveryKey();
      return;
    }
    index.keys.Expect(key.view(), hash);
  }
}

void ListMerger::TakeEveryKey() {
  State& index = *state_;
  index.keys.Clear();
  index.expectedOnly = false;
  index.valid = false;
}

platform::Result<MergeOutcome> ListMerger::MergeEntry(const ListEntry& received, bool alsoQueue,
                                                      const std::function<void(double)>& onCount) {
  const auto bytes = received.Encode();
  std::vector<MergeOutcome> outcomes;
  TW_RETURN_IF_ERROR(MergeChunk(bytes, alsoQueue, outcomes, onCount));
  return outcomes.front();
}

platform::Status ListMerger::MergeChunk(std::span<const std::uint8_t> records, bool alsoQueue,
                                        std::vector<MergeOutcome>& outcomes,
                                        const std::function<void(double)>& onCount) {
  State& index = *state_;
  outcomes.clear();
  const std::size_t count = records.size() / ListEntry::kSize;
  if (count == 0) return platform::Status::Ok();
  index.queueAsked = index.queueAsked || alsoQueue;
  TW_RETURN_IF_ERROR(MendLastReservation());

  // The keys first, their slots asked for a few entries ahead of the
  // decisions, which go in order.
  index.chunkKeys.resize(count);
  index.chunkHashes.resize(count);
  for (std::size_t r = 0; r < count; ++r) {
    index.chunkKeys[r] = RecordKey(records, r);
    index.chunkHashes[r] = KeyHash(index.chunkKeys[r]);
  }
  // A key nobody said would come can be decided only against every key of
  // the list: the set is built of them all from here on.
  if (index.expectedOnly) {
    for (std::size_t r = 0; r < count; ++r) {
      if (index.keys.Holds(index.chunkKeys[r].view(), index.chunkHashes[r])) continue;
      TakeEveryKey();
      break;
    }
  }

  // One look at the list for the whole chunk.
  TW_ASSIGN_OR_RETURN(const ListLook look, TakeInTheList(count));
  const std::uint64_t length = look.length;
  const std::uint64_t wholeRecords = look.wholeRecords;

  // Every entry against the key set, the chunk's own added keys included.
  index.added.clear();
  index.addedKeys.clear();
  outcomes.reserve(count);
  constexpr std::size_t kAhead = 8;
  for (std::size_t r = 0; r < std::min(count, kAhead); ++r) index.keys.Prefetch(index.chunkHashes[r]);
  double countShown = 0;
  for (std::size_t r = 0; r < count; ++r) {
    const std::uint8_t* record = records.data() + r * ListEntry::kSize;
    if (r + kAhead < count) index.keys.Prefetch(index.chunkHashes[r + kAhead]);
    // What the literal merge of this entry shows: the list as it stood, or,
    // once this chunk added, its whole records and the added ones.
    countShown = index.addedKeys.empty() ? static_cast<double>(length) / static_cast<double>(ListEntry::kSize)
                                         : static_cast<double>(wholeRecords + index.addedKeys.size());
    const Key& key = index.chunkKeys[r];
    const std::uint64_t hash = index.chunkHashes[r];
    if (index.keys.Marked(key.view(), hash).value_or(false)) {
      outcomes.push_back(MergeOutcome::kDuplicate);
      continue;
    }
    index.keys.Insert(key.view(), hash);
    index.addedKeys.push_back(key);
    // The added record starts from zero bytes, so its wordE is 0 as in an
    // outbound packet, whatever record was looked at last; every other
    // field is the received one's.
    index.added.insert(index.added.end(), record, record + ListEntry::kSize);
    ClearWordE(std::span<std::uint8_t>(index.added).last(ListEntry::kSize));
    outcomes.push_back(MergeOutcome::kAdded);
  }
  if (onCount) onCount(countShown);
  if (index.added.empty()) return platform::Status::Ok();

  TW_ASSIGN_OR_RETURN(std::optional<Placement> appended, AppendAdded(index.added, alsoQueue));
  if (!appended) {
    // A part record at the end did not settle: the chunk's added entries
    // wait for the next run with their packet. Their keys are in the set but
    // not in the list, so the set is built afresh for whatever comes next.
    for (MergeOutcome& outcome : outcomes) {
      if (outcome == MergeOutcome::kAdded) outcome = MergeOutcome::kListBusy;
    }
    index.valid = false;
    return platform::Status::Ok();
  }
  // The keys are in the list now, or will be once the flush has read the
  // records back and appended them again (records that landed out of step
  // behind a door's part record).
  if (appended->inStep && appended->first == index.indexedRecords * ListEntry::kSize) {
    index.indexedRecords += index.addedKeys.size();
  }  // else the door appended between the look and the write, or the tail
     // was cut short: the next chunk reads the records from indexedRecords on
     // (the added keys are in the set already and simply meet themselves)
  return platform::Status::Ok();
}

// Looks at the list once and takes into the key set the records appended
// since the last look (all of them when the list is new to the merger,
// shrank, or is another file under the name now). `room`: keys about to be
// added.
platform::Result<ListMerger::ListLook> ListMerger::TakeInTheList(std::size_t room) {
  State& index = *state_;
  bool reopened = false;
  TW_ASSIGN_OR_RETURN(std::uint64_t length,
                      LengthUnderName(fs_, platform::JoinDosPath(listDir_, kListFileName), index.list,
                                      index.listWritten, reopened, index.listCreated));
  // Records appended to a file given up are read back no more.
  if (reopened) index.listAppended.Clear();
  index.listAppended.ForgetBeyond(length);
  platform::File& list = *index.list;
  std::uint64_t wholeRecords = length / ListEntry::kSize;
  bool fresh = !index.valid || wholeRecords < index.indexedRecords;
  if (reopened) {
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, list.Identity());
    fresh = fresh || identity != index.identity;
    index.identity = identity;
  }
  // Records are only ever appended; a file that is shorter than what was
  // indexed, or another file under the name, is taken in from record 1.
  if (fresh) {
    if (index.expectedOnly) {
      index.keys.UnmarkAll();
    } else {
      index.keys.Clear();
      index.keys.Reserve(wholeRecords + room);
    }
    index.indexedRecords = 0;
    index.valid = true;
  }
  // The list door may append while a long tail is read: the length is looked
  // at again until a look finds nothing new, so that the chunk is decided
  // against the list as it then stands. Without a tail read the first look
  // is a moment old, and the append below never writes over a record anyway.
  for (std::uint64_t before = index.indexedRecords;;) {
    TW_RETURN_IF_ERROR(IndexTail(list, wholeRecords, index.indexedRecords, index.keys, index.expectedOnly));
    if (index.indexedRecords == before) break;
    before = index.indexedRecords;
    TW_ASSIGN_OR_RETURN(length, list.Length());
    if (length / ListEntry::kSize <= wholeRecords) {
      // Cut short meanwhile: the append goes to its end, the next chunk
      // indexes it afresh.
      wholeRecords = std::min(wholeRecords, length / ListEntry::kSize);
      break;
    }
    wholeRecords = length / ListEntry::kSize;
  }

  return ListLook{length, wholeRecords};
}

platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendAdded(std::span<const std::uint8_t> added,
                                                                               bool alsoQueue) {
  State& index = *state_;
  // The queue is written, and flushed, before the list: a run stopped or a
  // power cut between the two then finds the entries new again and queues
  // them twice (the nodes count the second copy as a duplicate), where the
  // other order would leave them in the list and never pass them on.
  // A part record at the end of either file may be the door's write in
  // progress: AppendRecords waits for it (list_append.h), and nothing is
  // written when it does not settle.
  std::optional<std::uint64_t> queuedAt;  // where the chunk went in the queue, in one piece
  bool listLeaseHeld = false;              // the list's lease taken before the queue's write
  // Given up on every way out (the list's append gives it up itself).
  struct LetGo {
    platform::File* list = nullptr;
    ~LetGo() {
      if (list != nullptr) (void)list->ReleaseLease();
    }
  } letGo;
  if (alsoQueue) {
    bool queueReopened = false;
    TW_ASSIGN_OR_RETURN(std::uint64_t queueLength,
                        LengthUnderName(fs_, platform::JoinDosPath(listDir_, kQueueFileName), index.queue,
                                        index.queueWritten, queueReopened, index.queueCreated));
    if (queueReopened) index.queueAppended.Clear();
    index.queueAppended.ForgetBeyond(queueLength);
    // The list is looked at before the queue is written, so that an entry is
    // seldom queued and then not listed.
    TW_ASSIGN_OR_RETURN(ListEnd listEnd,
                        SettleListEnd(fs_, *index.list, ListEntry::kSize, &index.listAppended, !index.endUnsettled));
    if (listEnd == ListEnd::kUnsettled) {
      index.endUnsettled = true;
      return std::optional<Placement>();
    }
    // A list held by the door takes nothing now: nothing is queued either.
    // Otherwise the list's lease is held from here to the list's write, so
    // that no door opens the list between the queue's write and the list's
    // and leaves the entries queued but not listed (queued again by the
    // packet's next merge). The door's open waits that long: a write and a
    // flush of the queue.
    if (!index.besideAllowed) {
      TW_ASSIGN_OR_RETURN(platform::LeaseAnswer held, index.list->TakeLease(platform::LeaseKind::kWrite));
      if (held == platform::LeaseAnswer::kRefused) return std::optional<Placement>();
      listLeaseHeld = held == platform::LeaseAnswer::kGranted;
      if (listLeaseHeld) letGo.list = index.list.get();
    }
    AppendedRecords justQueued(ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::optional<Placement> queued,
                        AppendChunk(ListFile::kQueue, *index.queue, added, index.queueAppended, justQueued));
    index.queueWritten = true;
    if (!queued) {
      index.queueAppended.TakeFrom(justQueued);
      return std::optional<Placement>();
    }
    // Read back at once, before the list gets the entries: a run stopped
    // later finds them in the list and would not queue them again.
    TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation confirmation, justQueued.Confirm(fs_, *index.queue));
    FollowMoves(ListFile::kQueue, confirmation);
    index.queueAppended.TakeFrom(justQueued);
    if (!confirmation.allInPlace) {
      index.endUnsettled = true;
      return std::optional<Placement>();
    }
    TW_RETURN_IF_ERROR(index.queue->Sync());
    if (index.queueCreated) {
      TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::TrimRight(listDir_)));
      index.queueCreated = false;
      index.listCreated = false;  // the same directory: its name is on the disk too
    }
    index.queueWritten = false;
    index.queueSynced = true;
    if (queued->inStep) queuedAt = queued->first;
  }
  // Appended where the list ends at the moment of the write, so that a
  // record the door appends meanwhile is never written over.
  AppendedRecords justListed(ListEntry::kSize);
  TW_ASSIGN_OR_RETURN(std::optional<Placement> listed,
                      AppendChunk(ListFile::kList, *index.list, added, index.listAppended, justListed, listLeaseHeld));
  index.listAppended.TakeFrom(justListed);
  index.listWritten = true;
  index.unstartedBytes += added.size();
  if (index.unstartedBytes >= kStartFlushAfter) {
    TW_RETURN_IF_ERROR(index.list->StartFlush());
    index.unstartedBytes = 0;
  }
  if (!listed) {
    // Queued already. Where the queue still ends with them and nobody holds
    // it, they are taken back, so that the packet's next merge queues them
    // once; else a later run queues them again (duplicates for the nodes).
    if (alsoQueue && queuedAt) TW_RETURN_IF_ERROR(TakeBackQueued(*queuedAt, added.size()));
    return std::optional<Placement>();
  }
  return listed;
}

// One write for the whole chunk while nobody else has the file open (a
// door's open waits for the write lease, so no door can take the length
// before the write and put its record inside the chunk), into space
// reserved first. Where a door holds the file the packet waits, unless it
// has waited long enough; then, and where no lease can be had at all, one
// record at a time by the lock-free rules, each record noted as written
// beside a holder.
platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendChunk(ListFile which, platform::File& file,
                                                                               std::span<const std::uint8_t> added,
                                                                               const AppendedRecords& earlier,
                                                                               AppendedRecords& appended,
                                                                               bool leaseHeld) {
  State& index = *state_;
  const ReservationNote note = [&](std::uint64_t offset, std::span<const std::uint8_t> records) {
    return NoteReservation(which, file, offset, records);
  };
  TW_ASSIGN_OR_RETURN(LeasedAppendResult leased,
                      AppendUnderLease(fs_, file, added, ListEntry::kSize, note, !index.endUnsettled, leaseHeld));
  switch (leased.how) {
    case LeasedAppend::kWritten:
      appended.Add(leased.offset, added);
      return std::optional<Placement>(Placement{leased.offset, true});
    case LeasedAppend::kUnsettled:
      index.endUnsettled = true;
      return std::optional<Placement>();
    case LeasedAppend::kRefused:
      if (!index.besideAllowed) return std::optional<Placement>();
      break;
    case LeasedAppend::kUnavailable:
      break;
  }
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file.Identity());
  const std::size_t before = appended.size();
  TW_ASSIGN_OR_RETURN(std::optional<Placement> placement, AppendEach(file, added, earlier, appended));
  if (!placement) index.endUnsettled = true;
  // Every record AppendEach wrote, in order, is the next of `added`.
  const std::vector<std::uint64_t> offsets = appended.OffsetsFrom(before);
  for (std::size_t r = 0; r < offsets.size(); ++r) {
    NotedRecord noted;
    noted.file = which;
    noted.identity = identity;
    noted.offset = offsets[r];
    std::copy_n(added.begin() + static_cast<std::ptrdiff_t>(r * ListEntry::kSize), ListEntry::kSize,
                noted.bytes.begin());
    index.beside.push_back(noted);
  }
  return placement;
}

// Appends the chunk's records one at a time, each where the file then ends
// (a DOS door's PUT computed from a length taken before one of them writes
// over that one record only, which the read-back puts right; a chunk in one
// write could be cut in two by a door's part record and leave many records
// out of step). Each appended record goes into `appended`. Nothing when a
// part record at the end did not settle.
platform::Result<std::optional<ListMerger::Placement>> ListMerger::AppendEach(platform::File& file,
                                                                              std::span<const std::uint8_t> added,
                                                                              const AppendedRecords& earlier,
                                                                              AppendedRecords& appended) {
  State& index = *state_;
  std::optional<Placement> placement;
  for (std::size_t at = 0; at + ListEntry::kSize <= added.size(); at += ListEntry::kSize) {
    std::span<const std::uint8_t> record = added.subspan(at, ListEntry::kSize);
    // A part record at the end that is this run's own: of this chunk, or
    // of one before it.
    const AppendedRecords* ours = appended.empty() ? &earlier : &appended;
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> offset,
                        AppendRecords(fs_, file, record, ListEntry::kSize, ours, !index.endUnsettled));
    if (!offset) return std::optional<Placement>();
    appended.Add(*offset, record);
    if (!placement) {
      placement = Placement{*offset, *offset % ListEntry::kSize == 0};
    } else if (*offset != placement->first + at) {
      placement->inStep = false;
    }
  }
  return placement ? placement : std::optional<Placement>(Placement{});
}

platform::Status ListMerger::Flush() {
  State& index = *state_;
  // The files are flushed whether or not this run wrote to them: a packet
  // whose entries all came out duplicates may be one that an earlier run
  // stopped on after it had written them, and not yet flushed. The queue goes
  // first, for the reason the merge writes it first; a queue this run
  // flushed after its last write needs no second flush.
  if (index.queueAsked && index.queue == nullptr) {
    const std::string path = platform::JoinDosPath(listDir_, kQueueFileName);
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
    if (present) {
      TW_ASSIGN_OR_RETURN(index.queue, fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
    }
  }
  auto sync = [&]() -> platform::Status {
    if (index.queueAsked && index.queue != nullptr && !index.queueSynced) {
      TW_RETURN_IF_ERROR(index.queue->Sync());
    }
    if (index.list != nullptr) TW_RETURN_IF_ERROR(index.list->Sync());
    return platform::Status::Ok();
  };
  // Read back before the flush and once more after it (a door that took the
  // length before an append may write a moment later); what was appended
  // again is flushed and read back in turn.
  index.allStored = true;
  auto confirm = [&](bool& movedAny) -> platform::Status {
    movedAny = false;
    if (index.queue != nullptr && !index.queueAppended.empty()) {
      TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation c, index.queueAppended.Confirm(fs_, *index.queue));
      FollowMoves(ListFile::kQueue, c);
      movedAny = movedAny || c.appendedAgain > 0;
      if (c.appendedAgain > 0) index.queueSynced = false;
      index.allStored = index.allStored && c.allInPlace;
    }
    if (index.list != nullptr && !index.listAppended.empty()) {
      TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation c, index.listAppended.Confirm(fs_, *index.list));
      FollowMoves(ListFile::kList, c);
      movedAny = movedAny || c.appendedAgain > 0;
      index.allStored = index.allStored && c.allInPlace;
      // The door's record now stands where one of ours was: read from there.
      if (c.appendedAgain > 0) {
        index.indexedRecords = std::min(index.indexedRecords, c.firstMoved / ListEntry::kSize);
      }
    }
    return platform::Status::Ok();
  };
  bool moved = false;
  TW_RETURN_IF_ERROR(confirm(moved));
  TW_RETURN_IF_ERROR(sync());
  for (int round = 0; round < 3; ++round) {
    TW_RETURN_IF_ERROR(confirm(moved));
    if (!moved) break;
    TW_RETURN_IF_ERROR(sync());
  }
  index.listAppended.Clear();
  index.queueAppended.Clear();
  index.queueAsked = false;
  index.queueWritten = false;
  index.listWritten = false;
  // A list or queue this run created is found after a power cut only once
  // its directory entry is on the disk.
  if (index.listCreated || index.queueCreated) {
    TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::TrimRight(listDir_)));
    index.listCreated = false;
    index.queueCreated = false;
  }
  // What was reserved is written and on the disk: the note is done with (a
  // record the door edits later must never be taken for one cut short).
  if (index.reservationHeld) {
    TW_RETURN_IF_ERROR(index.reservation->Truncate(0));
    index.reservationHeld = false;
  }
  return platform::Status::Ok();
}

namespace {

// The note of a reservation: a header, then the records.
//   0   1  which file (ListFile)
//   1   8  device of the file
//   9   8  inode of the file
//  17   8  offset of the first record
//  25   8  number of records
constexpr std::size_t kReservationHeader = 33;

}  // namespace

platform::Status ListMerger::NoteReservation(ListFile which, platform::File& file, std::uint64_t offset,
                                             std::span<const std::uint8_t> records) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  if (index.reservation == nullptr) {
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(platform::JoinDosPath(workDir_, kReservationFileName)));
    index.reservationCreated = !present;
    TW_ASSIGN_OR_RETURN(index.reservation, fs_.Open(platform::JoinDosPath(workDir_, kReservationFileName),
                                                    platform::Sharing::kCompatibility));
  }
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file.Identity());
  // One write, header and records: a kill inside it leaves a note whose
  // range the list does not reach yet (the file is extended only after it),
  // or whose records a torn range does not match; either is left alone.
  std::vector<std::uint8_t>& note = index.reservationBytes;
  note.assign(kReservationHeader, 0);
  note[0] = static_cast<std::uint8_t>(which);
  platform::PutLe64(note, 1, identity.device);
  platform::PutLe64(note, 9, identity.inode);
  platform::PutLe64(note, 17, offset);
  platform::PutLe64(note, 25, records.size() / ListEntry::kSize);
  note.insert(note.end(), records.begin(), records.end());
  TW_RETURN_IF_ERROR(index.reservation->WriteAt(0, note));
  // On the disk before the list is extended: after a power cut the length
  // may be there without the records, and the note tells what goes there.
  TW_RETURN_IF_ERROR(index.reservation->Sync());
  if (index.reservationCreated) {
    TW_RETURN_IF_ERROR(fs_.SyncDirectory(platform::TrimRight(workDir_)));
    index.reservationCreated = false;
  }
  index.reservationHeld = true;
  return platform::Status::Ok();
}

platform::Status ListMerger::MendLastReservation() {
  State& index = *state_;
  if (index.reservationMended) return platform::Status::Ok();
  index.reservationMended = true;
  const std::string notePath = platform::JoinDosPath(workDir_, kReservationFileName);
  TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(notePath));
  if (!present) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> note,
                      fs_.Open(notePath, platform::Sharing::kCompatibility, platform::Creation::kMustExist));
  std::array<std::uint8_t, kReservationHeader> header{};
  TW_ASSIGN_OR_RETURN(std::size_t got, note->ReadAt(0, header));
  if (got == header.size()) {
    const auto which = static_cast<ListFile>(header[0]);
    const std::uint64_t offset = platform::GetLe64(header, 17);
    const std::uint64_t count = platform::GetLe64(header, 25);
    TW_ASSIGN_OR_RETURN(std::uint64_t noteLength, note->Length());
    // A note that cannot hold what its header says is no note.
    if (count > noteLength / ListEntry::kSize) {
      TW_RETURN_IF_ERROR(note->Close());
      return fs_.Delete(notePath);
    }
    std::vector<std::uint8_t> records(static_cast<std::size_t>(count) * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::size_t read, note->ReadAt(kReservationHeader, records));
    const std::string path =
        platform::JoinDosPath(listDir_, which == ListFile::kQueue ? kQueueFileName : kListFileName);
    TW_ASSIGN_OR_RETURN(bool listed, fs_.Exists(path));
    if (read == records.size() && listed) {
      TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                          fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
      // Another file under the name now (restored from a copy after a power
      // cut, packed by the door) is looked at all the same: only records
      // that are ours cut short, or zero bytes, are written over.
      TW_ASSIGN_OR_RETURN(std::uint64_t mended, MendReservedRange(*file, offset, records, ListEntry::kSize));
      if (mended > 0) TW_RETURN_IF_ERROR(file->Sync());
      TW_RETURN_IF_ERROR(file->Close());
    }
  }
  TW_RETURN_IF_ERROR(note->Close());
  return fs_.Delete(notePath);
}

platform::Status ListMerger::TakeBackQueued(std::uint64_t offset, std::uint64_t size) {
  State& index = *state_;
  platform::File& queue = *index.queue;
  TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, queue.TakeLease(platform::LeaseKind::kWrite));
  if (lease != platform::LeaseAnswer::kGranted) return platform::Status::Ok();
  platform::Result<std::uint64_t> length = queue.Length();
  platform::Status cut;
  const bool last = length.ok() && *length == offset + size;
  if (last) cut = queue.Truncate(offset);
  platform::Status released = queue.ReleaseLease();
  TW_RETURN_IF_ERROR(length.status());
  TW_RETURN_IF_ERROR(cut);
  TW_RETURN_IF_ERROR(released);
  if (!last) return platform::Status::Ok();
  index.queueAppended.ForgetBeyond(offset);
  std::erase_if(index.beside, [&](const NotedRecord& noted) {
    return noted.file == ListFile::kQueue && noted.offset >= offset;
  });
  return queue.Sync();
}

void ListMerger::FollowMoves(ListFile which, const AppendedRecords::Confirmation& confirmation) {
  for (const auto& [from, to] : confirmation.moves) {
    for (NotedRecord& noted : state_->beside) {
      if (noted.file == which && noted.offset == from) noted.offset = to;
    }
  }
}

void ListMerger::BeginPacket(bool besideAHolder) {
  state_->besideAllowed = besideAHolder;
  state_->beside.clear();
}

const std::vector<NotedRecord>& ListMerger::WrittenBeside() const { return state_->beside; }

platform::Result<ListMerger::CheckResult> ListMerger::CheckBack(std::span<const NotedRecord> records,
                                                                bool evenIfHeld) {
  State& index = *state_;
  TW_RETURN_IF_ERROR(MendLastReservation());
  CheckResult result;
  for (const ListFile which : {ListFile::kList, ListFile::kQueue}) {
    std::vector<const NotedRecord*> mine;
    for (const NotedRecord& noted : records) {
      if (noted.file == which) mine.push_back(&noted);
    }
    if (mine.empty()) continue;
    const bool queue = which == ListFile::kQueue;
    if (queue) index.queueAsked = true;
    bool reopened = false;
    TW_ASSIGN_OR_RETURN(std::uint64_t length,
                        LengthUnderName(fs_, platform::JoinDosPath(listDir_, queue ? kQueueFileName : kListFileName),
                                        queue ? index.queue : index.list, queue ? index.queueWritten : index.listWritten,
                                        reopened, queue ? index.queueCreated : index.listCreated));
    (void)length;
    platform::File& file = queue ? *index.queue : *index.list;
    AppendedRecords& appendedHere = queue ? index.queueAppended : index.listAppended;
    if (reopened) appendedHere.Clear();
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, file.Identity());
    for (const NotedRecord* noted : mine) {
      if (noted->identity != identity) return CheckResult{CheckOutcome::kReplaced, result.appendedAgain};
    }
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file.TakeLease(platform::LeaseKind::kWrite));
    if (lease == platform::LeaseAnswer::kRefused && !evenIfHeld) {
      return CheckResult{CheckOutcome::kHeld, result.appendedAgain};
    }
    // Under the lease no other program has the file open, so no write of
    // one is still to come: what is read now is what stays.
    std::vector<std::uint8_t> again;
    std::array<std::uint8_t, ListEntry::kSize> found{};
    platform::Status status;
    for (const NotedRecord* noted : mine) {
      platform::Result<std::size_t> got = file.ReadAt(noted->offset, found);
      if (!got.ok()) {
        status = got.status();
        break;
      }
      if (*got == found.size() && noted->offset % ListEntry::kSize == 0 && found == noted->bytes) continue;
      again.insert(again.end(), noted->bytes.begin(), noted->bytes.end());
    }
    platform::Status released = file.ReleaseLease();
    TW_RETURN_IF_ERROR(status);
    TW_RETURN_IF_ERROR(released);
    if (again.empty()) continue;
    // The door's record stands where one of ours was: the index reads the
    // list again from the start of its next look.
    if (!queue) index.valid = false;
    const bool wasAllowed = index.besideAllowed;
    index.besideAllowed = evenIfHeld;
    AppendedRecords justWritten(ListEntry::kSize);
    const std::size_t besideBefore = index.beside.size();
    platform::Result<std::optional<Placement>> written =
        AppendChunk(which, file, again, appendedHere, justWritten);
    index.besideAllowed = wasAllowed;
    TW_RETURN_IF_ERROR(written.status());
    appendedHere.TakeFrom(justWritten);
    (queue ? index.queueWritten : index.listWritten) = true;
    if (queue) index.queueSynced = false;
    if (!*written) return CheckResult{CheckOutcome::kHeld, result.appendedAgain};
    result.appendedAgain += again.size() / ListEntry::kSize;
    if (index.beside.size() > besideBefore) result.outcome = CheckOutcome::kBeside;
  }
  return result;
}

bool ListMerger::AllStored() const { return state_->allStored; }

platform::Status ListMerger::Close() {
  State& index = *state_;
  platform::Status status;
  // The note of reservations is done with once every write it covers is
  // flushed; one still holding a reservation stays for the next run.
  if (index.reservation != nullptr) {
    status = index.reservation->Close();
    index.reservation.reset();
    if (status.ok() && !index.reservationHeld) status = fs_.Delete(platform::JoinDosPath(workDir_, kReservationFileName));
  }
  for (std::unique_ptr<platform::File>* file : {&index.list, &index.queue}) {
    if (*file == nullptr) continue;
    platform::Status closed = (*file)->Close();
    if (status.ok()) status = closed;
    file->reset();
  }
  return status;
}

}  // namespace tarnwick::listdata
