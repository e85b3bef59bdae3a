#include "exchange/inbound_note.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <utility>

#include "exchange/entry_reader.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace tarnwick::exchange {

namespace {

// An entry of the note: a header, then its records (inbound_note.h).
constexpr std::size_t kNameWidth = 13;
constexpr std::size_t kHeaderSize = 70;
// A record: 0 1 which file, 1 8 device, 9 8 inode, 17 8 offset, 25 450 the record.
constexpr std::size_t kRecordHeader = 25;
constexpr std::size_t kRecordSize = kRecordHeader + listdata::ListEntry::kSize;

std::int64_t Nanoseconds(std::chrono::nanoseconds duration) { return duration.count(); }

}  // namespace

std::vector<std::uint8_t> EncodePacketNotes(const std::vector<PacketNote>& notes) {
  std::vector<std::uint8_t> bytes;
  for (const PacketNote& note : notes) {
    const std::size_t at = bytes.size();
    bytes.resize(at + kHeaderSize + note.records.size() * kRecordSize, 0);
    std::span<std::uint8_t> header(bytes.data() + at, kHeaderSize);
    std::copy_n(note.name.begin(), std::min(note.name.size(), kNameWidth - 1), header.begin());
    platform::PutLe64(header, 13, note.records.size());
    platform::PutLe64(header, 21, note.stamp.identity.device);
    platform::PutLe64(header, 29, note.stamp.identity.inode);
    platform::PutLe64(header, 37, note.stamp.length);
    platform::PutLe64(header, 45, static_cast<std::uint64_t>(note.stamp.modifiedNanoseconds));
    platform::PutLe64(header, 53, static_cast<std::uint64_t>(note.firstLeft));
    platform::PutLe64(header, 61, static_cast<std::uint64_t>(note.mergedAt));
    header[69] = note.heldLong ? 1 : 0;
    std::size_t r = at + kHeaderSize;
    for (const listdata::NotedRecord& record : note.records) {
      std::span<std::uint8_t> out(bytes.data() + r, kRecordSize);
      out[0] = static_cast<std::uint8_t>(record.file);
      platform::PutLe64(out, 1, record.identity.device);
      platform::PutLe64(out, 9, record.identity.inode);
      platform::PutLe64(out, 17, record.offset);
      std::copy(record.bytes.begin(), record.bytes.end(), out.begin() + kRecordHeader);
      r += kRecordSize;
    }
  }
  return bytes;
}

std::vector<PacketNote> DecodePacketNotes(std::span<const std::uint8_t> bytes) {
  std::vector<PacketNote> notes;
  std::size_t at = 0;
  while (bytes.size() - at >= kHeaderSize) {
    std::span<const std::uint8_t> header = bytes.subspan(at, kHeaderSize);
    PacketNote note;
    for (std::size_t i = 0; i < kNameWidth && header[i] != 0; ++i) note.name.push_back(static_cast<char>(header[i]));
    const std::uint64_t count = platform::GetLe64(header, 13);
    if (note.name.empty() || count > (bytes.size() - at - kHeaderSize) / kRecordSize) break;
    note.stamp.identity.device = platform::GetLe64(header, 21);
    note.stamp.identity.inode = platform::GetLe64(header, 29);
    note.stamp.length = platform::GetLe64(header, 37);
    note.stamp.modifiedNanoseconds = static_cast<std::int64_t>(platform::GetLe64(header, 45));
    note.firstLeft = static_cast<std::int64_t>(platform::GetLe64(header, 53));
    note.mergedAt = static_cast<std::int64_t>(platform::GetLe64(header, 61));
    note.heldLong = header[69] == 1;
    at += kHeaderSize;
    bool whole = true;
    for (std::uint64_t i = 0; i < count; ++i, at += kRecordSize) {
      std::span<const std::uint8_t> in = bytes.subspan(at, kRecordSize);
      listdata::NotedRecord record;
      if (in[0] > static_cast<std::uint8_t>(listdata::ListFile::kQueue)) whole = false;
      record.file = static_cast<listdata::ListFile>(in[0]);
      record.identity = platform::FileIdentity{platform::GetLe64(in, 1), platform::GetLe64(in, 9)};
      record.offset = platform::GetLe64(in, 17);
      std::copy_n(in.begin() + kRecordHeader, record.bytes.size(), record.bytes.begin());
      note.records.push_back(record);
    }
    if (!whole) break;
    notes.push_back(std::move(note));
  }
  return notes;
}

platform::Status InboundNote::Load() {
  notes_.clear();
  const std::string path = platform::JoinDosPath(moduleDir_, kInboundNoteFileName);
  TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
  if (!present) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs_.Open(path, platform::Sharing::kCompatibility, platform::Creation::kReadOnly));
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file->Length());
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length));
  TW_ASSIGN_OR_RETURN(std::size_t got, file->ReadAt(0, bytes));
  bytes.resize(got);
  TW_RETURN_IF_ERROR(file->Close());
  for (PacketNote& note : DecodePacketNotes(bytes)) {
    TW_ASSIGN_OR_RETURN(bool there, fs_.Exists(platform::JoinDosPath(inboundDir_, note.name)));
    if (there) notes_.push_back(std::move(note));
  }
  return platform::Status::Ok();
}

