// The file system as the rest of the program sees it: DOS paths, DOS name
// rules, opens that create a missing file, and every failure as a Status.
//
// Path rules (both implementations, through dos_name):
// - "\" and "/" separate components; "C:" (any drive letter) stands for the
//   host root; a path without a drive is relative to the current directory
//   unless it begins with a separator.
// - Each component is looked up in its host directory: an exact match wins,
//   else the entry equal to it ignoring the case of a-z, the bytewise first
//   host name when several are.
// - Directory components match directories (a configured directory may be a
//   symbolic link to one); the last component of a file path matches regular
//   files only: a symbolic link or a directory there does not exist for the
//   program.
// - A file the program creates gets its name in lower case on the host.
//   Directories are never created.
// - A new file's mode is 0666 less the umask; in a set-group-ID directory
//   (the sysop's sign that its files are shared by the directory's group,
//   which the kernel gives them) the group also gets what the owner may
//   do, read and write, whatever the umask.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/status.h"

namespace tarnwick::platform {

// DOS sharing modes. On the host both are ordinary read-write opens and no
// lock is taken; the mode is kept so that the code says which files are meant
// to be shared with other programs and so that a test double can record it.
enum class Sharing { kDenyNone, kCompatibility };

// Which file an open file is: a file renamed or replaced under the same name
// gets another identity.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

// What a file is and how it stands: identity, length and modification time
// (nanoseconds since the epoch, as the host stamps it). A file replaced,
// appended to or rewritten under the same name has another stamp.
struct FileStamp {
  FileIdentity identity;
  std::uint64_t length = 0;
  std::int64_t modifiedNanoseconds = 0;
  bool operator==(const FileStamp&) const = default;
};

// A lease on an open file (Linux F_SETLEASE). A read lease is granted only
// while no process has the file open for writing; a write lease only while
// no other descriptor of the file is open at all, this process's included.
// While one is held, another process's open that conflicts waits until it
// is given up, so it is held for a few steps only.
enum class LeaseKind { kRead, kWrite };
enum class LeaseAnswer {
  kGranted,
  kRefused,      // another process has the file open (for writing)
  kUnavailable,  // no lease can be taken here: another owner, a file system without leases
};

enum class Creation {
  kIfMissing,  // open, creating the file empty when it is missing (DOS OPEN)
  kExclusive,  // create a new file; fails with EEXIST when one is there
  kMustExist,  // open an existing file only
  kReadOnly,   // open an existing file for reading only: nothing is created,
               // and every write and truncate fails
};

class File {
 public:
  virtual ~File() = default;

  // The resolved host path of the open file.
  virtual const std::string& hostPath() const = 0;

  virtual Result<std::uint64_t> Length() = 0;
  virtual Result<FileIdentity> Identity() = 0;
  // Reads up to out.size() bytes at `offset` (from 0). Returns how many were
  // read: fewer at the end of the file, 0 beyond it.
  virtual Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) = 0;
  // Writes all of `bytes` at `offset` (from 0), growing the file as needed.
  virtual Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
  virtual Status Truncate(std::uint64_t length) = 0;
  // Flushes the file's data to the disk (fsync).
  virtual Status Sync() = 0;
  // Starts writing what was written to the file so far to the disk, without
  // waiting for it and without making it durable (a later Sync, or a flush
  // of the file system, does that and then has less to wait for). A file
  // system that cannot start it early does nothing, and one where starting
  // the writeback of a few bytes alone costs more than it spares may leave
  // a small file to the flush.
  virtual Status StartFlush() { return Status::Ok(); }
  // An exclusive advisory lock on the file, waiting for another holder to let
  // go. Released by Close. Used only on files no other program uses.
  virtual Status Lock() = 0;
  // Closing twice is harmless; the destructor closes without reporting.
  virtual Status Close() = 0;

  // When the file's data was last written, in nanoseconds since the epoch
  // (the mailer of a receiving node gives a received file the time the
  // sender made it). An implementation that cannot tell gives 0.
  virtual Result<std::int64_t> ModificationTime() { return std::int64_t{0}; }
  // Identity, length and modification time of the open file.
  virtual Result<FileStamp> Stamp() {
    TW_ASSIGN_OR_RETURN(FileIdentity identity, Identity());
    TW_ASSIGN_OR_RETURN(std::uint64_t length, Length());
    return FileStamp{identity, length, 0};
  }

