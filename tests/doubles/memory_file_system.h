// A file system held in memory for tests: a tree of directories, files and
// (optionally) symbolic links, under the same DOS rules as the host one, with
// a settable current directory and failures that a test can ask for.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "platform/dos_name.h"
#include "platform/file_system.h"

namespace tarnwick::platform {

// A look of the program at an open file, or a pause, as a test's script
// sees it: kLength, kStamp and kRead come before the look, kWrote after the
// write (offset and size of what was written), kWriting just before it (a
// door can be scripted into the gap between the program's last look and its
// write), kPause after the time moved.
// kUnnamed: a file's name is about to go (deleted, renamed away); hostPath
// is the name.
enum class LookKind { kLength, kStamp, kRead, kWrote, kPause, kUnnamed, kWriting };
struct LookEvent {
  LookKind kind;
  std::string hostPath;  // empty for kPause
  std::uint64_t offset = 0;
  std::uint64_t size = 0;
};

// The steps a test can make fail.
enum class FileOperation { kOpen, kRead, kWrite, kTruncate, kSync, kClose, kDelete, kRename, kList };

class MemoryFileSystem : public FileSystem {
 public:
  // An empty root directory "/", which is also the current directory.
  MemoryFileSystem();
  ~MemoryFileSystem() override;

  // --- Setting up (host paths: absolute, "/"-separated, exact names) ---
  // Adds a directory and any missing parents.
  void AddDirectory(std::string_view hostPath);
  // Adds or replaces a regular file, creating missing parent directories.
  void AddFile(std::string_view hostPath, std::string_view bytes);
  // Adds a symbolic link to `targetHostPath` (absolute), parents created.
  void AddSymlink(std::string_view hostPath, std::string_view targetHostPath);
  // Marks a directory (made when missing) as one this process may or may
  // not create files in, as IsWritableDirectory reports it.
  void SetDirectoryWritable(std::string_view hostPath, bool writable);
  // REQUIRES: an absolute host path of a directory that exists.
  void SetCurrentDirectory(std::string hostPath) { currentDirectory_ = std::move(hostPath); }
  const std::string& currentDirectory() const { return currentDirectory_; }

  // --- Looking at the result ---
  // The bytes of the regular file at the exact host path, if there is one.
  std::optional<std::string> FileBytes(std::string_view hostPath) const;
  // Every regular file's host path, sorted bytewise.
  std::vector<std::string> HostFiles() const;
  // Every directory's host path ("/" included), sorted bytewise.
  std::vector<std::string> HostDirectories() const;

  struct OpenRecord {
    std::string hostPath;
    Sharing sharing;
    Creation creation;
  };
  // Every successful open, in order.
  const std::vector<OpenRecord>& opens() const { return opens_; }
  // Files open now (opened and neither closed nor destroyed).
  int openFileCount() const { return openFileCount_; }

  // --- Failures ---
  // The `nth` next step of that kind (1: the very next) fails with
  // `errorNumber` and does nothing. Several may be pending at once.
  void FailNext(FileOperation operation, int errorNumber, int nth = 1);
  // --- Another program at work (a script run between two looks) ---
  // Called at every look (LookEvent); what it changes through the methods
  // below is what the program sees at that look. Not called again while it
  // runs.
  void SetLookHook(std::function<void(const LookEvent&)> hook) { lookHook_ = std::move(hook); }
  // Writes bytes into the existing file at the exact host path, at `offset`
  // (the end when nothing), in place: the file keeps its identity and gets
  // the time now as its modification time.
  void WriteBytes(std::string_view hostPath, std::string_view bytes,
                  std::optional<std::uint64_t> offset = std::nullopt);
  // Sets the file's modification time (nanoseconds, as FileTimeNow counts).
  // Otherwise a write or truncate stamps a file with the time now, and a
  // file added with AddFile was modified an hour before it was added (in
  // the order the files were added): one clock for both.
  void SetModified(std::string_view hostPath, std::int64_t nanoseconds);
  // The time now; Pause moves it on by the pause.
  std::int64_t now() const { return now_; }
  void AdvanceTime(std::chrono::nanoseconds by) { now_ += by.count(); }
  // Leases as Linux gives them to the file's owner (the default), or none
  // at all (another owner, a network file system).
  void SetLeasesAvailable(bool available) { leasesAvailable_ = available; }
  // Whether an open file of the host path holds a lease now: another
  // program's open would wait for it to go.
  bool LeaseHeld(std::string_view hostPath) const;
  bool leasesAvailable() const { return leasesAvailable_; }
  // The total time Pause was asked to wait.
  std::chrono::microseconds paused() const { return paused_; }

