#include "run/fatal_report.h"

namespace tarnwick::run {

int ReportFatal(const platform::Status& status, platform::Console& console, std::ostream& errors) {
  // The terminal first: the line must reach a usable terminal, not one left
  // in raw mode with the status screen's colours.
  console.Restore();
  errors << "tarnwick: " << status.ToString() << '\n';
  errors.flush();
  return kFatalExitStatus;
}

}  // namespace tarnwick::run
