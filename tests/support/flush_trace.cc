/*
 * Reads a system call trace in the form strace prints and reports renames and deletions that came
 * before the flushes they rely on. ParseTrace turns the text into whole calls and feeds them, in
 * order, to one Checker, which numbers them and notes for each file, name and directory the number
 * of its last write, making or flush. A rename or unlink of a counted path then compares those
 * numbers. The calls must arrive in trace order, since a flush counts only when its number is
 * above that of the write or name it covers.
 */
#include "support/flush_trace.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <optional>
#include <utility>

namespace tarnwick::support {
namespace {

// One system call of the trace: its process, name, the text of its
// arguments and what it returned.
struct Call {
  // Empty when the line does not start with digits and a blank, so that calls of such a trace all
  // share one descriptor table.
  std::string pid;
  std::string name;
  std::string args;
  std::string result;
};

// The calls of the trace in order, a call that another process's calls
// interrupted put back together.
std::vector<Call> ParseTrace(std::string_view trace) {
  std::vector<Call> calls;
  // Beginnings of interrupted calls by process; one per process is enough, as a thread of
  // execution waits in one call at a time.
  std::map<std::string, std::string> unfinished;
  std::size_t start = 0;
  while (start < trace.size()) {
    std::size_t end = trace.find('\n', start);
    if (end == std::string_view::npos) end = trace.size();
    std::string line(trace.substr(start, end - start));
    start = end + 1;
    std::string pid;
    std::size_t blank = line.find(' ');
    if (blank != std::string::npos && blank > 0 &&
        std::all_of(line.begin(), line.begin() + static_cast<std::ptrdiff_t>(blank),
                    [](unsigned char c) { return std::isdigit(c) != 0; })) {
      pid = line.substr(0, blank);
      line = line.substr(line.find_first_not_of(' ', blank));
    }
    const std::string cut = " <unfinished ...>";
    if (line.size() >= cut.size() && line.compare(line.size() - cut.size(), cut.size(), cut) == 0) {
      unfinished[pid] = line.substr(0, line.size() - cut.size());
      continue;
    }
    // A resumed call takes its place where it finished, not where it began. "write(3</a>, "x", 1"
    // kept from the first line and ") = 1" after the 9 characters of " resumed>" make one whole
    // call again. A resumption whose beginning was not kept is dropped.
    if (line.rfind("<... ", 0) == 0) {
      const std::size_t resumed = line.find(" resumed>");
      if (resumed == std::string::npos || !unfinished.count(pid)) continue;
      line = unfinished[pid] + line.substr(resumed + 9);
      unfinished.erase(pid);
    }
    const std::size_t open = line.find('(');
    // Searched from the end because the arguments may hold the same text. The parenthesis, equals
    // sign and result must be one blank apart; lines without this form, such as those for signals
    // and exits, are passed over.
    const std::size_t equals = line.rfind(") = ");
    if (open == std::string::npos || equals == std::string::npos || equals < open) continue;
    calls.push_back(Call{pid, line.substr(0, open), line.substr(open + 1, equals - open - 1), line.substr(equals + 4)});
  }
  return calls;
}

// The arguments of a call, split at the commas outside quotes and brackets.
std::vector<std::string> SplitArgs(const std::string& args) {
  std::vector<std::string> parts;
  std::string current;
  int depth = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const char c = args[i];
    if (quoted) {
      current += c;
      // The character after a backslash is taken along unseen, so that an escaped quote does not
      // end the string.
      if (c == '\\' && i + 1 < args.size()) {
        current += args[++i];
      } else if (c == '"') {
        quoted = false;
      }
      continue;
    }
    if (c == '"') quoted = true;
    // The path in "3</a,b>" is kept whole by this depth; brackets inside quotes never get here.
    if (c == '<' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ']' || c == '}') --depth;
    if (c == ',' && depth == 0) {
      parts.push_back(current);
      current.clear();
      if (i + 1 < args.size() && args[i + 1] == ' ') ++i;
      continue;
    }
    current += c;
  }
  // Empty arguments give an empty list, so callers look at the size before they take an element.
  if (!current.empty()) parts.push_back(current);
  return parts;
}

// "3</a/b>" or "AT_FDCWD</a>": the number (-100 for AT_FDCWD) and the path.
struct Descriptor {
  int fd = -1;
  std::string path;
};
// Gives nothing when the text before '<' is neither AT_FDCWD nor all digits. A bare "3" is a
// descriptor with an empty path, which callers must allow for.
std::optional<Descriptor> ParseDescriptor(const std::string& text) {
  Descriptor d;
  std::size_t lt = text.find('<');
  const std::string number = text.substr(0, lt);
  if (number == "AT_FDCWD") {
    d.fd = -100;
  } else if (!number.empty() && std::all_of(number.begin(), number.end(), [](unsigned char c) {
               return std::isdigit(c) != 0;
             })) {
    d.fd = std::stoi(number);
  } else {
    return std::nullopt;
  }
  if (lt != std::string::npos && text.size() > lt + 1 && text.back() == '>') {
    d.path = text.substr(lt + 1, text.size() - lt - 2);
  }
  return d;
}

// Anything after the closing quote is dropped, and text that does not start with a quote comes
// back as it is.
std::string Unquote(const std::string& text) {
  if (text.size() >= 2 && text.front() == '"') {
    const std::size_t close = text.find('"', 1);
    return text.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return text;
}

// Works on the text alone, without looking at the disk, so files already gone are no trouble.
// "/a/x/../b" and "/a/b" must become one string here, as the maps below are keyed by it.
std::string Normal(const std::string& path) { return std::filesystem::path(path).lexically_normal().string(); }

// The names in the rules' sets have to be in lower case to match.
std::string LowerName(const std::string& path) {
  std::string name = std::filesystem::path(path).filename().string();
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
  return name;
}

std::string Parent(const std::string& path) { return std::filesystem::path(path).parent_path().string(); }

class Checker {
 public:
  // The rules are kept by reference and must outlive the checker. Their existing files are
  // compared with normalized paths.
  explicit Checker(const FlushTraceRules& rules) : rules_(rules), known_(rules.existingFiles) {}

  void Step(const Call& call) {
    ++seq_;
    // A failed call changed nothing, so a failed fsync does not count as a flush; "?" stands where
    // no result is known.
    if (call.result.rfind("-1", 0) == 0 || call.result.rfind("?", 0) == 0) return;
    const std::vector<std::string> args = SplitArgs(call.args);
    const std::string& n = call.name;
    if (n == "open" || n == "openat" || n == "creat") {
      Open(call, args);
    } else if (n == "write" || n == "pwrite64" || n == "writev" || n == "pwritev" || n == "pwritev2" ||
               n == "ftruncate" || n == "fallocate") {
      // A note emptied: cut to nothing, or its header zeroed in place.
      const bool emptied = (n == "ftruncate" && args.size() > 1 && args[1] == "0") ||
                           (n == "pwrite64" && args.size() > 3 && rules_.emptiedHeader != 0 &&
                            args[2] == std::to_string(rules_.emptiedHeader) && args[3] == "0");
      // Leaves before lastWrite is set: emptying such a note needs no flush, while an earlier
      // unflushed write to it still counts. A header size of 0 in the rules turns the pwrite64
      // form off.
      if (emptied) {
        const auto d = ParseDescriptor(args[0]);
        if (d && rules_.emptiedFreely.count(LowerName(d->path))) return;
      }
      if (const auto key = KeyOfFd(call.pid, args.empty() ? "" : args[0])) keys_[*key].lastWrite = seq_;
    } else if (n == "fsync" || n == "fdatasync") {
      const auto d = args.empty() ? std::nullopt : ParseDescriptor(args[0]);
      // Noted by path as well as by key, because Unlink looks up directories by path.
      if (d && !d->path.empty()) flushedPath_[Normal(d->path)] = seq_;
      if (const auto key = KeyOfFd(call.pid, args.empty() ? "" : args[0])) keys_[*key].lastFlush = seq_;
    } else if (n == "syncfs" || n == "sync") {
      syncAll_ = seq_;
    } else if (n == "close") {
      // Without this, a number given out again by a call not followed here, such as dup, would
      // still lead to the closed file.
      if (const auto d = args.empty() ? std::nullopt : ParseDescriptor(args[0])) fds_.erase({call.pid, d->fd});
    } else if (n == "linkat") {
      Link(call, args);
    } else if (n == "rename" || n == "renameat" || n == "renameat2") {
      Rename(args, n == "rename");
    } else if (n == "unlink" || n == "unlinkat") {
      Unlink(args, n == "unlink");
    }
  }

  std::vector<std::string> violations;

 private:
  // What is known of a file's content, under a key that stays the same when the file is renamed.
  // The numbers are those of seq_; -1 means never.
  struct FileData {
    std::string path;  // empty while it has no name
    long lastWrite = -1;
    long lastFlush = -1;
  };
  // A directory entry made during the trace; `made` is the call's number, which a flush of its
  // directory must exceed.
  struct NewName {
    std::string path;
    long made = 0;
    bool alive = true;
  };

  bool Counts(const std::string& path) const {
    return !path.empty() && path.rfind(rules_.root, 0) == 0 && !rules_.notData.count(LowerName(path));
  }

  // The path `pathArg` names, relative to the directory `dirArg` names
  // (empty: the working directory).
  std::string Resolve(const std::string& dirArg, const std::string& pathArg) const {
    // An absolute path ignores the directory. Otherwise "5</n/a>" with "../b/x" gives "/n/b/x"; a
    // descriptor shown without a path falls back to the working directory.
    const std::string path = Unquote(pathArg);
    if (!path.empty() && path.front() == '/') return Normal(path);
    std::string base = rules_.workingDirectory;
    if (!dirArg.empty()) {
      const auto d = ParseDescriptor(dirArg);
      if (d && !d->path.empty()) base = d->path;
    }
    return Normal(base + "/" + path);
  }

  // The process's own table comes first, since a nameless file can be found only there. A
  // descriptor opened under another pid, or inherited, is found by the path printed with it, which
  // is registered if new.
  std::optional<std::string> KeyOfFd(const std::string& pid, const std::string& arg) {
    const auto d = ParseDescriptor(arg);
    if (!d) return std::nullopt;
    auto found = fds_.find({pid, d->fd});
    if (found != fds_.end()) return found->second;
    if (d->path.empty()) return std::nullopt;
    const std::string path = Normal(d->path);
    auto named = pathKey_.find(path);
    if (named != pathKey_.end()) return named->second;
    keys_[path].path = path;
    pathKey_[path] = path;
    return path;
  }

  void Open(const Call& call, const std::vector<std::string>& args) {
    const auto returned = ParseDescriptor(call.result);
    if (!returned || returned->path.empty()) return;
    const std::string flags = args.size() >= 3 && call.name == "openat" ? args[2] : (args.size() >= 2 ? args[1] : "");
    const bool nameless = flags.find("O_TMPFILE") != std::string::npos;
    const std::string path = Normal(returned->path);
    std::string key = path;
    if (nameless) {
      // The call's number keeps nameless files apart. Writes are recorded under this key from now
      // on, but CheckData passes the file over until Name gives it a path; from then on an earlier
      // unflushed write counts.
      key = "nameless:" + std::to_string(seq_);
      keys_[key] = FileData{};
    } else {
      auto named = pathKey_.find(path);
      if (named != pathKey_.end()) {
        key = named->second;
      } else {
        keys_[key].path = path;
        pathKey_[path] = key;
      }
      const bool creates = call.name == "creat" || flags.find("O_CREAT") != std::string::npos;
      // O_CREAT on a file that is already there makes no directory entry, and the trace does not
      // tell the two cases apart; known_ does.
      if (creates && !known_.count(path)) {
        known_.insert(path);
        names_.push_back(NewName{path, seq_});
      }
      // Cutting the file changes its content, so it needs a flush as a write does.
      if (flags.find("O_TRUNC") != std::string::npos) keys_[key].lastWrite = seq_;
    }
    fds_[{call.pid, returned->fd}] = key;
  }

  void Name(const std::string& key, const std::string& path) {
    auto old = pathKey_.find(path);
    // The file that held this path is replaced and its content no longer matters. This has to come
    // before the new path is set, in case both are the same file.
    if (old != pathKey_.end() && keys_.count(old->second)) keys_[old->second].path.clear();
    pathKey_[path] = key;
    keys_[key].path = path;
    known_.insert(path);
    // Recorded even when the path was known: the entry now leads to another file, and that change
    // needs its directory flushed too.
    names_.push_back(NewName{path, seq_});
  }

  void Link(const Call& call, const std::vector<std::string>& args) {
    if (args.size() < 4) return;
    const std::string from = Unquote(args[1]);
    const std::string to = Resolve(args[2], args[3]);
    const std::string prefix = "/proc/self/fd/";
    std::optional<std::string> key;
    // A nameless file is linked through its descriptor, so its key, with the writes made so far,
    // comes from the table of the calling process.
    if (from.rfind(prefix, 0) == 0) {
      auto found = fds_.find({call.pid, std::stoi(from.substr(prefix.size()))});
      if (found != fds_.end()) key = found->second;
    } else {
      auto found = pathKey_.find(Resolve(args[0], args[1]));
      if (found != pathKey_.end()) key = found->second;
    }
    if (!key) {
      key = to;
      keys_[*key] = FileData{};
    }
    Name(*key, to);
  }

  void Rename(const std::vector<std::string>& args, bool plain) {
    std::string from;
    std::string to;
    if (plain && args.size() >= 2) {
      from = Resolve("", args[0]);
      to = Resolve("", args[1]);
    } else if (args.size() >= 4) {
      from = Resolve(args[0], args[1]);
      to = Resolve(args[2], args[3]);
    } else {
      return;
    }
    // Checked before the names move, and over every counted file, not only the one renamed.
    // Nothing is exempt, hence the empty second argument.
    if (Counts(from) || Counts(to)) CheckData("rename " + from + " -> " + to, "");
    std::string key = from;
    auto found = pathKey_.find(from);
    if (found != pathKey_.end()) {
      key = found->second;
      pathKey_.erase(found);
    } else {
      keys_[key] = FileData{};
    }
    // The old name is gone and needs no directory flush any more; a file created there later
    // counts as new.
    Forget(from);
    Name(key, to);
  }

  void Unlink(const std::vector<std::string>& args, bool plain) {
    if (args.empty() || (!plain && args.size() < 2)) return;
    if (!plain && args.size() >= 3 && args[2].find("AT_REMOVEDIR") != std::string::npos) return;
    const std::string path = plain ? Resolve("", args[0]) : Resolve(args[0], args[1]);
    if (Counts(path)) {
      const std::string step = "unlink " + path;
      // The deleted file's own content may be lost, but what else was written must already be
      // durable, as the deletion may outlast a cut that loses unflushed data.
      CheckData(step, path);
      for (const NewName& made : names_) {
        if (!made.alive || made.path == path || !Counts(made.path)) continue;
        const std::string dir = Parent(made.path);
        auto flushed = flushedPath_.find(dir);
        // A name made at call 12 is covered by a flush of its directory at 14, not by one at 10. A
        // later sync or syncfs serves as well.
        const bool dirFlushed = syncAll_ > made.made || (flushed != flushedPath_.end() && flushed->second > made.made);
        if (!dirFlushed) Report(step + ": the directory of " + made.path + " was not flushed since the name was made");
      }
    }
    auto found = pathKey_.find(path);
    if (found != pathKey_.end()) {
      keys_[found->second].path.clear();
      pathKey_.erase(found);
    }
    Forget(path);
  }

  void Forget(const std::string& path) {
    known_.erase(path);
    for (NewName& made : names_) {
      if (made.path == path) made.alive = false;
    }
  }

  void CheckData(const std::string& step, const std::string& deleted) {
    for (const auto& [key, data] : keys_) {
      if (data.path.empty() || data.path == deleted || !Counts(data.path) || data.lastWrite < 0) continue;
      // Written at 8 and flushed at 6 is reported; flushed at 9, or followed by a sync, is not.
      if (data.lastFlush >= data.lastWrite || syncAll_ > data.lastWrite) continue;
      Report(step + ": " + data.path + " was written and not flushed since");
    }
  }

  void Report(const std::string& text) {
    // The text carries no call number, so the same finding met again is listed once.
    if (std::find(violations.begin(), violations.end(), text) == violations.end()) violations.push_back(text);
  }

  const FlushTraceRules& rules_;
  long seq_ = 0;
  long syncAll_ = -1;
  std::set<std::string> known_;
  std::map<std::string, FileData> keys_;
  std::map<std::string, std::string> pathKey_;
  // By process and number, because each process counts its descriptors for itself.
  std::map<std::pair<std::string, int>, std::string> fds_;
  std::map<std::string, long> flushedPath_;
  std::vector<NewName> names_;
};

}  // namespace

// The violations come in the order they were first met; the list is empty when none was found.
std::vector<std::string> CheckFlushOrder(std::string_view trace, const FlushTraceRules& rules) {
  Checker checker(rules);
  for (const Call& call : ParseTrace(trace)) checker.Step(call);
  return checker.violations;
}

}  // namespace tarnwick::support