  // Files with no name (CreateNameless) as Linux makes them (the default),
  // or none, as on a file system without them: then the program writes
  // under working names.
  void SetNamelessFilesAvailable(bool available) { namelessAvailable_ = available; }

  // A new file, directory or link gets the lowest inode number no node holds
  // any more (one deleted, and closed by everyone), as ext4 gives them out,
  // so that a file is never known by its inode alone (the default); or, with
  // false, a number never given before.
  void SetInodesReused(bool reused) { reuseInodes_ = reused; }

  // Writes fail with ENOSPC once the bytes of all files would exceed this.
  void SetCapacity(std::optional<std::uint64_t> totalBytes) { capacity_ = totalBytes; }

  // --- Power cuts ---
  // From now on the file system also keeps what a power cut would leave:
  // what is there now counts as on the disk. A file's data reaches the disk
  // with its Sync, or with SyncFileSystems of its directory; the names of a
  // directory (files created, deleted, renamed into or out of it) with
  // SyncDirectory or SyncFileSystems of it, or with a Rename through it
  // (Rename makes its entries durable, as the host's does).
  void TrackPowerCuts();

  // What a power cut at this moment may leave, one state per way: each
  // file keeps its flushed bytes plus, of the writes since, nothing, all,
  // or (one file at a time) a prefix: whole writes, or a write torn at a
  // 512-byte boundary of the file; each directory keeps its flushed names
  // plus, of the name changes since, all, none, or the first few (a
  // directory's changes reach the disk in order). Sampled, not every
  // combination: every file and every directory alone, with the rest at
  // all and at nothing, and at most `prefixesPerFile` prefixes of each file
  // and of each directory's changes. Identical states are given once.
  struct PowerCutState {
    std::string description;
    std::map<std::string, std::string> files;  // host path -> bytes
  };
  std::vector<PowerCutState> PowerCutStates(int prefixesPerFile = 4) const;

  // A test switch to show that a flush is needed: a Sync of the file at this
  // host path, or a flush of the directory at this host path (by
  // SyncDirectory, SyncFileSystems or a Rename), no longer makes anything
  // durable. A path ending in "*" stands for every path that begins with
  // what precedes it.
  void IgnoreFlushesOf(std::string hostPath) { ignoredFlushes_.push_back(std::move(hostPath)); }

