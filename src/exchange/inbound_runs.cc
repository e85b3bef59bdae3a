#include <array>
#include <memory>
#include <span>
#include <string>

#include "exchange/entry_reader.h"
#include "exchange/exchange_runs.h"
#include "exchange/inbound_coordinator.h"
#include "exchange/inbound_member.h"
#include "exchange/inbound_note.h"
#include "listdata/merge.h"
#include "platform/record_bytes.h"
#include "transport/listings.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {

namespace {

// Tells the merger the keys of every entry packet the listing names (this
// node's at a member, any member's at the co-ordinator), so that it reads
// the list looking for those keys alone instead of keeping every key of it.
// Only a reading ahead: a packet that cannot be read now is passed over
// here, and its own merge, if it comes to one, says what is wrong with it.
void ExpectListedKeys(transport::RunContext& context, listdata::ListMerger& merger, platform::Directory& inbound) {
  const bool coordinator = context.settings.coordinatorMode;
  const auto expect = [&](const std::string& line, std::size_t position) {
    const std::string name = transport::FoundName(line, position);
    if (!transport::IsPlainFileName(name)) return platform::Status::Ok();
    if (!coordinator && !transport::IsPacketFor(name, transport::kPrefixToMember, context.config.ownNode)) {
      return platform::Status::Ok();
    }
    platform::Result<std::unique_ptr<platform::File>> packet = inbound.OpenForReading(name);
    if (!packet.ok() || *packet == nullptr) return platform::Status::Ok();
    platform::Result<double> count = listdata::EntryCount(**packet);
    if (count.ok()) {
      EntryReader entries(**packet, static_cast<std::uint64_t>(*count));
      while (entries.More()) {
        platform::Result<std::span<const std::uint8_t>> chunk = entries.NextChunk();
        if (!chunk.ok()) break;
        merger.ExpectKeys(*chunk);
      }
    }
    (void)(*packet)->Close();
    return platform::Status::Ok();
  };
  const std::array<transport::PrefixHandler, 1> handlers{{
      {coordinator ? transport::kPrefixToCoordinator : transport::kPrefixToMember, expect},
  }};
  // The listing is read again by the run itself, which reports what fails.
  (void)transport::ScanInboundListing(context.fs, handlers, /*deleteAfter=*/false);
}

}  // namespace

platform::Status RunInbound(transport::RunContext& context) {
  // The listing is taken once; files that arrive later wait for the next run.
  TW_RETURN_IF_ERROR(transport::ListInbound(context.fs, context.settings.paths));
  // Opened once: the packets are opened and deleted through it, whatever
  // its path leads to later in the run.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::Directory> inbound,
                      context.fs.OpenDirectory(context.settings.paths.inboundDir));
  listdata::ListMerger merger(context.fs, context.settings.paths.listDir, context.settings.paths.moduleDir);
  TW_RETURN_IF_ERROR(merger.MendLastReservation());
  ExpectListedKeys(context, merger, *inbound);
  InboundNote note(context.fs, context.settings.paths.moduleDir, context.settings.paths.inboundDir);
  TW_RETURN_IF_ERROR(note.Load());
  TW_RETURN_IF_ERROR(context.settings.coordinatorMode ? RunCoordinatorInbound(context, merger, *inbound, note)
                                                      : RunMemberInbound(context, merger, *inbound, note));
  return merger.Close();
}

}  // namespace tarnwick::exchange