const PacketNote* InboundNote::Find(std::string_view name, const platform::FileStamp& stamp) const {
  for (const PacketNote& note : notes_) {
    if (note.name == name && note.stamp == stamp) return &note;
  }
  return nullptr;
}

platform::Status InboundNote::Put(PacketNote note) {
  std::erase_if(notes_, [&](const PacketNote& n) { return n.name == note.name; });
  notes_.push_back(std::move(note));
  return Save();
}

platform::Status InboundNote::Remove(std::string_view name) {
  const std::size_t removed = std::erase_if(notes_, [&](const PacketNote& n) { return n.name == name; });
  if (removed == 0) return platform::Status::Ok();
  return Save();
}

platform::Status InboundNote::Save() {
  const std::string path = platform::JoinDosPath(moduleDir_, kInboundNoteFileName);
  if (notes_.empty()) {
    TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
    if (present) TW_RETURN_IF_ERROR(fs_.Delete(path));
    return platform::Status::Ok();
  }
  // Whole under the working name, then over the note in one step: a run
  // stopped on the way leaves the note as it was.
  const std::string working = platform::JoinDosPath(moduleDir_, kInboundNoteWorkingName);
  return platform::ReplaceWithWhole(fs_, working, path, EncodePacketNotes(notes_));
}

namespace {

// Merges the packet's entries chunk by chunk; `beside` lets them be written
// while another program holds the list.
platform::Result<PacketMerge> MergeEntries(listdata::ListMerger& merger, ReceivedPacket& received,
                                           const std::string& packetPath, bool alsoQueue, bool beside, bool& busy,
                                           const std::function<void(double)>& onCount,
                                           const std::function<void(std::int32_t)>& onChunk) {
  PacketMerge merged;
  merger.BeginPacket(beside);
  TW_ASSIGN_OR_RETURN(double entryCount, listdata::EntryCount(*received.file));
  // The whole packet in one go where a lease keeps every other writer out.
  TW_ASSIGN_OR_RETURN(
      listdata::ListMerger::PacketResult whole,
      merger.MergePacket(*received.file, static_cast<std::uint64_t>(entryCount), packetPath, alsoQueue, onCount));
  if (whole.how != listdata::ListMerger::PacketHow::kByChunks) {
    busy = whole.how == listdata::ListMerger::PacketHow::kBusy;
    merged.added = busy ? 0 : static_cast<std::int32_t>(whole.added);
    merged.duplicates = static_cast<std::int32_t>(whole.duplicates);
    // Shown as entries are merged: a packet with no whole entry shows none.
    if (onChunk && entryCount >= 1) onChunk(merged.duplicates);
    return merged;
  }
  // Beside a holder, or where no lease can be had: a chunk at a time, by
  // the lock-free rules.
  // Whole entries only: a fragment at the end is never merged.
  EntryReader entries(*received.file, static_cast<std::uint64_t>(entryCount));
  std::vector<listdata::MergeOutcome> outcomes;
  busy = false;
  while (entries.More()) {
    // A chunk of the packet at a time: one look at the list, one append.
    TW_ASSIGN_OR_RETURN(std::span<const std::uint8_t> chunk, entries.NextChunk());
    TW_RETURN_IF_ERROR(merger.MergeChunk(chunk, alsoQueue, outcomes, onCount));
    for (listdata::MergeOutcome outcome : outcomes) {
      if (outcome == listdata::MergeOutcome::kDuplicate) ++merged.duplicates;
      if (outcome == listdata::MergeOutcome::kAdded) ++merged.added;
      if (outcome == listdata::MergeOutcome::kListBusy) busy = true;
    }
    if (onChunk) onChunk(merged.duplicates);
    if (busy) break;  // the packet waits for the next run
  }
  return merged;
}

// What the read-back of an earlier run's merge beside a holder came to.
struct ReadBack {
  bool done = false;  // nothing more this run: `merged` is what the packet comes to
  PacketMerge merged;
};

// A packet merged beside a holder by an earlier run: its records are read
// back first, no sooner than a door's write in flight then could have
// landed. Where they are all in place, `entry` is cleared for the packet to
// be merged once more.
platform::Result<ReadBack> ReadBackEarlierMerge(listdata::ListMerger& merger, InboundNote& note, PacketNote& entry,
                                                std::int64_t now) {
  ReadBack back{true, {}};
  back.merged.left = true;
  if (now - entry.mergedAt < Nanoseconds(listdata::kStaleFragment)) return back;
  const bool evenIfHeld = entry.heldLong || now - entry.mergedAt >= Nanoseconds(kReadBackWait);
  merger.BeginPacket(evenIfHeld);
  TW_ASSIGN_OR_RETURN(listdata::ListMerger::CheckResult checked, merger.CheckBack(entry.records, evenIfHeld));
  TW_RETURN_IF_ERROR(merger.Flush());
  back.merged.added = static_cast<std::int32_t>(checked.appendedAgain);
  if (checked.outcome == listdata::CheckOutcome::kHeld) return back;
  if (checked.outcome == listdata::CheckOutcome::kBeside) {
    entry.records = merger.WrittenBeside();
    entry.mergedAt = now;
    entry.heldLong = evenIfHeld;
    TW_RETURN_IF_ERROR(note.Put(std::move(entry)));
    return back;
  }
  if (!merger.AllStored()) return back;
  // In place (or the list is another file now, packed by the door): the
  // packet is merged once more, which finds what is there by its keys and
  // adds what a run stopped part-way never wrote.
  back.done = false;
  entry.mergedAt = 0;
  entry.heldLong = false;
  entry.records.clear();
  return back;
}

}  // namespace

