// The DOS path and file rules, run against both file systems: the memory one
// and the host one in a scratch directory.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"
#include "platform/file_system.h"
#include "platform/posix_file_system.h"
#include "platform/record_file.h"
#include "platform/text_lines.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"

namespace tarnwick::platform {
namespace {

// Sets up host trees and looks at them, for one file system.
class Harness {
 public:
  // The fixture holds its harness as a unique_ptr to this base, so deletion must be virtual for
  // PosixHarness to get its turn at removing the scratch tree.
  virtual ~Harness() = default;
  // The scratch directory, absolute host path; also the current directory.
  virtual const std::string& base() const = 0;
  virtual FileSystem& fs() = 0;
  // The names given to the members from here on are host names below base(), with forward slashes
  // and exact case. They bypass the DOS lookup, so a test can plant two spellings of one DOS name
  // and afterwards ask for exactly one of them.
  virtual void MakeDirectory(const std::string& relative) = 0;
  virtual void MakeFile(const std::string& relative, const std::string& bytes) = 0;
  // Both arguments are put below base(), so the link holds an absolute target. The target need not
  // exist, which the tests on taken names use for a dangling link.
  virtual void MakeSymlink(const std::string& relative, const std::string& targetRelative) = 0;
  // Gives nullopt when no regular file has exactly this name. Tests use that to show that a
  // refused call left no lower-case file behind.
  virtual std::optional<std::string> Bytes(const std::string& relative) = 0;
  virtual bool IsDirectory(const std::string& relative) = 0;
};

class MemoryHarness : public Harness {
 public:
  MemoryHarness() {
    fs_.AddDirectory(base_);
    fs_.SetCurrentDirectory(base_);
  }
  const std::string& base() const override { return base_; }
  FileSystem& fs() override { return fs_; }
  void MakeDirectory(const std::string& relative) override { fs_.AddDirectory(base_ + "/" + relative); }
  void MakeFile(const std::string& relative, const std::string& bytes) override {
    fs_.AddFile(base_ + "/" + relative, bytes);
  }
  void MakeSymlink(const std::string& relative, const std::string& targetRelative) override {
    fs_.AddSymlink(base_ + "/" + relative, base_ + "/" + targetRelative);
  }
  std::optional<std::string> Bytes(const std::string& relative) override {
    return fs_.FileBytes(base_ + "/" + relative);
  }
  // Compares the full host path exactly, so a directory of the same name in another case does not
  // count.
  bool IsDirectory(const std::string& relative) override {
    for (const std::string& d : fs_.HostDirectories()) {
      if (d == base_ + "/" + relative) return true;
    }
    return false;
  }

 private:
  std::string base_ = "/scratch/Work";
  MemoryFileSystem fs_;
};

// Each object works in a newly made directory of its own and removes it at the end, so neither
// tests nor loop rounds see one another's files.
class PosixHarness : public Harness {
 public:
  PosixHarness() {
    // mkdtemp overwrites the six X characters in place, so the pattern has to be a writable
    // string. Afterwards that same string holds the name of the directory made.
    std::string pattern = (std::filesystem::temp_directory_path() / "tarnwick-fs-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    // Symbolic links in the temporary path are resolved here, because tests compare host paths as
    // plain strings. The kernel reports the current directory without links, and a base spelled
    // through one would not match it.
    base_ = std::filesystem::canonical(pattern).string();
    // The file system needs the finished base path, which exists only now; that is why it is held
    // by pointer and not built in the member list.
    fs_ = std::make_unique<PosixFileSystem>(base_);
  }
  ~PosixHarness() override {
    // The overload with an error code is used because an exception leaving a destructor would end
    // the whole test program. remove_all deletes a symbolic link itself and does not go through
    // it.
    std::error_code ignored;
    std::filesystem::remove_all(base_, ignored);
  }
  const std::string& base() const override { return base_; }
  FileSystem& fs() override { return *fs_; }
  void MakeDirectory(const std::string& relative) override {
    std::filesystem::create_directories(base_ + "/" + relative);
  }
  void MakeFile(const std::string& relative, const std::string& bytes) override {
    std::filesystem::path path = base_ + "/" + relative;
    // Missing parents are made first, so a fixture can name "Data/VELDRIS.DAT" without making Data
    // beforehand.
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the bytes are on the host
    // before the next call looks. A file already there is emptied and written anew.
    std::ofstream(path, std::ios::binary) << bytes;
  }
  void MakeSymlink(const std::string& relative, const std::string& targetRelative) override {
    std::filesystem::create_symlink(base_ + "/" + targetRelative, base_ + "/" + relative);
  }
  std::optional<std::string> Bytes(const std::string& relative) override {
    std::filesystem::path path = base_ + "/" + relative;
    // symlink_status does not follow the last component, so a link to a regular file answers
    // nullopt just as a missing name does. With is_regular_file(path) alone, a link would pass for
    // the file it leads to.
    if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(path))) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // For an empty file nothing is inserted and the stream is marked failed, but str() still gives
    // "", so an empty file stays distinct from a missing one.
    text << in.rdbuf();
    return text.str();
  }
  bool IsDirectory(const std::string& relative) override {
    // Unlike Bytes, this follows a link, so a link that leads to a directory counts as one.
    return std::filesystem::is_directory(base_ + "/" + relative);
  }

 private:
  std::string base_;
  std::unique_ptr<PosixFileSystem> fs_;
};

// Any kind other than "Memory" yields the host harness, so a new parameter value needs its own
// branch here before it is added to the instantiation.
std::unique_ptr<Harness> MakeHarness(const std::string& kind) {
  if (kind == "Memory") return std::make_unique<MemoryHarness>();
  return std::make_unique<PosixHarness>();
}

// The base directory as a DOS path: "C:" and backslashes.
std::string DosBase(const Harness& harness) {
  // For example, "/scratch/Work" becomes "C:\scratch\Work". Case is left alone, and the drive
  // letter is simply put in front of the absolute host path.
  std::string path = "C:" + harness.base();
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

// The span is a view into the string and copies nothing. A literal passed in becomes a temporary
// that lives to the end of the full expression, so the result may go straight into a call but must
// not be stored. A literal also ends at its first zero byte.
std::span<const std::uint8_t> Bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Each TEST_P on this fixture runs once per instantiated kind, with a new harness and the tree
// below built again, so a test may change or delete what it finds.
class FileSystemTest : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    harness_ = MakeHarness(GetParam());
    Harness& h = *harness_;
    h.MakeFile("Data/VELDRIS.DAT", "list");
    // The three spellings are separate host files for one DOS name. Their contents name the
    // spelling, so a test can tell by the bytes which of them a lookup picked. The host file
    // system must therefore distinguish case.
    h.MakeFile("Data/vro00001.001", "lower");
    h.MakeFile("Data/Vro00001.001", "mixed");
    h.MakeFile("Data/VRO00001.001", "upper");
    h.MakeDirectory("Data/SUBDIR");
    h.MakeSymlink("Data/link.dat", "Data/VELDRIS.DAT");
    // Two directories differ just in case, so a path through "NetMail" has no exact match and must
    // choose between them, while the other two spellings each have one.
    h.MakeDirectory("NETMAIL");
    h.MakeDirectory("netmail");
    h.MakeSymlink("Linked", "Data");
    // This regular file shares its DOS name with the directory Data. A path such as
    // "data\VELDRIS.DAT" finds it as the exact match for a directory component and must pass over
    // it to Data.
    h.MakeFile("data", "a file, not the directory");
  }

  FileSystem& fs() { return harness_->fs(); }
  std::string base() const { return harness_->base(); }
  std::string dosBase() const { return DosBase(*harness_); }

  // Empty until SetUp has run; the accessors above dereference it without a check.
  std::unique_ptr<Harness> harness_;
};

