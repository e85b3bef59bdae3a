#include "exchange/outbound_coordinator.h"
#include "exchange/packet_report.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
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
platform::Status FlushWritten(exchange::RunContext& context) {
  return context.fs.SyncFileSystems({".", context.settings.paths.dataDir, context.settings.paths.netmailDir});
}

// How many of TARNWICK.IBT's first records `node` was sent by a run that
// stopped, at most `copied`.
std::uint64_t SentTo(const SendProgress& progress, const config::NodeEntry& node, std::uint64_t copied) {
  for (const SendProgress::Served& served : progress.served) {
    if (served.zone == node.zone && served.net == node.net && served.node == node.node) {
      return std::min(served.records, copied);
    }
  }
  return 0;
}

void MarkSent(SendProgress& progress, const config::NodeEntry& node, std::uint64_t records) {
  for (SendProgress::Served& served : progress.served) {
    if (served.zone == node.zone && served.net == node.net && served.node == node.node) {
      served.records = records;
      return;
    }
  }
  progress.served.push_back(SendProgress::Served{node.zone, node.net, node.node, records});
}

// After a stop: what was written goes to the disk, and then the record of
// how far the run got. Neither can make the stop worse: without them the
// next run only sends again what this one sent.
void KeepProgress(exchange::RunContext& context, const SendProgress& progress) {
  if (FlushWritten(context).ok()) (void)WriteSendProgress(context, progress);
}

// One entry phase: the records staged in TARNWICK.TMP and who gets which.
struct EntryPhase {
  std::uint64_t copied = 0;                        // TARNWICK.IBT's records staged
  std::vector<const config::NodeEntry*> order;     // the nodes, those sent least first
  bool resumed = false;                            // a stopped run sent some of them some records
  std::vector<std::uint8_t> staged;                // TARNWICK.TMP's packet records, when held
  std::string countText;                           // the queue's count, as shown and logged
  bool countLogged = false;                        // logged before the first packet
  std::vector<exchange::LedgerEntry> ledgerLines;  // once the packets are on the disk
};

// TARNWICK.TMP written afresh from TARNWICK.IBT: whatever an interrupted run
// left there was staged from entries that are still in the taken-over
// file, or were sent already. Returns how many records it holds.
platform::Result<std::uint64_t> StageTakenOver(exchange::RunContext& context) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      context.fs.Open(listdata::kStagingFileName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(staging->Truncate(0));
  TW_ASSIGN_OR_RETURN(std::uint64_t copied, CopyTakenOver(context, *staging, 1, transport::Flush::kByCaller));
  TW_RETURN_IF_ERROR(staging->Close());
  return copied;
}

// A run that stopped sent the first records of this TARNWICK.IBT (`identity`)
// to some nodes: they get only what follows, and the nodes sent least go
// first. A progress of another TARNWICK.IBT counts for nothing.
void OrderNodes(const std::vector<config::NodeEntry>& nodes, const platform::FileIdentity& identity,
                SendProgress& progress, EntryPhase& phase) {
  if (progress.device != identity.device || progress.inode != identity.inode) progress.served.clear();
  progress.device = identity.device;
  progress.inode = identity.inode;
  for (const config::NodeEntry& node : nodes) phase.order.push_back(&node);
  std::stable_sort(phase.order.begin(), phase.order.end(), [&](const config::NodeEntry* a, const config::NodeEntry* b) {
    return SentTo(progress, *a, phase.copied) < SentTo(progress, *b, phase.copied);
  });
  phase.resumed = !phase.order.empty() && SentTo(progress, *phase.order.back(), phase.copied) > 0;
}

