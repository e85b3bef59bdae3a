// A scratch directory for one test, removed with everything in it afterwards.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tarnwick::support {

class ScratchDir {
 public:
  // A new empty directory under the system's temporary directory.
  ScratchDir();
  // A new empty directory under `base`.
  explicit ScratchDir(const std::filesystem::path& base);
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  // `relative` below the scratch directory.
  std::filesystem::path Path(std::string_view relative) const { return path_ / relative; }

  // Creates a directory (and its parents) below the scratch directory.
  std::filesystem::path MakeDirectory(std::string_view relative) const;
  // Writes a file below the scratch directory, parents created.
  void WriteFile(std::string_view relative, std::string_view bytes) const;
  // The bytes of a file, or nothing when there is none.
  std::optional<std::string> ReadFile(std::string_view relative) const;
  bool Exists(std::string_view relative) const;

  // Leaves the directory in place at the end, to be looked at.
  void Keep() { keep_ = true; }

 private:
  std::filesystem::path path_;
  bool keep_ = false;
};

// The file in `directory` whose name equals `dosName` ignoring the case of
// a-z (the program creates lower-case names and finds upper-case ones).
std::optional<std::filesystem::path> FindIgnoringCase(const std::filesystem::path& directory, std::string_view dosName);

// A file's bytes (an empty optional when it cannot be read).
std::optional<std::string> ReadHostFile(const std::filesystem::path& path);
void WriteHostFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace tarnwick::support