TEST_P(FileSystemTest, ResolvesDosPaths) {
  struct Case {
    std::string path;      // "@" stands for the base directory as a DOS path
    std::string expected;  // host path below the base
    // Independent of whether the path resolves: a new name, a link and a directory each resolve to
    // a host path and still count as no existing file.
    bool exists;
  };
  // Bytewise order puts capitals first. For "vRO00001.001" no spelling is exact; among VRO, Vro
  // and vro the first byte 'V' sorts before 'v', then 'R' before 'r', so VRO00001.001 wins. At the
  // last component directories and links do not take part in the match: "SubDir" becomes the
  // new-file name "subdir" although SUBDIR exists.
  const Case cases[] = {
      // drive letters and both separators, absolute and relative
      {"@\\DATA\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},
      {"@/data/veldris.dat", "/Data/VELDRIS.DAT", true},
      {"DATA\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},
      {"data/Veldris.Dat", "/Data/VELDRIS.DAT", true},
      {"@\\data\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},  // exact "data" is a file
      {"Linked\\..\\Data\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},
      {".\\Data\\SUBDIR\\..\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},
      {"Data\\\\VELDRIS.DAT", "/Data/VELDRIS.DAT", true},
      // several case variants in one directory: exact first, else bytewise first
      {"Data\\vro00001.001", "/Data/vro00001.001", true},
      {"Data\\Vro00001.001", "/Data/Vro00001.001", true},
      {"Data\\VRO00001.001", "/Data/VRO00001.001", true},
      {"Data\\vRO00001.001", "/Data/VRO00001.001", true},
      {"netmail\\59.MSG", "/netmail/59.msg", false},
      {"NETMAIL\\59.MSG", "/NETMAIL/59.msg", false},
      {"NetMail\\59.MSG", "/NETMAIL/59.msg", false},
      // a new file gets its name in lower case
      {"Data\\TARNWICK.LOG", "/Data/tarnwick.log", false},
      // a configured directory may be a symbolic link
      {"LINKED\\VELDRIS.DAT", "/Linked/VELDRIS.DAT", true},
      // a symbolic link or a directory at the last component is no file
      {"Data\\LINK.DAT", "/Data/link.dat", false},
      {"Data\\SubDir", "/Data/subdir", false},
  };
  for (const Case& c : cases) {
    std::string path = c.path;
    // With the memory harness "@\DATA\VELDRIS.DAT" turns into "C:\scratch\Work\DATA\VELDRIS.DAT".
    // Paths without the mark stay relative and start at the harness base.
    if (path.starts_with("@")) path = dosBase() + path.substr(1);
    Result<std::string> resolved = fs().Resolve(path);
    ASSERT_TRUE(resolved.ok()) << path << ": " << resolved.status().ToString();
    EXPECT_EQ(*resolved, base() + c.expected) << path;
    Result<bool> exists = fs().Exists(path);
    ASSERT_TRUE(exists.ok()) << path;
    EXPECT_EQ(*exists, c.exists) << path;
  }
}

TEST_P(FileSystemTest, DriveLetterAndLeadingSeparatorStartAtTheRoot) {
  // There is no separator after the drive, yet the path does not count from the current directory:
  // it lands in the root. The lower-case result also shows that a lower-case drive letter is
  // accepted and the new name is lowered.
  Result<std::string> drive = fs().Resolve("c:NOFILE.DAT");
  ASSERT_TRUE(drive.ok());
  EXPECT_EQ(*drive, "/nofile.dat");
  Result<std::string> slash = fs().Resolve("\\NOFILE.DAT");
  ASSERT_TRUE(slash.ok());
  EXPECT_EQ(*slash, "/nofile.dat");
}

TEST_P(FileSystemTest, MissingDirectoryIsAnErrorAndIsNeverCreated) {
  // Three ways for a directory component to fail: nothing of that name, a regular file, and a link
  // that leads to a regular file. They are reported alike, as not found.
  for (const char* path : {"NODIR\\X.DAT", "Data\\VELDRIS.DAT\\X.DAT", "Data\\LINK.DAT\\X"}) {
    Result<std::string> resolved = fs().Resolve(path);
    ASSERT_FALSE(resolved.ok()) << path;
    EXPECT_TRUE(resolved.status().IsNotFound()) << path;
  }
  // The creation mode is left at its default, which makes a missing file in a directory that
  // exists. The failure here comes from the directory alone.
  Result<std::unique_ptr<File>> file = fs().Open("NODIR\\X.DAT", Sharing::kDenyNone);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.status().operation(), "open");
  // The part that could not be found is reported as the caller spelled it, not lowered as the name
  // of a new file would be.
  EXPECT_EQ(file.status().path(), base() + "/NODIR/X.DAT");
  EXPECT_TRUE(file.status().IsNotFound());
  EXPECT_FALSE(harness_->IsDirectory("NODIR"));
  // The lower-case spelling is checked too, since that is the form in which new names are made.
  EXPECT_FALSE(harness_->IsDirectory("nodir"));

  Result<std::vector<std::string>> listing = fs().ListFiles("NODIR");
  ASSERT_FALSE(listing.ok());
  EXPECT_TRUE(listing.status().IsNotFound());
}

TEST_P(FileSystemTest, FilePathEndingInSeparatorIsNoFile) {
  // In these paths the last component is missing, or is "." or "..", so there is no file name to
  // resolve, even where the directory itself exists.
  for (const char* path : {"Data\\", "Data\\.", "Data\\..", ""}) {
    EXPECT_FALSE(fs().Resolve(path).ok()) << path;
  }
}

// A configured directory of zero bytes (a record that was never saved) must
// not reach the host, where the path would end early and name another file.
TEST_P(FileSystemTest, PathWithZeroByteNamesNoFile) {
  // The zero bytes are built with an explicit count because a string literal converted to
  // std::string would stop at the first of them.
  const std::string withNul = "Data\\" + std::string(3, '\0') + "\\TARNWICK.LOG";
  Result<std::unique_ptr<File>> opened = fs().Open(withNul, Sharing::kCompatibility);
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.status().reason(), "the path holds a zero byte");
  // The reported path must not carry the zero bytes along, or a message printed as a C string
  // would be cut off there.
  EXPECT_EQ(opened.status().path().find('\0'), std::string::npos);
  // Passed on as a C string, this name would end at the zero byte and mean VELDRIS.DAT, which
  // exists. The next check shows that the file survived.
  EXPECT_FALSE(fs().Delete("Data\\VELDRIS.DAT" + std::string(1, '\0')).ok());
  EXPECT_TRUE(harness_->Bytes("Data/VELDRIS.DAT").has_value());
}

// A record goes behind the last whole record: at the end of an aligned file,
// over a fragment otherwise; the offset it landed at is given back.
TEST_P(FileSystemTest, AppendRecordGoesBehindTheLastWholeRecord) {
  Result<std::unique_ptr<File>> opened = fs().Open("Data\\RECORDS.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(opened.ok());
  File& file = **opened;
  const std::vector<std::uint8_t> record(4, 'R');
  const std::vector<std::uint8_t> fragment(3, 'f');
  struct Step {
    bool addFragment;
    std::uint64_t expectedOffset;
    std::uint64_t expectedLength;
  };
  // Records are 4 bytes and the fragment is 3. After two records the length is 8; the fragment
  // makes it 11, which holds two whole records, so the third goes to offset 8, covers the fragment
  // and ends at 12. The fourth then finds an aligned file again.
  for (const Step& step : {Step{false, 0, 4}, Step{false, 4, 8}, Step{true, 8, 12}, Step{false, 12, 16}}) {
    if (step.addFragment) {
      Result<std::uint64_t> length = file.Length();
      ASSERT_TRUE(length.ok());
      ASSERT_TRUE(file.WriteAt(*length, fragment).ok());
    }
    // The RecordFile is made anew in each step, so the offset has to come from the file as it
    // stands, including the fragment written directly through the file.
    Result<std::uint64_t> offset = RecordFile(file, record.size()).Append(record);
    ASSERT_TRUE(offset.ok()) << offset.status().ToString();
    EXPECT_EQ(*offset, step.expectedOffset);
    EXPECT_EQ(*file.Length(), step.expectedLength);
  }
  // A remaining 'f' would mean the fragment was not fully overwritten; 16 bytes of 'R' are exactly
  // the four records.
  EXPECT_EQ(*ReadAll(file), std::string(16, 'R'));
}

TEST_P(FileSystemTest, OpenCreatesLowerCaseFileAndWritesReadBack) {
  Result<std::unique_ptr<File>> opened = fs().Open("DATA\\NEW.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(opened.ok()) << opened.status().ToString();
  File& file = **opened;
  EXPECT_EQ(file.hostPath(), base() + "/Data/new.dat");
  ASSERT_TRUE(file.WriteAt(0, Bytes("hello")).ok());
  // "hello" ends at offset 5, so writing at 8 leaves a gap of three bytes that must read as zeros.
  // The length becomes 8 + 3 = 11.
  ASSERT_TRUE(file.WriteAt(8, Bytes("end")).ok());
  EXPECT_EQ(*file.Length(), 11u);
  std::uint8_t out[16] = {};
  // From offset 3 there are 11 - 3 = 8 bytes left, fewer than the buffer holds: "lo", the three
  // zeros and "end". A short count is a normal result, and the expected string needs its explicit
  // length because of the zeros.
  Result<std::size_t> got = file.ReadAt(3, out);
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, 8u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 8), std::string("lo\0\0\0end", 8));
  // Reading beyond the end succeeds with a count of 0 and is not an error.
  EXPECT_EQ(*file.ReadAt(20, out), 0u);
  ASSERT_TRUE(file.Truncate(2).ok());
  ASSERT_TRUE(file.Sync().ok());
  ASSERT_TRUE(file.Lock().ok());
  ASSERT_TRUE(file.Close().ok());
  // A second Close must succeed too, so a caller may close on several paths without keeping track.
  // Writing after it fails.
  ASSERT_TRUE(file.Close().ok());
  EXPECT_FALSE(file.WriteAt(0, Bytes("x")).ok());
  // Read from outside once the file is closed: the cut to 2 bytes held, and the refused "x" did
  // not land at offset 0.
  EXPECT_EQ(harness_->Bytes("Data/new.dat"), "he");

  // Opened again under another case, it is the same file.
  Result<std::unique_ptr<File>> again = fs().Open("data\\New.Dat", Sharing::kCompatibility);
  ASSERT_TRUE(again.ok());
  EXPECT_EQ((*again)->hostPath(), base() + "/Data/new.dat");
  EXPECT_EQ(*ReadAll(**again), "he");
}

TEST_P(FileSystemTest, CreationModes) {
  Result<std::unique_ptr<File>> mustExist = fs().Open("Data\\ABSENT.DAT", Sharing::kDenyNone, Creation::kMustExist);
  ASSERT_FALSE(mustExist.ok());
  EXPECT_TRUE(mustExist.status().IsNotFound());
  EXPECT_FALSE(*fs().Exists("Data\\ABSENT.DAT"));

  // Exclusive creation must fail on a file that is already there and leave its bytes alone; EEXIST
  // lets the caller tell this from other failures.
  Result<std::unique_ptr<File>> exclusive = fs().Open("Data\\VELDRIS.DAT", Sharing::kDenyNone, Creation::kExclusive);
  ASSERT_FALSE(exclusive.ok());
  EXPECT_EQ(exclusive.status().errorNumber(), EEXIST);
  EXPECT_EQ(harness_->Bytes("Data/VELDRIS.DAT"), "list");

  Result<std::unique_ptr<File>> created = fs().Open("Data\\60.MSG", Sharing::kCompatibility, Creation::kExclusive);
  ASSERT_TRUE(created.ok());
  // An empty string, not nullopt: the file was made, is empty, and has its name in lower case.
  EXPECT_EQ(harness_->Bytes("Data/60.msg"), "");
}

TEST_P(FileSystemTest, SymbolicLinkAtTheLastComponentIsNeverFollowed) {
  // The default mode would open or create. It must do neither here, because following the link
  // would open VELDRIS.DAT for writing under another name.
  Result<std::unique_ptr<File>> file = fs().Open("Data\\LINK.DAT", Sharing::kDenyNone);
  ASSERT_FALSE(file.ok());
  EXPECT_EQ(file.status().errorNumber(), ELOOP);
  EXPECT_EQ(file.status().path(), base() + "/Data/link.dat");
  EXPECT_NE(file.status().reason().find("symbolic link"), std::string::npos);
  EXPECT_EQ(harness_->Bytes("Data/VELDRIS.DAT"), "list");
  Status deleted = fs().Delete("Data\\LINK.DAT");
  // Delete answers differently from Open: a link counts as no file, so the result is not found and
  // not ELOOP.
  EXPECT_TRUE(deleted.IsNotFound());
}

TEST_P(FileSystemTest, NoFileIsCreatedOverADirectoryOrLinkOfTheSameName) {
  // On a host that distinguishes case the lowered name "subdir" is still free, so a plain create
  // would succeed and leave a file and a directory with one DOS name. The open is refused instead,
  // and the error carries the spelling of the directory that is in the way.
  Result<std::unique_ptr<File>> directory = fs().Open("Data\\SubDir", Sharing::kDenyNone);
  ASSERT_FALSE(directory.ok());
  EXPECT_EQ(directory.status().errorNumber(), EISDIR);
  EXPECT_EQ(directory.status().path(), base() + "/Data/SUBDIR");
  EXPECT_TRUE(harness_->IsDirectory("Data/SUBDIR"));
  EXPECT_EQ(harness_->Bytes("Data/subdir"), std::nullopt);

  // The target of a rename is held to the same rule, and the source must keep its name and bytes
  // when the rename is refused.
  EXPECT_EQ(fs().Rename("Data\\VELDRIS.DAT", "Data\\subdir").errorNumber(), EISDIR);
  EXPECT_EQ(harness_->Bytes("Data/VELDRIS.DAT"), "list");

  // The link is in capitals so that the lowered name "upper.lnk" is unused on the host; a check of
  // that one name would miss the link.
  harness_->MakeSymlink("Data/UPPER.LNK", "Data/VELDRIS.DAT");
  Result<std::unique_ptr<File>> link = fs().Open("Data\\upper.lnk", Sharing::kDenyNone);
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.status().errorNumber(), ELOOP);
  EXPECT_EQ(harness_->Bytes("Data/upper.lnk"), std::nullopt);
}

TEST_P(FileSystemTest, DeleteAndRename) {
  Status missing = fs().Delete("Data\\ABSENT.DAT");
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.operation(), "delete");
  // Nothing matched, so the path in the error carries the name a new file would have got, in lower
  // case.
  EXPECT_EQ(missing.path(), base() + "/Data/absent.dat");

  ASSERT_TRUE(fs().Delete("data\\veldris.dat").ok());
  EXPECT_EQ(harness_->Bytes("Data/VELDRIS.DAT"), std::nullopt);

  // A rename over an existing file replaces it and keeps the target's host name.
  Result<std::unique_ptr<File>> before = fs().Open("Data\\VRO00001.001", Sharing::kDenyNone);
  ASSERT_TRUE(before.ok());
  // The old file stays open through the rename. That keeps it alive after it loses its name, so
  // its identity cannot pass to another file and the comparison below means something.
  FileIdentity oldIdentity = *(*before)->Identity();
  ASSERT_TRUE(fs().Rename("Data\\vro00001.001", "DATA\\VRO00001.001").ok());
  // The bytes come from the source while the name is the target's existing spelling. Lowering the
  // target name here would have put the file back under its own old name and left VRO00001.001 as
  // it was.
  EXPECT_EQ(harness_->Bytes("Data/VRO00001.001"), "lower");
  EXPECT_EQ(harness_->Bytes("Data/vro00001.001"), std::nullopt);
  Result<std::unique_ptr<File>> after = fs().Open("Data\\VRO00001.001", Sharing::kDenyNone);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(*(*after)->Identity(), oldIdentity);
  // The file open before the rename still reads its own bytes.
  EXPECT_EQ(*ReadAll(**before), "upper");

  // Across directories, to a new name: created in lower case.
  ASSERT_TRUE(fs().Rename("Data\\Vro00001.001", "NETMAIL\\MOVED.PKT").ok());
  EXPECT_EQ(harness_->Bytes("NETMAIL/moved.pkt"), "mixed");

  Status noSource = fs().Rename("Data\\ABSENT.DAT", "Data\\OTHER.DAT");
  EXPECT_TRUE(noSource.IsNotFound());
}

// A name that anything holds is never given away: a file of the same DOS
// name in another case, a directory, a symbolic link (dangling too).
TEST_P(FileSystemTest, RenameNoReplaceNeverReplacesAnything) {
  harness_->MakeFile("NETMAIL/work.tmp", "message");
  harness_->MakeFile("NETMAIL/5.MSG", "theirs");
  harness_->MakeDirectory("NETMAIL/6.msg");
  // The target does not exist, so an existence check that follows links would call this name free.
  harness_->MakeSymlink("NETMAIL/7.msg", "NETMAIL/absent");
  // In turn: a file that exists in another case, a directory and a dangling link. For "5.msg" the
  // exact host name is free, so the refusal has to come from comparing DOS names.
  for (const char* taken : {"NETMAIL\\5.msg", "NETMAIL\\6.MSG", "NETMAIL\\7.MSG"}) {
    Status refused = fs().RenameNoReplace("NETMAIL\\WORK.TMP", taken);
    EXPECT_EQ(refused.errorNumber(), EEXIST) << taken << ": " << refused.ToString();
    EXPECT_EQ(refused.operation(), "rename") << taken;
  }
  EXPECT_EQ(harness_->Bytes("NETMAIL/5.MSG"), "theirs");
  EXPECT_TRUE(harness_->IsDirectory("NETMAIL/6.msg"));
  // The source still has its name after three refusals, which is what lets the rename to a free
  // name succeed next.
  EXPECT_EQ(harness_->Bytes("NETMAIL/work.tmp"), "message");
  ASSERT_TRUE(fs().RenameNoReplace("NETMAIL\\WORK.TMP", "NETMAIL\\8.MSG").ok());
  EXPECT_EQ(harness_->Bytes("NETMAIL/8.msg"), "message") << "created in lower case";
  EXPECT_EQ(harness_->Bytes("NETMAIL/work.tmp"), std::nullopt);
  // The source was moved away just before, so the same call now reports it as not found.
  EXPECT_TRUE(fs().RenameNoReplace("NETMAIL\\WORK.TMP", "NETMAIL\\9.MSG").IsNotFound());
}

// A file with no name is seen by nobody until it is named; it takes only a
// name nothing holds, as RenameNoReplace does, and one closed unnamed
// leaves nothing behind.
TEST_P(FileSystemTest, ANamelessFileAppearsOnlyWhenNamedAndNeverReplacesAnything) {
  harness_->MakeFile("NETMAIL/5.MSG", "theirs");
  harness_->MakeDirectory("NETMAIL/6.msg");
  harness_->MakeSymlink("NETMAIL/7.msg", "NETMAIL/absent");
  // Taken before the file is made, to be compared with the listing while the file is open, written
  // and still without a name.
  const Result<std::vector<std::string>> before = fs().ListFiles("NETMAIL");
  ASSERT_TRUE(before.ok());
  Result<std::unique_ptr<File>> made = fs().CreateNameless("NETMAIL");
  ASSERT_TRUE(made.ok()) << made.status().ToString();
  // A null pointer in a successful result means that the host file system lacks such files. It is
  // no error, so callers must check for it before dereferencing.
  if (*made == nullptr) GTEST_SKIP() << "the scratch directory's file system makes no files without a name";
  File& file = **made;
  // Until it is named, the file reports its directory followed by a fixed placeholder.
  EXPECT_EQ(file.hostPath(), base() + "/NETMAIL/" + kNamelessName);
  ASSERT_TRUE(file.WriteAt(0, Bytes("message")).ok());
  ASSERT_TRUE(file.Sync().ok());
  EXPECT_EQ(*fs().ListFiles("NETMAIL"), *before);

  for (const char* taken : {"NETMAIL\\5.msg", "NETMAIL\\6.MSG", "NETMAIL\\7.MSG"}) {
    // A refused link must leave the file open and unnamed, since the same object is tried with the
    // next name and finally linked as 8.msg.
    Status refused = fs().LinkNameless(file, taken);
    EXPECT_EQ(refused.errorNumber(), EEXIST) << taken << ": " << refused.ToString();
    EXPECT_EQ(refused.operation(), "link") << taken;
  }
  EXPECT_EQ(harness_->Bytes("NETMAIL/5.MSG"), "theirs");
  EXPECT_TRUE(harness_->IsDirectory("NETMAIL/6.msg"));
  ASSERT_TRUE(fs().LinkNameless(file, "NETMAIL\\8.MSG").ok());
  EXPECT_EQ(file.hostPath(), base() + "/NETMAIL/8.msg") << "named in lower case";
  // Still the open file, now under its name.
  ASSERT_TRUE(file.WriteAt(7, Bytes(" and more")).ok());
  ASSERT_TRUE(file.Close().ok());
  EXPECT_EQ(harness_->Bytes("NETMAIL/8.msg"), "message and more");

  // A trailing separator is accepted where a directory is named, although a file path that ends in
  // one is refused.
  Result<std::unique_ptr<File>> dropped = fs().CreateNameless("NETMAIL\\");
  ASSERT_TRUE(dropped.ok() && *dropped != nullptr);
  ASSERT_TRUE((*dropped)->WriteAt(0, Bytes("never named")).ok());
  ASSERT_TRUE((*dropped)->Close().ok());
  // Only the two regular files are listed. The directory 6.msg and the link 7.msg are left out,
  // and the file closed without a name has left no entry.
  EXPECT_EQ(*fs().ListFiles("NETMAIL"), (std::vector<std::string>{"5.MSG", "8.MSG"}));
  EXPECT_TRUE(fs().CreateNameless("NOWHERE").status().IsNotFound());
}

TEST_P(FileSystemTest, ListsRegularEightThreeFilesUpperCasedAndSorted) {
  harness_->MakeFile("In/b.pkt", "");
  harness_->MakeFile("In/A.PKT", "");
  harness_->MakeFile("In/a.pkt", "");  // the same DOS name as A.PKT
  harness_->MakeFile("In/vri00003.002", "");
  // Neither part fits: the name is longer than eight characters and the extension longer than
  // three. The two names after it fail for a blank and for having nothing before the dot.
  harness_->MakeFile("In/long-file-name.text", "");
  harness_->MakeFile("In/has blank.txt", "");
  harness_->MakeFile("In/.hidden", "");
  harness_->MakeDirectory("In/DIR.PKT");
  harness_->MakeSymlink("In/LINK.PKT", "In/b.pkt");
  Result<std::vector<std::string>> files = fs().ListFiles("in");
  ASSERT_TRUE(files.ok()) << files.status().ToString();
  // Of nine entries three remain: A.PKT and a.pkt fold into one, and the long name, the blank, the
  // hidden file, the directory and the link drop out.
  EXPECT_EQ(*files, (std::vector<std::string>{"A.PKT", "B.PKT", "VRI00003.002"}));

  Result<std::vector<std::string>> throughLink = fs().ListFiles(dosBase() + "\\LINKED\\");
  ASSERT_TRUE(throughLink.ok());
  // The directory is reached through the link Linked, with a trailing separator. The three
  // spellings of VRO00001.001 fold into one entry, and SUBDIR and link.dat are not regular files.
  EXPECT_EQ(*throughLink, (std::vector<std::string>{"VELDRIS.DAT", "VRO00001.001"}));
}

TEST_P(FileSystemTest, IdentityFollowsTheFileNotTheName) {
  Result<std::unique_ptr<File>> a = fs().Open("Data\\VELDRIS.DAT", Sharing::kDenyNone);
  Result<std::unique_ptr<File>> b = fs().Open("DATA\\veldris.dat", Sharing::kDenyNone);
  Result<std::unique_ptr<File>> c = fs().Open("Data\\VRO00001.001", Sharing::kDenyNone);
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // Two separate opens under different spellings must compare equal, so a caller can recognise one
  // file behind two paths.
  EXPECT_EQ(*(*a)->Identity(), *(*b)->Identity());
  EXPECT_NE(*(*a)->Identity(), *(*c)->Identity());
}

TEST_P(FileSystemTest, SyncsTheFileSystemsOfDirectories) {
  // A relative name, the current directory and an absolute DOS path are accepted together. The
  // last one again has to pass over the regular file "data".
  EXPECT_TRUE(fs().SyncFileSystems({"Data", ".", dosBase() + "\\data"}).ok());
  // An empty list is a success with nothing to do.
  EXPECT_TRUE(fs().SyncFileSystems({}).ok());
  // One missing directory fails the call even though the other exists, and the error names the
  // missing one as the caller spelled it.
  Status missing = fs().SyncFileSystems({"Data", "NOWHERE"});
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.path(), base() + "/NOWHERE");
}

