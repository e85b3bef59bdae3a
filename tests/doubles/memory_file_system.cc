/*
 * Keeps a file system in memory, as a tree of shared nodes, and answers the FileSystem calls from
 * it for tests. A DOS path goes through ResolvePath to a host path, Find walks the tree to its
 * node, and an open file or directory then holds that node itself. On the way, TakeFault may turn
 * a call into an error queued by FailNext, and Look tells the test's hook, which may change the
 * tree in mid-operation. After TrackPowerCuts, writes, truncations and name changes made through
 * the interface are also logged on their nodes until a flush clears them. PowerCutStates replays
 * parts of those logs over the flushed copies to give the disks a power cut could leave.
 */
#include "doubles/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <set>

#include "platform/record_bytes.h"

namespace tarnwick::platform {

// One entry of the tree; kind decides which of the fields mean anything. Parents, name logs and
// open files share the node, so taking a name away does not destroy it while one of the others
// still holds it.
struct MemoryFileSystem::Node {
  enum class Kind { kDirectory, kFile, kSymlink };
  Kind kind = Kind::kDirectory;
  std::map<std::string, std::shared_ptr<Node>> children;  // directories
  std::string bytes;                                      // files
  std::string target;                                     // symbolic links
  std::uint64_t inode = 0;
  std::int64_t modified = 0;  // files
  bool writable = true;       // directories
  int leases = 0;             // files: leases held by its open files

  // Power cuts: what the disk holds of the file's data and of the
  // directory's names, and the changes made since, in order.
  struct Change {
    // When true, offset is the new length and bytes stays empty.
    bool truncate = false;
    std::uint64_t offset = 0;  // a write's offset, or the truncated length
    std::string bytes;
  };
  // The content as of the last flush. Replaying changes over it in order leads to what the open
  // files have written since.
  std::string durableBytes;
  std::vector<Change> changes;
  // A rename logs two of these, the old name's removal and the new name's arrival, in two
  // directories' lists if it moves between them, so one can survive a cut without the other.
  struct NameChange {
    std::string name;
    std::shared_ptr<Node> node;  // nullptr: the name was removed
  };
  std::map<std::string, std::shared_ptr<Node>> durableChildren;
  std::vector<NameChange> nameChanges;
  // While this is set the tree does not reach the node; TotalBytes finds it through nameless_
  // instead.
  bool nameless = false;  // a file of CreateNameless not yet named
  int openCount = 0;      // files open now, through any MemoryFile
  int writerCount = 0;    // of them, open for writing

  // The inode goes back to the file system's free ones once nothing holds
  // the node any more (no name, no open file), as on the host.
  std::weak_ptr<std::set<std::uint64_t>> freeInodes;
  // The pointer to the set is weak, so a node that dies after the set is gone just drops its
  // number.
  ~Node() {
    if (auto free = freeInodes.lock()) free->insert(inode);
  }
};

namespace {

using Node = MemoryFileSystem::Node;

// Empty pieces are dropped, so "/a//b/" gives a and b, and "/" gives nothing, which Find takes as
// the root. The pieces "." and ".." are kept for Find to deal with.
std::vector<std::string> HostComponents(std::string_view hostPath) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (start < hostPath.size()) {
    std::size_t end = hostPath.find('/', start);
    if (end == std::string_view::npos) end = hostPath.size();
    if (end > start) parts.emplace_back(hostPath.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// "/a/b" gives "b"; a path without a slash comes back whole.
std::string BaseName(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return std::string(slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1));
}

// An open file of the memory file system. The file's node is shared, so a
// file deleted or renamed while open stays readable, as on the host.
class MemoryFile : public File {
 public:
  // Counts itself on the node so that leases can tell whether others have the file open; Forget
  // takes the same counts back.
  MemoryFile(MemoryFileSystem& fs, std::shared_ptr<Node> node, std::string hostPath, bool readOnly = false)
      : fs_(fs), node_(std::move(node)), hostPath_(std::move(hostPath)), readOnly_(readOnly) {
    ++node_->openCount;
    if (!readOnly_) ++node_->writerCount;
  }
  // After Close the node is gone already, so the counts are not taken back twice.
  ~MemoryFile() override {
    if (node_ != nullptr) {
      Forget();
      fs_.FileClosed();
    }
  }

  const std::string& hostPath() const override { return hostPath_; }

  // For the file system: the file's node (nothing once closed), and the
  // name a nameless file got.
  const std::shared_ptr<Node>& node() const { return node_; }
  void Named(std::string hostPath) { hostPath_ = std::move(hostPath); }

  Result<std::uint64_t> Length() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    // The hook runs before the size is read, so a change it makes shows in the answer.
    fs_.Look(LookKind::kLength, hostPath_);
    return static_cast<std::uint64_t>(node_->bytes.size());
  }

  Result<FileStamp> Stamp() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    fs_.Look(LookKind::kStamp, hostPath_);
    // DeleteIfUnchanged compares these same three parts: identity, size and modification time.
    return FileStamp{FileIdentity{1, node_->inode}, static_cast<std::uint64_t>(node_->bytes.size()), node_->modified};
  }

