// The two exchange switches, each at both roles.
#pragma once

#include "exchange/run_context.h"
#include "platform/status.h"

namespace tarnwick::exchange {

// "-IBBSIN": lists the inbound directory, then the member or co-ordinator path.
platform::Status RunInbound(exchange::RunContext& context);
// "-IBBSOUT": the member or co-ordinator outbound run.
platform::Status RunOutbound(exchange::RunContext& context);

}  // namespace tarnwick::exchange
