#include "run/activity_log.h"

#include <span>

namespace tarnwick::run {

std::string LogHeader(const platform::LocalTime& time) {
  return std::string(" << TARNWICK v2.2.1 Log Created on ") + platform::DateText(time) + " at " +
         platform::TimeText(time) + " >>" + kLineEnd + kLineEnd;
}

namespace {
// What stands between a line's time and its message.
constexpr std::string_view kMessageMark = " VR220 ";
// ">" and "mm-dd-yyyy hh:mm:ss".
constexpr std::size_t kTimeEnd = 1 + 19;
}  // namespace

std::string LogLine(const platform::LocalTime& time, std::string_view message) {
  // Built by appends: GCC 12 at -O3 reports a false -Wrestrict overlap for
  // `"literal" + std::string&&`.
  std::string line;
  line += '>';
  line += platform::DateText(time);
  line += ' ';
  line += platform::TimeText(time);
  line += kMessageMark;
  line += message;
  line += kLineEnd;
  return line;
}

std::optional<LoggedLine> ReadLogLine(std::string_view line) {
  const std::size_t start = kTimeEnd + kMessageMark.size();
  if (line.size() < start || line[0] != '>' || line.substr(kTimeEnd, kMessageMark.size()) != kMessageMark) {
    return std::nullopt;
  }
  return LoggedLine{std::string(line.substr(1, kTimeEnd - 1)), std::string(line.substr(start))};
}

platform::Status ActivityLog::Open(std::string_view logDirectory) {
  TW_ASSIGN_OR_RETURN(file_,
                      fs_.Open(platform::JoinDosPath(logDirectory, kLogFileName), platform::Sharing::kCompatibility));
  TW_ASSIGN_OR_RETURN(appendPosition_, file_->Length());
  // A file of one byte holds no earlier run: it gets the header behind it.
  if (appendPosition_ > 1) return WritePiece(kLineEnd);
  return WritePiece(LogHeader(clock_.Now()));
}

platform::Status ActivityLog::WriteLogLine(std::string_view message) {
  if (file_ == nullptr) return platform::Status::Error("write", kLogFileName, "the log is not open");
  return WritePiece(LogLine(clock_.Now(), message));
}

platform::Status ActivityLog::Close() {
  if (file_ == nullptr) return platform::Status::Ok();
  platform::Status status = file_->Close();
  file_.reset();
  return status;
}

platform::Status ActivityLog::WritePiece(std::string_view piece) {
  // The append position, not the file's current length, decides where a piece
  // goes: the log is written by this run alone while it is open.
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(piece.data());
  TW_RETURN_IF_ERROR(file_->WriteAt(appendPosition_, std::span<const std::uint8_t>(bytes, piece.size())));
  appendPosition_ += piece.size();
  return platform::Status::Ok();
}

}  // namespace tarnwick::run