  Result<LeaseAnswer> TakeLease(LeaseKind kind) override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    if (!fs_.leasesAvailable()) return LeaseAnswer::kUnavailable;
    // A read lease conflicts with writers other than this file. A file open for writing counts
    // itself once, so its limit is 1, while a read-only one has limit 0: with one writer elsewhere
    // a reader gets 1 > 0 and is refused. The other kind conflicts with a second open file,
    // whatever its mode.
    const bool conflict = kind == LeaseKind::kRead ? node_->writerCount > (readOnly_ ? 0 : 1) : node_->openCount > 1;
    if (conflict) return LeaseAnswer::kRefused;
    // Taking a lease again through the same file must not raise the count, since ReleaseLease and
    // Forget lower it only once.
    if (!leased_) ++node_->leases;
    leased_ = true;
    return LeaseAnswer::kGranted;
  }
  Result<bool> LeaseUnbroken() override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    // Judged by the files open at this moment and for either kind of lease: a second open of the
    // file, a reader's included, makes the answer false.
    return leased_ && node_->openCount == 1;
  }
  Status ReleaseLease() override {
    // Releasing without a lease does nothing. This also holds after Close, where node_ is null,
    // because Forget has cleared leased_ by then.
    if (leased_) --node_->leases;
    leased_ = false;
    return Status::Ok();
  }

  Result<FileIdentity> Identity() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    return FileIdentity{1, node_->inode};
  }

  Result<std::int64_t> ModificationTime() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    return node_->modified;
  }

  Result<std::size_t> ReadAt(std::uint64_t offset, std::span<std::uint8_t> out) override {
    TW_RETURN_IF_ERROR(CheckOpen("read"));
    fs_.Look(LookKind::kRead, hostPath_, offset, out.size());
    if (int error = fs_.TakeFault(FileOperation::kRead)) return Status::IoError("read", hostPath_, error);
    const std::string& bytes = node_->bytes;
    // Reading at or past the end is no error but gives 0 bytes. A read across the end is cut
    // short: 4 bytes asked at offset 8 of a 10-byte file give 2.
    if (offset >= bytes.size()) return std::size_t{0};
    std::size_t count = std::min<std::size_t>(out.size(), bytes.size() - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    fs_.Look(LookKind::kWriting, hostPath_, offset, bytes.size());
    TW_RETURN_IF_ERROR(WriteBytesAt(offset, bytes));
    // Reached only when the write worked, so a hook sees kWriting without kWrote for a write that
    // failed.
    fs_.Look(LookKind::kWrote, hostPath_, offset, bytes.size());
    return Status::Ok();
  }

  Result<std::uint64_t> AppendBytes(std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    fs_.Look(LookKind::kWriting, hostPath_, node_->bytes.size(), bytes.size());
    // Read after the hook has run: if the hook made the file longer, the append goes behind its
    // bytes rather than over them. The offset told with kWriting can then be smaller than the one
    // used and returned.
    const std::uint64_t offset = node_->bytes.size();
    TW_RETURN_IF_ERROR(WriteBytesAt(offset, bytes));
    fs_.Look(LookKind::kWrote, hostPath_, offset, bytes.size());
    return offset;
  }

  Status Truncate(std::uint64_t length) override {
    TW_RETURN_IF_ERROR(CheckOpen("truncate"));
    if (readOnly_) return Status::IoError("truncate", hostPath_, EBADF);
    if (int error = fs_.TakeFault(FileOperation::kTruncate)) {
      return Status::IoError("truncate", hostPath_, error);
    }
    // Only growth is held against the capacity; shrinking needs no room. The check comes before
    // the resize, so a refused truncation leaves the file as it was.
    if (length > node_->bytes.size()) TW_RETURN_IF_ERROR(CheckCapacity(length - node_->bytes.size()));
    // A longer length fills the new part with zero bytes.
    node_->bytes.resize(length, '\0');
    node_->modified = fs_.now();
    fs_.Truncated(*node_, length);
    return Status::Ok();
  }

  Status Sync() override {
    TW_RETURN_IF_ERROR(CheckOpen("fsync"));
    // A failed flush returns before Synced, so the changes stay logged and can still be lost in a
    // power cut.
    if (int error = fs_.TakeFault(FileOperation::kSync)) return Status::IoError("fsync", hostPath_, error);
    fs_.Synced(*node_, hostPath_);
    return Status::Ok();
  }

  // One process, one thread: there is nobody to wait for.
  Status Lock() override { return CheckOpen("lock"); }

  Result<std::optional<std::uint64_t>> LengthWhileNamed() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    // An empty optional, not an error, says that hostPath_ no longer leads to this node. Rename
    // does not update the hostPath_ of open files, so they keep the path they were opened under.
    if (!fs_.Names(hostPath_, node_.get())) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(node_->bytes.size());
  }

  Status Close() override {
    // Closing a second time succeeds and does nothing, and takes no queued fault.
    if (node_ == nullptr) return Status::Ok();
    // Forget works through node_, so it must come before node_ is cleared.
    Forget();
    node_ = nullptr;
    fs_.FileClosed();
    // The fault is taken after the file has been let go: a Close that reports an error has still
    // closed the file, and later calls on it give EBADF.
    if (int error = fs_.TakeFault(FileOperation::kClose)) return Status::IoError("close", hostPath_, error);
    return Status::Ok();
  }

 private:
  Status CheckOpen(const char* operation) const {
    if (node_ == nullptr) return Status::IoError(operation, hostPath_, EBADF);
    return Status::Ok();
  }
  Status CheckCapacity(std::uint64_t growth) const {
    std::optional<std::uint64_t> capacity = fs_.capacity();
    // The limit covers the whole file system, and filling it exactly is allowed: with a capacity
    // of 100 and 90 bytes held, growth of 10 passes and growth of 11 gives ENOSPC.
    if (capacity && fs_.TotalBytes() + growth > *capacity) {
      return Status::IoError("write", hostPath_, ENOSPC);
    }
    return Status::Ok();
  }

  // The shared part of WriteAt and AppendBytes. Whatever can fail comes before the first change to
  // the data, so a failed write leaves bytes, time and log untouched; there are no partial writes.
  Status WriteBytesAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    if (readOnly_) return Status::IoError("write", hostPath_, EBADF);
    if (int error = fs_.TakeFault(FileOperation::kWrite)) {
      return Status::IoError("write", hostPath_, error);
    }
    std::string& data = node_->bytes;
    // Only the part beyond the present end counts as growth. Writing 4 bytes at offset 20 of a
    // 10-byte file needs 14 more bytes, and bytes 10 to 19 become zeros.
    std::uint64_t end = offset + bytes.size();
    if (end > data.size()) {
      TW_RETURN_IF_ERROR(CheckCapacity(end - data.size()));
      data.resize(end, '\0');
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    node_->modified = fs_.now();
    fs_.Written(*node_, offset, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    return Status::Ok();
  }

  // Needs node_ to be set, which both callers check first. It gives back the lease too, so a file
  // closed without ReleaseLease leaves none behind.
  void Forget() {
    --node_->openCount;
    if (!readOnly_) --node_->writerCount;
    if (leased_) --node_->leases;
    leased_ = false;
  }

  MemoryFileSystem& fs_;
  // Null once the file is closed; CheckOpen turns that into EBADF.
  std::shared_ptr<Node> node_;
  std::string hostPath_;
  bool readOnly_ = false;
  bool leased_ = false;
};

// A directory of the memory file system, its node held.
class MemoryDirectory : public Directory {
 public:
  MemoryDirectory(MemoryFileSystem& fs, std::shared_ptr<Node> node, std::string hostPath)
      : fs_(fs), node_(std::move(node)), hostPath_(std::move(hostPath)) {}

  const std::string& hostPath() const override { return hostPath_; }

