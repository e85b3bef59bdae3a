/*
 * Replaces a file by writing a working file, syncing and closing it, and renaming it over the
 * target last, so an error in any earlier step leaves the target untouched.
 */
#include "platform/file_system.h"

#include "platform/record_bytes.h"

#include <cerrno>
#include <string>

namespace tarnwick::platform {

std::string_view DirectoryText(std::string_view typed) { return Trim(typed); }

std::string JoinDosPath(std::string_view directory, std::string_view name) {
  std::string path(DirectoryText(directory));
  path += '\\';
  path += name;
  return path;
}

Status ReplaceWithWhole(FileSystem& fs, std::string_view workingPath, std::string_view dosPath,
                        std::span<const std::uint8_t> bytes) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, fs.Open(workingPath, Sharing::kCompatibility));
  // Open keeps what an existing working file holds; without this, a longer leftover would keep its
  // tail behind the new bytes.
  TW_RETURN_IF_ERROR(file->Truncate(0));
  TW_RETURN_IF_ERROR(file->WriteAt(0, bytes));
  TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return fs.Rename(workingPath, dosPath);
}

Status ReplaceWithWholeUnderFreshName(FileSystem& fs, const std::string& dosPath, std::span<const std::uint8_t> bytes) {
  std::unique_ptr<File> file;
  std::string working;
  const std::int64_t stamp = fs.FileTimeNow();
  for (int attempt = 0; !file; ++attempt) {
    // Microseconds cut to at most nine digits, one higher per retry: a stamp of 5000000 gives
    // 5000, then 5001.
    working = dosPath + "." + std::to_string((stamp / 1000 + attempt) % 1000000000) + ".tmp";
    Result<std::unique_ptr<File>> created = fs.Open(working, Sharing::kCompatibility, Creation::kExclusive);
    if (created.ok()) {
      file = std::move(*created);
    } else if (created.status().errorNumber() != EEXIST || attempt >= 100) {
      // A taken name is retried until attempt 100, the 101st name; any other error returns at
      // once.
      return created.status();
    }
  }
  Status written = file->WriteAt(0, bytes);
  if (written.ok()) written = file->Sync();
  // Closes even after a failed write, but its status counts only when write and sync succeeded.
  const Status closed = file->Close();
  if (written.ok()) written = closed;
  if (written.ok()) written = fs.Rename(working, dosPath);
  if (!written.ok()) (void)fs.Delete(working);  // the failure to report is the first one
  return written;
}

}  // namespace tarnwick::platform
