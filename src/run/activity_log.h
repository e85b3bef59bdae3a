// TARNWICK.LOG in the log directory: a header when the file is new, else an
// empty line between runs, then one line per notable step.
//
//   header     " << TARNWICK v2.2.1 Log Created on " date " at " time " >>" CR LF CR LF
//   separator  CR LF
//   log line   ">" date " " time " VR220 " message CR LF
//
// date "mm-dd-yyyy", time "hh:mm:ss"; the text is code page 437.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "exchange/run_context.h"
#include "platform/clock.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::run {

inline constexpr char kLogFileName[] = "TARNWICK.LOG";
inline constexpr char kLineEnd[] = "\r\n";

std::string LogHeader(const platform::LocalTime& time);
std::string LogLine(const platform::LocalTime& time, std::string_view message);

// A log line read back (without its CR LF): "mm-dd-yyyy hh:mm:ss" and the
// message. Nothing for a line of another form (the header, a line cut by a
// power cut, a line some other program wrote).
struct LoggedLine {
  std::string when;
  std::string message;
};
std::optional<LoggedLine> ReadLogLine(std::string_view line);

class ActivityLog : public transport::ActivityLogWriter {
 public:
  // REQUIRES: `fs` and `clock` outlive the log.
  ActivityLog(platform::FileSystem& fs, platform::Clock& clock) : fs_(fs), clock_(clock) {}

  // Opens TARNWICK.LOG in `logDirectory` (compatibility mode, created when
  // missing) and writes the header to a file of 0 or 1 byte, the separator
  // to a longer one. REQUIRES: not open.
  platform::Status Open(std::string_view logDirectory);
  // One log line behind the last piece, in one write: nothing of it waits in
  // memory. REQUIRES: open.
  platform::Status WriteLogLine(std::string_view message) override;
  // Closing a log that is not open does nothing.
  platform::Status Close();

 private:
  platform::Status WritePiece(std::string_view piece);

  platform::FileSystem& fs_;
  platform::Clock& clock_;
  std::unique_ptr<platform::File> file_;
  std::uint64_t appendPosition_ = 0;
};

}  // namespace tarnwick::run