  Result<std::unique_ptr<File>> OpenForReading(std::string_view name) override {
    std::shared_ptr<Node> file = Lookup(name);
    // A missing name is answered with a null file and an Ok status, unlike MemoryFileSystem::Open,
    // which gives ENOENT. Callers must test the pointer.
    if (file == nullptr) return std::unique_ptr<File>();
    if (int error = fs_.TakeFault(FileOperation::kOpen)) {
      return Status::IoError("open", JoinHostPath(hostPath_, HostName(name)), error);
    }
    fs_.CountOpen();
    return std::unique_ptr<File>(
        std::make_unique<MemoryFile>(fs_, std::move(file), JoinHostPath(hostPath_, HostName(name)), true));
  }

  // Deletes only if the name still stands for the file the stamp was taken from, with the same
  // size and modification time. A missing or changed file gives false rather than an error.
  Result<bool> DeleteIfUnchanged(std::string_view name, const FileStamp& stamp) override {
    std::shared_ptr<Node> file = Lookup(name);
    if (file == nullptr) return false;
    const FileStamp now{FileIdentity{1, file->inode}, static_cast<std::uint64_t>(file->bytes.size()), file->modified};
    if (!(now == stamp)) return false;
    const std::string hostName = HostName(name);
    // Taken only once the deletion is certain to go ahead, so calls that answer false do not use
    // up a queued fault.
    if (int error = fs_.TakeFault(FileOperation::kDelete)) {
      return Status::IoError("delete", JoinHostPath(hostPath_, hostName), error);
    }
    node_->children.erase(hostName);
    fs_.NameChanged(*node_, hostName, nullptr);
    return true;
  }

 private:
  // Host names differ by case, so one DOS name may fit several files, such as "a.msg" and "A.MSG".
  // The regular files that fit are gathered and MatchComponent chooses among them; Lookup takes an
  // empty answer as no such file.
  std::string HostName(std::string_view name) const {
    std::vector<std::string> regular;
    for (const auto& [childName, child] : node_->children) {
      if (child->kind == Node::Kind::kFile && EqualIgnoringAz(childName, name)) regular.push_back(childName);
    }
    return MatchComponent(name, regular);
  }
  std::shared_ptr<Node> Lookup(std::string_view name) const {
    const std::string hostName = HostName(name);
    if (hostName.empty()) return nullptr;
    // The name came from children itself, so at() finds it.
    return node_->children.at(hostName);
  }

  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  std::string hostPath_;
};

}  // namespace

// Shows the tree to ResolveDosPath through the HostDirectories interface, so DOS names are matched
// against the nodes in memory.
class MemoryFileSystem::Directories : public platform::HostDirectories {
 public:
  explicit Directories(const MemoryFileSystem& fs) : fs_(fs) {}

  Result<EntryKind> Kind(const std::string& hostDirectory, const std::string& name) override {
    Node* directory = fs_.Find(hostDirectory, true);
    if (directory == nullptr || directory->kind != Node::Kind::kDirectory) return EntryKind::kMissing;
    auto it = directory->children.find(name);
    if (it == directory->children.end()) return EntryKind::kMissing;
    switch (it->second->kind) {
      case Node::Kind::kDirectory:
        return EntryKind::kDirectory;
      case Node::Kind::kFile:
        return EntryKind::kRegularFile;
      case Node::Kind::kSymlink: {
        // A link that leads to a directory counts as that directory, so paths may pass through it.
        // One that leads to a file or to nothing stays a link, which Open refuses.
        Node* target = fs_.Find(JoinHostPath(hostDirectory, name), true);
        return target != nullptr && target->kind == Node::Kind::kDirectory ? EntryKind::kDirectory
                                                                           : EntryKind::kSymlink;
      }
    }
    return EntryKind::kOther;
  }

  Result<bool> IsDirectoryAsWritten(const std::string& hostPath) override {
    Node* node = fs_.Find(hostPath, true);
    return node != nullptr && node->kind == Node::Kind::kDirectory;
  }

  Result<std::vector<std::string>> Names(const std::string& hostDirectory) override {
    Node* directory = fs_.Find(hostDirectory, true);
    if (directory == nullptr || directory->kind != Node::Kind::kDirectory) {
      return Status::IoError("open directory", hostDirectory, ENOENT);
    }
    std::vector<std::string> names;
    for (const auto& [name, node] : directory->children) names.push_back(name);
    return names;
  }

 private:
  const MemoryFileSystem& fs_;
};

// The root is not made through GiveInode, so it gets its number here and never takes part in the
// reuse of inodes.
MemoryFileSystem::MemoryFileSystem() : root_(std::make_shared<Node>()) { root_->inode = 1; }

MemoryFileSystem::~MemoryFileSystem() = default;

// Gives the node an inode and returns the running number, which goes up even when a freed inode is
// used instead. With 8 next and 3 and 5 free, reuse gives the node 3, returns 8, and leaves 5
// free.
std::uint64_t MemoryFileSystem::GiveInode(Node& node) {
  const std::uint64_t made = nextInode_++;
  node.inode = made;
  if (reuseInodes_ && !freeInodes_->empty()) {
    node.inode = *freeInodes_->begin();
    freeInodes_->erase(freeInodes_->begin());
  }
  node.freeInodes = freeInodes_;
  return made;
}

// Null means that a part is missing, a file stands where a directory is needed, or too many links
// were met. With followLast false, a link at the end is returned itself instead of what it points
// to.
Node* MemoryFileSystem::Find(std::string_view hostPath, bool followLast) const {
  // Links are followed a bounded number of times, as the host does (ELOOP).
  int linksLeft = 16;
  // The nested calls for link targets share linksLeft, so a link that leads back to itself ends in
  // null instead of recursing without end.
  std::function<Node*(std::string_view, bool)> find = [&](std::string_view path, bool follow) -> Node* {
    std::vector<std::string> parts = HostComponents(path);
    Node* node = root_.get();
    std::string walked = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (node->kind != Node::Kind::kDirectory) return nullptr;
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        walked = HostDirectoryOf(walked);
        node = find(walked, true);
        if (node == nullptr) return nullptr;
        continue;
      }
      auto it = node->children.find(parts[i]);
      if (it == node->children.end()) return nullptr;
      node = it->second.get();
      walked = JoinHostPath(walked, parts[i]);
      bool last = i + 1 == parts.size();
      // A link in the middle of a path is followed whatever the caller asked, as the next part has
      // to be looked up inside its target.
      if (node->kind == Node::Kind::kSymlink && (!last || follow)) {
        if (--linksLeft < 0) return nullptr;
        // The target is walked from the root, so AddSymlink needs a full host path, not one
        // relative to the link.
        node = find(node->target, true);
        if (node == nullptr) return nullptr;
      }
    }
    return node;
  };
  return find(hostPath, followLast);
}

