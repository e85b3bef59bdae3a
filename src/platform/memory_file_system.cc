/*
 * Keeps a host file tree in memory and serves it through File, Directory and DOS path calls. DOS
 * paths go through ResolvePath(), which gives a host path; Find() then walks the nodes from root_
 * to it. Nodes are shared by the tree and the open files and directories, so removing a name
 * leaves the bytes with whoever holds the node. Operations take the faults planned with
 * FailNext(), and a hook hears of looks and writes through Look(). Open files call back into the
 * file system when they close, so it must outlive them.
 */
#include "platform/memory_file_system.h"

#include <algorithm>
#include <cerrno>
#include <functional>

#include "platform/record_bytes.h"

namespace tarnwick::platform {

// One type serves all three kinds. A node does not know its name or parent: the name is the key in
// the parent's children, so a rename moves the node without touching it.
struct MemoryFileSystem::Node {
  enum class Kind { kDirectory, kFile, kSymlink };
  Kind kind = Kind::kDirectory;
  std::map<std::string, std::shared_ptr<Node>> children;  // directories
  std::string bytes;                                      // files
  std::string target;                                     // symbolic links
  // Drawn fresh for each node made after the root and kept through a rename, so a file replaced
  // under the same name shows a different identity.
  std::uint64_t inode = 0;
  std::int64_t modified = 0;                              // files
  bool writable = true;                                   // directories
  int openCount = 0;          // files open now, through any MemoryFile
  int writerCount = 0;        // of them, open for writing
};

namespace {

using Node = MemoryFileSystem::Node;

// Empty parts are dropped: "/srv//bbs/" gives srv and bbs, and "/" gives no parts, which Find()
// and MakeDirectories() take as the root.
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

std::string BaseName(std::string_view hostPath) {
  std::size_t slash = hostPath.rfind('/');
  return std::string(slash == std::string_view::npos ? hostPath : hostPath.substr(slash + 1));
}

// An open file of the memory file system. The file's node is shared, so a
// file deleted or renamed while open stays readable, as on the host.
class MemoryFile : public File {
 public:
  // Counts the handle on the shared node, where leases of other handles see it. Forget() takes
  // back the same counts, so both must judge by the same readOnly_.
  MemoryFile(MemoryFileSystem& fs, std::shared_ptr<Node> node, std::string hostPath, bool readOnly = false)
      : fs_(fs), node_(std::move(node)), hostPath_(std::move(hostPath)), readOnly_(readOnly) {
    ++node_->openCount;
    if (!readOnly_) ++node_->writerCount;
  }
  // After Close() there is no node left, so the file is not counted out twice. A planned kClose
  // fault is left for an explicit Close().
  ~MemoryFile() override {
    if (node_ != nullptr) {
      Forget();
      fs_.FileClosed();
    }
  }

  const std::string& hostPath() const override { return hostPath_; }

  Result<std::uint64_t> Length() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    fs_.Look(LookKind::kLength, hostPath_);
    return static_cast<std::uint64_t>(node_->bytes.size());
  }

  Result<FileStamp> Stamp() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    fs_.Look(LookKind::kStamp, hostPath_);
    // StampOf() and DeleteIfUnchanged() build their stamps the same way, so that stamps from a
    // file and from a directory can be compared.
    return FileStamp{FileIdentity{1, node_->inode}, static_cast<std::uint64_t>(node_->bytes.size()),
                     node_->modified};
  }

