#include "exchange/outbound_coordinator.h"
#include "exchange/packet_report.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <vector>

#include "config/node_list.h"
#include "exchange/ledger.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/number_text.h"
#include "transport/listings.h"
#include "transport/mailer_convention.h"
#include "transport/netmail_writer.h"
#include "transport/packet_builder.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {
namespace {

constexpr char kModeTitle[] = " CO-ORDINATOR OUTBOUND ";
// TARNWICK.TMP is read once for all nodes while it is at most this long;
// a longer one is read again for each packet, a chunk at a time.
constexpr std::uint64_t kMostHeldStagingBytes = 64u << 20;

// Every file a phase wrote for the mailer (and TARNWICK.TMP in the current
// directory) goes to the disk in one flush at the end of the phase, instead
// of one fsync per packet and netmail.
platform::Status FlushWritten(transport::RunContext& context) {
  return context.fs.SyncFileSystems({".", context.settings.paths.dataDir, context.settings.paths.netmailDir});
}

platform::Status SendEntries(transport::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(transport::ScanMessageNumbers(context));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));

  // Written afresh: whatever an interrupted run left there was staged from
  // entries that are still in the taken-over file, or were sent already.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      context.fs.Open(listdata::kStagingFileName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(staging->Truncate(0));
  TW_ASSIGN_OR_RETURN(std::uint64_t copied, CopyTakenOver(context, *staging, 1, transport::Flush::kByCaller));
  TW_RETURN_IF_ERROR(staging->Close());
  // Every node gets the same records: TARNWICK.TMP is this run's own file,
  // written just now and changed by nobody until it is deleted.
  transport::BuildOptions build{transport::Flush::kByCaller, nullptr};
  std::vector<std::uint8_t> staged;
  if (copied * listdata::ListEntry::kSize <= kMostHeldStagingBytes) {
    TW_ASSIGN_OR_RETURN(staged, transport::ReadStagedPacketRecords(context.fs));
    build.stagedRecords = &staged;
  }

  const std::string countText = platform::NumberText(queueCount);
  bool countLogged = false;
  std::vector<transport::LedgerEntry> sent;
  for (const config::NodeEntry& node : nodes) {
    TW_ASSIGN_OR_RETURN(std::string sequence, transport::NextPacketSequence(context.fs));
    if (!countLogged) {
      TW_RETURN_IF_ERROR(context.log.WriteLogLine("Records in VELDRIS.IBT:" + countText));
      countLogged = true;
    }
    context.display.ShowListCount(countText);
    context.display.ShowNew(countText);
    TW_ASSIGN_OR_RETURN(
        const transport::BuiltPacket built,
        transport::BuildOutboundPacket(context, transport::kPrefixToMember, sequence, node.node, &node, build));
    TW_RETURN_IF_ERROR(ReportBuiltPacket(context, built));
    sent.push_back({transport::LedgerRun::kCoordinatorOut, node.AddressText(),
                    transport::MakePacketName(transport::kPrefixToMember, node.node, sequence),
                    transport::LedgerKind::kEntries, copied, std::nullopt, std::nullopt,
                    copied * listdata::ListEntry::kSize, AnnouncedMessage(built)});
  }

  // TARNWICK.TMP, the packets and their netmails hold the taken-over entries
  // now: on the disk before TARNWICK.IBT goes.
  TW_RETURN_IF_ERROR(FlushWritten(context));
  for (const transport::LedgerEntry& entry : sent) RecordInLedger(context, entry);
  TW_RETURN_IF_ERROR(RetireTakenOver(context, copied));
  platform::Status deleted = context.fs.Delete(listdata::kStagingFileName);
  if (!deleted.ok() && !deleted.IsNotFound()) return deleted;
  return platform::Status::Ok();
}

// Records 1 to 40 of VELDRIS.GRP into a category packet, zero bytes for what
// the table lacks, records beyond 40 of the packet kept, in one read and one
// write, as it is done once for every node.
platform::Status WriteCategoryPacket(platform::File& table, platform::File& packet) {
  return listdata::CopyCategoryTable(table, packet, listdata::CategoryCopy::kInOneWrite);
}

