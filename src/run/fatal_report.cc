#include "run/fatal_report.h"

#include <cstdio>
#include <string>
#include <string_view>

namespace tarnwick::run {
namespace {

// The report is one line whatever the path holds: a configured directory can
// carry any byte, and a line end or an escape sequence in it would split the
// line or act on the terminal. Control bytes are shown as \xNN.
std::string OneLine(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7f) {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

int ReportFatal(const platform::Status& status, platform::Console& console, std::ostream& errors) {
  // The terminal first: the line must reach a usable terminal, not one left
  // in raw mode with the status screen's colours, and must stand on a line
  // of its own below the screen, not inside the status screen's frame.
  console.LeaveScreen();
  console.Restore();
  errors << "tarnwick: " << OneLine(status.ToString()) << '\n';
  errors.flush();
  return kFatalExitStatus;
}

}  // namespace tarnwick::run