TEST_P(FileSystemTest, SyncsADirectoryFoundByItsDosName) {
  EXPECT_TRUE(fs().SyncDirectory("DATA").ok());
  EXPECT_TRUE(fs().SyncDirectory(".").ok());
  Status missing = fs().SyncDirectory("NOWHERE");
  EXPECT_TRUE(missing.IsNotFound());
  EXPECT_EQ(missing.path(), base() + "/NOWHERE");
}

TEST_P(FileSystemTest, ReadOnlyOpenCreatesNothingAndRefusesWrites) {
  Result<std::unique_ptr<File>> missing = fs().Open("Data\\NEW.DAT", Sharing::kDenyNone, Creation::kReadOnly);
  ASSERT_FALSE(missing.ok());
  EXPECT_TRUE(missing.status().IsNotFound());
  // The lower-case name is the one a creating open would have used.
  EXPECT_EQ(harness_->Bytes("Data/new.dat"), std::nullopt);

  Result<std::unique_ptr<File>> file = fs().Open("data\\veldris.dat", Sharing::kDenyNone, Creation::kReadOnly);
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  std::array<std::uint8_t, 4> got{};
  ASSERT_EQ(*(*file)->ReadAt(0, got), 4u);
  EXPECT_EQ(std::string(got.begin(), got.end()), "list");
  // EBADF is what the host gives for writing to a descriptor opened read-only, and the memory file
  // system must answer with the same number.
  EXPECT_EQ((*file)->WriteAt(0, Bytes("XXXX")).errorNumber(), EBADF);
  EXPECT_FALSE((*file)->Truncate(0).ok());
  EXPECT_FALSE((*file)->AppendBytes(Bytes("XXXX")).ok());
  EXPECT_TRUE((*file)->Close().ok());
  EXPECT_EQ(harness_->Bytes("Data/VELDRIS.DAT"), "list");
}

