#include "transport/packet_builder.h"

#include <algorithm>
#include <memory>
#include <vector>

#include "listdata/list_entry.h"
#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {
namespace {

constexpr std::size_t kRecordSize = listdata::ListEntry::kSize;
constexpr std::size_t kWordEOffset = 146;
// Records moved per read and write: large enough that a packet of thousands
// of entries costs a handful of system calls.
constexpr std::size_t kChunkRecords = 256;
// The longest name the program gives a packet ("VRO00007.012").
constexpr char kSamplePacketName[] = "VRO00000.000";

}  // namespace

std::string PacketPath(const config::ConfigRecord& config, std::string_view packetName) {
  return platform::JoinDosPath(platform::FieldText(config.dataDir), packetName);
}

platform::Status CheckDataDirectory(RunContext& context) {
  return CheckDataDirectory(context.fs, context.config);
}

platform::Status CheckDataDirectory(platform::FileSystem& fs, const config::ConfigRecord& config) {
  std::string sample = PacketPath(config, kSamplePacketName);
  TW_ASSIGN_OR_RETURN(std::string subject, PacketSubject(fs, sample));
  std::string directory = subject.substr(0, subject.size() - (sizeof(kSamplePacketName) - 1));
  if (!directory.empty() && directory.back() == '/' && directory.size() > 1) directory.pop_back();
  if (directory.find_first_of(" ,") != std::string::npos) {
    return platform::Status::Error("use data directory", directory,
                                   "the path holds a blank or a comma, where the mailer splits "
                                   "a netmail subject");
  }
  if (subject.size() > kSubjectSize) {
    return platform::Status::Error("use data directory", directory,
                                   "a packet path there is longer than the 72 bytes of a "
                                   "netmail subject");
  }
  return platform::Status::Ok();
}

void ToPacketRecords(std::span<std::uint8_t> records) {
  for (std::size_t at = 0; at + kRecordSize <= records.size(); at += kRecordSize) {
    records[at + kWordEOffset] = 0;
    records[at + kWordEOffset + 1] = 0;
  }
}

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

platform::Status BuildOutboundPacket(RunContext& context, std::string_view prefix,
                                     std::string_view sequenceText, std::int16_t node,
                                     const config::NodeEntry* destination,
                                     const BuildOptions& options) {
  std::string path = PacketPath(context.config, MakePacketName(prefix, node, sequenceText));
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> packet,
                      context.fs.Open(path, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t packetLength, packet->Length());

  bool waiting = false;
  if (packetLength > 0) {
    // The subject a netmail for this very file would carry.
    std::string subject = packet->hostPath();
    std::replace(subject.begin(), subject.end(), '\\', '/');
    TW_ASSIGN_OR_RETURN(waiting, HasUnsentNetmailFor(context, subject));
  }
  // A waiting packet that ends in a fragment gets the new records from its
  // last whole record on; a stale one is replaced.
  std::uint64_t start = 0;
  if (waiting) {
    start = packetLength / kRecordSize;
  } else if (packetLength > 0) {
    TW_RETURN_IF_ERROR(packet->Truncate(0));
  }

  if (options.stagedRecords != nullptr) {
    if (!options.stagedRecords->empty()) {
      TW_RETURN_IF_ERROR(packet->WriteAt(start * kRecordSize, *options.stagedRecords));
    }
  } else {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                        context.fs.Open(listdata::kStagingFileName, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t stagingLength, staging->Length());
    // Only whole records are sent; a part-record at the end stays behind.
    const std::uint64_t total = stagingLength / kRecordSize;
    std::vector<std::uint8_t> chunk(kChunkRecords * kRecordSize);
    for (std::uint64_t done = 0; done < total;) {
      std::uint64_t records = std::min<std::uint64_t>(kChunkRecords, total - done);
      std::span<std::uint8_t> bytes(chunk.data(), records * kRecordSize);
      TW_ASSIGN_OR_RETURN(std::size_t got, staging->ReadAt(done * kRecordSize, bytes));
      // The file may have shrunk under us; what is missing reads as zero bytes.
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(got), bytes.end(), 0);
      ToPacketRecords(bytes);
      TW_RETURN_IF_ERROR(packet->WriteAt((start + done) * kRecordSize, bytes));
      done += records;
    }
    TW_RETURN_IF_ERROR(staging->Close());
  }
  // The packet must be on the disk before the entries it carries are deleted:
  // here, or in the caller's one flush of everything it wrote.
  if (options.flush == Flush::kNow) TW_RETURN_IF_ERROR(packet->Sync());
  const std::string hostPath = packet->hostPath();
  TW_RETURN_IF_ERROR(packet->Close());

  if (waiting) return context.log.WriteLogLine("Updated Existing IBBS Data Packet");
  return WriteAttachNetmail(context, path, node, destination, options.flush, hostPath);
}

}  // namespace tarnwick::transport