  Result<LeaseAnswer> TakeLease(LeaseKind kind) override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    if (!fs_.leasesAvailable()) return LeaseAnswer::kUnavailable;
    // A handle must not conflict with itself. A lone writable handle has writerCount 1, and 1 > 1
    // is false, so its read lease is granted; for a read-only handle that one writer is someone
    // else, and 1 > 0 refuses.
    const bool conflict = kind == LeaseKind::kRead ? node_->writerCount > (readOnly_ ? 0 : 1)
                                                   : node_->openCount > 1;
    if (conflict) return LeaseAnswer::kRefused;
    leased_ = true;
    return LeaseAnswer::kGranted;
  }
  Result<bool> LeaseUnbroken() override {
    TW_RETURN_IF_ERROR(CheckOpen("lease"));
    return leased_ && node_->openCount == 1;
  }
  Status ReleaseLease() override {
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
    // The hook comes before the fault and the bytes, so it can change the file or plan a fault for
    // this very read.
    fs_.Look(LookKind::kRead, hostPath_, offset, out.size());
    if (int error = fs_.TakeFault(FileOperation::kRead)) return Status::IoError("read", hostPath_, error);
    const std::string& bytes = node_->bytes;
    if (offset >= bytes.size()) return std::size_t{0};
    // A read across the end is cut short: with 10 bytes, offset 8 and room for 4, count is min(4,
    // 2) = 2. The test above keeps the subtraction from wrapping.
    std::size_t count = std::min<std::size_t>(out.size(), bytes.size() - offset);
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), count, out.begin());
    return count;
  }

  Status WriteAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(WriteBytesAt(offset, bytes));
    // Told after the bytes are in place, so the hook sees the new contents; a failed write is not
    // reported.
    fs_.Look(LookKind::kWrote, hostPath_, offset, bytes.size());
    return Status::Ok();
  }

  Result<std::uint64_t> AppendBytes(std::span<const std::uint8_t> bytes) override {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    const std::uint64_t offset = node_->bytes.size();
    TW_RETURN_IF_ERROR(WriteBytesAt(offset, bytes));
    fs_.Look(LookKind::kWrote, hostPath_, offset, bytes.size());
    return offset;
  }

  // At the end of the file as it is at the write, as the host does, unless
  // a fragment ends it (then over the fragment).
  Result<std::uint64_t> AppendRecord(std::span<const std::uint8_t> record) override {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    const std::uint64_t length = node_->bytes.size();
    // With 10-byte records and a length of 25, 25 % 10 = 5 gives offset 20: the 5 stray bytes are
    // overwritten and the file grows to 30. An empty record must skip the division, as its size is
    // zero.
    const std::uint64_t offset = record.empty() ? length : length - length % record.size();
    TW_RETURN_IF_ERROR(WriteBytesAt(offset, record));
    fs_.Look(LookKind::kWrote, hostPath_, offset, record.size());
    return offset;
  }

  Status Truncate(std::uint64_t length) override {
    TW_RETURN_IF_ERROR(CheckOpen("truncate"));
    // Checked before the fault is taken, so a refused call does not use up a planned one.
    if (readOnly_) return Status::IoError("truncate", hostPath_, EBADF);
    if (int error = fs_.TakeFault(FileOperation::kTruncate)) {
      return Status::IoError("truncate", hostPath_, error);
    }
    if (length > node_->bytes.size()) TW_RETURN_IF_ERROR(CheckCapacity(length - node_->bytes.size()));
    node_->bytes.resize(length, '\0');
    node_->modified = fs_.NextModificationTime();
    return Status::Ok();
  }

  Status Sync() override {
    TW_RETURN_IF_ERROR(CheckOpen("fsync"));
    if (int error = fs_.TakeFault(FileOperation::kSync)) return Status::IoError("fsync", hostPath_, error);
    return Status::Ok();
  }

  // One process, one thread: there is nobody to wait for.
  Status Lock() override { return CheckOpen("lock"); }

  Result<std::optional<std::uint64_t>> LengthWhileNamed() override {
    TW_RETURN_IF_ERROR(CheckOpen("stat"));
    // hostPath_ is the path at the time of the open and does not follow a rename. A lost name
    // gives an empty optional, not an error.
    if (!fs_.Names(hostPath_, node_.get())) return std::optional<std::uint64_t>();
    return std::optional<std::uint64_t>(node_->bytes.size());
  }

  Status Close() override {
    if (node_ == nullptr) return Status::Ok();
    // Forget() needs the node, so it runs before the pointer is dropped. The fault comes last: the
    // file is closed even when an error is returned, and a second Close() gives Ok.
    Forget();
    node_ = nullptr;
    fs_.FileClosed();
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
    // Charges the growth, not the size of the write: with capacity 8 and 8 bytes stored, a growth
    // of 1 gives 9 > 8 and ENOSPC. Files deleted while open are outside the tree and do not count.
    if (capacity && fs_.TotalBytes() + growth > *capacity) {
      return Status::IoError("write", hostPath_, ENOSPC);
    }
    return Status::Ok();
  }

  // Shared by WriteAt(), AppendBytes() and AppendRecord(), which add the call to the hook. The
  // checks come before the first change, so a failed write leaves bytes and time as they were.
  Status WriteBytesAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    TW_RETURN_IF_ERROR(CheckOpen("write"));
    if (readOnly_) return Status::IoError("write", hostPath_, EBADF);
    if (int error = fs_.TakeFault(FileOperation::kWrite)) {
      return Status::IoError("write", hostPath_, error);
    }
    std::string& data = node_->bytes;
    std::uint64_t end = offset + bytes.size();
    // Writing 2 bytes at offset 5 of a 3-byte file gives end 7: it grows by 4, and bytes 3 and 4
    // become zeros. A write within the present length needs no room.
    if (end > data.size()) {
      TW_RETURN_IF_ERROR(CheckCapacity(end - data.size()));
      data.resize(end, '\0');
    }
    std::copy(bytes.begin(), bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(offset));
    node_->modified = fs_.NextModificationTime();
    return Status::Ok();
  }

  // To be called once for a handle, while node_ is still set; a second call would throw off the
  // counts that other handles' leases rely on.
  void Forget() {
    --node_->openCount;
    if (!readOnly_) --node_->writerCount;
    leased_ = false;
  }

  MemoryFileSystem& fs_;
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
    // A missing file is an empty pointer in a successful result, and leaves a planned open fault
    // unused.
    if (file == nullptr) return std::unique_ptr<File>();
    if (int error = fs_.TakeFault(FileOperation::kOpen)) {
      return Status::IoError("open", JoinHostPath(hostPath_, HostName(name)), error);
    }
    fs_.CountOpen();
    return std::unique_ptr<File>(
        std::make_unique<MemoryFile>(fs_, std::move(file), JoinHostPath(hostPath_, HostName(name)), true));
  }

  Result<std::optional<FileStamp>> StampOf(std::string_view name) override {
    std::shared_ptr<Node> file = Lookup(name);
    if (file == nullptr) return std::optional<FileStamp>();
    return std::optional<FileStamp>(
        FileStamp{FileIdentity{1, file->inode}, static_cast<std::uint64_t>(file->bytes.size()), file->modified});
  }

  // False covers both a missing file and a changed one. The stamp holds the inode, so a new file
  // under the same name does not pass for the old one.
  Result<bool> DeleteIfUnchanged(std::string_view name, const FileStamp& stamp) override {
    std::shared_ptr<Node> file = Lookup(name);
    if (file == nullptr) return false;
    const FileStamp now{FileIdentity{1, file->inode}, static_cast<std::uint64_t>(file->bytes.size()),
                        file->modified};
    if (!(now == stamp)) return false;
    const std::string hostName = HostName(name);
    if (int error = fs_.TakeFault(FileOperation::kDelete)) {
      return Status::IoError("delete", JoinHostPath(hostPath_, hostName), error);
    }
    node_->children.erase(hostName);
    return true;
  }

 private:
  // Links and directories are left out of the candidates, so a name held by one of them counts as
  // missing. Lookup() calls at() with the result, so it must be a child's exact name or empty.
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
    return node_->children.at(hostName);
  }

  MemoryFileSystem& fs_;
  std::shared_ptr<Node> node_;
  std::string hostPath_;
};

}  // namespace

