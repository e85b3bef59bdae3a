// "-IBBSOUT" at the co-ordinator: the taken-over entries go to every other
// node of the node table as "VRO" packets, then the category table as "VRG"
// packets, each announced by a netmail.
#pragma once

#include "exchange/run_context.h"
#include "platform/status.h"

namespace tarnwick::exchange {

inline constexpr char kCategoriesTitle[] = " CATAGORIES UPDATE ";

// REQUIRES: TakeOverQueue has run and found a whole record; `queueCount` is
// what it returned. TARNWICK.TMP is written afresh with exactly the
// taken-over entries, so every node gets the same ones; the taken-over file
// is deleted after the last node's packet is on the disk.
platform::Status RunCoordinatorOutbound(exchange::RunContext& context, double queueCount);

// Logged, behind the start line, by a run whose node table lists no node but
// this one: nothing is sent and the queue stays for a later run.
inline constexpr char kNoOtherNodeMessage[] = "Nothing Sent: VELDNODE.DAT lists no node but this one, VELDRIS.IBT kept";
// Logged instead of the category packets when VELDRIS.GRP is missing or holds
// fewer than its 40 records: a packet padded with zero bytes would blank the
// categories of every member. The entries go all the same.
inline constexpr char kNoCategoryTableMessage[] = "No Catagory Packets Sent: VELDRIS.GRP is missing";
inline constexpr char kShortCategoryTableMessage[] =
    "No Catagory Packets Sent: VELDRIS.GRP holds fewer than 40 categories";

// Run before anything is taken from the queue. The node table must be there
// and whole (an error otherwise, see config::ReadCoordinatorNodeTable); true
// when it lists another node. False, after the start line and
// kNoOtherNodeMessage are logged, when it lists none: the queue stays.
platform::Result<bool> CoordinatorHasNodes(exchange::RunContext& context);

}  // namespace tarnwick::exchange
