// Placeholder until the outbound runs land.
#include "exchange/exchange_runs.h"

namespace tarnwick::exchange {

platform::Status RunOutbound(transport::RunContext&) { return platform::Status::Ok(); }

}  // namespace tarnwick::exchange