// The view of the tree that ResolveDosPath() searches; ResolvePath() makes one for each call.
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
        // A link to a directory counts as a directory, so paths can lead through it. One that
        // leads to a file, to nothing or round in a loop stays a link, which Open() refuses.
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

MemoryFileSystem::MemoryFileSystem() : root_(std::make_shared<Node>()) { root_->inode = 1; }

MemoryFileSystem::~MemoryFileSystem() = default;

// Gives null for a missing name, a step through something that is not a directory, or too many
// links. The pointer belongs to the tree and is good while the node stays there. With followLast
// false, a link in last place is returned itself.
Node* MemoryFileSystem::Find(std::string_view hostPath, bool followLast) const {
  // Links are followed a bounded number of times, as the host does (ELOOP).
  int linksLeft = 16;
  // Nested calls share linksLeft, so the limit holds for the whole lookup: two links that point at
  // each other use up the 16, and the 17th step gives null instead of endless recursion.
  std::function<Node*(std::string_view, bool)> find = [&](std::string_view path,
                                                          bool follow) -> Node* {
    std::vector<std::string> parts = HostComponents(path);
    Node* node = root_.get();
    std::string walked = "/";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (node->kind != Node::Kind::kDirectory) return nullptr;
      if (parts[i] == ".") continue;
      if (parts[i] == "..") {
        // Nodes have no parent pointer, so ".." cuts the last name off the path walked so far and
        // walks the rest again from the root.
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
      // A link in the middle is followed in any case, as the next component needs a directory. Its
      // target is walked from the root, so it has to be a full host path.
      if (node->kind == Node::Kind::kSymlink && (!last || follow)) {
        if (--linksLeft < 0) return nullptr;
        node = find(node->target, true);
        if (node == nullptr) return nullptr;
      }
    }
    return node;
  };
  return find(hostPath, followLast);
}