TEST_P(FileSystemTest, TellsAWritableDirectoryWithoutMakingOne) {
  EXPECT_TRUE(*fs().IsWritableDirectory("Data"));
  EXPECT_TRUE(*fs().IsWritableDirectory(dosBase() + "\\DATA\\subdir"));
  // A missing directory is a successful answer of false, not an error, so the result can be
  // dereferenced here.
  EXPECT_FALSE(*fs().IsWritableDirectory("NOWHERE"));
  EXPECT_FALSE(*fs().IsWritableDirectory("NOWHERE\\DEEPER"));
  EXPECT_FALSE(harness_->IsDirectory("NOWHERE"));
}

TEST(MemoryFileSystem, ReportsADirectoryMarkedReadOnly) {
  MemoryFileSystem fs;
  fs.AddDirectory("/srv/in");
  fs.SetDirectoryWritable("/srv/in", false);
  // The mark is set under the host spelling and asked for in capitals, so the query goes through
  // the DOS name lookup first.
  EXPECT_FALSE(*fs.IsWritableDirectory("/SRV/IN"));
  fs.SetDirectoryWritable("/srv/in", true);
  EXPECT_TRUE(*fs.IsWritableDirectory("/SRV/IN"));
}

// The parameter itself becomes the suffix of the test name, so values must be unique and made of
// letters, digits or underscores. Tests on the fixture that stand below this point are
// instantiated too, because the suite is expanded when the tests are registered at start-up.
INSTANTIATE_TEST_SUITE_P(BothFileSystems, FileSystemTest, ::testing::Values("Memory", "Posix"),
                         [](const auto& param) { return param.param; });