// One node's entry packet: what it was not sent yet, announced, shown, and
// its ledger line kept for when the packets are on the disk.
platform::Status SendEntriesTo(exchange::RunContext& context, transport::PacketCounter& counter,
                               const config::NodeEntry& node, SendProgress& progress, EntryPhase& phase) {
  const std::uint64_t sent = SentTo(progress, node, phase.copied);
  TW_ASSIGN_OR_RETURN(const std::string sequence, counter.Next());
  if (!phase.countLogged) {
    TW_RETURN_IF_ERROR(context.log.WriteLogLine("Records in VELDRIS.IBT:" + phase.countText));
    phase.countLogged = true;
  }
  context.display.ShowListCount(phase.countText);
  context.display.ShowNew(phase.countText);
  // Every node gets the same records: TARNWICK.TMP is this run's own file,
  // written just now and changed by nobody until it is deleted.
  transport::BuildOptions build{transport::Flush::kByCaller, nullptr, &counter};
  std::vector<std::uint8_t> rest;
  if (sent > 0) {
    rest.assign(phase.staged.begin() + static_cast<std::ptrdiff_t>(sent * listdata::ListEntry::kSize),
                phase.staged.end());
    build.stagedRecords = &rest;
  } else {
    build.stagedRecords = phase.staged.empty() && phase.copied > 0 ? nullptr : &phase.staged;
  }
  TW_ASSIGN_OR_RETURN(const transport::BuiltPacket built,
                      transport::BuildOutboundPacket(context.Mailer(), context.Numbering(), context.log,
                                                     transport::kPrefixToMember, sequence, node.node, &node, build));
  TW_RETURN_IF_ERROR(ReportBuiltPacket(context, built));
  MarkSent(progress, node, phase.copied);
  // The packet written: after a destination clash, not the one the counter
  // gave first.
  phase.ledgerLines.push_back({exchange::LedgerRun::kCoordinatorOut, node.AddressText(), built.packetName,
                               exchange::LedgerKind::kEntries, phase.copied - sent, std::nullopt, std::nullopt,
                               (phase.copied - sent) * listdata::ListEntry::kSize, AnnouncedMessage(built)});
  return platform::Status::Ok();
}

// TARNWICK.TMP, the packets and their netmails hold the taken-over entries
// now: on the disk before TARNWICK.IBT goes, and the record of a stopped
// run's progress gone before it.
platform::Status RetireSentEntries(exchange::RunContext& context, SendProgress& progress, const EntryPhase& phase) {
  TW_RETURN_IF_ERROR(FlushWritten(context));
  for (const exchange::LedgerEntry& entry : phase.ledgerLines) RecordInLedger(context, entry);
  TW_RETURN_IF_ERROR(DeleteSendProgress(context));
  progress.served.clear();
  progress.device = 0;
  progress.inode = 0;
  TW_RETURN_IF_ERROR(RetireTakenOver(context, phase.copied));
  platform::Status deleted = context.fs.Delete(listdata::kStagingFileName);
  if (!deleted.ok() && !deleted.IsNotFound()) return deleted;
  return platform::Status::Ok();
}

platform::Status SendEntries(exchange::RunContext& context, transport::PacketCounter& counter, double queueCount,
                             SendProgress& progress) {
  TW_RETURN_IF_ERROR(
      transport::ScanMessageNumbers(context.fs, context.settings.paths.netmailDir, context.messageNumbers));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));
  EntryPhase phase;
  TW_ASSIGN_OR_RETURN(phase.copied, StageTakenOver(context));
  TW_ASSIGN_OR_RETURN(const platform::FileIdentity identity, TakenOverIdentity(context));
  OrderNodes(nodes, identity, progress, phase);
  if (phase.resumed || phase.copied * listdata::ListEntry::kSize <= kMostHeldStagingBytes) {
    TW_ASSIGN_OR_RETURN(phase.staged, transport::ReadStagedPacketRecords(context.fs));
  }
  phase.countText = platform::NumberText(queueCount);

  platform::Status stopped = platform::Status::Ok();
  for (const config::NodeEntry* node : phase.order) {
    if (phase.resumed && SentTo(progress, *node, phase.copied) >= phase.copied) continue;
    stopped = SendEntriesTo(context, counter, *node, progress, phase);
    if (!stopped.ok()) break;
  }
  // The category packets go first next time: a stop that comes back at the
  // same place every run would keep them from ever going.
  if (stopped.ok()) {
    platform::Status retired = RetireSentEntries(context, progress, phase);
    // Stopped while TARNWICK.IBP still names the taken-over file: what this
    // run sent is on the disk, and the progress says so, or the next run
    // would send it again.
    if (!retired.ok() && !progress.served.empty()) {
      progress.categoriesFirst = true;
      KeepProgress(context, progress);
    }
    return retired;
  }
  progress.categoriesFirst = true;
  if (FlushWritten(context).ok()) {
    for (const exchange::LedgerEntry& entry : phase.ledgerLines) RecordInLedger(context, entry);
  }
  KeepProgress(context, progress);
  return stopped;
}

