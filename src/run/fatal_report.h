// The platform's error report: the one place a failed step is reported.
#pragma once

#include <ostream>

#include "platform/console.h"
#include "platform/status.h"

namespace tarnwick::run {

inline constexpr int kFatalExitStatus = 1;

// Restores the terminal, writes one line naming the operation, the host path
// and the system's reason to `errors` ("tarnwick: open /srv/log/tarnwick.log:
// No such file or directory"), and gives the exit status the program must
// leave with. What was written before stays written.
// REQUIRES: !status.ok().
int ReportFatal(const platform::Status& status, platform::Console& console, std::ostream& errors);

}  // namespace tarnwick::run