TEST_P(FileSystemTest, DirectoryOpensReadOnlyAndDeletesOnlyTheFileItStamped) {
  Harness& h = *harness_;
  // The entry "data" is a file, so the directory must be found as Data, as in a path.
  Result<std::unique_ptr<Directory>> opened = h.fs().OpenDirectory("DATA");
  ASSERT_TRUE(opened.ok());
  Directory& data = **opened;
  // The same name rules as a path: the exact name first, then a-z case.
  for (const auto& [name, bytes] : std::vector<std::pair<std::string, std::string>>{
           {"VRO00001.001", "upper"}, {"vro00001.001", "lower"}, {"veldris.dat", "list"}}) {
    Result<std::unique_ptr<File>> file = data.OpenForReading(name);
    ASSERT_TRUE(file.ok() && *file != nullptr) << name;
    std::string read(16, '\0');
    // The buffer is larger than each of the files, so the count returned shows their true length.
    Result<std::size_t> got = (*file)->ReadAt(0, {reinterpret_cast<std::uint8_t*>(read.data()), read.size()});
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(read.substr(0, *got), bytes);
    EXPECT_FALSE((*file)->WriteAt(0, Bytes("x")).ok()) << "opened for writing";
  }
  // None of these is an error: the result is ok and holds a null pointer. Here a name is a single
  // component, so ".." and a name with separators lead nowhere, even though the last would reach
  // an existing file as a path.
  for (const char* none : {"MISSING.DAT", "SUBDIR", "LINK.DAT", "..", "../DATA/VELDRIS.DAT"}) {
    Result<std::unique_ptr<File>> file = data.OpenForReading(none);
    ASSERT_TRUE(file.ok()) << none;
    EXPECT_EQ(*file, nullptr) << none;
  }

  Result<std::unique_ptr<File>> file = data.OpenForReading("VELDRIS.DAT");
  ASSERT_TRUE(file.ok() && *file != nullptr);
  // The stamp is what DeleteIfUnchanged later compares with the file then found under the name;
  // besides the identity it holds the length.
  Result<FileStamp> stamp = (*file)->Stamp();
  ASSERT_TRUE(stamp.ok());
  EXPECT_EQ(stamp->length, 4u);
  // Opened again by another spelling: the same file, the same stamp.
  Result<std::unique_ptr<File>> again = data.OpenForReading("veldris.dat");
  ASSERT_TRUE(again.ok() && *again != nullptr);
  Result<FileStamp> againStamp = (*again)->Stamp();
  ASSERT_TRUE(againStamp.ok());
  EXPECT_EQ(*againStamp, *stamp);

  // Appended to: another stamp, not deleted.
  {
    // The inner block closes the writer before the delete is tried. Writing at offset 4 continues
    // "list" to "listmore", so the file stays the same one while its length goes from 4 to 8.
    Result<std::unique_ptr<File>> writer = h.fs().Open("DATA\\VELDRIS.DAT", Sharing::kDenyNone);
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE((*writer)->WriteAt(4, Bytes("more")).ok());
  }
  Result<bool> deleted = data.DeleteIfUnchanged("VELDRIS.DAT", *stamp);
  ASSERT_TRUE(deleted.ok());
  EXPECT_FALSE(*deleted);
  EXPECT_EQ(h.Bytes("Data/VELDRIS.DAT"), "listmore");
  // Replaced under the name: not deleted either.
  h.MakeFile("Data/VELDRIS.DAT.new", "listmore");
  // Delete runs only if the rename was refused. Either way the file stamped first has lost the
  // name VELDRIS.DAT, and MakeFile then writes the same eight bytes under it.
  ASSERT_TRUE(h.fs().Rename("DATA\\VELDRIS.DAT.NEW", "DATA\\VELDRIS.DAT").ok() ||
              h.fs().Delete("DATA\\VELDRIS.DAT").ok());
  h.MakeFile("Data/VELDRIS.DAT", "listmore");
  Result<std::unique_ptr<File>> replaced = data.OpenForReading("VELDRIS.DAT");
  ASSERT_TRUE(replaced.ok() && *replaced != nullptr);
  Result<FileStamp> now = (*replaced)->Stamp();
  ASSERT_TRUE(now.ok());
  replaced->reset();
  // The two handles opened earlier still hold the first file, so the host cannot give its identity
  // to the replacement, and the two must differ.
  EXPECT_NE(now->identity, stamp->identity);
  deleted = data.DeleteIfUnchanged("VELDRIS.DAT", *stamp);
  ASSERT_TRUE(deleted.ok());
  // An unchanged name is not enough; the stamp belongs to the file that was replaced, so the
  // replacement stays.
  EXPECT_FALSE(*deleted);
  // Unchanged: deleted.
  deleted = data.DeleteIfUnchanged("VELDRIS.DAT", *now);
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(*deleted);
  EXPECT_FALSE(h.Bytes("Data/VELDRIS.DAT").has_value());
}

