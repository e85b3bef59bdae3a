#include "platform/file_system.h"

#include "platform/record_bytes.h"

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
  TW_RETURN_IF_ERROR(file->Truncate(0));
  TW_RETURN_IF_ERROR(file->WriteAt(0, bytes));
  TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return fs.Rename(workingPath, dosPath);
}

}  // namespace tarnwick::platform