// Makes the missing directories and keeps those already there. Names are taken literally, with no
// link followed and no kind checked, so the path given must lead through directories only. No name
// change is logged here; TrackPowerCuts settles what was made before it.
Node* MemoryFileSystem::MakeDirectories(std::string_view hostPath) {
  Node* node = root_.get();
  for (const std::string& part : HostComponents(hostPath)) {
    std::shared_ptr<Node>& child = node->children[part];
    if (child == nullptr) {
      child = std::make_shared<Node>();
      GiveInode(*child);
    }
    node = child.get();
  }
  return node;
}

void MemoryFileSystem::AddDirectory(std::string_view hostPath) { MakeDirectories(hostPath); }

void MemoryFileSystem::AddFile(std::string_view hostPath, std::string_view bytes) {
  Node* parent = MakeDirectories(HostDirectoryOf(hostPath));
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::kFile;
  node->bytes = std::string(bytes);
  node->durableBytes = node->bytes;  // set up: on the disk already
  // The returned running number is used for the time below, not the node's inode: a reused inode
  // can be lower than an earlier file's and would upset the order.
  const std::uint64_t made = GiveInode(*node);
  // Set up an hour ago, in the order the files were added.
  node->modified = now_ - 3'600'000'000'000 + static_cast<std::int64_t>(made);
  // Adding a name again puts a new node in place of the old one; a file already open keeps the old
  // node. This line copies the pointer and must stay before the next, which moves it away.
  parent->durableChildren[BaseName(hostPath)] = node;
  parent->children[BaseName(hostPath)] = std::move(node);
}

// Changes a file behind the backs of those who have it open: no fault, hook or capacity applies,
// and nothing is logged for power cuts. Without an offset the bytes go at the end; a path that is
// no regular file is ignored.
void MemoryFileSystem::WriteBytes(std::string_view hostPath, std::string_view bytes,
                                  std::optional<std::uint64_t> offset) {
  Node* node = Find(hostPath, false);
  if (node == nullptr || node->kind != Node::Kind::kFile) return;
  const std::uint64_t at = offset.value_or(node->bytes.size());
  if (at + bytes.size() > node->bytes.size()) node->bytes.resize(at + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), node->bytes.begin() + static_cast<std::ptrdiff_t>(at));
  node->modified = now_;
}

void MemoryFileSystem::SetModified(std::string_view hostPath, std::int64_t nanoseconds) {
  Node* node = Find(hostPath, false);
  if (node != nullptr) node->modified = nanoseconds;
}

bool MemoryFileSystem::LeaseHeld(std::string_view hostPath) const {
  const Node* node = Find(hostPath, true);
  return node != nullptr && node->leases > 0;
}

void MemoryFileSystem::Look(LookKind kind, const std::string& hostPath, std::uint64_t offset, std::uint64_t size) {
  // File system calls the hook makes itself raise no further events; without this guard a hook
  // that reads a file would call itself again.
  if (!lookHook_ || inLookHook_) return;
  inLookHook_ = true;
  lookHook_(LookEvent{kind, hostPath, offset, size});
  inLookHook_ = false;
}

// Nothing waits: the clock moves instead, from microseconds to nanoseconds, so 5 microseconds add
// 5000 to now_. The hook is told after the clock has moved, with an empty path.
void MemoryFileSystem::Pause(std::chrono::microseconds duration) {
  now_ += duration.count() * 1000;
  paused_ += duration;
  Look(LookKind::kPause, std::string());
}

Result<std::unique_ptr<Directory>> MemoryFileSystem::OpenDirectory(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "open directory"));
  Node* found = Find(path.hostPath, true);
  if (found == nullptr || found->kind != Node::Kind::kDirectory) {
    return Status::IoError("open directory", path.hostPath, ENOENT);
  }
  // The shared node of the directory: found again from its parent.
  std::shared_ptr<Node> node = root_;
  // Find returns a bare pointer, but the open directory must share ownership of its node. The root
  // has no parent to be found from, so root_ serves directly.
  if (found != root_.get()) {
    std::function<std::shared_ptr<Node>(const std::shared_ptr<Node>&)> search =
        [&](const std::shared_ptr<Node>& directory) -> std::shared_ptr<Node> {
      for (const auto& [name, child] : directory->children) {
        if (child.get() == found) return child;
        if (child->kind == Node::Kind::kDirectory) {
          if (std::shared_ptr<Node> inside = search(child)) return inside;
        }
      }
      return nullptr;
    };
    // Descends through real directories only and compares nodes, not names. Find has already
    // followed any links, so the node looked for is itself a directory of the tree.
    node = search(root_);
  }
  return std::unique_ptr<Directory>(std::make_unique<MemoryDirectory>(*this, std::move(node), path.hostPath));
}

// The target is not checked and may be missing; Find then gives null for a path through the link.
void MemoryFileSystem::AddSymlink(std::string_view hostPath, std::string_view targetHostPath) {
  Node* parent = MakeDirectories(HostDirectoryOf(hostPath));
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::kSymlink;
  node->target = std::string(targetHostPath);
  GiveInode(*node);
  parent->children[BaseName(hostPath)] = std::move(node);
}

// What a reader would see now, flushed or not. A missing path, a directory and a link at the end
// of the path all give nullopt.
std::optional<std::string> MemoryFileSystem::FileBytes(std::string_view hostPath) const {
  Node* node = Find(hostPath, false);
  if (node == nullptr || node->kind != Node::Kind::kFile) return std::nullopt;
  return node->bytes;
}

namespace {

// Links are neither listed nor entered, so one that points back up the tree cannot make this run
// on without end.
void Collect(const Node& directory, const std::string& path, std::vector<std::string>& files,
             std::vector<std::string>& directories) {
  for (const auto& [name, child] : directory.children) {
    std::string childPath = JoinHostPath(path, name);
    if (child->kind == Node::Kind::kFile) files.push_back(childPath);
    if (child->kind == Node::Kind::kDirectory) {
      directories.push_back(childPath);
      Collect(*child, childPath, files, directories);
    }
  }
}

}  // namespace

std::vector<std::string> MemoryFileSystem::HostFiles() const {
  std::vector<std::string> files, directories;
  Collect(*root_, "/", files, directories);
  // Walking the tree does not give sorted paths: directory a comes before file a.txt, yet "/a.txt"
  // sorts before "/a/b" because '.' is less than '/'.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> MemoryFileSystem::HostDirectories() const {
  // Collect lists only what lies below its start, so the root is put in by hand.
  std::vector<std::string> files, directories{"/"};
  Collect(*root_, "/", files, directories);
  std::sort(directories.begin(), directories.end());
  return directories;
}

