// The inbound run at a member node: the entry packets ("VRO") addressed to
// this node are merged into VELDRIS.DAT, its category packets ("VRG") copied
// over VELDRIS.GRP, and every packet used is deleted.
#pragma once

#include "exchange/inbound_note.h"
#include "exchange/run_context.h"
#include "listdata/merge.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::exchange {

// Scans DIR-INB.DAT (made by the start of the inbound run) for "VRO" and then
// "VRG" at every position of every file line, handling the packets found
// from left to right. The duplicate count runs over the whole call.
//
// A packet is deleted only once what it brought is on the disk (VELDRIS.DAT
// fsynced by `merger`, VELDRIS.GRP synced). A failure inside a packet is
// returned and leaves the packet in place; a later run merges it again and
// counts what was already added as duplicates.
//
// A category packet shorter than the 40 records of a whole table (an
// interrupted or damaged transfer) is not applied; it is deleted and the log
// says "Ignored Short Catagory File: " and its name.
platform::Status RunMemberInbound(exchange::RunContext& context, listdata::ListMerger& merger,
                                  platform::Directory& inbound, InboundNote& note);

}  // namespace tarnwick::exchange
