// Placeholder until the inbound runs land.
#include "exchange/exchange_runs.h"

namespace tarnwick::exchange {

platform::Status RunInbound(transport::RunContext&) { return platform::Status::Ok(); }

}  // namespace tarnwick::exchange