void MemoryFileSystem::FailNext(FileOperation operation, int errorNumber, int nth) {
  faults_.push_back(Fault{operation, nth, errorNumber});
}

// Returns the errno this call must fail with, or 0. Queued faults for the operation count down
// together: with nth 1 and nth 3 queued, the first call fails, the second passes and the third
// fails. Callers must therefore ask exactly once for each operation.
int MemoryFileSystem::TakeFault(FileOperation operation) {
  int error = 0;
  for (auto it = faults_.begin(); it != faults_.end();) {
    if (it->operation == operation && --it->remaining <= 0) {
      // If several faults fall due on the same call, the one queued first gives the errno and the
      // others are used up with it.
      if (error == 0) error = it->errorNumber;
      it = faults_.erase(it);
    } else {
      ++it;
    }
  }
  return error;
}

std::uint64_t MemoryFileSystem::TotalBytes() const {
  std::uint64_t total = 0;
  std::function<void(const Node&)> add = [&](const Node& node) {
    total += node.bytes.size();
    for (const auto& [name, child] : node.children) add(*child);
  };
  add(*root_);
  for (const std::weak_ptr<Node>& file : nameless_) {
    // A file linked since may still be in the list, but the tree has counted it already; its
    // cleared flag keeps it from counting twice.
    if (std::shared_ptr<Node> node = file.lock(); node != nullptr && node->nameless) total += node->bytes.size();
  }
  return total;
}

Result<ResolvedPath> MemoryFileSystem::ResolvePath(std::string_view dosPath, PathTarget target,
                                                   std::string_view operation) {
  Directories directories(*this);
  return ResolveDosPath(dosPath, target, currentDirectory_, directories, operation);
}

Result<std::string> MemoryFileSystem::Resolve(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, PathTarget::kFile, "resolve"));
  return path.hostPath;
}

// The fault is taken after the path resolves but before the tree is looked at, so an open that
// would end in ENOENT or EEXIST still uses one up. Only opens that succeed are recorded in opens_.
Result<std::unique_ptr<File>> MemoryFileSystem::Open(std::string_view dosPath, Sharing sharing, Creation creation) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, PathTarget::kFile, "open"));
  if (int error = TakeFault(FileOperation::kOpen)) return Status::IoError("open", path.hostPath, error);
  const bool creates = creation == Creation::kIfMissing || creation == Creation::kExclusive;
  if (creates) TW_RETURN_IF_ERROR(CheckCreatable(path, "open"));
  Node* parent = Find(HostDirectoryOf(path.hostPath), true);
  if (parent == nullptr || parent->kind != Node::Kind::kDirectory) {
    return Status::IoError("open", path.hostPath, ENOENT);
  }
  std::string name = BaseName(path.hostPath);
  auto it = parent->children.find(name);
  std::shared_ptr<Node> node;
  if (it != parent->children.end()) {
    node = it->second;
    // Tested before the kind of the entry, so an exclusive open gives EEXIST for a directory or a
    // link as well as for a file.
    if (creation == Creation::kExclusive) return Status::IoError("open", path.hostPath, EEXIST);
    if (node->kind == Node::Kind::kSymlink) {
      return Status::IoError("open", path.hostPath, ELOOP, "a symbolic link stands where a file is expected");
    }
    if (node->kind == Node::Kind::kDirectory) return Status::IoError("open", path.hostPath, EISDIR);
  } else {
    if (!creates) return Status::IoError("open", path.hostPath, ENOENT);
    node = std::make_shared<Node>();
    node->kind = Node::Kind::kFile;
    GiveInode(*node);
    node->modified = now_;
    parent->children[name] = node;
    // The new name is only logged, not durable: until its directory is flushed, a power cut may
    // lose the file even if its data was flushed.
    NameChanged(*parent, name, node);
  }
  opens_.push_back(OpenRecord{path.hostPath, sharing, creation});
  ++openFileCount_;
  return std::unique_ptr<File>(
      std::make_unique<MemoryFile>(*this, std::move(node), path.hostPath, creation == Creation::kReadOnly));
}

void MemoryFileSystem::SetDirectoryWritable(std::string_view hostPath, bool writable) {
  // Makes the directory if it is missing. IsWritableDirectory reads the flag; Open and Delete do
  // not look at it.
  Node* node = MakeDirectories(hostPath);
  if (node != nullptr) node->writable = writable;
}

Result<bool> MemoryFileSystem::IsWritableDirectory(std::string_view dosDirectory) {
  Result<ResolvedPath> path = ResolvePath(dosDirectory, PathTarget::kDirectory, "stat");
  if (!path.ok()) {
    // A path that does not exist is simply not a writable directory; other failures to resolve are
    // passed on as errors.
    if (path.status().IsNotFound()) return false;
    return path.status();
  }
  Node* node = Find(path->hostPath, true);
  return node != nullptr && node->kind == Node::Kind::kDirectory && node->writable;
}

Result<bool> MemoryFileSystem::Exists(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, PathTarget::kFile, "stat"));
  return path.exists;
}

Status MemoryFileSystem::Delete(std::string_view dosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, PathTarget::kFile, "delete"));
  if (!path.exists) return Status::IoError("delete", path.hostPath, ENOENT);
  if (int error = TakeFault(FileOperation::kDelete)) return Status::IoError("delete", path.hostPath, error);
  // The hook runs while the name still stands, and after the last check that can fail. The parent
  // is looked up afterwards, so it is found in the tree as the hook left it.
  Look(LookKind::kUnnamed, path.hostPath);
  Node* parent = Find(HostDirectoryOf(path.hostPath), true);
  parent->children.erase(BaseName(path.hostPath));
  NameChanged(*parent, BaseName(path.hostPath), nullptr);
  return Status::Ok();
}