// VELDRIS.GRP as it is sent, read once for every node of the run.
struct CategoryTable {
  std::array<std::uint8_t, listdata::kCategoryTableBytes> bytes{};
};

// Records 1 to 40 of VELDRIS.GRP into a category packet in one write,
// records beyond 40 of the packet kept.
platform::Status WriteCategoryPacket(const CategoryTable& table, platform::File& packet) {
  return packet.WriteAt(0, table.bytes);
}

// VELDRIS.GRP's 40 records, or nothing (after the log line that says why)
// when it is missing or holds fewer: a packet padded with zero bytes would
// blank the categories of every member.
platform::Result<std::optional<CategoryTable>> ReadCategoryTable(exchange::RunContext& context) {
  const std::string tablePath = platform::JoinDosPath(context.settings.paths.listDir, listdata::kCategoryFileName);
  // Read-only: the door's file, which the service's user may not write.
  platform::Result<std::unique_ptr<platform::File>> table =
      context.fs.Open(tablePath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!table.ok() && table.status().IsNotFound()) {
    TW_RETURN_IF_ERROR(context.log.WriteLogLine(kNoCategoryTableMessage));
    return std::optional<CategoryTable>();
  }
  if (!table.ok()) return table.status();
  CategoryTable read;
  TW_ASSIGN_OR_RETURN(std::size_t got, (*table)->ReadAt(0, read.bytes));
  TW_RETURN_IF_ERROR((*table)->Close());
  if (got < read.bytes.size()) {
    TW_RETURN_IF_ERROR(context.log.WriteLogLine(kShortCategoryTableMessage));
    return std::optional<CategoryTable>();
  }
  return std::optional<CategoryTable>(read);
}

platform::Status SendCategoryPacket(exchange::RunContext& context, transport::PacketCounter& counter,
                                    const CategoryTable& table, const config::NodeEntry& node,
                                    std::vector<exchange::LedgerEntry>& ledgerLines);

platform::Status SendCategories(exchange::RunContext& context, transport::PacketCounter& counter,
                                SendProgress& progress) {
  context.display.ClearCoordinatorTitle();
  context.display.ShowCoordinatorTitle(kCategoriesTitle);

  TW_ASSIGN_OR_RETURN(const std::optional<CategoryTable> table, ReadCategoryTable(context));
  if (!table) return platform::Status::Ok();

  TW_RETURN_IF_ERROR(
      transport::ScanMessageNumbers(context.fs, context.settings.paths.netmailDir, context.messageNumbers));
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));
  // After a stop the phase starts at the node it stopped at, so that a stop
  // that comes back at the same place every run starves no node.
  std::vector<exchange::LedgerEntry> ledgerLines;  // once the packets are on the disk
  const std::size_t start = nodes.empty() ? 0 : progress.categoryStart % nodes.size();
  for (std::size_t turn = 0; turn < nodes.size(); ++turn) {
    const std::size_t at = (start + turn) % nodes.size();
    progress.categoryStart = static_cast<std::uint16_t>(at);
    TW_RETURN_IF_ERROR(SendCategoryPacket(context, counter, *table, nodes[at], ledgerLines));
  }
  progress.categoryStart = 0;
  TW_RETURN_IF_ERROR(FlushWritten(context));
  for (const exchange::LedgerEntry& entry : ledgerLines) RecordInLedger(context, entry);
  return platform::Status::Ok();
}

