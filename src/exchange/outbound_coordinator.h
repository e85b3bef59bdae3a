// "-IBBSOUT" at the co-ordinator: the taken-over entries go to every other
// node of the node table as "VRO" packets, then the category table as "VRG"
// packets, each announced by a netmail.
#pragma once

#include "platform/status.h"
#include "transport/run_context.h"

namespace tarnwick::exchange {

inline constexpr char kCategoriesTitle[] = " CATAGORIES UPDATE ";

// REQUIRES: TakeOverQueue has run and found a whole record; `queueCount` is
// what it returned. TARNWICK.TMP is written afresh with exactly the
// taken-over entries, so every node gets the same ones; the taken-over file
// is deleted after the last node's packet is on the disk.
platform::Status RunCoordinatorOutbound(transport::RunContext& context, double queueCount);

}  // namespace tarnwick::exchange
