// "-IBBSOUT" at a member node: the waiting entries go to the co-ordinator as
// one "VRI" packet announced to the route-to address.
#pragma once

#include "exchange/run_context.h"
#include "platform/status.h"

namespace tarnwick::exchange {

// REQUIRES: TakeOverQueue has run; `queueCount` is what it returned.
// Entries left in TARNWICK.TMP by an interrupted run go out first, then the
// taken-over ones; TARNWICK.TMP is deleted once the packet is on the disk.
platform::Status RunMemberOutbound(exchange::RunContext& context, double queueCount);

}  // namespace tarnwick::exchange