Status MemoryFileSystem::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath from, ResolvePath(fromDosPath, PathTarget::kFile, "rename"));
  if (!from.exists) return Status::IoError("rename", from.hostPath, ENOENT);
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, PathTarget::kFile, "rename"));
  TW_RETURN_IF_ERROR(CheckCreatable(to, "rename"));
  std::string both = from.hostPath + " -> " + to.hostPath;
  if (int error = TakeFault(FileOperation::kRename)) return Status::IoError("rename", both, error);
  Look(LookKind::kUnnamed, from.hostPath);
  Node* fromParent = Find(HostDirectoryOf(from.hostPath), true);
  Node* toParent = Find(HostDirectoryOf(to.hostPath), true);
  std::string toName = BaseName(to.hostPath);
  auto existing = toParent->children.find(toName);
  if (existing != toParent->children.end() && existing->second->kind == Node::Kind::kDirectory) {
    return Status::IoError("rename", both, EISDIR);
  }
  // Renaming a file to its own host path succeeds without touching the tree or logging a name
  // change, though it has taken a fault and called the hook by now.
  if (from.hostPath == to.hostPath) return Status::Ok();
  std::string fromName = BaseName(from.hostPath);
  std::shared_ptr<Node> node = fromParent->children[fromName];
  fromParent->children.erase(fromName);
  // The removal is logged before the new name. Within one directory whose flush is ignored, a cut
  // between the two leaves the old name gone and the new one not yet made.
  NameChanged(*fromParent, fromName, nullptr);
  // Logged before the next line moves the pointer away. A file already under the new name is
  // replaced; those who have it open keep its node.
  NameChanged(*toParent, toName, node);
  toParent->children[toName] = std::move(node);
  // The host's rename makes both directories' entries durable.
  DirectoryFlushed(*toParent, HostDirectoryOf(to.hostPath), false);
  DirectoryFlushed(*fromParent, HostDirectoryOf(from.hostPath), false);
  return Status::Ok();
}

Status MemoryFileSystem::RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath, bool syncDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath from, ResolvePath(fromDosPath, PathTarget::kFile, "rename"));
  if (!from.exists) return Status::IoError("rename", from.hostPath, ENOENT);
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, PathTarget::kFile, "rename"));
  std::string both = from.hostPath + " -> " + to.hostPath;
  Node* toParent = Find(HostDirectoryOf(to.hostPath), true);
  const std::string toName = BaseName(to.hostPath);
  // Whatever stands at the name, under its DOS name or its exact host name.
  if (to.exists || !to.blockedBy.empty() || toParent->children.count(toName) != 0) {
    return Status::IoError("rename", both, EEXIST);
  }
  // Comes after the check for a taken name, so an EEXIST answer uses up no queued fault.
  if (int error = TakeFault(FileOperation::kRename)) return Status::IoError("rename", both, error);
  Node* fromParent = Find(HostDirectoryOf(from.hostPath), true);
  const std::string fromName = BaseName(from.hostPath);
  std::shared_ptr<Node> node = fromParent->children[fromName];
  fromParent->children.erase(fromName);
  NameChanged(*fromParent, fromName, nullptr);
  NameChanged(*toParent, toName, node);
  toParent->children[toName] = std::move(node);
  // Without this flush both name changes stay logged, and a cut may undo them until SyncDirectory
  // or a later flush of the directories.
  if (syncDirectory) {
    DirectoryFlushed(*toParent, HostDirectoryOf(to.hostPath), false);
    DirectoryFlushed(*fromParent, HostDirectoryOf(from.hostPath), false);
  }
  return Status::Ok();
}

Status MemoryFileSystem::SyncFileSystems(const std::vector<std::string>& dosDirectories) {
  for (const std::string& dosDirectory : dosDirectories) {
    TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "syncfs"));
    // One kSync fault is counted for each directory, not one for the call. At the first failure
    // the rest are skipped, and the directories before it stay flushed.
    if (int error = TakeFault(FileOperation::kSync)) return Status::IoError("syncfs", path.hostPath, error);
    fileSystemSyncs_.push_back(path.hostPath);
    // Taken as a flush of these directories only (names and files' data): a
    // host's syncfs covers its whole file system, but the directories may
    // lie on different ones.
    if (Node* directory = Find(path.hostPath, true)) DirectoryFlushed(*directory, path.hostPath, true);
  }
  return Status::Ok();
}

Status MemoryFileSystem::SyncDirectory(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "fsync"));
  if (int error = TakeFault(FileOperation::kSync)) return Status::IoError("fsync", path.hostPath, error);
  directorySyncs_.push_back(path.hostPath);
  // Makes names durable but not the data of the files under them; that needs the file's own Sync
  // or SyncFileSystems.
  if (Node* directory = Find(path.hostPath, true)) DirectoryFlushed(*directory, path.hostPath, false);
  return Status::Ok();
}

Result<std::unique_ptr<File>> MemoryFileSystem::CreateNameless(std::string_view dosDirectory) {
  // A null file with an Ok status says that nameless files are not on offer; the caller must then
  // create a named one.
  if (!namelessAvailable_) return std::unique_ptr<File>();
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "open"));
  const std::string hostPath = JoinHostPath(path.hostPath, kNamelessName);
  Node* directory = Find(path.hostPath, true);
  if (directory == nullptr || directory->kind != Node::Kind::kDirectory) {
    return Status::IoError("open", hostPath, ENOENT);
  }
  if (int error = TakeFault(FileOperation::kOpen)) return Status::IoError("open", hostPath, error);
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::kFile;
  node->nameless = true;
  GiveInode(*node);
  node->modified = now_;
  // Entries of files closed without a name are dropped here, so the list does not grow with each
  // file made.
  std::erase_if(nameless_, [](const std::weak_ptr<Node>& file) { return file.expired(); });
  // Held weakly: the open file is the owner, so closing it before LinkNameless destroys the node
  // and its bytes.
  nameless_.push_back(node);
  ++openFileCount_;
  return std::unique_ptr<File>(std::make_unique<MemoryFile>(*this, std::move(node), hostPath));
}

Status MemoryFileSystem::LinkNameless(File& file, std::string_view toDosPath, bool syncDirectory) {
  auto* nameless = dynamic_cast<MemoryFile*>(&file);
  // Only an open file from CreateNameless that has no name yet can be linked; a second link of the
  // same file gives EBADF.
  if (nameless == nullptr || nameless->node() == nullptr || !nameless->node()->nameless) {
    return Status::IoError("link", file.hostPath(), EBADF);
  }
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, PathTarget::kFile, "link"));
  const std::string both = file.hostPath() + " -> " + to.hostPath;
  Node* toParent = Find(HostDirectoryOf(to.hostPath), true);
  const std::string toName = BaseName(to.hostPath);
  // Whatever stands at the name, under its DOS name or its exact host name.
  if (to.exists || !to.blockedBy.empty() || toParent->children.count(toName) != 0) {
    return Status::IoError("link", both, EEXIST);
  }
  // Linking has no fault kind of its own here: a queued kRename fault fails it.
  if (int error = TakeFault(FileOperation::kRename)) return Status::IoError("link", both, error);
  std::shared_ptr<Node> node = nameless->node();
  node->nameless = false;
  NameChanged(*toParent, toName, node);
  toParent->children[toName] = std::move(node);
  // Later errors, hook events and ignored-flush checks on the open file then go by its real path.
  // The link does not flush data, so unsynced writes can still be lost under the new name.
  nameless->Named(to.hostPath);
  if (syncDirectory) DirectoryFlushed(*toParent, HostDirectoryOf(to.hostPath), false);
  return Status::Ok();
}

