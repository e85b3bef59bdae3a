#include "listdata/merge.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "listdata/list_append.h"

namespace tarnwick::listdata {

namespace {

constexpr std::size_t kKeyOffset = 46;
constexpr std::size_t kKeyWidth = 60;
// Records read in one go while the tail of the list is indexed.
constexpr std::size_t kIndexChunkRecords = 256;

// A key as compared: trailing blanks removed, a-z upper-cased, taken
// straight from the stored bytes so that no string is built per record.
struct Key {
  std::array<char, kKeyWidth> bytes{};
  std::size_t length = 0;
  std::string_view view() const { return std::string_view(bytes.data(), length); }
};

Key KeyOf(const char* stored) {
  Key key;
  std::size_t end = kKeyWidth;
  while (end > 0 && stored[end - 1] == ' ') --end;
  for (std::size_t i = 0; i < end; ++i) {
    char c = stored[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    key.bytes[i] = c;
  }
  key.length = end;
  return key;
}

std::uint64_t KeyHash(std::string_view key) {
  std::uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (char c : key) {
    hash ^= static_cast<std::uint8_t>(c);
    hash *= 1099511628211ULL;
  }
  hash ^= key.size();
  // Final mix, so that the low bits used for the slot are well spread.
  hash ^= hash >> 33;
  hash *= 0xff51afd7ed558ccdULL;
  hash ^= hash >> 33;
  hash *= 0xc4ceb9fe1a85ec53ULL;
  hash ^= hash >> 33;
  return hash == 0 ? 1 : hash;  // 0 marks an empty slot
}

// The set of the keys of VELDRIS.DAT: only the compared form of each key is
// kept (at most 60 bytes, each distinct key once), never a whole record, so
// that a duplicate is known without reading the list again.
class KeySet {
 public:
  void Clear() {
    slots_.clear();
    keys_.clear();
    keys_.shrink_to_fit();
    used_ = 0;
  }

  bool Contains(std::string_view key) const { return Find(KeyHash(key), key) != nullptr; }

  // Makes room for `count` keys at once, so that indexing a large list grows
  // the table once and not step by step (each step a rehash into new memory).
  void Reserve(std::uint64_t count) {
    std::size_t wanted = 1024;
    while (wanted * 7 < (count + 1) * 10) wanted *= 2;
    if (wanted > slots_.size()) Rehash(wanted);
    // Room for keys of about half the width; pages not used are never touched.
    keys_.reserve(static_cast<std::size_t>(count) * 32);
  }

  void Insert(std::string_view key) { Insert(key, KeyHash(key)); }

  // Inserts keys whose hashes are already known, asking the memory for the
  // slot of a later key while an earlier one goes in: a large table misses
  // the cache at nearly every slot, and the misses then overlap.
  void InsertAll(std::span<const Key> keys, std::span<const std::uint64_t> hashes) {
    constexpr std::size_t kAhead = 8;
    for (std::size_t i = 0; i < keys.size(); ++i) {
      if (i + kAhead < keys.size() && !slots_.empty()) {
        __builtin_prefetch(&slots_[hashes[i + kAhead] & (slots_.size() - 1)]);
      }
      Insert(keys[i].view(), hashes[i]);
    }
  }

  void Insert(std::string_view key, std::uint64_t hash) {
    if ((used_ + 1) * 10 > slots_.size() * 7) Grow();
    const std::size_t mask = slots_.size() - 1;
    std::size_t i = hash & mask;
    for (; slots_[i].hash != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && KeyAt(slots_[i].offset) == key) return;
    }
    slots_[i] = Slot{hash, keys_.size()};
    keys_.push_back(static_cast<char>(key.size()));
    keys_.append(key);
    ++used_;
  }

 private:
  struct Slot {
    std::uint64_t hash = 0;
    std::uint64_t offset = 0;  // of the key's length byte in keys_
  };

  std::string_view KeyAt(std::uint64_t offset) const {
    const auto length = static_cast<std::uint8_t>(keys_[offset]);
    return std::string_view(keys_).substr(offset + 1, length);
  }

  const Slot* Find(std::uint64_t hash, std::string_view key) const {
    if (slots_.empty()) return nullptr;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask; slots_[i].hash != 0; i = (i + 1) & mask) {
      if (slots_[i].hash == hash && KeyAt(slots_[i].offset) == key) return &slots_[i];
    }
    return nullptr;
  }

  void Grow() { Rehash(std::max<std::size_t>(1024, slots_.size() * 2)); }

  void Rehash(std::size_t size) {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
      if (slot.hash == 0) continue;
      std::size_t i = slot.hash & mask;
      while (slots_[i].hash != 0) i = (i + 1) & mask;
      slots_[i] = slot;
    }
  }