  // Takes a lease on the open file (a read lease needs a file opened for
  // reading only). Held until ReleaseLease or Close.
  virtual Result<LeaseAnswer> TakeLease(LeaseKind kind) {
    (void)kind;
    return LeaseAnswer::kUnavailable;
  }
  // Whether the lease taken is still whole: false once another process's
  // open of the file waits for it to be given up (that open then gets the
  // file as it is when the lease goes).
  virtual Result<bool> LeaseUnbroken() { return false; }
  virtual Status ReleaseLease() { return Status::Ok(); }

  // Writes `bytes` at the end of the file as it is at the moment of the
  // write, whatever its length (a part record at the end included), and
  // gives the offset they went to: the one append of a file. The host
  // implementation appends atomically (O_APPEND), so that nothing another
  // program writes at the end meanwhile is written over, and takes back
  // what a write that failed part-way put at the end while it is still the
  // end. Where records go (behind the last whole one, over a part record)
  // is the record files' rule (RecordFile, listdata's appends).
  virtual Result<std::uint64_t> AppendBytes(std::span<const std::uint8_t> bytes) {
    TW_ASSIGN_OR_RETURN(std::uint64_t length, Length());
    TW_RETURN_IF_ERROR(WriteAt(length, bytes));
    return length;
  }

  // The length of the open file while its host path still names it; nothing
  // once the file was deleted, renamed away or replaced under that name. One
  // look at the path, for a caller that keeps a file open across steps while
  // another program may replace it. An implementation that cannot tell gives
  // nothing, so that such a caller opens the path again.
  virtual Result<std::optional<std::uint64_t>> LengthWhileNamed() { return std::optional<std::uint64_t>(); }
};

// A directory opened once: every name below is looked up in it, whatever
// its path leads to later (a directory swapped for a link mid-run changes
// nothing here). Names are single DOS components, matched as a path's last
// component is (regular files only, exact name first, then a-z case).
class Directory {
 public:
  virtual ~Directory() = default;
  virtual const std::string& hostPath() const = 0;
  // Opens an existing regular file for reading only; nullptr when there is
  // none of that name.
  virtual Result<std::unique_ptr<File>> OpenForReading(std::string_view name) = 0;
  // Deletes the file of that name if it is still the file of `stamp`
  // (identity, length and modification time). Returns whether it did; a
  // file that changed or went away is left alone. A failed deletion is an
  // error as for every step.
  virtual Result<bool> DeleteIfUnchanged(std::string_view name, const FileStamp& stamp) = 0;
};

// A directory a run makes many files in, held for the run (HoldDirectory):
// its path is resolved once, not again for every file, while nothing in
// the path changes. Let go when destroyed.
class DirectoryHold {
 public:
  virtual ~DirectoryHold() = default;
};

