#include "listdata/merge.h"

#include <algorithm>
#include <array>
#include <string_view>
#include <utility>
#include <vector>

namespace tarnwick::listdata {

namespace {

constexpr std::size_t kKeyOffset = 46;
constexpr std::size_t kKeyWidth = 60;
// Records read in one go while the tail of the list is indexed.
constexpr std::size_t kIndexChunkRecords = 256;

// The hash of a key as compared (trailing blanks removed, a-z upper-cased),
// taken straight from the stored bytes so that no string is built per record.
std::uint64_t KeyHash(const char* bytes, std::size_t width) {
  std::size_t end = width;
  while (end > 0 && bytes[end - 1] == ' ') --end;
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (std::size_t i = 0; i < end; ++i) {
    char c = bytes[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  hash ^= static_cast<std::uint64_t>(end);
  // Final mix, so that the low bits used for the slot are well spread.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

// Key hashes of VELDRIS.DAT with the position of a record that has it.
// Only hashes and positions are kept; a hit is confirmed by reading the key
// of that record again, so that two keys with the same hash never mix.
class KeyTable {
 public:
  void Clear() {
    slots_.clear();
    used_ = 0;
  }

  void Insert(std::uint64_t hash, std::uint64_t position) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    Place(hash, position);
    ++used_;
  }

  // Calls `visit` with the position of every record whose key has `hash`,
  // until it returns true (found) or false with an error in `status`.
  template <typename Visit>
  platform::Result<bool> AnyOf(std::uint64_t hash, Visit visit) const {
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
      const Slot& slot = slots_[i];
      if (slot.hash == 0) return false;
      if (slot.hash == hash) {
        TW_ASSIGN_OR_RETURN(bool found, visit(slot.position));
        if (found) return true;
      }
    }
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t position = 0;
  };

  void Place(std::uint64_t hash, std::uint64_t position) {
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    while (slots_[i].hash != 0) i = (i + 1) & mask;
    slots_[i] = Slot{hash, position};
  }

  void Grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(std::max<std::size_t>(1024, old.size() * 2), Slot{});
    for (const Slot& slot : old) {
      if (slot.hash != 0) Place(slot.hash, slot.position);
    }
  }

  std::vector<Slot> slots_;
  std::size_t used_ = 0;
};

}  // namespace

struct ListMerger::Index {
  bool valid = false;
  platform::FileIdentity identity;
  std::uint64_t indexedRecords = 0;  // records 1..indexedRecords are in `keys`
  KeyTable keys;
  bool listWritten = false;
  bool queueWritten = false;
};

ListMerger::ListMerger(platform::FileSystem& fs, std::string listDir)
    : fs_(fs), listDir_(std::move(listDir)), index_(std::make_unique<Index>()) {}

ListMerger::~ListMerger() = default;

namespace {

// Adds records indexedRecords+1 .. wholeRecords of the list to the index.
platform::Status IndexTail(platform::File& file, std::uint64_t wholeRecords, std::uint64_t& indexedRecords,
                           KeyTable& keys) {
  std::vector<std::uint8_t> chunk;
  while (indexedRecords < wholeRecords) {
    const std::uint64_t count = std::min<std::uint64_t>(kIndexChunkRecords, wholeRecords - indexedRecords);
    chunk.resize(static_cast<std::size_t>(count) * ListEntry::kSize);
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(indexedRecords * ListEntry::kSize, chunk));
    // The file may have shrunk since its length was taken: what was not read
    // is left for the next merge, which then sees the shorter file.
    const std::uint64_t records = got / ListEntry::kSize;
    for (std::uint64_t r = 0; r < records; ++r) {
      const char* key = reinterpret_cast<const char*>(chunk.data() + r * ListEntry::kSize + kKeyOffset);
      keys.Insert(KeyHash(key, kKeyWidth), indexedRecords + r + 1);
    }
    indexedRecords += records;
    if (records < count) break;
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<MergeOutcome> ListMerger::MergeEntry(const ListEntry& received, bool alsoQueue,
                                                      const std::function<void(double)>& onCount) {
  Index& index = *index_;
  const std::string listPath = platform::JoinDosPath(listDir_, kListFileName);
  // Shared: the list door may have the list open and append to it meanwhile.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> list,
                      fs_.Open(listPath, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  TW_ASSIGN_OR_RETURN(std::uint64_t length, list->Length());
  if (onCount) onCount(static_cast<double>(length) / static_cast<double>(ListEntry::kSize));
  TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, list->Identity());

  const std::uint64_t wholeRecords = length / ListEntry::kSize;
  // Records are only ever appended; a file that is shorter than what was
  // indexed, or another file under the name, is taken in from record 1.
  if (!index.valid || identity != index.identity || wholeRecords < index.indexedRecords) {
    index.keys.Clear();
    index.indexedRecords = 0;
    index.identity = identity;
    index.valid = true;
  }
  TW_RETURN_IF_ERROR(IndexTail(*list, wholeRecords, index.indexedRecords, index.keys));

  const std::uint64_t hash = KeyHash(received.entryKey.data(), received.entryKey.size());
  const std::string receivedKey = EntryKeyOf(received);
  std::array<std::uint8_t, kKeyWidth> stored{};
  TW_ASSIGN_OR_RETURN(
      bool duplicate, index.keys.AnyOf(hash, [&](std::uint64_t position) -> platform::Result<bool> {
        stored.fill(0);
        TW_ASSIGN_OR_RETURN(std::size_t got,
                            list->ReadAt((position - 1) * ListEntry::kSize + kKeyOffset, stored));
        (void)got;  // bytes beyond the end stay zero
        platform::FixedText<kKeyWidth> key{};
        platform::GetText(stored, 0, key);
        return platform::ComparisonKey(key) == receivedKey;
      }));
  if (duplicate) {
    TW_RETURN_IF_ERROR(list->Close());
    return MergeOutcome::kDuplicate;
  }

  // The added record starts from zero bytes, so its wordE is 0 as in an
  // outbound packet, whatever record was looked at last.
  ListEntry added;
  CopyEntryFields(received, added);
  // The length is taken again right before the write, so that a record the
  // list door appended meanwhile is not overwritten.
  TW_ASSIGN_OR_RETURN(std::uint64_t lengthNow, list->Length());
  const std::uint64_t position = lengthNow / ListEntry::kSize + 1;
  TW_RETURN_IF_ERROR(WriteEntry(*list, position, added));
  index.listWritten = true;
  if (position == index.indexedRecords + 1) {
    index.keys.Insert(hash, position);
    index.indexedRecords = position;
  }  // else records came in between: the next merge indexes them and this one
  TW_RETURN_IF_ERROR(list->Close());

  if (alsoQueue) {
    const std::string queuePath = platform::JoinDosPath(listDir_, kQueueFileName);
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> queue,
                        fs_.Open(queuePath, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
    TW_RETURN_IF_ERROR(AppendEntry(*queue, added));
    index.queueWritten = true;
    TW_RETURN_IF_ERROR(queue->Close());
  }
  return MergeOutcome::kAdded;
}

namespace {

platform::Status SyncFile(platform::FileSystem& fs, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  TW_RETURN_IF_ERROR(file->Sync());
  return file->Close();
}

}  // namespace

platform::Status ListMerger::Flush() {
  Index& index = *index_;
  if (index.listWritten) {
    TW_RETURN_IF_ERROR(SyncFile(fs_, platform::JoinDosPath(listDir_, kListFileName)));
    index.listWritten = false;
  }
  if (index.queueWritten) {
    TW_RETURN_IF_ERROR(SyncFile(fs_, platform::JoinDosPath(listDir_, kQueueFileName)));
    index.queueWritten = false;
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::listdata
