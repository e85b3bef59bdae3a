/*
 * Finds the packets named in the inbound listing under the co-ordinator prefix, matches each name
 * against the node table and merges those that match into the list and its queue. Run hands the
 * listing scan one handler, MemberPacket, which reads the table afresh and calls MergePacket for
 * each matching entry. MergePacket opens, merges, logs, closes, records and only then retires a
 * packet, so an error at an earlier step leaves it in the inbound directory.
 */
#include "exchange/inbound_coordinator.h"

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_list.h"
#include "exchange/entry_reader.h"
#include "exchange/ledger.h"
#include "exchange/received_packet.h"
#include "listdata/list_entry.h"
#include "platform/file_system.h"
#include "platform/number_text.h"
#include "platform/record_bytes.h"
#include "transport/listings.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {

namespace {

// The blanks at both ends belong to the text: the log line joins opening, title and closing with
// no separator of its own, and the screen shows the same 22 characters.
constexpr char kCoordinatorTitle[] = " CO-ORDINATOR INBOUND ";
constexpr char kStartingOpening[] = "Starting VELDRIS IBBS in";
constexpr char kStartingClosing[] = "Mode";
// A packet that cannot hold even the start of an entry, such as the empty
// file a second open of an already merged packet creates.
constexpr std::uint64_t kSmallestPacket = 2;

class CoordinatorInbound {
 public:
  CoordinatorInbound(exchange::RunContext& context, listdata::ListMerger& merger, platform::Directory& inbound,
                     InboundNote& note)
      : context_(context),
        merger_(merger),
        inbound_(inbound),
        note_(note),
        inboundDir_(context.settings.paths.inboundDir),
        listDir_(context.settings.paths.listDir) {}

  platform::Status Run() {
    const std::array<transport::PrefixHandler, 1> handlers{{
        {transport::kPrefixToCoordinator,
         [this](const std::string& line, std::size_t position) { return MemberPacket(line, position); }},
    }};
    // The scan's deleteAfter argument keeps its default here, so the listing is gone once the run
    // has gone through it.
    return transport::ScanInboundListing(context_.fs, handlers);
  }

 private:
  platform::Status MemberPacket(const std::string& line, std::size_t position) {
    // Written before the table is read or the name tested, so a packet of an unknown node, or a
    // table that can't be read, still leaves this line in the log.
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine(std::string(kStartingOpening) + kCoordinatorTitle + kStartingClosing));
    context_.display.ShowCoordinatorTitle(kCoordinatorTitle);

    // Read afresh for every name found: the table is one pass per packet name.
    // Without a table no packet could match: that is said, not passed over.
    TW_ASSIGN_OR_RETURN(std::vector<config::NodeEntry> nodes,
                        config::ReadCoordinatorNodeTable(context_.fs, context_.config));
    const std::string foundName = transport::FoundName(line, position);
    // The name is later opened and deleted in the inbound directory, so anything but a plain file
    // name is passed over, and Ok lets the scan go on.
    if (!transport::IsPlainFileName(foundName)) return platform::Status::Ok();
    // No break after a match: with two entries for node 5, VRI00005.002 is merged and deleted for
    // the first, and the second opens an empty file, which takes the short-packet path below.
    for (const config::NodeEntry& node : nodes) {
      if (!transport::IsPacketFor(foundName, transport::kPrefixToCoordinator, node.node)) continue;
      TW_RETURN_IF_ERROR(MergePacket(foundName, node));
    }
    return platform::Status::Ok();
  }

  platform::Status MergePacket(const std::string& name, const config::NodeEntry& node) {
    // A packet still arriving, a short one too, waits for the next run.
    TW_ASSIGN_OR_RETURN(ReceivedPacket received, OpenReceivedPacket(context_.fs, inbound_, name));
    if (received.state != ReceivedPacket::State::kReady) return platform::Status::Ok();
    // A reference, not a move: received must still own the open file when it is passed to
    // MergeReceivedPacket.
    std::unique_ptr<platform::File>& packet = received.file;
    if (received.stamp.length < kSmallestPacket) {
      TW_RETURN_IF_ERROR(packet->Close());
      RecordInLedger(context_, MemberLine(node, name, 0, 0, 0, received.stamp.length));
      return RetireReceivedPacket(context_, inbound_, name, received.stamp);
    }

    // The count is a double because a list may end in part of a record: 675 bytes at 450 each show
    // as 1.5.
    const auto showListCount = [this](double listCount) {
      context_.display.ShowCoordinatorListCount(platform::NumberText(listCount));
    };
    // VELDRIS.DAT and VELDRIS.IBT must hold the entries before the packet goes.
    TW_ASSIGN_OR_RETURN(PacketMerge merged, MergeReceivedPacket(context_.fs, merger_, note_, name, received,
                                                                /*alsoQueue=*/true, showListCount, nullptr));
    // NumberText puts a blank before the number, so "Added" has none at its end: 2 gives "Added 2
    // Records to VELDRIS.DAT".
    TW_RETURN_IF_ERROR(context_.log.WriteLogLine("Added" + platform::NumberText(merged.added) + " Records to " +
                                                 listdata::kListFileName));
    TW_RETURN_IF_ERROR(packet->Close());
    // Whole records only: a packet of 1000 bytes is recorded as 1000 / 450 = 2 records, its odd
    // 100 bytes showing only in the byte count.
    RecordInLedger(context_, MemberLine(node, name, received.stamp.length / listdata::ListEntry::kSize,
                                        static_cast<std::uint64_t>(merged.added),
                                        static_cast<std::uint64_t>(merged.duplicates), received.stamp.length));
    // By now the merge is logged and recorded, but the packet stays; a later run counts the
    // entries already added as duplicates.
    if (merged.left) return context_.log.WriteLogLine(kPacketLeft + name);
    return RetireReceivedPacket(context_, inbound_, name, received.stamp);
  }

  // The address is that of the matching table entry, so a packet matched by two entries is
  // recorded once under each.
  static exchange::LedgerEntry MemberLine(const config::NodeEntry& node, const std::string& name, std::uint64_t records,
                                          std::uint64_t added, std::uint64_t duplicates, std::uint64_t bytes) {
    return {exchange::LedgerRun::kCoordinatorIn,
            node.AddressText(),
            name,
            exchange::LedgerKind::kEntries,
            records,
            added,
            duplicates,
            bytes,
            std::nullopt};
  }

  // The references are borrowed from the caller; this object lives only for the one call in
  // RunCoordinatorInbound, which also keeps the handler's captured this valid.
  exchange::RunContext& context_;
  listdata::ListMerger& merger_;
  platform::Directory& inbound_;
  InboundNote& note_;
  const std::string inboundDir_;
  const std::string listDir_;
};

}  // namespace

platform::Status RunCoordinatorInbound(exchange::RunContext& context, listdata::ListMerger& merger,
                                       platform::Directory& inbound, InboundNote& note) {
  return CoordinatorInbound(context, merger, inbound, note).Run();
}

}  // namespace tarnwick::exchange
