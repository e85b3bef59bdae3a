#include "transport/packet_builder.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <vector>

#include "listdata/list_entry.h"
#include "platform/dos_name.h"
#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "transport/mailer_convention.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {
namespace {

constexpr std::size_t kRecordSize = listdata::ListEntry::kSize;

}  // namespace

std::string PacketPath(const config::RunPaths& paths, std::string_view packetName) {
  // Spelt as the host has the packets this program makes: an exact spelling
  // is found in one look, where any other is found only after the spellings
  // that sort before it were each looked at and missed.
  return platform::JoinDosPath(paths.dataDir, platform::LowerAz(packetName));
}

platform::Status CheckDataDirectory(const MailerSite& site) {
  return MailerFor(site.identity).CheckDataDirectory(site.fs, site.paths.dataDir);
}

void ToPacketRecords(std::span<std::uint8_t> records) { listdata::ClearWordE(records); }

platform::Result<std::vector<std::uint8_t>> ReadStagedPacketRecords(platform::FileSystem& fs) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      fs.Open(listdata::kStagingFileName, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t stagingLength, staging->Length());
  std::vector<std::uint8_t> records(static_cast<std::size_t>(stagingLength / kRecordSize * kRecordSize));
  TW_ASSIGN_OR_RETURN(std::size_t got, staging->ReadAt(0, records));
  // The file may have shrunk under us; what is missing reads as zero bytes.
  std::fill(records.begin() + static_cast<std::ptrdiff_t>(got), records.end(), 0);
  TW_RETURN_IF_ERROR(staging->Close());
  ToPacketRecords(records);
  return records;
}

namespace {

// Writes the packet records of TARNWICK.TMP (or those the caller read
// already) into `packet` from record index `start` (from 0) on.
platform::Status WriteStagedRecords(platform::FileSystem& fs, platform::File& packet, std::uint64_t start,
                                    const BuildOptions& options) {
  if (options.stagedRecords != nullptr) {
    if (options.stagedRecords->empty()) return platform::Status::Ok();
    return packet.WriteAt(start * kRecordSize, *options.stagedRecords);
  }
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      fs.Open(listdata::kStagingFileName, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t stagingLength, staging->Length());
  // Only whole records are sent; a part-record at the end stays behind.
  TW_RETURN_IF_ERROR(
      listdata::CopyRecords(*staging, 0, stagingLength / kRecordSize, packet, start, listdata::ClearWordE));
  return staging->Close();
}

// Writes a new file: `write` fills it, then it is flushed (Flush::kNow) or
// its writeback started (the caller's one flush at the end then finds it on
// its way to the disk already, written while the next files were made).
platform::Status WriteNewFile(platform::File& file, Flush flush,
                              const std::function<platform::Status(platform::File&)>& write) {
  TW_RETURN_IF_ERROR(write(file));
  // The packet must be on the disk before the entries it carries are deleted:
  // here, or in the caller's one flush of everything it wrote.
  if (flush == Flush::kNow) return file.Sync();
  return file.StartFlush();
}

// The stale packet of that name goes only once the new one is whole.
platform::Status DeleteStale(platform::FileSystem& fs, std::string_view packetPath) {
  platform::Status status = fs.Delete(packetPath);
  return status.IsNotFound() ? platform::Status::Ok() : status;
}

}  // namespace

platform::Result<std::string> PlaceNewPacket(platform::FileSystem& fs, const config::RunPaths& paths,
                                             std::string_view packetPath, Flush flush,
                                             const std::function<platform::Status(platform::File&)>& write,
                                             bool replaceStale) {
  const std::string& dataDir = paths.dataDir;
  // Written as a file with no name and named once whole: nothing is ever
  // seen half-written, and a run killed half-way leaves nothing.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> nameless, fs.CreateNameless(dataDir));
  if (nameless != nullptr) {
    platform::Status status = WriteNewFile(*nameless, flush, write);
    if (status.ok() && replaceStale) status = DeleteStale(fs, packetPath);
    if (status.ok()) status = fs.LinkNameless(*nameless, packetPath, flush == Flush::kNow);
    if (!status.ok()) {
      (void)nameless->Close();
      return status;
    }
    // Named now: the name the file was given is the packet's.
    std::string hostPath = nameless->hostPath();
    TW_RETURN_IF_ERROR(nameless->Close());
    return hostPath;
  }

  // Where the host has no such files: under a working name, then renamed.
  const std::string workingPath = platform::JoinDosPath(dataDir, kWorkingPacketName);
  // What a run killed here left is only ever a working copy: written afresh.
  // A new file is not truncated: on ext4 a truncation to nothing makes the
  // close start writing the file out, once for every packet.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> working, fs.Open(workingPath, platform::Sharing::kCompatibility));
  platform::Result<std::uint64_t> leftover = working->Length();
  platform::Status status = leftover.ok() ? platform::Status::Ok() : leftover.status();
  if (status.ok() && *leftover > 0) status = working->Truncate(0);
  if (status.ok()) status = WriteNewFile(*working, flush, write);
  if (status.ok()) status = working->Close();
  if (status.ok() && replaceStale) status = DeleteStale(fs, packetPath);
  if (status.ok()) status = fs.RenameNoReplace(workingPath, packetPath, flush == Flush::kNow);
  if (!status.ok()) {
    (void)working->Close();
    (void)fs.Delete(workingPath);
    return status;
  }
  return fs.Resolve(packetPath);
}

