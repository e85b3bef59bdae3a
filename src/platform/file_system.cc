/*
 * Builds a file's DOS path from the trimmed directory text, a backslash that is always added, and
 * the name.
 */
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

}  // namespace tarnwick::platform