Node* MemoryFileSystem::MakeDirectories(std::string_view hostPath) {
  Node* node = root_.get();
  for (const std::string& part : HostComponents(hostPath)) {
    // A new name gets an empty pointer, filled at once with a default node, which is a directory.
    // Parts are plain names here: links are not followed and ".." is not resolved.
    std::shared_ptr<Node>& child = node->children[part];
    if (child == nullptr) {
      child = std::make_shared<Node>();
      child->inode = nextInode_++;
    }
    node = child.get();
  }
  return node;
}

void MemoryFileSystem::AddDirectory(std::string_view hostPath) { MakeDirectories(hostPath); }

// Sets up a file without faults, capacity check or hook. A name already in use gets a new node,
// while files open on the old one keep it.
void MemoryFileSystem::AddFile(std::string_view hostPath, std::string_view bytes) {
  Node* parent = MakeDirectories(HostDirectoryOf(hostPath));
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::kFile;
  node->bytes = std::string(bytes);
  node->inode = nextInode_++;
  // Times are in nanoseconds, so this puts the file one hour back from the time a write would get
  // now.
  node->modified = NextModificationTime() - 3'600'000'000'000;
  parent->children[BaseName(hostPath)] = std::move(node);
}

// Changes a file without an open handle: no fault is taken, capacity is not checked and the hook
// is not told. Without an offset the bytes go at the end. A path that is missing, a directory or a
// link is passed over silently.
void MemoryFileSystem::WriteBytes(std::string_view hostPath, std::string_view bytes,
                                  std::optional<std::uint64_t> offset) {
  Node* node = Find(hostPath, false);
  if (node == nullptr || node->kind != Node::Kind::kFile) return;
  const std::uint64_t at = offset.value_or(node->bytes.size());
  if (at + bytes.size() > node->bytes.size()) node->bytes.resize(at + bytes.size(), '\0');
  std::copy(bytes.begin(), bytes.end(), node->bytes.begin() + static_cast<std::ptrdiff_t>(at));
  node->modified = NextModificationTime();
}

void MemoryFileSystem::SetModificationTime(std::string_view hostPath, std::int64_t time) {
  Node* node = Find(hostPath, false);
  if (node != nullptr) node->modified = time;
}

void MemoryFileSystem::SetModified(std::string_view hostPath, std::int64_t nanoseconds) {
  Node* node = Find(hostPath, false);
  if (node != nullptr) node->modified = nanoseconds;
}

// A hook may use the file system itself, and its own reads and writes would call it again without
// end. While it runs, inLookHook_ keeps further events silent.
void MemoryFileSystem::Look(LookKind kind, const std::string& hostPath, std::uint64_t offset,
                            std::uint64_t size) {
  if (!lookHook_ || inLookHook_) return;
  inLookHook_ = true;
  lookHook_(LookEvent{kind, hostPath, offset, size});
  inLookHook_ = false;
}

void MemoryFileSystem::Pause(std::chrono::microseconds duration) {
  // No real waiting: 250 microseconds move the clock by 250,000 nanoseconds, before the hook runs,
  // so the hook acts at the end of the pause.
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
  if (found != root_.get()) {
    // Find() gives a bare pointer, but the open directory has to own a share. Comparing addresses
    // finds the shared pointer even when the path led through a link. Links are not entered, so
    // the search cannot go round in a loop.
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
    node = search(root_);
  }
  return std::unique_ptr<Directory>(std::make_unique<MemoryDirectory>(*this, std::move(node), path.hostPath));
}

