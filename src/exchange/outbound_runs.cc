// "-IBBSOUT": the first steps both roles share, then the member's or the
// co-ordinator's run.
#include "exchange/exchange_runs.h"
#include "exchange/inbound_note.h"
#include "exchange/outbound_coordinator.h"
#include "exchange/outbound_member.h"
#include "exchange/outbound_queue.h"
#include "listdata/merge.h"
#include "transport/listings.h"
#include "transport/packet_builder.h"

namespace tarnwick::exchange {

platform::Status RunOutbound(exchange::RunContext& context) {
  TW_RETURN_IF_ERROR(
      transport::ScanMessageNumbers(context.fs, context.settings.paths.netmailDir, context.messageNumbers));
  const bool coordinator = context.settings.coordinatorMode;
  // An inbound run killed inside its write to VELDRIS.IBT leaves reserved
  // records of zero bytes there; they are put right before anything is
  // taken, or they would go out as entries.
  // Records an inbound run queued beside a door are read back for the same
  // reason: taken, the queue is no longer where a later run looks.
  if (coordinator) {
    listdata::ListMerger merger(context.fs, context.settings.paths.listDir, context.settings.paths.moduleDir);
    TW_RETURN_IF_ERROR(merger.MendLastReservation());
    InboundNote note(context.fs, context.settings.paths.moduleDir, context.settings.paths.inboundDir);
    TW_RETURN_IF_ERROR(note.Load());
    TW_ASSIGN_OR_RETURN(bool readBack, ReadBackQueuedRecords(context.fs, merger, note));
    TW_RETURN_IF_ERROR(merger.Close());
    if (!readBack) return platform::Status::Ok();  // the queue waits for a later run
  }
  // At a member node, entries an interrupted run left in TARNWICK.TMP are
  // still owed to the co-ordinator; at the co-ordinator TARNWICK.TMP is only
  // ever a copy of the taken-over file.
  TW_ASSIGN_OR_RETURN(bool waiting, EntriesWaiting(context, !coordinator));
  if (!waiting) return platform::Status::Ok();

  // Before anything is taken from VELDRIS.IBT: a packet the mailer cannot
  // find must not carry the entries away.
  TW_RETURN_IF_ERROR(transport::CheckDataDirectory(context.Mailer()));
  // Nor may a co-ordinator take them when it has no node to send them to.
  if (coordinator) {
    TW_ASSIGN_OR_RETURN(bool hasNodes, CoordinatorHasNodes(context));
    if (!hasNodes) return platform::Status::Ok();
  }
  TW_ASSIGN_OR_RETURN(double queueCount, TakeOverQueue(context));
  if (coordinator) return RunCoordinatorOutbound(context, queueCount);
  return RunMemberOutbound(context, queueCount);
}

}  // namespace tarnwick::exchange