platform::Result<PacketSlot> FreePacketSlot(const MailerSite& site, ActivityLogWriter& log, std::string_view prefix,
                                            std::string& sequenceText, std::int16_t node,
                                            const config::NodeEntry* destination, PacketCounter* counter) {
  platform::FileSystem& fs = site.fs;
  const std::string address = DestinationAddress(site.identity, destination);
  // Each turn takes one number of the counter: once round it, every name
  // for this node waits for somebody else.
  for (int turn = 0; turn < kHighestSequence; ++turn) {
    const std::string name = MakePacketName(prefix, node, sequenceText);
    PacketSlot slot;
    slot.path = PacketPath(site.paths, name);
    platform::Result<std::unique_ptr<platform::File>> opened =
        fs.Open(slot.path, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
    if (!opened.ok() && opened.status().IsNotFound()) return slot;
    if (!opened.ok()) return opened.status();
    slot.file = std::move(*opened);
    TW_ASSIGN_OR_RETURN(slot.length, slot.file->Length());
    TW_ASSIGN_OR_RETURN(slot.wait, MailerFor(site.identity).IsWaiting(site, *slot.file, slot.length, address));
    if (slot.wait != PacketWait::kForAnother) return slot;
    TW_RETURN_IF_ERROR(slot.file->Close());
    TW_RETURN_IF_ERROR(log.WriteLogLine(std::string(kWaitsForAnotherMessage) + name));
    if (counter != nullptr) {
      TW_ASSIGN_OR_RETURN(sequenceText, counter->Next());
    } else {
      TW_ASSIGN_OR_RETURN(sequenceText, NextPacketSequence(fs));
    }
  }
  return platform::Status::Error("name packet", MakePacketName(prefix, node, sequenceText),
                                 "every packet number for this node waits for another address");
}

platform::Result<BuiltPacket> BuildOutboundPacket(const MailerSite& site, NetmailNumbering numbering,
                                                  ActivityLogWriter& log, std::string_view prefix,
                                                  std::string_view sequenceText, std::int16_t node,
                                                  const config::NodeEntry* destination, const BuildOptions& options) {
  platform::FileSystem& fs = site.fs;
  std::string sequence(sequenceText);
  TW_ASSIGN_OR_RETURN(PacketSlot slot, FreePacketSlot(site, log, prefix, sequence, node, destination, options.counter));
  const std::string& path = slot.path;
  std::string packetName = MakePacketName(prefix, node, sequence);
  const bool existing = slot.file != nullptr;
  if (existing) {
    platform::File& packet = *slot.file;
    if (slot.wait == PacketWait::kForDestination) {
      // A waiting packet that ends in a fragment gets the new records from
      // its last whole record on.
      TW_RETURN_IF_ERROR(WriteStagedRecords(fs, packet, slot.length / kRecordSize, options));
      if (options.flush == Flush::kNow) TW_RETURN_IF_ERROR(packet.Sync());
      TW_RETURN_IF_ERROR(packet.Close());
      return BuiltPacket{std::nullopt, std::move(packetName)};
    }
    // Stale (the packer keeps the files it copied): replaced by a new one.
    TW_RETURN_IF_ERROR(packet.Close());
  }

  TW_ASSIGN_OR_RETURN(const std::string hostPath,
                      PlaceNewPacket(
                          fs, site.paths, path, options.flush,
                          [&](platform::File& packet) { return WriteStagedRecords(fs, packet, 0, options); },
                          /*replaceStale=*/existing));
  platform::Result<Announcement> announced =
      MailerFor(site.identity).Announce(site, numbering, path, node, destination, options.flush, hostPath);
  // Unannounced, the packet would only lie there: its entries are still
  // queued, and the next run sends them under a new name.
  if (!announced.ok()) {
    (void)fs.Delete(path);
    return announced.status();
  }
  return BuiltPacket{std::move(*announced), std::move(packetName)};
}

}  // namespace tarnwick::transport