// The target is stored without being looked up, so it may name something missing or added later.
void MemoryFileSystem::AddSymlink(std::string_view hostPath, std::string_view targetHostPath) {
  Node* parent = MakeDirectories(HostDirectoryOf(hostPath));
  auto node = std::make_shared<Node>();
  node->kind = Node::Kind::kSymlink;
  node->target = std::string(targetHostPath);
  node->inode = nextInode_++;
  parent->children[BaseName(hostPath)] = std::move(node);
}

std::optional<std::string> MemoryFileSystem::FileBytes(std::string_view hostPath) const {
  Node* node = Find(hostPath, false);
  if (node == nullptr || node->kind != Node::Kind::kFile) return std::nullopt;
  return node->bytes;
}

namespace {

// Lists a directory before its contents. The starting directory is not added, and links appear in
// neither list.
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
  // The walk gives "/a/x" before "/a-b", since "a" sorts before "a-b"; as full paths they go the
  // other way round, because '-' sorts before '/'.
  std::sort(files.begin(), files.end());
  return files;
}

std::vector<std::string> MemoryFileSystem::HostDirectories() const {
  std::vector<std::string> files, directories{"/"};
  Collect(*root_, "/", files, directories);
  std::sort(directories.begin(), directories.end());
  return directories;
}

// Several faults can wait side by side; nth counts the TakeFault() calls for that operation from
// now on, with 1 for the next.
void MemoryFileSystem::FailNext(FileOperation operation, int errorNumber, int nth) {
  faults_.push_back(Fault{operation, nth, errorNumber});
}

int MemoryFileSystem::TakeFault(FileOperation operation) {
  int error = 0;
  for (auto it = faults_.begin(); it != faults_.end();) {
    // Counts down all waiting faults of this operation, so the loop does not stop at the first one
    // due. With nth 2, one call takes remaining from 2 to 1 and the next to 0, where the fault
    // fires and is removed. When two fall due together, both go and the error planned first is
    // returned.
    if (it->operation == operation && --it->remaining <= 0) {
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

Result<std::unique_ptr<File>> MemoryFileSystem::Open(std::string_view dosPath, Sharing sharing,
                                                     Creation creation) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosPath, PathTarget::kFile, "open"));
  // Taken before the tree is touched, so an open that fails by plan leaves no new file behind.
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
    // Comes before the tests of the kind: an exclusive create fails on whatever holds the name.
    if (creation == Creation::kExclusive) return Status::IoError("open", path.hostPath, EEXIST);
    if (node->kind == Node::Kind::kSymlink) {
      return Status::IoError("open", path.hostPath, ELOOP,
                             "a symbolic link stands where a file is expected");
    }
    if (node->kind == Node::Kind::kDirectory) return Status::IoError("open", path.hostPath, EISDIR);
  } else {
    if (!creates) return Status::IoError("open", path.hostPath, ENOENT);
    node = std::make_shared<Node>();
    node->kind = Node::Kind::kFile;
    node->inode = nextInode_++;
    node->modified = NextModificationTime();
    parent->children[name] = node;
  }
  // Failed opens are not recorded. Sharing is noted here but does not turn down a second open.
  opens_.push_back(OpenRecord{path.hostPath, sharing, creation});
  ++openFileCount_;
  return std::unique_ptr<File>(std::make_unique<MemoryFile>(*this, std::move(node), path.hostPath,
                                                              creation == Creation::kReadOnly));
}

void MemoryFileSystem::SetDirectoryWritable(std::string_view hostPath, bool writable) {
  Node* node = MakeDirectories(hostPath);
  if (node != nullptr) node->writable = writable;
}

