// DOS names on a host file system: splitting a DOS path, the 8.3 name test,
// a-z case folding and the lookup of each component in its host directory.
// Both file systems resolve paths here, so that they agree on every rule.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick::platform {

// A DOS path taken apart. `absolute` when it starts at the host root: a drive
// letter and colon ("C:", any letter, which stands for the root) or a leading
// "\" or "/". Empty components (doubled separators) are dropped; "." and ".."
// are kept for the resolver to apply. `trailingSeparator` when the path ends
// in a separator (it then names a directory).
struct DosPath {
  bool absolute = false;
  std::vector<std::string> components;
  bool trailingSeparator = false;
};
DosPath SplitDosPath(std::string_view path);

// A valid DOS 8.3 name: 1-8 name characters, optionally "." and 1-3
// extension characters, each a letter, a digit or one of ! # $ % & ' ( ) - @
// ^ _ ` { } ~. No blank, separator, drive colon, second dot or "..".
bool IsValidDosName(std::string_view name);

// Lower-cases the letters A to Z only (the name a created file gets).
std::string LowerAz(std::string_view text);
// Equal ignoring the case of a to z; every other byte must match exactly.
bool EqualIgnoringAz(std::string_view a, std::string_view b);

// The host entry a component stands for among `hostNames`: the exact match
// when there is one, else the bytewise first name equal to it ignoring a-z
// case. Empty when none matches.
std::string MatchComponent(std::string_view component, const std::vector<std::string>& hostNames);

// What a host directory entry is, as the resolver needs to know it.
enum class EntryKind {
  kMissing,
  kDirectory,    // a directory, or a symbolic link to one
  kRegularFile,  // a regular file that is not a symbolic link
  kSymlink,      // a symbolic link to anything but a directory
  kOther,        // a device, a pipe, ...
};

// The host side of path resolution, given by each file system.
class HostDirectories {
 public:
  virtual ~HostDirectories() = default;
  // What `name` is in the host directory `hostDirectory` (exact name).
  virtual Result<EntryKind> Kind(const std::string& hostDirectory, const std::string& name) = 0;
  // Every entry name of `hostDirectory` ("." and ".." may be left out).
  virtual Result<std::vector<std::string>> Names(const std::string& hostDirectory) = 0;
  // Whether `hostPath` (absolute, without "." or ".." components) is a
  // directory with every component taken exactly as written, symbolic links
  // to directories followed: then each component is its own exact match,
  // and one look stands for a walk of all of them. False when it is not or
  // cannot be told; the path is then walked component by component.
  virtual Result<bool> IsDirectoryAsWritten(const std::string& hostPath) {
    (void)hostPath;
    return false;
  }
  // The entry names of `hostDirectory` equal to `name` ignoring a-z case,
  // sorted bytewise, when the host knows them without looking (an index it
  // keeps up to date); nullopt when it does not, and each spelling is then
  // looked at.
  virtual std::optional<std::vector<std::string>> SpellingsOf(const std::string& hostDirectory, std::string_view name) {
    (void)hostDirectory;
    (void)name;
    return std::nullopt;
  }
};

enum class PathTarget { kFile, kDirectory };

struct ResolvedPath {
  std::string hostPath;  // absolute, "/"-separated, no trailing "/" (but "/")
  // For kFile: a regular file of that name exists (else hostPath ends in the
  // lower-cased DOS name). For kDirectory: always true.
  bool exists = false;
  // For kFile when no regular file matches: the host path of an entry that
  // matches but is no regular file (a directory, a symbolic link), if any.
  // A file of that name cannot be created as DOS would not either.
  std::string blockedBy;
  EntryKind blockedKind = EntryKind::kMissing;
};

// Resolves a DOS path. Relative paths start at `currentDirectory` (an
// absolute host path). Directory components match directories only, "."
// stays and ".." goes up one level of the path as written. For kFile the last component
// matches regular files only; when none matches, it is the lower-cased name.
// A directory component that matches nothing fails with ENOENT, reported as
// `operation` on the host path it would have had; a file path that ends in a
// separator, "." or ".." fails the same way. Nothing is created.
Result<ResolvedPath> ResolveDosPath(std::string_view dosPath, PathTarget target, const std::string& currentDirectory,
                                    HostDirectories& host, std::string_view operation);

// The last step of ResolveDosPath for a file path: the regular file `name`
// (one component, no separator, not "." or "..") stands for in the host
// directory `hostDirectory`, or its lower-cased name and what blocks it.
Result<ResolvedPath> ResolveFileIn(HostDirectories& host, const std::string& hostDirectory, const std::string& name);

// Fails when a file cannot be created at `path` because an entry of the
// same DOS name is a directory (EISDIR) or a symbolic link (ELOOP); Ok
// otherwise.
Status CheckCreatable(const ResolvedPath& path, std::string_view operation);

// Joins an absolute host directory and a name ("/" + name at the root).
std::string JoinHostPath(std::string_view directory, std::string_view name);
// The directory part of an absolute host path ("/" for "/name").
std::string HostDirectoryOf(std::string_view hostPath);

}  // namespace tarnwick::platform
