#include "platform/dos_name.h"

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

namespace tarnwick::platform {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsDosNameCharacter(char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  static constexpr std::string_view kPunctuation = "!#$%&'()-@^_`{}~";
  return kPunctuation.find(c) != std::string_view::npos;
}

bool IsDosNamePart(std::string_view part, std::size_t maxLength) {
  if (part.empty() || part.size() > maxLength) return false;
  for (char c : part) {
    if (!IsDosNameCharacter(c)) return false;
  }
  return true;
}

char LowerAzChar(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char UpperAzChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool IsAz(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// A name of at most this many letters is looked up spelling by spelling: its
// few spellings cost less to look at than a listing of a large directory (the
// data and netmail directories hold a thousand files after a co-ordinator's
// run), and they are exactly the names a listing could match.
constexpr std::size_t kMostProbedLetters = 3;

// Every spelling of `name` that differs from it only in the case of a-z, the
// name itself included, in bytewise order; empty when it has more than
// kMostProbedLetters letters.
std::vector<std::string> CaseVariants(std::string_view name) {
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (IsAz(name[i])) letters.push_back(i);
  }
  if (letters.size() > kMostProbedLetters) return {};
  const std::size_t count = std::size_t{1} << letters.size();
  std::vector<std::string> variants;
  variants.reserve(count);
  // The first letter takes the highest bit, and upper case (0) sorts before
  // lower case (1): counting up gives bytewise order.
  for (std::size_t mask = 0; mask < count; ++mask) {
    std::string variant(name);
    for (std::size_t j = 0; j < letters.size(); ++j) {
      const bool lower = (mask >> (letters.size() - 1 - j)) & 1;
      char& c = variant[letters[j]];
      c = lower ? LowerAzChar(c) : UpperAzChar(c);
    }
    variants.push_back(std::move(variant));
  }
  return variants;
}

// The host path that a failed lookup names: what is resolved so far and the
// rest as written, so that the report shows where the path broke.
std::string FailedPath(const std::string& resolved, const std::vector<std::string>& components, std::size_t from) {
  std::string path = resolved;
  for (std::size_t i = from; i < components.size(); ++i) path = JoinHostPath(path, components[i]);
  return path;
}

// A zero byte would end the path early on the host and name another file:
// such a path (a configuration of zero bytes, say) names no file at all.
Status RefuseZeroByte(std::string_view dosPath, std::string_view operation) {
  const std::size_t zero = dosPath.find('\0');
  if (zero == std::string_view::npos) return Status::Ok();
  return Status::Error(std::string(operation), std::string(dosPath.substr(0, zero)) + "<NUL>",
                       "the path holds a zero byte");
}

// A file path ends in a name: not in a separator, "." or "..".
bool NamesAFile(const DosPath& split) {
  if (split.components.empty() || split.trailingSeparator) return false;
  const std::string& last = split.components.back();
  return last != "." && last != "..";
}

// An entry of another kind than the one looked for, that has the name.
struct Blocker {
  std::string name;
  EntryKind kind = EntryKind::kMissing;
  // Keeps the first one met.
  void Note(const std::string& entry, EntryKind entryKind) {
    if (name.empty() && entryKind != EntryKind::kMissing) *this = {entry, entryKind};
  }
};

// The entry of `directory` that `component` stands for among those of kind
// `wanted`, empty when none; `blocked` (when given) gets the first entry of
// that name that is of another kind. The exact name is looked up first: most
// paths are written as the host has them, and that spares a listing of the
// directory. A short name is then tried spelling by spelling, a longer one
// against the directory's listing.
Result<std::string> FindEntry(HostDirectories& host, const std::string& directory, const std::string& component,
                              EntryKind wanted, Blocker* blocked) {
  Blocker ignored;
  Blocker& blocker = blocked != nullptr ? *blocked : ignored;
  if (std::optional<std::vector<std::string>> spellings = host.SpellingsOf(directory, component)) {
    // The names are known: only those that are there are looked at, the
    // exact one first, then in bytewise order.
    const auto exact = std::find(spellings->begin(), spellings->end(), component);
    if (exact != spellings->end()) std::rotate(spellings->begin(), exact, exact + 1);
    for (const std::string& name : *spellings) {
      TW_ASSIGN_OR_RETURN(EntryKind kind, host.Kind(directory, name));
      if (kind == wanted) return name;
      blocker.Note(name, kind);
    }
    return std::string();
  }
  TW_ASSIGN_OR_RETURN(EntryKind exactKind, host.Kind(directory, component));
  if (exactKind == wanted) return component;
  blocker.Note(component, exactKind);
  const std::vector<std::string> variants = CaseVariants(component);
  if (!variants.empty()) {
    // In bytewise order: the first of the wanted kind is the match.
    for (const std::string& name : variants) {
      if (name == component) continue;
      TW_ASSIGN_OR_RETURN(EntryKind kind, host.Kind(directory, name));
      if (kind == wanted) return name;
      blocker.Note(name, kind);
    }
    return std::string();
  }
  TW_ASSIGN_OR_RETURN(std::vector<std::string> names, host.Names(directory));
  std::vector<std::string> candidates;
  for (std::string& name : names) {
    if (name == component || !EqualIgnoringAz(name, component)) continue;
    TW_ASSIGN_OR_RETURN(EntryKind kind, host.Kind(directory, name));
    if (kind == wanted) {
      candidates.push_back(std::move(name));
    } else {
      blocker.Note(name, kind);
    }
  }
  return MatchComponent(component, candidates);
}

// The host directory that the first `count` components name from
// `resolved`. The configured directories are mostly written as the host has
// them: a path without "." or ".." is first tried as written in one look.
Result<std::string> WalkDirectories(HostDirectories& host, std::string resolved,
                                    const std::vector<std::string>& components, std::size_t count,
                                    std::string_view operation) {
  bool plain = count > 0;
  std::string asWritten = resolved;
  for (std::size_t i = 0; i < count && plain; ++i) {
    plain = components[i] != "." && components[i] != "..";
    asWritten = JoinHostPath(asWritten, components[i]);
  }
  if (plain) {
    TW_ASSIGN_OR_RETURN(bool direct, host.IsDirectoryAsWritten(asWritten));
    if (direct) return asWritten;
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& component = components[i];
    if (component == ".") continue;
    if (component == "..") {
      resolved = HostDirectoryOf(resolved);
      continue;
    }
    TW_ASSIGN_OR_RETURN(std::string name, FindEntry(host, resolved, component, EntryKind::kDirectory, nullptr));
    if (name.empty()) {
      return Status::IoError(std::string(operation), FailedPath(resolved, components, i), ENOENT);
    }
    resolved = JoinHostPath(resolved, name);
  }
  return resolved;
}

// The file `name` stands for in the host directory `directory`: the regular
// file that matches, or the lower-cased name with what blocks its creation.
Result<ResolvedPath> ResolveFileName(HostDirectories& host, const std::string& directory, const std::string& name) {
  Blocker blocked;
  TW_ASSIGN_OR_RETURN(std::string found, FindEntry(host, directory, name, EntryKind::kRegularFile, &blocked));
  ResolvedPath result;
  result.exists = !found.empty();
  if (!result.exists && !blocked.name.empty()) {
    result.blockedBy = JoinHostPath(directory, blocked.name);
    result.blockedKind = blocked.kind;
  }
  result.hostPath = JoinHostPath(directory, result.exists ? found : LowerAz(name));
  return result;
}

}  // namespace

DosPath SplitDosPath(std::string_view path) {
  DosPath result;
  if (path.size() >= 2 && path[1] == ':' &&
      ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    // The drive stands for the host root, whether or not a separator follows.
    result.absolute = true;
    path.remove_prefix(2);
  }
  if (!path.empty() && IsSeparator(path.front())) result.absolute = true;
  result.trailingSeparator = !path.empty() && IsSeparator(path.back());
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    if (end > start) result.components.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return result;
}

bool IsValidDosName(std::string_view name) {
  std::size_t dot = name.find('.');
  if (dot == std::string_view::npos) return IsDosNamePart(name, 8);
  return IsDosNamePart(name.substr(0, dot), 8) && IsDosNamePart(name.substr(dot + 1), 3);
}

std::string LowerAz(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = LowerAzChar(c);
  return out;
}

bool EqualIgnoringAz(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (LowerAzChar(a[i]) != LowerAzChar(b[i])) return false;
  }
  return true;
}