Result<bool> MemoryFileSystem::IsWritableDirectory(std::string_view dosDirectory) {
  Result<ResolvedPath> path = ResolvePath(dosDirectory, PathTarget::kDirectory, "stat");
  if (!path.ok()) {
    // A directory that is not there is simply not writable; other failures to resolve go to the
    // caller.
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
  // Ahead of the fault, so deleting a missing file leaves a planned fault for a later delete.
  if (!path.exists) return Status::IoError("delete", path.hostPath, ENOENT);
  if (int error = TakeFault(FileOperation::kDelete)) return Status::IoError("delete", path.hostPath, error);
  Node* parent = Find(HostDirectoryOf(path.hostPath), true);
  parent->children.erase(BaseName(path.hostPath));
  return Status::Ok();
}

Status MemoryFileSystem::Rename(std::string_view fromDosPath, std::string_view toDosPath) {
  TW_ASSIGN_OR_RETURN(ResolvedPath from, ResolvePath(fromDosPath, PathTarget::kFile, "rename"));
  if (!from.exists) return Status::IoError("rename", from.hostPath, ENOENT);
  TW_ASSIGN_OR_RETURN(ResolvedPath to, ResolvePath(toDosPath, PathTarget::kFile, "rename"));
  TW_RETURN_IF_ERROR(CheckCreatable(to, "rename"));
  std::string both = from.hostPath + " -> " + to.hostPath;
  if (int error = TakeFault(FileOperation::kRename)) return Status::IoError("rename", both, error);
  Node* fromParent = Find(HostDirectoryOf(from.hostPath), true);
  Node* toParent = Find(HostDirectoryOf(to.hostPath), true);
  std::string toName = BaseName(to.hostPath);
  auto existing = toParent->children.find(toName);
  // A file at the new name is replaced, a directory is not. The test stands before the first
  // change, so a refused rename leaves both names in place.
  if (existing != toParent->children.end() && existing->second->kind == Node::Kind::kDirectory) {
    return Status::IoError("rename", both, EISDIR);
  }
  if (from.hostPath == to.hostPath) return Status::Ok();
  std::string fromName = BaseName(from.hostPath);
  // The local share keeps the node alive between the erase and the insert. The same node goes to
  // the new name, with its inode, time and open handles.
  std::shared_ptr<Node> node = fromParent->children[fromName];
  fromParent->children.erase(fromName);
  toParent->children[toName] = std::move(node);
  return Status::Ok();
}

// Unlike Rename(), this refuses when the target exists, so renaming a file to itself gives EEXIST.
Status MemoryFileSystem::RenameNoReplace(std::string_view fromDosPath, std::string_view toDosPath,
                                         bool /*syncDirectory*/) {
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
  if (int error = TakeFault(FileOperation::kRename)) return Status::IoError("rename", both, error);
  Node* fromParent = Find(HostDirectoryOf(from.hostPath), true);
  const std::string fromName = BaseName(from.hostPath);
  std::shared_ptr<Node> node = fromParent->children[fromName];
  fromParent->children.erase(fromName);
  toParent->children[toName] = std::move(node);
  return Status::Ok();
}

Status MemoryFileSystem::SyncFileSystems(const std::vector<std::string>& dosDirectories) {
  for (const std::string& dosDirectory : dosDirectories) {
    TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "syncfs"));
    // Each directory takes one turn, so a kSync fault with nth 2 fails at the second, and the
    // first stays in fileSystemSyncs_. File syncs count down the same faults.
    if (int error = TakeFault(FileOperation::kSync)) return Status::IoError("syncfs", path.hostPath, error);
    fileSystemSyncs_.push_back(path.hostPath);
  }
  return Status::Ok();
}

Result<std::vector<std::string>> MemoryFileSystem::ListFiles(std::string_view dosDirectory) {
  TW_ASSIGN_OR_RETURN(ResolvedPath path, ResolvePath(dosDirectory, PathTarget::kDirectory, "list"));
  if (int error = TakeFault(FileOperation::kList)) return Status::IoError("list", path.hostPath, error);
  Node* directory = Find(path.hostPath, true);
  std::vector<std::string> files;
  for (const auto& [name, node] : directory->children) {
    if (node->kind == Node::Kind::kFile && IsValidDosName(name)) files.push_back(UpperAz(name));
  }
  // Sorted after folding, as "B.DAT" stands before "a.dat" in the tree. Names that differ only in
  // letter case become one entry, and std::unique() needs them side by side.
  std::sort(files.begin(), files.end());
  files.erase(std::unique(files.begin(), files.end()), files.end());
  return files;
}

}  // namespace tarnwick::platform