  // --- FileSystem ---
  Result<std::string> Resolve(std::string_view dosPath) override;
  Result<std::unique_ptr<File>> Open(std::string_view dosPath, Sharing sharing,
                                     Creation creation = Creation::kIfMissing) override;
  Result<bool> Exists(std::string_view dosPath) override;
  Result<bool> IsWritableDirectory(std::string_view dosDirectory) override;
  Status Delete(std::string_view dosPath) override;
  Status Rename(std::string_view fromDosPath, std::string_view toDosPath) override;
  Status RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath, bool syncDirectory = true) override;
  Result<std::vector<std::string>> ListFiles(std::string_view dosDirectory) override;
  // The directory's node is held: a path swapped for another directory
  // later changes nothing for it. A deletion is a kDelete step.
  Result<std::unique_ptr<Directory>> OpenDirectory(std::string_view dosDirectory) override;
  std::int64_t FileTimeNow() override { return now_; }
  void Pause(std::chrono::microseconds duration) override;
  // Each directory's flush is a kSync step that FailNext can fail.
  Status SyncFileSystems(const std::vector<std::string>& dosDirectories) override;
  // A kSync step that FailNext can fail.
  Status SyncDirectory(std::string_view dosDirectory) override;
  // A kOpen step that FailNext can fail. The file is in no directory: a
  // power cut before it is named leaves nothing of it.
  Result<std::unique_ptr<File>> CreateNameless(std::string_view dosDirectory) override;
  // A kRename step that FailNext can fail. The new name is durable as a
  // renamed one is: with `syncDirectory`, or a later flush of its directory.
  Status LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory = true) override;

  // The host directories SyncDirectory flushed, in order.
  const std::vector<std::string>& directorySyncs() const { return directorySyncs_; }

  // The host directories SyncFileSystems flushed, in order, one per directory.
  const std::vector<std::string>& fileSystemSyncs() const { return fileSystemSyncs_; }

  // Internal: the tree's node and the fault check, shared with open files.
  struct Node;
  int TakeFault(FileOperation operation);
  std::uint64_t TotalBytes() const;
  std::optional<std::uint64_t> capacity() const { return capacity_; }
  void FileClosed() { --openFileCount_; }
  void CountOpen() { ++openFileCount_; }
  // Power cuts: a name changed in a directory (`node` nullptr: removed).
  void NameChanged(Node& directory, const std::string& name, std::shared_ptr<Node> node);
  void Look(LookKind kind, const std::string& hostPath, std::uint64_t offset = 0, std::uint64_t size = 0);
  // Whether the exact host path (no symbolic link at its end) leads to `node`.
  bool Names(std::string_view hostPath, const Node* node) const { return Find(hostPath, false) == node; }
  // Power cuts: a write or truncation of a file's node, and its flush.
  void Written(Node& node, std::uint64_t offset, std::string_view bytes);
  void Truncated(Node& node, std::uint64_t length);
  void Synced(Node& node, const std::string& hostPath);

 private:
  struct Fault {
    FileOperation operation;
    int remaining;
    int errorNumber;
  };
  class Directories;

  // The node at an exact host path; symbolic links followed on the way, and
  // at the end too when `followLast`.
  Node* Find(std::string_view hostPath, bool followLast) const;
  Node* MakeDirectories(std::string_view hostPath);
  Result<ResolvedPath> ResolvePath(std::string_view dosPath, PathTarget target, std::string_view operation);

  std::shared_ptr<Node> root_;
  std::string currentDirectory_ = "/";
  std::vector<Fault> faults_;
  std::vector<OpenRecord> opens_;
  std::vector<std::string> fileSystemSyncs_;
  int openFileCount_ = 0;
  // Gives `node` its inode number; returns how many nodes were made before
  // it (from 2), the order of making.
  std::uint64_t GiveInode(Node& node);
  std::uint64_t nextInode_ = 2;
  bool reuseInodes_ = true;
  std::shared_ptr<std::set<std::uint64_t>> freeInodes_ = std::make_shared<std::set<std::uint64_t>>();
  std::optional<std::uint64_t> capacity_;
  std::vector<std::string> directorySyncs_;
  bool trackPowerCuts_ = false;
  std::vector<std::string> ignoredFlushes_;

  bool FlushIgnored(const std::string& hostPath) const;
  // Power cuts: a name changed in a directory (`node` nullptr: removed), and
  // the flush of a directory's names (with `alsoData`, of its files' data).
  void DirectoryFlushed(Node& directory, const std::string& hostPath, bool alsoData);
  std::function<void(const LookEvent&)> lookHook_;
  bool inLookHook_ = false;
  std::int64_t now_ = 1'700'000'000'000'000'000;
  bool leasesAvailable_ = true;
  bool namelessAvailable_ = true;
  // Files made by CreateNameless, while they have no name (counted in
  // TotalBytes, found by no path).
  std::vector<std::weak_ptr<Node>> nameless_;
  std::chrono::microseconds paused_{0};
};

}  // namespace tarnwick::platform