platform::Status SendCategoryPacket(exchange::RunContext& context, transport::PacketCounter& counter,
                                    const CategoryTable& table, const config::NodeEntry& node,
                                    std::vector<exchange::LedgerEntry>& ledgerLines) {
  const transport::MailerSite site = context.Mailer();
  TW_ASSIGN_OR_RETURN(std::string sequence, counter.Next());
  // One of that name waiting for another address is never touched.
  TW_ASSIGN_OR_RETURN(transport::PacketSlot slot,
                      transport::FreePacketSlot(site, context.log, transport::kPrefixCategories, sequence, node.node,
                                                &node, &counter));
  const std::string& packetPath = slot.path;
  const bool waiting = slot.file != nullptr;
  // The host path the announcement names: the file's as it was opened or named.
  std::string packetHostPath;
  if (waiting) {
    // One of that name still there has its first 40 records replaced.
    packetHostPath = slot.file->hostPath();
    TW_RETURN_IF_ERROR(WriteCategoryPacket(table, *slot.file));
    TW_RETURN_IF_ERROR(slot.file->Close());
  } else {
    // A new one appears whole.
    TW_ASSIGN_OR_RETURN(packetHostPath,
                        transport::PlaceNewPacket(
                            context.fs, context.settings.paths, packetPath, transport::Flush::kByCaller,
                            [&](platform::File& packet) { return WriteCategoryPacket(table, packet); },
                            /*replaceStale=*/false));
  }
  // Every category packet is announced, also one that was still waiting.
  platform::Result<transport::Announcement> announced =
      transport::MailerFor(site.identity)
          .Announce(site, context.Numbering(), packetPath, node.node, &node, transport::Flush::kByCaller,
                    packetHostPath);
  // A new one that nothing announces would only lie there.
  if (!announced.ok() && !waiting) (void)context.fs.Delete(packetPath);
  TW_RETURN_IF_ERROR(announced.status());
  TW_RETURN_IF_ERROR(ReportAnnouncement(context, *announced));
  ledgerLines.push_back({exchange::LedgerRun::kCoordinatorOut, node.AddressText(),
                         transport::MakePacketName(transport::kPrefixCategories, node.node, sequence),
                         exchange::LedgerKind::kCategories, listdata::kCategoryCount, std::nullopt, std::nullopt,
                         listdata::kCategoryTableBytes, announced->messageName});
  return platform::Status::Ok();
}

platform::Status LogStart(exchange::RunContext& context) {
  TW_RETURN_IF_ERROR(context.log.WriteLogLine(std::string("Starting TARNWICK in") + kModeTitle + "Mode"));
  context.display.ShowCoordinatorTitle(kModeTitle);
  return platform::Status::Ok();
}

}  // namespace

platform::Result<bool> CoordinatorHasNodes(exchange::RunContext& context) {
  TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                      config::ReadCoordinatorNodeTable(context.fs, context.config));
  if (!nodes.empty()) return true;
  TW_RETURN_IF_ERROR(LogStart(context));
  TW_RETURN_IF_ERROR(context.log.WriteLogLine(kNoOtherNodeMessage));
  return false;
}

platform::Status RunCoordinatorOutbound(exchange::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(LogStart(context));
  // Two files for every node in each of them: their paths are not walked
  // again for every file while nothing on the way changes.
  TW_ASSIGN_OR_RETURN(const std::unique_ptr<platform::DirectoryHold> dataHold,
                      context.fs.HoldDirectory(context.settings.paths.dataDir));
  TW_ASSIGN_OR_RETURN(const std::unique_ptr<platform::DirectoryHold> netmailHold,
                      context.fs.HoldDirectory(context.settings.paths.netmailDir));
  TW_ASSIGN_OR_RETURN(SendProgress progress, ReadSendProgress(context));
  // PACKET.CTL is held for the whole run: every packet of both phases takes
  // its number without opening it again. Each phase's flush of the current
  // directory's file system takes the counter to the disk with the packets.
  transport::PacketCounter counter(context.fs);
  // After a run that stopped in its entry phase the category phase goes
  // first; otherwise it follows the entry phase.
  const bool categoriesFirst = progress.categoriesFirst;
  if (categoriesFirst) {
    progress.categoriesFirst = false;
    platform::Status sent = SendCategories(context, counter, progress);
    if (!sent.ok()) {
      KeepProgress(context, progress);
      return sent;
    }
    context.display.ClearCoordinatorTitle();
    context.display.ShowCoordinatorTitle(kModeTitle);
  }
  // Every node gets the same entries, taken over once.
  TW_RETURN_IF_ERROR(SendEntries(context, counter, queueCount, progress));
  if (categoriesFirst) return counter.Close();
  platform::Status sent = SendCategories(context, counter, progress);
  if (!sent.ok()) {
    KeepProgress(context, progress);
    return sent;
  }
  return counter.Close();
}

}  // namespace tarnwick::exchange