TEST_P(FileSystemTest, LeasesTellWhetherAnotherHasTheFileOpen) {
  Harness& h = *harness_;
  Result<std::unique_ptr<Directory>> data = h.fs().OpenDirectory("DATA");
  ASSERT_TRUE(data.ok());
  // Opened for reading only, as a read lease requires. The lease is asked for on this handle, so
  // the handle itself does not count as another opener.
  Result<std::unique_ptr<File>> reader = (*data)->OpenForReading("VELDRIS.DAT");
  ASSERT_TRUE(reader.ok() && *reader != nullptr);
  {
    // The writer is open just for this block. It is in the same process, and its open still counts
    // against both kinds of lease.
    Result<std::unique_ptr<File>> writer = h.fs().Open("DATA\\VELDRIS.DAT", Sharing::kDenyNone);
    ASSERT_TRUE(writer.ok());
    Result<LeaseAnswer> lease = (*reader)->TakeLease(LeaseKind::kRead);
    ASSERT_TRUE(lease.ok());
    // A refusal is an answer inside a successful result; an error status would mean that the
    // question could not be put at all.
    EXPECT_EQ(*lease, LeaseAnswer::kRefused) << "a read lease while a writer has it open";
    lease = (*reader)->TakeLease(LeaseKind::kWrite);
    ASSERT_TRUE(lease.ok());
    EXPECT_EQ(*lease, LeaseAnswer::kRefused) << "a write lease while another has it open";
  }
  Result<LeaseAnswer> lease = (*reader)->TakeLease(LeaseKind::kRead);
  ASSERT_TRUE(lease.ok());
  // With the writer closed the same handle gets the lease it was refused before, so a refusal does
  // not stick.
  EXPECT_EQ(*lease, LeaseAnswer::kGranted);
  // The read lease is given back before the write lease is taken, so each grant is tested by
  // itself.
  ASSERT_TRUE((*reader)->ReleaseLease().ok());
  lease = (*reader)->TakeLease(LeaseKind::kWrite);
  ASSERT_TRUE(lease.ok());
  EXPECT_EQ(*lease, LeaseAnswer::kGranted);
  Result<bool> unbroken = (*reader)->LeaseUnbroken();
  ASSERT_TRUE(unbroken.ok());
  // Nobody opened the file since the lease was granted. This has to be asked before ReleaseLease,
  // while there is still a lease to ask about.
  EXPECT_TRUE(*unbroken);
  ASSERT_TRUE((*reader)->ReleaseLease().ok());
}

TEST(JoinDosPath, TrimsTheDirectoryAndAddsABackslash) {
  // The blanks at the end of a padded directory field are cut before the separator goes in;
  // otherwise they would become part of the directory name.
  EXPECT_EQ(JoinDosPath("C:\\VELDRIS   ", "VELDRIS.DAT"), "C:\\VELDRIS\\VELDRIS.DAT");
  EXPECT_EQ(JoinDosPath("/srv/bbs", "TARNWICK.LOG"), "/srv/bbs\\TARNWICK.LOG");
  // An empty directory gives a path with a leading separator, which Resolve takes from the root
  // and not from the current directory.
  EXPECT_EQ(JoinDosPath("", "X"), "\\X");
}

// A FUSE file system over a directory the list door may use directly: the
// kernel never sees the door's open through the other path, so a lease
// taken through the mount would say nothing about the door. None is taken
// there; through the directory itself one still is.
TEST(PosixFileSystem, NoLeaseOnAFileSystemThatHidesOtherOpens) {
  const std::filesystem::path bindfs = "/usr/bin/bindfs";
  const std::filesystem::path fusermount = "/usr/bin/fusermount";
  if (!std::filesystem::exists(bindfs) || !std::filesystem::exists(fusermount) ||
      !std::filesystem::exists("/dev/fuse")) {
    GTEST_SKIP() << "bindfs, fusermount or /dev/fuse missing: the FUSE case is not tested here";
  }
  // Declared before the unmount guard, so it is destroyed after it: the mount is taken down before
  // the scratch directory beneath it goes.
  support::ScratchDir scratch;
  const std::filesystem::path real = scratch.Path("real");
  const std::filesystem::path mounted = scratch.Path("mounted");
  std::filesystem::create_directories(real);
  std::filesystem::create_directories(mounted);
  { std::ofstream(real / "veldris.dat") << std::string(450, 'x'); }
  const support::ProcessResult mount = support::RunProcess(bindfs, {real.string(), mounted.string()}, {});
  if (mount.exitStatus != 0) GTEST_SKIP() << "bindfs could not mount here: " << mount.err;
  // A destructor does the unmounting because the ASSERT macros leave the test early. The guard is
  // created once the mount has succeeded, so a skipped run unmounts nothing.
  struct Unmount {
    std::filesystem::path program, path;
    ~Unmount() { (void)support::RunProcess(program, {"-u", path.string()}, {}); }
  } unmount{fusermount, mounted};

  PosixFileSystem fs;
  // The directory itself first: the mount's daemon keeps the file open a
  // while after a close through the mount.
  for (const auto& [directory, answer] :
       {std::pair{real, LeaseAnswer::kGranted}, std::pair{mounted, LeaseAnswer::kUnavailable}}) {
    SCOPED_TRACE(directory.string());
    Result<std::unique_ptr<File>> file =
        fs.Open((directory / "VELDRIS.DAT").string(), Sharing::kDenyNone, Creation::kMustExist);
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    // Both handles are open for writing, so a read lease on the real directory is refused for that
    // reason and its answer is not compared. Through the mount both kinds must say unavailable.
    for (LeaseKind kind : {LeaseKind::kRead, LeaseKind::kWrite}) {
      Result<LeaseAnswer> lease = (*file)->TakeLease(kind);
      ASSERT_TRUE(lease.ok());
      // A read lease needs a file opened for reading only: refused here.
      if (kind == LeaseKind::kWrite || answer == LeaseAnswer::kUnavailable) {
        EXPECT_EQ(*lease, answer);
      }
      // Releasing must also succeed where no lease was granted, so a caller need not remember the
      // answer.
      ASSERT_TRUE((*file)->ReleaseLease().ok());
    }
  }
}

TEST(PosixFileSystem, RenameNoReplaceCountsAPipeAsTaken) {
  char pattern[] = "/tmp/tarnwick-noreplace-XXXXXX";
  ASSERT_NE(::mkdtemp(pattern), nullptr);
  const std::string base = pattern;
  PosixFileSystem fs(base);
  // A named pipe is neither a regular file, a directory nor a link, so a check for those three
  // kinds alone would take the name as free.
  ASSERT_EQ(::mkfifo((base + "/2.msg").c_str(), 0644), 0);
  { std::ofstream(base + "/work.tmp") << "message"; }
  EXPECT_EQ(fs.RenameNoReplace("WORK.TMP", "2.MSG").errorNumber(), EEXIST);
  EXPECT_TRUE(fs.RenameNoReplace("WORK.TMP", "3.MSG").ok());
  EXPECT_TRUE(std::filesystem::is_regular_file(base + "/3.msg"));
  std::filesystem::remove_all(base);
}