std::string MatchComponent(std::string_view component, const std::vector<std::string>& hostNames) {
  const std::string* best = nullptr;
  for (const std::string& name : hostNames) {
    if (name == component) return name;
    if (EqualIgnoringAz(name, component) && (best == nullptr || name < *best)) best = &name;
  }
  return best != nullptr ? *best : std::string();
}

Status CheckCreatable(const ResolvedPath& path, std::string_view operation) {
  if (path.exists || path.blockedBy.empty()) return Status::Ok();
  switch (path.blockedKind) {
    case EntryKind::kDirectory:
      return Status::IoError(std::string(operation), path.blockedBy, EISDIR);
    case EntryKind::kSymlink:
      return Status::IoError(std::string(operation), path.blockedBy, ELOOP,
                             "a symbolic link stands where a file is expected");
    default:
      return Status::IoError(std::string(operation), path.blockedBy, EINVAL, "not a regular file");
  }
}

std::string JoinHostPath(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path += '/';
  path += name;
  return path;
}

std::string HostDirectoryOf(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  if (slash == std::string_view::npos || slash == 0) return "/";
  return std::string(hostPath.substr(0, slash));
}

Result<ResolvedPath> ResolveFileIn(HostDirectories& host, const std::string& hostDirectory, const std::string& name) {
  return ResolveFileName(host, hostDirectory, name);
}

Result<ResolvedPath> ResolveDosPath(std::string_view dosPath, PathTarget target, const std::string& currentDirectory,
                                    HostDirectories& host, std::string_view operation) {
  TW_RETURN_IF_ERROR(RefuseZeroByte(dosPath, operation));
  DosPath split = SplitDosPath(dosPath);
  std::string resolved(split.absolute || currentDirectory.empty() ? std::string_view("/")
                                                                  : std::string_view(currentDirectory));
  const std::vector<std::string>& components = split.components;
  if (target == PathTarget::kFile && !NamesAFile(split)) {
    return Status::IoError(std::string(operation), FailedPath(resolved, components, 0), ENOENT);
  }
  const std::size_t directoryCount = target == PathTarget::kFile ? components.size() - 1 : components.size();
  TW_ASSIGN_OR_RETURN(resolved, WalkDirectories(host, std::move(resolved), components, directoryCount, operation));
  if (target == PathTarget::kDirectory) {
    ResolvedPath result;
    result.hostPath = resolved;
    result.exists = true;
    return result;
  }
  return ResolveFileName(host, resolved, components.back());
}

}  // namespace tarnwick::platform
