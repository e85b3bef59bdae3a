// The inbound run at the co-ordinator: the entry packets ("VRI") sent by the
// nodes of its node table are merged into VELDRIS.DAT, what is new there is
// queued in VELDRIS.IBT for the next outbound run, and the packets are deleted.
#pragma once

#include "exchange/inbound_note.h"
#include "exchange/run_context.h"
#include "listdata/merge.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::exchange {

// Scans DIR-INB.DAT (made by the start of the inbound run) for "VRI". Every
// name found is tested against the node of each entry of VELDNODE.DAT except
// this node's own (by node number alone); a packet of a node not in the table
// is left alone. A match does not end the search of the table.
//
// A packet shorter than 2 bytes is deleted without a word. A packet is
// deleted only once VELDRIS.DAT and VELDRIS.IBT are on the disk; a failure
// inside a packet is returned and leaves the packet in place, and a later run
// counts what was already added as duplicates (queued once only).
platform::Status RunCoordinatorInbound(exchange::RunContext& context, listdata::ListMerger& merger,
                                       platform::Directory& inbound, InboundNote& note);

}  // namespace tarnwick::exchange