platform::Status SendCategories(transport::RunContext& context) {
  context.display.ClearCoordinatorTitle();
  context.display.ShowCoordinatorTitle(kCategoriesTitle);

  const std::string tablePath = platform::JoinDosPath(context.settings.paths.listDir, listdata::kCategoryFileName);
  {
    platform::Result<std::unique_ptr<platform::File>> table =
        context.fs.Open(tablePath, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
    if (!table.ok() && table.status().IsNotFound()) {
      return context.log.WriteLogLine(kNoCategoryTableMessage);
    }
    if (!table.ok()) return table.status();
    TW_ASSIGN_OR_RETURN(std::uint64_t tableLength, (*table)->Length());
    TW_RETURN_IF_ERROR((*table)->Close());
    if (tableLength < listdata::kCategoryTableBytes) {
      return context.log.WriteLogLine(kShortCategoryTableMessage);
    }
  }

  TW_RETURN_IF_ERROR(transport::ScanMessageNumbers(context));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));
  std::vector<transport::LedgerEntry> sent;
  for (const config::NodeEntry& node : nodes) {
    TW_ASSIGN_OR_RETURN(std::string sequence, transport::NextPacketSequence(context.fs));
    std::string packetPath = transport::PacketPath(
        context.settings.paths, transport::MakePacketName(transport::kPrefixCategories, node.node, sequence));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> table,
                        context.fs.Open(tablePath, platform::Sharing::kDenyNone));
    platform::Result<std::unique_ptr<platform::File>> waiting =
        context.fs.Open(packetPath, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
    if (!waiting.ok() && !waiting.status().IsNotFound()) return waiting.status();
    if (waiting.ok()) {
      // One of that name still there has its first 40 records replaced.
      TW_RETURN_IF_ERROR(WriteCategoryPacket(*table, **waiting));
      TW_RETURN_IF_ERROR((*waiting)->Close());
    } else {
      // A new one appears whole.
      TW_RETURN_IF_ERROR(transport::PlaceNewPacket(
          context, packetPath, transport::Flush::kByCaller,
          [&](platform::File& packet) { return WriteCategoryPacket(*table, packet); },
          /*replaceStale=*/false));
    }
    TW_RETURN_IF_ERROR(table->Close());
    TW_ASSIGN_OR_RETURN(const std::string packetHostPath, context.fs.Resolve(packetPath));
    // Every category packet is announced, also one that was still waiting.
    platform::Result<transport::Announcement> announced = transport::MailerFor(context).Announce(
        context, packetPath, node.node, &node, transport::Flush::kByCaller, packetHostPath);
    // A new one that nothing announces would only lie there.
    if (!announced.ok() && !waiting.ok()) (void)context.fs.Delete(packetPath);
    TW_RETURN_IF_ERROR(announced.status());
    TW_RETURN_IF_ERROR(ReportAnnouncement(context, *announced));
    sent.push_back({transport::LedgerRun::kCoordinatorOut, node.AddressText(),
                    transport::MakePacketName(transport::kPrefixCategories, node.node, sequence),
                    transport::LedgerKind::kCategories, listdata::kCategoryCount, std::nullopt, std::nullopt,
                    listdata::kCategoryTableBytes, announced->messageName});
  }
  TW_RETURN_IF_ERROR(FlushWritten(context));
  for (const transport::LedgerEntry& entry : sent) RecordInLedger(context, entry);
  return platform::Status::Ok();
}

platform::Status LogStart(transport::RunContext& context) {
  TW_RETURN_IF_ERROR(context.log.WriteLogLine(std::string("Starting TARNWICK in") + kModeTitle + "Mode"));
  context.display.ShowCoordinatorTitle(kModeTitle);
  return platform::Status::Ok();
}

}  // namespace

platform::Result<bool> CoordinatorHasNodes(transport::RunContext& context) {
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));
  if (!nodes.empty()) return true;
  TW_RETURN_IF_ERROR(LogStart(context));
  TW_RETURN_IF_ERROR(context.log.WriteLogLine(kNoOtherNodeMessage));
  return false;
}

platform::Status RunCoordinatorOutbound(transport::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(LogStart(context));
  // Every node gets the same entries, taken over once, so the entry phase
  // always runs to its end and the category phase follows.
  TW_RETURN_IF_ERROR(SendEntries(context, queueCount));
  return SendCategories(context);
}

}  // namespace tarnwick::exchange
