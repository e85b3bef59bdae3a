#include <memory>
#include <string>

#include "exchange/exchange_runs.h"
#include "exchange/inbound_coordinator.h"
#include "exchange/inbound_member.h"
#include "exchange/inbound_note.h"
#include "listdata/merge.h"
#include "platform/record_bytes.h"
#include "transport/listings.h"
#include "transport/packet_name.h"

namespace tarnwick::exchange {

platform::Status RunInbound(exchange::RunContext& context) {
  // The listing is taken once; files that arrive later wait for the next run.
  TW_RETURN_IF_ERROR(transport::ListInbound(context.fs, context.settings.paths));
  // Opened once: the packets are opened and deleted through it, whatever
  // its path leads to later in the run.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::Directory> inbound,
                      context.fs.OpenDirectory(context.settings.paths.inboundDir));
  listdata::ListMerger merger(context.fs, context.settings.paths.listDir, context.settings.paths.moduleDir);
  TW_RETURN_IF_ERROR(merger.MendLastReservation());
  InboundNote note(context.fs, context.settings.paths.moduleDir, context.settings.paths.inboundDir);
  TW_RETURN_IF_ERROR(note.Load());
  TW_RETURN_IF_ERROR(context.settings.coordinatorMode ? RunCoordinatorInbound(context, merger, *inbound, note)
                                                      : RunMemberInbound(context, merger, *inbound, note));
  return merger.Close();
}

}  // namespace tarnwick::exchange