// How a file of CreateNameless is named in its host path (and so in an
// error) until it has a name: its directory's path and this.
inline constexpr char kNamelessName[] = "(new file)";

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // The absolute host path of a DOS path. The last component need not exist:
  // then it is its lower-cased name in the resolved directory. A directory
  // component that matches nothing is an error (ENOENT).
  virtual Result<std::string> Resolve(std::string_view dosPath) = 0;

  virtual Result<std::unique_ptr<File>> Open(std::string_view dosPath, Sharing sharing,
                                             Creation creation = Creation::kIfMissing) = 0;

  // Whether a regular file of that name exists. A directory component that
  // matches nothing is an error (ENOENT), as for every other step.
  virtual Result<bool> Exists(std::string_view dosPath) = 0;

  // Whether the directory exists and this process may create files in it
  // (write and search permission). A directory that does not exist, or a
  // component of its path that matches nothing, gives false, not an error.
  // Looks only: nothing is created or changed.
  virtual Result<bool> IsWritableDirectory(std::string_view dosDirectory) = 0;

  // Deletes a file. A missing file is an error (IsNotFound()).
  virtual Status Delete(std::string_view dosPath) = 0;

  // Renames a file over another, atomically, in the same directory or across
  // directories of one host file system; the directory entry is made durable.
  virtual Status Rename(std::string_view fromDosPath, std::string_view toDosPath) = 0;

  // Puts a file under a name that nothing holds yet, never replacing
  // anything: fails with EEXIST, and changes nothing, when a regular file of
  // that DOS name is there, or any other entry of it (a directory, a
  // symbolic link, a pipe). Atomic on the host (renameat2 RENAME_NOREPLACE,
  // or link and unlink where a file system lacks it; on one without hard
  // links too, a look just before a plain rename); the directory entry is
  // made durable, unless `syncDirectory` is false (the caller flushes the
  // file system with SyncFileSystems before it relies on the name). How a
  // file written under a working name appears whole.
  virtual Status RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath,
                                 bool syncDirectory = true) = 0;

  // A new, empty file in the directory that no name leads to yet: written
  // like any other, then given its name whole by LinkNameless. Nothing sees
  // it before, and one closed without a name (a run killed at any point
  // included) leaves nothing behind. A null pointer where the host cannot
  // make one (a file system without such files, or no way to name one
  // afterwards): the caller writes under a working name instead.
  virtual Result<std::unique_ptr<File>> CreateNameless(std::string_view dosDirectory) {
    (void)dosDirectory;
    return std::unique_ptr<File>();
  }

  // Gives a file of CreateNameless its name, as RenameNoReplace gives a
  // working file one: fails with EEXIST, and changes nothing, when a regular
  // file of that DOS name or any other entry of it is there; the directory
  // entry is made durable unless `syncDirectory` is false. The file stays
  // open, now under that name. REQUIRES: `file` came from CreateNameless of
  // this file system and has no name yet.
  virtual Status LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory = true) {
    (void)toDosPath;
    (void)syncDirectory;
    return Status::IoError("link", file.hostPath(), EOPNOTSUPP);
  }

  // Flushes to the disk everything written to the file systems that hold
  // these directories: the data of every file written there and the entries
  // of every file created there (syncfs, once for each file system). One
  // flush of many files written in a row, where an fsync of each would wait
  // for the disk once per file. An error of any flush is reported.
  virtual Status SyncFileSystems(const std::vector<std::string>& dosDirectories) = 0;

  // Makes the entries of a directory durable (fsync of the directory): a
  // file created or deleted there, or renamed into or out of it, stays so
  // after a power cut. A file's own Sync does not cover its name. Needed
  // before the program deletes what a newly created file now holds.
  virtual Status SyncDirectory(std::string_view dosDirectory) = 0;
  // Opens a directory that exists for the lookups of Directory.
  virtual Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view dosDirectory) = 0;

  // Holds a directory (a DOS path, as the run's paths name it) for a run
  // that makes many files there: while the hold lasts, a path written as
  // `dosDirectory` is, or a file name in it, need not be walked again
  // component by component for each step, as long as the file system can
  // tell that nothing on the way changed (a directory of the path renamed,
  // deleted or put in its place, a name of it made anew): every step still
  // finds the directory the path leads to at that moment. Changes nothing
  // that a step does; a file system that cannot tell gives nothing (and
  // resolves every path afresh, as it always may). REQUIRES: the file
  // system outlives the hold.
  virtual Result<std::unique_ptr<DirectoryHold>> HoldDirectory(std::string_view dosDirectory) {
    (void)dosDirectory;
    return std::unique_ptr<DirectoryHold>();
  }

  // The time now as modification times count it (FileStamp).
  virtual std::int64_t FileTimeNow() = 0;
  // Waits a while (a look again at a file another program is writing). The
  // memory file system only moves its time on.
  virtual void Pause(std::chrono::microseconds duration) = 0;

  // The regular files of a directory whose host names are valid DOS 8.3 names,
  // upper-cased, sorted bytewise. Symbolic links, directories and other names
  // are left out. A directory that does not exist is an error.
  virtual Result<std::vector<std::string>> ListFiles(std::string_view dosDirectory) = 0;
};

// A directory as the runs take it. Directories are typed like DOS paths,
// where blanks before or after a name are no part of it: a path typed
// " C:\FD\NETMAIL" names C:\FD\NETMAIL, and every file step (the scans,
// the writes and the flushes) names that one directory.
std::string_view DirectoryText(std::string_view typed);

// Joins a configured directory and a file name: the DirectoryText of the
// directory, "\", the name.
std::string JoinDosPath(std::string_view directory, std::string_view name);

// Puts `bytes` at `dosPath` whole, so that no reader ever finds it cut
// short and a step stopped on the way leaves the old file as it was:
// written under `workingPath` (created, or emptied of what a stopped
// earlier try left there), flushed, closed, renamed over `dosPath`.
Status ReplaceWithWhole(FileSystem& fs, std::string_view workingPath, std::string_view dosPath,
                        std::span<const std::uint8_t> bytes);

// The same for a file in a directory other programs write too (a metrics
// directory, a web root): the working name is a fresh one beside `dosPath`,
// created exclusively, so that a file or link another program (or a killed
// run) left under a working name is never opened, let alone written
// through; it is removed again when a step fails.
Status ReplaceWithWholeUnderFreshName(FileSystem& fs, const std::string& dosPath, std::span<const std::uint8_t> bytes);

}  // namespace tarnwick::platform
