#include "exchange/outbound_member.h"

#include <memory>

#include "exchange/ledger.h"
#include "exchange/outbound_queue.h"
#include "exchange/packet_report.h"
#include "listdata/list_entry.h"
#include "platform/number_text.h"
#include "transport/packet_builder.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {
namespace {

constexpr char kModeTitle[] = " OUTBOUND ";

}  // namespace

platform::Status RunMemberOutbound(exchange::RunContext& context, double queueCount) {
  TW_RETURN_IF_ERROR(context.log.WriteLogLine(std::string("Starting VELDRIS IBBS in") + kModeTitle + "Mode"));
  context.display.ShowMemberTitle(kModeTitle);
  context.display.ShowListCount(platform::NumberText(queueCount));

  // Records an interrupted run left in TARNWICK.TMP stay in front.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> staging,
                      context.fs.Open(listdata::kStagingFileName, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t stagingLength, staging->Length());
  const std::uint64_t firstPosition = stagingLength / listdata::ListEntry::kSize + 1;
  TW_ASSIGN_OR_RETURN(std::uint64_t copied, CopyTakenOver(context, *staging, firstPosition));
  TW_RETURN_IF_ERROR(staging->Close());
  // The counter is flushed too, so that no packet name is ever given twice.
  TW_ASSIGN_OR_RETURN(std::string sequence, transport::NextPacketSequence(context.fs, /*flushNow=*/true));
  // TARNWICK.TMP is flushed; its name, new in the current directory, too
  // (and PACKET.CTL's), before the taken-over entries go.
  TW_RETURN_IF_ERROR(context.fs.SyncDirectory("."));
  TW_RETURN_IF_ERROR(RetireTakenOver(context, copied));

  TW_ASSIGN_OR_RETURN(
      const transport::BuiltPacket built,
      transport::BuildOutboundPacket(context.Mailer(), context.Numbering(), context.log,
                                     transport::kPrefixToCoordinator, sequence, context.config.ownNode, nullptr));
  TW_RETURN_IF_ERROR(ReportBuiltPacket(context, built));
  // The packet and its netmail are on the disk: the builder flushed them.
  const std::uint64_t records = firstPosition - 1 + copied;
  // The packet written: after a destination clash, not the one the counter
  // gave first.
  RecordInLedger(context, {exchange::LedgerRun::kMemberOut, context.settings.routeAddress, built.packetName,
                           exchange::LedgerKind::kEntries, records, std::nullopt, std::nullopt,
                           records * listdata::ListEntry::kSize, AnnouncedMessage(built)});
  return context.fs.Delete(listdata::kStagingFileName);
}

}  // namespace tarnwick::exchange
