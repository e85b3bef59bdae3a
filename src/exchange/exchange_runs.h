// The two exchange switches, each at both roles.
#pragma once

#include "platform/status.h"
#include "transport/run_context.h"

namespace tarnwick::exchange {

// "-IBBSIN": lists the inbound directory, then the member or co-ordinator path.
platform::Status RunInbound(transport::RunContext& context);
// "-IBBSOUT": the member or co-ordinator outbound run.
platform::Status RunOutbound(transport::RunContext& context);

}  // namespace tarnwick::exchange
