#include "platform/dos_name.h"

#include <cerrno>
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
std::string FailedPath(const std::string& resolved, const std::vector<std::string>& components,
                       std::size_t from) {
  std::string path = resolved;
  for (std::size_t i = from; i < components.size(); ++i) path = JoinHostPath(path, components[i]);
  return path;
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

Result<ResolvedPath> ResolveDosPath(std::string_view dosPath, PathTarget target,
                                    const std::string& currentDirectory, HostDirectories& host,
                                    std::string_view operation) {
  // A zero byte would end the path early on the host and name another file:
  // such a path (a configuration of zero bytes, say) names no file at all.
  if (dosPath.find('\0') != std::string_view::npos) {
    std::string shown(dosPath.substr(0, dosPath.find('\0')));
    return Status::Error(std::string(operation), shown + "<NUL>",
                         "the path holds a zero byte");
  }
  DosPath split = SplitDosPath(dosPath);
  std::string resolved(split.absolute || currentDirectory.empty() ? std::string_view("/")
                                                                  : std::string_view(currentDirectory));
  std::vector<std::string>& components = split.components;

  std::size_t directoryCount = components.size();
  if (target == PathTarget::kFile) {
    if (components.empty() || split.trailingSeparator || components.back() == "." ||
        components.back() == "..") {
      return Status::IoError(std::string(operation), FailedPath(resolved, components, 0), ENOENT);
    }
    directoryCount = components.size() - 1;
  }

  // Keeps only those entries of a directory that are of the wanted kind.
  // The entry of the wanted kind; `blocked` gets one of another kind.
  auto matching = [&host](const std::string& directory, const std::string& component,
                          EntryKind wanted,
                          std::pair<std::string, EntryKind>* blocked) -> Result<std::string> {
    // The exact name is looked up first: most paths are written as the host
    // has them, and that spares a listing of the directory.
    TW_ASSIGN_OR_RETURN(EntryKind exactKind, host.Kind(directory, component));
    if (exactKind == wanted) return component;
    if (blocked != nullptr && exactKind != EntryKind::kMissing) *blocked = {component, exactKind};
    const std::vector<std::string> variants = CaseVariants(component);
    if (!variants.empty()) {
      // In bytewise order: the first of the wanted kind is the match.
      for (const std::string& name : variants) {
        if (name == component) continue;
        TW_ASSIGN_OR_RETURN(EntryKind kind, host.Kind(directory, name));
        if (kind == wanted) return name;
        if (blocked != nullptr && kind != EntryKind::kMissing && blocked->first.empty()) {
          *blocked = {name, kind};
        }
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
      } else if (blocked != nullptr && kind != EntryKind::kMissing && blocked->first.empty()) {
        *blocked = {name, kind};
      }
    }
    return MatchComponent(component, candidates);
  };

  // The configured directories are mostly written as the host has them.
  bool plain = directoryCount > 0;
  std::string asWritten = resolved;
  for (std::size_t i = 0; i < directoryCount && plain; ++i) {
    plain = components[i] != "." && components[i] != "..";
    asWritten = JoinHostPath(asWritten, components[i]);
  }
  std::size_t walked = 0;
  if (plain) {
    TW_ASSIGN_OR_RETURN(bool direct, host.IsDirectoryAsWritten(asWritten));
    if (direct) {
      resolved = asWritten;
      walked = directoryCount;
    }
  }

  for (std::size_t i = walked; i < directoryCount; ++i) {
    const std::string& component = components[i];
    if (component == ".") continue;
    if (component == "..") {
      resolved = HostDirectoryOf(resolved);
      continue;
    }
    TW_ASSIGN_OR_RETURN(std::string name, matching(resolved, component, EntryKind::kDirectory, nullptr));
    if (name.empty()) {
      return Status::IoError(std::string(operation), FailedPath(resolved, components, i), ENOENT);
    }
    resolved = JoinHostPath(resolved, name);
  }

  ResolvedPath result;
  if (target == PathTarget::kDirectory) {
    result.hostPath = resolved;
    result.exists = true;
    return result;
  }
  const std::string& last = components.back();
  std::pair<std::string, EntryKind> blocked{std::string(), EntryKind::kMissing};
  TW_ASSIGN_OR_RETURN(std::string name, matching(resolved, last, EntryKind::kRegularFile, &blocked));
  result.exists = !name.empty();
  if (!result.exists && !blocked.first.empty()) {
    result.blockedBy = JoinHostPath(resolved, blocked.first);
    result.blockedKind = blocked.second;
  }
  result.hostPath = JoinHostPath(resolved, result.exists ? name : LowerAz(last));
  return result;
}

}  // namespace tarnwick::platform