TEST(PosixFileSystem, RelativePathsStartAtTheProcessDirectory) {
  PosixHarness harness;
  harness.MakeFile("Here/FILE.DAT", "x");
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  // The current directory belongs to the whole process. It is put back right after Resolve and
  // before the result is checked, so a failed check cannot leave later tests in a directory that
  // is about to be removed.
  ASSERT_EQ(::chdir((harness.base() + "/Here").c_str()), 0);
  // Built without a base, it takes its relative paths from the process directory, so the change of
  // directory has to come first.
  PosixFileSystem fs;
  Result<std::string> resolved = fs.Resolve("file.dat");
  ASSERT_EQ(::chdir(previous), 0);
  ASSERT_TRUE(resolved.ok());
  EXPECT_EQ(*resolved, harness.base() + "/Here/FILE.DAT");
}

TEST(PosixFileSystem, CreatedFilesFollowTheUmask) {
  PosixHarness harness;
  // The umask applies to the whole process, so it is changed just around the one call and restored
  // before anything can end the test.
  mode_t old = ::umask(022);
  Result<std::unique_ptr<File>> file = harness.fs().Open("NEW.DAT", Sharing::kDenyNone);
  ::umask(old);
  ASSERT_TRUE(file.ok());
  struct stat info {};
  ASSERT_EQ(::stat((harness.base() + "/new.dat").c_str(), &info), 0);
  // 0666 without the bits of 022 is 0644.
  EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST(PosixFileSystem, NamelessFilesFollowTheUmask) {
  PosixHarness harness;
  mode_t old = ::umask(027);
  Result<std::unique_ptr<File>> file = harness.fs().CreateNameless("C:" + harness.base());
  ::umask(old);
  ASSERT_TRUE(file.ok()) << file.status().ToString();
  if (*file == nullptr) GTEST_SKIP() << "the scratch directory's file system makes no files without a name";
  // The umask is already restored when the name is given, so the mode checked below was settled
  // when the file was created.
  ASSERT_TRUE(harness.fs().LinkNameless(**file, "NEW.DAT").ok());
  struct stat info {};
  ASSERT_EQ(::stat((harness.base() + "/new.dat").c_str(), &info), 0);
  // 0666 without the bits of 027 is 0640: the group loses write, others lose everything.
  EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// In a set-group-ID directory a new file is the group's as much as its
// owner's (read, write), whatever the umask; elsewhere the umask alone
// decides, and a file that was there keeps its mode.
TEST(PosixFileSystem, FilesMadeInASetGroupIdDirectoryAreTheGroups) {
  struct Case {
    const char* what;
    bool setGroupId;
    mode_t umask;
    bool nameless;
    mode_t expected;
  };
  // In a set-group-ID directory the group gets the owner's read and write bits after the umask is
  // applied. With 022, 0644 becomes 0664. With 0277 the owner keeps just read, 0400, so the group
  // gets read and not write, giving 0440. In a plain directory 077 simply leaves 0600.
  const Case cases[] = {
      {"plain directory, umask 077", false, 077, false, 0600},
      {"set-group-ID, umask 077", true, 077, false, 0660},
      {"set-group-ID, umask 027", true, 027, false, 0660},
      {"set-group-ID, umask 022", true, 022, false, 0664},
      {"set-group-ID, umask 277 (owner may not write)", true, 0277, false, 0440},
      {"set-group-ID, file with no name, umask 077", true, 077, true, 0660},
      {"plain directory, file with no name, umask 077", false, 077, true, 0600},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PosixHarness harness;
    harness.MakeDirectory("Shared");
    const std::string dir = harness.base() + "/Shared";
    // chmod sets the mode exactly, whereas the mode given to a new directory is cut by the umask
    // of the moment. It runs before the umask changes, so that value affects the new file alone.
    ASSERT_EQ(::chmod(dir.c_str(), c.setGroupId ? 02770 : 0770), 0);
    const mode_t old = ::umask(c.umask);
    Result<std::unique_ptr<File>> file = c.nameless ? harness.fs().CreateNameless("C:" + dir)
                                                    : harness.fs().Open("SHARED/NEW.DAT", Sharing::kDenyNone);
    ::umask(old);
    ASSERT_TRUE(file.ok()) << file.status().ToString();
    // A missing feature counts as a failure here, not a skip, but the loop goes on so that the
    // other cases are still checked.
    if (*file == nullptr) {
      ADD_FAILURE() << "the scratch directory's file system makes no files without a name";
      continue;
    }
    if (c.nameless) {
      ASSERT_TRUE(harness.fs().LinkNameless(**file, "SHARED/NEW.DAT").ok());
    }
    ASSERT_TRUE((*file)->Close().ok());
    struct stat info {};
    ASSERT_EQ(::stat((dir + "/new.dat").c_str(), &info), 0);
    // The mask 07777 takes in the special bits as well, so the set-group-ID bit must not have
    // passed from the directory to the file.
    EXPECT_EQ(info.st_mode & 07777, c.expected);
  }
  // A file that was there before is opened as it is.
  PosixHarness harness;
  harness.MakeFile("Shared/OLD.DAT", "x");
  const std::string dir = harness.base() + "/Shared";
  ASSERT_EQ(::chmod(dir.c_str(), 02770), 0);
  ASSERT_EQ(::chmod((dir + "/OLD.DAT").c_str(), 0600), 0);
  // The default mode may create, but this file exists, so its 0600 must stay although the
  // directory would give a new file group access.
  ASSERT_TRUE(harness.fs().Open("SHARED/OLD.DAT", Sharing::kDenyNone).ok());
  struct stat info {};
  ASSERT_EQ(::stat((dir + "/OLD.DAT").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// The descriptor of a directory kept from one call to the next, and a
// directory held for a run (HoldDirectory), serve only while the path still
// leads to that directory: whatever the sysop did to it or to a directory
// above it between two calls, the next call goes where its path leads now.
TEST(PosixFileSystem, EveryCallGoesWhereThePathLeadsNowAfterTheDirectoryChanged) {
  struct Case {
    const char* what;
    // Receives the harness base and works with host calls directly, behind the back of the file
    // system under test.
    std::function<void(const std::string& base)> change;
    const char* landsIn;  // below the base; nullptr: the directory is gone
    const char* wentTo;   // where the directory as it was went
    const char* spelt = "Top\\Out";  // the DOS path below the base
  };
  const Case cases[] = {
      {"renamed away and made anew",
       [](const std::string& b) {
         // A rename leaves the directory the same object under another name. A descriptor kept on
         // it would go on working and put new files into Top/Old.
         std::filesystem::rename(b + "/Top/Out", b + "/Top/Old");
         std::filesystem::create_directory(b + "/Top/Out");
       },
       "Top/Out", "Top/Old"},
      {"replaced by a link to another directory",
       [](const std::string& b) {
         std::filesystem::rename(b + "/Top/Out", b + "/Top/Old");
         std::filesystem::create_directory(b + "/Other");
         std::filesystem::create_directory_symlink(b + "/Other", b + "/Top/Out");
       },
       "Other", "Top/Old"},
      {"renamed away", [](const std::string& b) { std::filesystem::rename(b + "/Top/Out", b + "/Top/Old"); },
       nullptr, "Top/Old"},
      {"the directory above renamed away and made anew with another below it",
       [](const std::string& b) {
         std::filesystem::rename(b + "/Top", b + "/OldTop");
         std::filesystem::create_directories(b + "/Top/Out");
       },
       "Top/Out", "OldTop/Out"},
      {"the directory above renamed away",
       [](const std::string& b) { std::filesystem::rename(b + "/Top", b + "/OldTop"); }, nullptr, "OldTop/Out"},
      {"emptied, and another renamed over it",
       [](const std::string& b) {
         // rename replaces a directory only if that directory is empty, so both files leave first.
         // b.dat is expendable; a.pkt is kept because the checks look for it later.
         std::filesystem::rename(b + "/Top/Out/a.pkt", b + "/Top/a.pkt");
         std::filesystem::remove(b + "/Top/Out/b.dat");
         std::filesystem::create_directory(b + "/Top/New");
         std::filesystem::rename(b + "/Top/New", b + "/Top/Out");
         std::filesystem::create_directory(b + "/Top/Old");
         // The original directory no longer exists here, so its file is put where wentTo points
         // and the common checks below hold for this case too.
         std::filesystem::rename(b + "/Top/a.pkt", b + "/Top/Old/a.pkt");
       },
       "Top/Out", "Top/Old"},
      // Written in capitals, the path found Top by its case; a TOP made
      // since is its exact spelling, and the path leads there.
      {"a directory of the exact spelling made above",
       [](const std::string& b) { std::filesystem::create_directories(b + "/TOP/Out"); }, "TOP/Out", "Top/Out",
       "TOP\\Out"},
  };
  for (const bool held : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.what) + (held ? ", held" : ""));
      PosixHarness harness;
      harness.MakeDirectory("Top/Out");
      FileSystem& fs = harness.fs();
      const std::string out = DosBase(harness) + "\\" + c.spelt;
      // Starts as a successful result with a null hold, so the check below passes in the rounds
      // without one.
      Result<std::unique_ptr<DirectoryHold>> hold = std::unique_ptr<DirectoryHold>();
      if (held) hold = fs.HoldDirectory(out);
      ASSERT_TRUE(hold.ok());
      // Creates without a name, writes, names and closes, handing the first failure back as a
      // Status. The return type is spelled out because the macros return early with their own
      // values.
      auto make = [&](const std::string& name, const std::string& bytes) -> Status {
        TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, fs.CreateNameless(out));
        // Lack of support becomes an error, so the ASSERT on the first call stops the test and
        // does not let it pass untested.
        if (file == nullptr) return Status::Error("make", name, "no files without a name here");
        TW_RETURN_IF_ERROR(file->WriteAt(0, Bytes(bytes)));
        TW_RETURN_IF_ERROR(fs.LinkNameless(*file, out + "\\" + name, false));
        return file->Close();
      };
      // Made before: the directory's descriptor is kept for the calls after.
      ASSERT_TRUE(make("A.PKT", "before").ok());
      // The temporary result closes the file at once; what remains is an empty b.dat and a
      // directory that has been used through Open as well.
      ASSERT_TRUE(fs.Open(out + "\\B.DAT", Sharing::kDenyNone).ok());
      // Made in the directory as it was and named after the change. It shows that the name goes
      // where the path leads then, not where the file was created.
      Result<std::unique_ptr<File>> waiting = fs.CreateNameless(out);
      ASSERT_TRUE(waiting.ok() && *waiting != nullptr);
      ASSERT_TRUE((*waiting)->WriteAt(0, Bytes("made before, named after")).ok());

      c.change(harness.base());

      const std::string old = c.wentTo;
      if (c.landsIn == nullptr) {
        // The old directory still exists under its new name, so a call through a kept descriptor
        // would succeed. Not found is the right answer, and the checks on c.pkt and d.dat show
        // that nothing was put there.
        EXPECT_TRUE(make("C.PKT", "after").IsNotFound());
        EXPECT_TRUE(fs.Open(out + "\\D.DAT", Sharing::kDenyNone).status().IsNotFound());
        EXPECT_TRUE(fs.LinkNameless(**waiting, out + "\\E.PKT").IsNotFound());
        EXPECT_EQ(harness.Bytes(old + "/a.pkt"), "before");
        EXPECT_EQ(harness.Bytes(old + "/c.pkt"), std::nullopt);
        EXPECT_EQ(harness.Bytes(old + "/d.dat"), std::nullopt);
        continue;
      }
      const std::string now = c.landsIn;
      ASSERT_TRUE(make("C.PKT", "after").ok());
      Result<std::unique_ptr<File>> opened = fs.Open(out + "\\D.DAT", Sharing::kDenyNone);
      ASSERT_TRUE(opened.ok()) << opened.status().ToString();
      ASSERT_TRUE((*opened)->WriteAt(0, Bytes("opened after")).ok());
      ASSERT_TRUE((*opened)->Close().ok());
      ASSERT_TRUE(fs.LinkNameless(**waiting, out + "\\E.PKT").ok());
      ASSERT_TRUE((*waiting)->Close().ok());
      EXPECT_EQ(harness.Bytes(now + "/c.pkt"), "after");
      EXPECT_EQ(harness.Bytes(now + "/d.dat"), "opened after");
      EXPECT_EQ(harness.Bytes(now + "/e.pkt"), "made before, named after");
      // What was there before is where the directory went, and not found here.
      EXPECT_EQ(harness.Bytes(old + "/a.pkt"), "before");
      EXPECT_EQ(harness.Bytes(old + "/c.pkt"), std::nullopt);
      EXPECT_FALSE(*fs.Exists(out + "\\A.PKT"));
      EXPECT_TRUE(fs.Open(out + "\\A.PKT", Sharing::kDenyNone, Creation::kMustExist).status().IsNotFound());
      // The exact list shows that the three files made after the change are in one place and that
      // neither A.PKT nor B.DAT came along.
      EXPECT_EQ(*fs.ListFiles(out), (std::vector<std::string>{"C.PKT", "D.DAT", "E.PKT"}));
    }
  }
}

// While a directory is held its files are found, made and named as without
// the hold, in every spelling; letting it go changes nothing either.
TEST(PosixFileSystem, AHeldDirectoryResolvesItsNamesAsWithoutTheHold) {
  PosixHarness harness;
  harness.MakeFile("Out/VRO00001.001", "upper");
  harness.MakeFile("Out/vro00001.001", "lower");
  harness.MakeDirectory("Out/SUB.DIR");
  harness.MakeSymlink("Out/link.dat", "Out/VRO00001.001");
  FileSystem& fs = harness.fs();
  const std::string out = DosBase(harness) + "\\Out";
  // The trailing blanks are cut here as in a padded directory field, so the hold is on Out itself.
  Result<std::unique_ptr<DirectoryHold>> hold = fs.HoldDirectory(out + "  ");
  ASSERT_TRUE(hold.ok());
  // The first round runs with the hold. The reset at its end lets go, so the second repeats the
  // same checks without it; the second reset finds nothing to release.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "held" : "let go");
    EXPECT_EQ(*fs.Resolve(out + "\\VRO00001.001"), harness.base() + "/Out/VRO00001.001");
    // No exact spelling exists, so the bytewise first one is taken: 'V' sorts before 'v'. The
    // exact name in the line above gives the same file by the other rule.
    EXPECT_EQ(*fs.Resolve(out + "\\Vro00001.001"), harness.base() + "/Out/VRO00001.001");
    EXPECT_EQ(*fs.Resolve(out + "\\NEW.PKT"), harness.base() + "/Out/new.pkt");
    EXPECT_EQ(fs.Open(out + "\\SUB.DIR", Sharing::kDenyNone).status().errorNumber(), EISDIR);
    EXPECT_EQ(fs.Open(out + "\\LINK.DAT", Sharing::kDenyNone).status().errorNumber(), ELOOP);
    EXPECT_FALSE(*fs.Exists(out + "\\link.dat"));
    // The held directory is just part of the way here: the lookup has to go on into SUB.DIR, where
    // the new name is lowered.
    EXPECT_EQ(*fs.Resolve(out + "\\SUB.DIR\\X"), harness.base() + "/Out/SUB.DIR/x");
    EXPECT_TRUE(fs.Resolve(out + "\\.").status().IsNotFound());
    EXPECT_TRUE(fs.Resolve(out + "\\").status().IsNotFound());
    hold->reset();
  }
}

TEST(PosixFileSystem, UnreadableDirectoryReportsTheSystemReason) {
  // Permission bits do not stop root, so the listing would succeed and there would be no error to
  // check.
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every directory";
  PosixHarness harness;
  harness.MakeDirectory("Locked");
  ASSERT_EQ(::chmod((harness.base() + "/Locked").c_str(), 0), 0);
  // The mode is put back right after this call and before the checks, so the harness can still
  // clear the directory when one of them fails.
  Result<std::vector<std::string>> files = harness.fs().ListFiles("LOCKED");
  ::chmod((harness.base() + "/Locked").c_str(), 0755);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.status().errorNumber(), EACCES);
}

}  // namespace
}  // namespace tarnwick::platform