// --- Power cuts ---

void MemoryFileSystem::TrackPowerCuts() {
  // The starting point for power cuts: all that stands in the tree now counts as on the disk, and
  // logging begins. Without this call the functions below record nothing.
  trackPowerCuts_ = true;
  std::function<void(Node&)> settle = [&](Node& node) {
    node.durableBytes = node.bytes;
    node.changes.clear();
    node.durableChildren = node.children;
    node.nameChanges.clear();
    for (auto& [name, child] : node.children) settle(*child);
  };
  settle(*root_);
}

bool MemoryFileSystem::FlushIgnored(const std::string& hostPath) const {
  for (const std::string& ignored : ignoredFlushes_) {
    if (!ignored.empty() && ignored.back() == '*') {
      if (hostPath.compare(0, ignored.size() - 1, ignored, 0, ignored.size() - 1) == 0) return true;
    } else if (hostPath == ignored) {
      return true;
    }
  }
  return false;
}

void MemoryFileSystem::Written(Node& node, std::uint64_t offset, std::string_view bytes) {
  if (!trackPowerCuts_) return;
  // The bytes are copied, since the caller's buffer need not outlive the write.
  node.changes.push_back(Node::Change{false, offset, std::string(bytes)});
}

void MemoryFileSystem::Truncated(Node& node, std::uint64_t length) {
  if (!trackPowerCuts_) return;
  node.changes.push_back(Node::Change{true, length, {}});
}

void MemoryFileSystem::Synced(Node& node, const std::string& hostPath) {
  // An ignored flush leaves the log as it is, yet the caller still gets Ok: the program believes
  // its data is on the disk and the power-cut states show that it is not.
  if (!trackPowerCuts_ || FlushIgnored(hostPath)) return;
  node.durableBytes = node.bytes;
  node.changes.clear();
}

void MemoryFileSystem::NameChanged(Node& directory, const std::string& name, std::shared_ptr<Node> node) {
  if (!trackPowerCuts_) return;
  // The log shares the node, so a file created and deleted again since the flush can still appear
  // in a state where only its creation survived.
  directory.nameChanges.push_back(Node::NameChange{name, std::move(node)});
}

void MemoryFileSystem::DirectoryFlushed(Node& directory, const std::string& hostPath, bool alsoData) {
  if (!trackPowerCuts_ || FlushIgnored(hostPath)) return;
  directory.durableChildren = directory.children;
  directory.nameChanges.clear();
  if (!alsoData) return;
  // Reaches the files directly in this directory, not those in directories below it, and an
  // ignored file keeps its unflushed changes even here.
  for (auto& [name, child] : directory.children) {
    if (child->kind != Node::Kind::kFile || FlushIgnored(JoinHostPath(hostPath, name))) continue;
    child->durableBytes = child->bytes;
    child->changes.clear();
  }
}

namespace {

// A write can be torn only where a multiple of this falls inside it, counted from the start of the
// file.
constexpr std::uint64_t kSectorSize = 512;
// Larger than any log; the replay loops cut it down to the log's length, so it means all changes.
constexpr std::size_t kAll = static_cast<std::size_t>(-1);

// How much of a file's or a directory's changes since its flush survive:
// the first `whole` of them, and of the next one (a write) `torn` bytes.
struct Cut {
  // For example, whole 2 and torn 512 keep two changes and the first 512 bytes of the third. Name
  // changes are not torn, so their cuts use whole alone.
  std::size_t whole = 0;
  std::uint64_t torn = 0;
};

// One power cut to play through: the two defaults apply to the nodes not listed in data or names,
// which hold the exceptions.
struct Choice {
  Cut dataDefault;
  Cut namesDefault;
  std::map<const Node*, Cut> data;
  std::map<const Node*, Cut> names;
  std::string description;
};

// Starts from the flushed content and replays the surviving changes in the order they were made,
// so a later write covers an earlier one as it did in the file.
std::string BytesAfterCut(const Node& file, const Cut& cut) {
  std::string bytes = file.durableBytes;
  auto apply = [&bytes](const Node::Change& change, std::uint64_t length) {
    if (change.truncate) {
      bytes.resize(change.offset, '\0');
      return;
    }
    const std::uint64_t end = change.offset + length;
    if (end > bytes.size()) bytes.resize(end, '\0');
    std::copy_n(change.bytes.begin(), length, bytes.begin() + static_cast<std::ptrdiff_t>(change.offset));
  };
  const std::size_t whole = std::min(cut.whole, file.changes.size());
  for (std::size_t i = 0; i < whole; ++i) apply(file.changes[i], file.changes[i].bytes.size());
  // Only a write may be torn. PowerCutStates makes no torn cut for a truncation, which would
  // otherwise be applied whole here.
  if (whole < file.changes.size() && cut.torn > 0) apply(file.changes[whole], cut.torn);
  return bytes;
}

// Builds the files found after the cut, path to content, from the names that survive. A file whose
// name is lost is left out even if its data was kept. Empty directories and links do not show in
// the result.
void Materialize(const Node& directory, const std::string& path, const Choice& choice,
                 std::map<std::string, std::string>& files) {
  std::map<std::string, std::shared_ptr<Node>> children = directory.durableChildren;
  auto names = choice.names.find(&directory);
  const Cut cut = names != choice.names.end() ? names->second : choice.namesDefault;
  for (std::size_t i = 0; i < std::min(cut.whole, directory.nameChanges.size()); ++i) {
    const Node::NameChange& change = directory.nameChanges[i];
    if (change.node == nullptr) {
      children.erase(change.name);
    } else {
      children[change.name] = change.node;
    }
  }
  for (const auto& [name, child] : children) {
    const std::string childPath = JoinHostPath(path, name);
    if (child->kind == Node::Kind::kDirectory) {
      Materialize(*child, childPath, choice, files);
    } else if (child->kind == Node::Kind::kFile) {
      // Looked up by node and not by path, so the cut follows the file under whichever name
      // survived.
      auto data = choice.data.find(child.get());
      files[childPath] = BytesAfterCut(*child, data != choice.data.end() ? data->second : choice.dataDefault);
    }
  }
}

// Up to `most` of `cuts`, spread evenly, the first and last included.
std::vector<Cut> Sample(const std::vector<Cut>& cuts, int most) {
  if (static_cast<int>(cuts.size()) <= most) return cuts;
  std::vector<Cut> picked;
  for (int i = 0; i < most; ++i) {
    // Multiplying before dividing spreads the rounding and lands on the last cut: 6 cuts with most
    // 4 pick indexes 0, 1, 3 and 5.
    picked.push_back(cuts[static_cast<std::size_t>(i) * (cuts.size() - 1) / static_cast<std::size_t>(most - 1)]);
  }
  return picked;
}

}  // namespace