platform::Result<bool> ReadBackQueuedRecords(platform::FileSystem& fs, listdata::ListMerger& merger,
                                             InboundNote& note) {
  std::int64_t now = fs.FileTimeNow();
  // A copy: each entry read back is saved at once, before the next one.
  const std::vector<PacketNote> entries = note.entries();
  for (const PacketNote& noted : entries) {
    if (noted.mergedAt == 0) continue;
    std::vector<listdata::NotedRecord> queued;
    PacketNote entry = noted;
    std::erase_if(entry.records, [&](const listdata::NotedRecord& record) {
      if (record.file != listdata::ListFile::kQueue) return false;
      queued.push_back(record);
      return true;
    });
    if (queued.empty()) continue;
    // A door's write in flight at the merge may still land: waited for (an
    // outbound run straight after the inbound one), a few seconds at most.
    const std::int64_t early = noted.mergedAt + Nanoseconds(listdata::kStaleFragment) - now;
    if (early > 0) {
      if (early > Nanoseconds(listdata::kStaleFragment)) return false;  // the clock went back
      fs.Pause(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::nanoseconds(early)) +
               std::chrono::microseconds(1));
      now = fs.FileTimeNow();
    }
    const bool evenIfHeld = noted.heldLong || now - noted.mergedAt >= Nanoseconds(kReadBackWait);
    merger.BeginPacket(evenIfHeld);
    TW_ASSIGN_OR_RETURN(listdata::ListMerger::CheckResult checked, merger.CheckBack(queued, evenIfHeld));
    TW_RETURN_IF_ERROR(merger.Flush());
    if (checked.outcome == listdata::CheckOutcome::kHeld || !merger.AllStored()) return false;
    // In place, written again (under the lease, or beside the holder: taken
    // with the queue right after), or the queue is another file already:
    // the queue's part is done with.
    TW_RETURN_IF_ERROR(note.Put(std::move(entry)));
  }
  return true;
}

platform::Result<PacketMerge> MergeReceivedPacket(platform::FileSystem& fs, listdata::ListMerger& merger,
                                                  InboundNote& note, std::string_view name, ReceivedPacket& received,
                                                  bool alsoQueue, const std::function<void(double)>& onCount,
                                                  const std::function<void(std::int32_t)>& onChunk) {
  const std::int64_t now = fs.FileTimeNow();
  const PacketNote* noted = note.Find(name, received.stamp);
  PacketNote entry = noted != nullptr ? *noted : PacketNote{std::string(name), received.stamp, now, 0, false, {}};
  PacketMerge merged;

  std::int32_t appendedAgain = 0;
  if (entry.mergedAt != 0) {
    TW_ASSIGN_OR_RETURN(ReadBack back, ReadBackEarlierMerge(merger, note, entry, now));
    if (back.done) return back.merged;
    appendedAgain = back.merged.added;
  }

  // Left for a holder long enough: merged beside it.
  const bool beside = now - entry.firstLeft >= Nanoseconds(kHeldPacketWait);
  bool busy = false;
  TW_ASSIGN_OR_RETURN(
      merged, MergeEntries(merger, received, platform::JoinDosPath(note.inboundDir(), std::string(name)), alsoQueue,
                           beside, busy, onCount, onChunk));
  merged.added += appendedAgain;
  // What the packet brought must be on the disk before the packet may go.
  TW_RETURN_IF_ERROR(merger.Flush());
  if (!merger.WrittenBeside().empty()) {
    // Some went in beside a holder, or where no lease can be had: the packet
    // stays until a later run has read them back.
    entry.records = merger.WrittenBeside();
    entry.mergedAt = now;
    merged.left = true;
    TW_RETURN_IF_ERROR(note.Put(std::move(entry)));
    return merged;
  }
  if (busy || !merger.AllStored()) {
    merged.left = true;
    // First left now, or earlier: the wait counts from the first time.
    if (noted == nullptr || noted->mergedAt != 0 || !noted->records.empty()) {
      TW_RETURN_IF_ERROR(note.Put(std::move(entry)));
    }
    return merged;
  }
  TW_RETURN_IF_ERROR(note.Remove(name));
  return merged;
}

}  // namespace tarnwick::exchange