  std::vector<Slot> slots_;
  std::string keys_;  // length byte, then the key, for every distinct key
  std::size_t used_ = 0;
};

}  // namespace

struct ListMerger::Index {
  bool valid = false;
  platform::FileIdentity identity;
  std::uint64_t indexedRecords = 0;  // records 1..indexedRecords are in `keys`
  KeySet keys;
  // Kept open between merges: an open by name costs far more than a merge.
  std::unique_ptr<platform::File> list;
  std::unique_ptr<platform::File> queue;
  bool listWritten = false;   // since the last Flush
  bool queueWritten = false;
  bool queueAsked = false;    // a merge with alsoQueue since the last Flush
  // What was appended since the last Flush, to be read back before it.
  AppendedRecords listAppended{ListEntry::kSize};
  AppendedRecords queueAppended{ListEntry::kSize};
  bool endUnsettled = false;  // a young part record was waited for in vain this run
  bool allStored = true;      // as the last Flush found
};

ListMerger::ListMerger(platform::FileSystem& fs, std::string listDir)
    : fs_(fs), listDir_(std::move(listDir)), index_(std::make_unique<Index>()) {}

ListMerger::~ListMerger() = default;

namespace {

// Adds records indexedRecords+1 .. wholeRecords of the list to the index.
platform::Status IndexTail(platform::File& file, std::uint64_t wholeRecords, std::uint64_t& indexedRecords,
                           KeySet& keys) {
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
      const char* stored = reinterpret_cast<const char*>(chunk.data() + r * ListEntry::kSize + kKeyOffset);
      chunkKeys[r] = KeyOf(stored);
      chunkHashes[r] = KeyHash(chunkKeys[r].view());
    }
    keys.InsertAll(chunkKeys, chunkHashes);
    indexedRecords += records;
    if (records < count) break;
  }
  return platform::Status::Ok();
}

// The length of a file kept open. When it is not open yet, or its name now
// leads to no file or to another one, it is opened (again) by its DOS path,
// shared and created when missing, and `reopened` is set. What was written
// to the file given up is made durable first.
platform::Result<std::uint64_t> LookAt(platform::FileSystem& fs, const std::string& dosPath,
                                       std::unique_ptr<platform::File>& file, bool& written, bool& reopened) {
  reopened = false;
  if (file != nullptr) {
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> length, file->LengthWhileNamed());
    if (length) return *length;
    if (written) TW_RETURN_IF_ERROR(file->Sync());
    written = false;
    TW_RETURN_IF_ERROR(file->Close());
    file.reset();
  }
  // Shared: the list door may have the file open and append to it meanwhile.
  TW_ASSIGN_OR_RETURN(file, fs.Open(dosPath, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  reopened = true;
  return file->Length();
}

}  // namespace