std::vector<MemoryFileSystem::PowerCutState> MemoryFileSystem::PowerCutStates(int prefixesPerFile) const {
  // The files and directories with changes since their flush, with a name
  // each for the descriptions.
  std::vector<std::pair<const Node*, std::string>> files;
  // The states are a selection, not every combination: one file or directory is varied at a time
  // while the others are all kept or all lost. Trying every mixture would grow far too fast.
  std::vector<std::pair<const Node*, std::string>> directories;
  std::vector<const Node*> seen;
  std::function<void(const Node&, const std::string&)> visit = [&](const Node& node, const std::string& path) {
    // A node can be reached through its present name, its flushed name and the log; it is taken
    // once, under the path found first.
    if (std::find(seen.begin(), seen.end(), &node) != seen.end()) return;
    seen.push_back(&node);
    if (node.kind == Node::Kind::kFile && !node.changes.empty()) files.emplace_back(&node, path);
    if (node.kind != Node::Kind::kDirectory) return;
    if (!node.nameChanges.empty()) directories.emplace_back(&node, path);
    for (const auto& [name, child] : node.children) visit(*child, JoinHostPath(path, name));
    // Files deleted or moved since the flush are missing from children but may come back after a
    // cut, so the flushed names and the log are walked too.
    for (const auto& [name, child] : node.durableChildren) visit(*child, JoinHostPath(path, name));
    for (const Node::NameChange& change : node.nameChanges) {
      if (change.node != nullptr) visit(*change.node, JoinHostPath(path, change.name));
    }
  };
  visit(*root_, "/");

  const Cut none{0, 0};
  const Cut all{kAll, 0};
  std::vector<Choice> choices;
  auto add = [&](Cut data, Cut names, std::string description) {
    Choice choice;
    choice.dataDefault = data;
    choice.namesDefault = names;
    choice.description = std::move(description);
    choices.push_back(std::move(choice));
    // The pointer holds only until the next add, which may move the vector's elements; the callers
    // use it within the same statement.
    return &choices.back();
  };
  add(all, all, "every write and name kept");
  add(none, all, "no unflushed write kept, every name kept");
  add(none, none, "nothing unflushed kept");
  add(all, none, "every write kept, no unflushed name");
  for (const auto& [directory, path] : directories) {
    std::vector<Cut> cuts{none};
    std::vector<Cut> prefixes;
    // With 3 name changes this gives the prefixes 1 and 2: none is in cuts already, and all 3 is
    // the default of the choices below.
    for (std::size_t k = 1; k < directory->nameChanges.size(); ++k) prefixes.push_back(Cut{k, 0});
    for (const Cut& cut : Sample(prefixes, prefixesPerFile)) cuts.push_back(cut);
    for (const Cut& cut : cuts) {
      const std::string kept = std::to_string(cut.whole) + " of " + std::to_string(directory->nameChanges.size()) +
                               " name changes in " + path;
      add(all, all, kept + ", the rest kept")->names[directory] = cut;
      add(none, all, kept + ", every other name, no unflushed write")->names[directory] = cut;
    }
  }
  for (const auto& [file, path] : files) {
    std::vector<Cut> prefixes;
    for (std::size_t k = 0; k < file->changes.size(); ++k) {
      if (k > 0) prefixes.push_back(Cut{k, 0});
      const Node::Change& change = file->changes[k];
      if (change.truncate) continue;
      // Starts at the first sector boundary after the write's offset. A write of 1300 bytes at
      // offset 100 crosses 512 and 1024, giving torn lengths of 412 and 924; a 512-byte write at
      // offset 512 crosses none and is kept whole or not at all.
      for (std::uint64_t at = (change.offset / kSectorSize + 1) * kSectorSize; at < change.offset + change.bytes.size();
           at += kSectorSize) {
        prefixes.push_back(Cut{k, at - change.offset});
      }
    }
    // Together with the next choice this gives the two extremes for the file, so the sampled
    // prefixes below need hold only the cuts in between.
    add(none, all, "only " + path + " of the writes kept")->data[file] = all;
    add(all, all, "every write but " + path + "'s kept")->data[file] = none;
    for (const Cut& cut : Sample(prefixes, prefixesPerFile)) {
      const std::string kept = std::to_string(cut.whole) + " of " + std::to_string(file->changes.size()) + " writes" +
                               (cut.torn > 0 ? " and " + std::to_string(cut.torn) + " bytes" : "") + " of " + path;
      add(none, all, kept + ", no other")->data[file] = cut;
      add(all, all, kept + ", every other")->data[file] = cut;
    }
  }

  std::vector<PowerCutState> states;
  // Different choices often leave the same files. Only the first of each is returned, so its
  // description is the one reported, and the four general choices at the top take precedence.
  std::set<std::map<std::string, std::string>> distinct;
  for (const Choice& choice : choices) {
    PowerCutState state;
    state.description = choice.description;
    Materialize(*root_, "/", choice, state.files);
    // The set takes a copy, so the state can be moved into the result afterwards.
    if (distinct.insert(state.files).second) states.push_back(std::move(state));
  }
  return states;
}

Result<std::vector<std::string>> MemoryFileSystem::ListFiles(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "list"));
  if (int error = TakeFault(FileOperation::kList)) return Status::IoError("list", path.hostPath, error);
  Node* directory = Find(path.hostPath, true);
  std::vector<std::string> files;
  for (const auto& [name, node] : directory->children) {
    // Directories, links and names that DOS could not hold are left out without a word; the rest
    // are given in upper case.
    if (node->kind == Node::Kind::kFile && IsValidDosName(name)) files.push_back(UpperAz(name));
  }
  std::sort(files.begin(), files.end());
  // Host names that differ only by case, such as "a.msg" and "A.MSG", become one entry. unique
  // drops neighbours only, so the sort must come first.
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace tarnwick::platform