platform::Result<MergeOutcome> ListMerger::MergeEntry(const ListEntry& received, bool alsoQueue,
                                                      const std::function<void(double)>& onCount) {
  Index& index = *index_;
  index.queueAsked = index.queueAsked || alsoQueue;
  bool reopened = false;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, LookAt(fs_, platform::JoinDosPath(listDir_, kListFileName),
                                                   index.list, index.listWritten, reopened));
  // Records appended to a file given up are read back no more.
  if (reopened) index.listAppended.Clear();
  index.listAppended.ForgetBeyond(length);
  if (onCount) onCount(static_cast<double>(length) / static_cast<double>(ListEntry::kSize));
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
    index.keys.Clear();
    index.keys.Reserve(wholeRecords);
    index.indexedRecords = 0;
    index.valid = true;
  }
  const std::uint64_t indexedBefore = index.indexedRecords;
  TW_RETURN_IF_ERROR(IndexTail(list, wholeRecords, index.indexedRecords, index.keys));

  const Key receivedKey = KeyOf(received.entryKey.data());
  if (index.keys.Contains(receivedKey.view())) return MergeOutcome::kDuplicate;
  // The list door may have appended while the tail was read (a long tail
  // takes a while): look at the length once more and take in what came, so
  // that the entry is neither written over the door's record nor added when
  // the door has just added it. Without a tail read the look above is a
  // moment old, and the append below never writes over a record anyway.
  while (index.indexedRecords != indexedBefore) {
    TW_ASSIGN_OR_RETURN(std::uint64_t lengthNow, list.Length());
    const std::uint64_t recordsNow = lengthNow / ListEntry::kSize;
    if (recordsNow < wholeRecords) {  // cut short meanwhile: write at its end, reindex next time
      wholeRecords = recordsNow;
      break;
    }
    if (recordsNow == wholeRecords) break;
    wholeRecords = recordsNow;
    TW_RETURN_IF_ERROR(IndexTail(list, wholeRecords, index.indexedRecords, index.keys));
    if (index.keys.Contains(receivedKey.view())) return MergeOutcome::kDuplicate;
  }

  // The added record starts from zero bytes, so its wordE is 0 as in an
  // outbound packet, whatever record was looked at last. It goes behind the
  // last whole record, over a fragment at the end.
  ListEntry added;
  CopyEntryFields(received, added);
  const auto addedBytes = added.Encode();
  // The queue is written before the list: a run stopped between the two then
  // finds the entry new again and queues it twice (the nodes count the second
  // copy as a duplicate), where the other order would leave it in the list
  // and never pass it on.
  // A part record at the end of either file may be the door's write in
  // progress: AppendRecords waits for it (list_append.h).
  if (alsoQueue) {
    bool queueReopened = false;
    TW_ASSIGN_OR_RETURN(std::uint64_t queueLength,
                        LookAt(fs_, platform::JoinDosPath(listDir_, kQueueFileName), index.queue,
                               index.queueWritten, queueReopened));
    if (queueReopened) index.queueAppended.Clear();
    index.queueAppended.ForgetBeyond(queueLength);
    // The list is looked at before the queue is written, so that an entry is
    // seldom queued and then not listed.
    TW_ASSIGN_OR_RETURN(ListEnd listEnd,
                        SettleListEnd(fs_, list, ListEntry::kSize, &index.listAppended, !index.endUnsettled));
    if (listEnd == ListEnd::kUnsettled) {
      index.endUnsettled = true;
      return MergeOutcome::kListBusy;
    }
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> queued,
                        AppendRecords(fs_, *index.queue, addedBytes, ListEntry::kSize, &index.queueAppended,
                                      !index.endUnsettled));
    if (!queued) {
      index.endUnsettled = true;
      return MergeOutcome::kListBusy;
    }
    const std::uint64_t queuedAt = *queued;
    index.queueWritten = true;
    // Read back at once, before the list gets the entry: a run stopped
    // later finds the entry in the list and would not queue it again.
    AppendedRecords justQueued(ListEntry::kSize);
    justQueued.Add(queuedAt, addedBytes);
    TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation confirmation, justQueued.Confirm(fs_, *index.queue));
    index.queueAppended.TakeFrom(justQueued);
    if (!confirmation.allInPlace) {
      index.endUnsettled = true;
      return MergeOutcome::kListBusy;
    }
  }
  // Appended where the list ends at the moment of the write, so that a
  // record the door appends meanwhile is never written over.
  TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> listed,
                      AppendRecords(fs_, list, addedBytes, ListEntry::kSize, &index.listAppended, !index.endUnsettled));
  if (!listed) {  // queued already: a later run queues it again, a duplicate for the nodes
    index.endUnsettled = true;
    return MergeOutcome::kListBusy;
  }
  const std::uint64_t offset = *listed;
  index.listAppended.Add(offset, addedBytes);
  const std::uint64_t position = offset / ListEntry::kSize + 1;
  index.listWritten = true;
  // The key is in the list now, or will be once the flush has read the
  // record back and appended it again (one that landed out of step behind a
  // door's part record): a second copy of it in the same packet is a
  // duplicate either way.
  index.keys.Insert(receivedKey.view());
  if (offset % ListEntry::kSize == 0 && position == index.indexedRecords + 1) {
    index.indexedRecords = position;
  }  // else the tail was cut short while being read: the next merge reads it
  return MergeOutcome::kAdded;
}

platform::Status ListMerger::Flush() {
  Index& index = *index_;
  // The files are flushed whether or not this run wrote to them: a packet
  // whose entries all came out duplicates may be one that an earlier run
  // stopped on after it had written them, and not yet flushed. The queue goes
  // first, for the reason the merge writes it first.
  if (index.queueAsked && index.queue == nullptr) {
    const std::string path = platform::JoinDosPath(listDir_, kQueueFileName);
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
    if (present) {
      TW_ASSIGN_OR_RETURN(index.queue, fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist));
    }
  }
  auto sync = [&]() -> platform::Status {
    if (index.queueAsked && index.queue != nullptr) TW_RETURN_IF_ERROR(index.queue->Sync());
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
      movedAny = movedAny || c.appendedAgain > 0;
      index.allStored = index.allStored && c.allInPlace;
    }
    if (index.list != nullptr && !index.listAppended.empty()) {
      TW_ASSIGN_OR_RETURN(AppendedRecords::Confirmation c, index.listAppended.Confirm(fs_, *index.list));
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
  return platform::Status::Ok();
}

bool ListMerger::AllStored() const { return index_->allStored; }

platform::Status ListMerger::Close() {
  Index& index = *index_;
  platform::Status status;
  for (std::unique_ptr<platform::File>* file : {&index.list, &index.queue}) {
    if (*file == nullptr) continue;
    platform::Status closed = (*file)->Close();
    if (status.ok()) status = closed;
    file->reset();
  }
  return status;
}

}  // namespace tarnwick::listdata
