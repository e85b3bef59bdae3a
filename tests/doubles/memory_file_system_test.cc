/*
 * Runs the in-memory file system through its DOS-path interface and checks the outcome through its
 * host-path queries, so each test compares what a program asked for with what the tree then holds.
 * The first tests cover requested faults, capacity, open records and deletion of an open file. The
 * power-cut tests turn tracking on after setting up their files, make changes, and compare the
 * whole set of possible survivors before and after a flush. The last tests wrap the same file
 * system in a fault-injecting one that numbers steps and calls a hook before each of them.
 */
#include "doubles/memory_file_system.h"

#include <cerrno>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fault_injection.h"
#include "platform/text_lines.h"

namespace tarnwick::platform {
namespace {

// The span only borrows the text. A temporary string passed in lives to the end of the full
// expression, which is long enough for a WriteAt call but not for a span kept in a variable.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MemoryFileSystem, FailsTheStepItIsToldToFail) {
  MemoryFileSystem fs;
  fs.AddFile("/data/KEEP.DAT", "keep");

  // A fault is used up by the step it fails, so the same Open succeeds when repeated below. The
  // refused one must not leave an empty file behind.
  fs.FailNext(FileOperation::kOpen, EACCES);
  Result<std::unique_ptr<File>> refused = fs.Open("\\DATA\\NEW.DAT", Sharing::kDenyNone);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().ToString(), "open /data/new.dat: Permission denied");
  EXPECT_EQ(fs.FileBytes("/data/new.dat"), std::nullopt);

  Result<std::unique_ptr<File>> file = fs.Open("\\DATA\\NEW.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  // The second write from now fails; the first and the third go through.
  fs.FailNext(FileOperation::kWrite, ENOSPC, 2);
  EXPECT_TRUE((*file)->WriteAt(0, Bytes("one")).ok());
  EXPECT_EQ((*file)->WriteAt(3, Bytes("two")).errorNumber(), ENOSPC);
  // The failed write stored nothing, so offset 3 is still the end of "one" and the result is the
  // four bytes "one3".
  EXPECT_TRUE((*file)->WriteAt(3, Bytes("3")).ok());
  EXPECT_EQ(fs.FileBytes("/data/new.dat"), "one3");

  fs.FailNext(FileOperation::kSync, EIO);
  EXPECT_EQ((*file)->Sync().errorNumber(), EIO);
  EXPECT_TRUE((*file)->Sync().ok());

  fs.FailNext(FileOperation::kDelete, EBUSY);
  EXPECT_EQ(fs.Delete("\\DATA\\KEEP.DAT").errorNumber(), EBUSY);
  EXPECT_EQ(fs.FileBytes("/data/KEEP.DAT"), "keep");

  fs.FailNext(FileOperation::kRename, EXDEV);
  EXPECT_EQ(fs.Rename("\\DATA\\KEEP.DAT", "\\DATA\\NEW.DAT").errorNumber(), EXDEV);
  // Both files survive the failed rename. An existing file keeps its spelling while a newly
  // created one gets a lower-case host name, and bytewise order puts "K" before "n".
  EXPECT_EQ(fs.HostFiles(), (std::vector<std::string>{"/data/KEEP.DAT", "/data/new.dat"}));

  fs.FailNext(FileOperation::kList, EIO);
  EXPECT_FALSE(fs.ListFiles("\\DATA").ok());
  // Listing gives DOS names, so the host file new.dat comes back as NEW.DAT.
  EXPECT_EQ(*fs.ListFiles("\\DATA"), (std::vector<std::string>{"KEEP.DAT", "NEW.DAT"}));
}

TEST(MemoryFileSystem, FullDiskAtItsCapacity) {
  MemoryFileSystem fs;
  fs.AddFile("/A.DAT", "12345");
  fs.SetCapacity(8);
  Result<std::unique_ptr<File>> file = fs.Open("B.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  // Five bytes in A.DAT plus these three make exactly 8, which still fits; the next single byte
  // would make 9 and is refused.
  EXPECT_TRUE((*file)->WriteAt(0, Bytes("abc")).ok());
  EXPECT_EQ((*file)->WriteAt(3, Bytes("d")).errorNumber(), ENOSPC);
  EXPECT_TRUE((*file)->WriteAt(0, Bytes("xyz")).ok());  // overwriting needs no room
  EXPECT_EQ(fs.FileBytes("/b.dat"), "xyz");
}

TEST(MemoryFileSystem, RecordsOpensAndOpenFiles) {
  MemoryFileSystem fs;
  fs.AddDirectory("/srv/bbs");
  fs.SetCurrentDirectory("/srv/bbs");
  {
    Result<std::unique_ptr<File>> a = fs.Open("VELDRIS.DAT", Sharing::kDenyNone);
    Result<std::unique_ptr<File>> b = fs.Open("TARNWICK.CFG", Sharing::kCompatibility, Creation::kExclusive);
    ASSERT_TRUE(a.ok() && b.ok());
    EXPECT_EQ(fs.openFileCount(), 2);
    EXPECT_TRUE((*a)->Close().ok());
    EXPECT_EQ(fs.openFileCount(), 1);
  }
  // One file was closed explicitly and then destroyed, the other only destroyed. Zero shows that a
  // closed file is not counted down a second time by its destructor.
  EXPECT_EQ(fs.openFileCount(), 0);
  ASSERT_EQ(fs.opens().size(), 2u);
  EXPECT_EQ(fs.opens()[0].hostPath, "/srv/bbs/veldris.dat");
  EXPECT_EQ(fs.opens()[0].sharing, Sharing::kDenyNone);
  EXPECT_EQ(fs.opens()[1].sharing, Sharing::kCompatibility);
  EXPECT_EQ(fs.opens()[1].creation, Creation::kExclusive);
}

TEST(MemoryFileSystem, DeletedFileStaysReadableWhileOpen) {
  MemoryFileSystem fs;
  fs.AddFile("/PKT.001", "entries");
  Result<std::unique_ptr<File>> file = fs.Open("PKT.001", Sharing::kCompatibility);
  ASSERT_TRUE(file.ok());
  // The name matches without regard to case. Deleting removes only the directory entry; the open
  // file still holds the contents.
  ASSERT_TRUE(fs.Delete("pkt.001").ok());
  EXPECT_EQ(*ReadAll(**file), "entries");
  EXPECT_TRUE(fs.HostFiles().empty());
}

// The set of file images a power cut at this moment may leave, each image
// "path=bytes" for every file, sorted.
std::set<std::string> CutImages(const MemoryFileSystem& fs) {
  std::set<std::string> images;
  // Up to eight prefixes per file are requested, more than the pending changes in these tests, so
  // sampling drops none of the expected images. The set merges states that differ only in
  // description, and a state without files becomes the empty string.
  for (const MemoryFileSystem::PowerCutState& state : fs.PowerCutStates(8)) {
    std::string image;
    for (const auto& [path, bytes] : state.files) image += path + "=" + bytes + ";";
    images.insert(image);
  }
  return images;
}

TEST(MemoryFileSystemPowerCut, KeepsFlushedDataAndAnyPartOfTheRest) {
  MemoryFileSystem fs;
  fs.AddFile("/d/old.dat", "old");
  fs.TrackPowerCuts();
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/old.dat=old;"}));

  auto file = fs.Open("/d/old.dat", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->WriteAt(3, Bytes("-one")).ok());
  // The writes cover bytes 3 to 6 and 7 to 10, all inside the first 512-byte block, so neither can
  // be torn and no image such as "old-o" appears.
  ASSERT_TRUE((*file)->WriteAt(7, Bytes("-two")).ok());
  // Nothing, the first write, both.
  EXPECT_EQ(CutImages(fs),
            (std::set<std::string>{"/d/old.dat=old;", "/d/old.dat=old-one;", "/d/old.dat=old-one-two;"}));
  ASSERT_TRUE((*file)->Sync().ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/old.dat=old-one-two;"}));

  // A write is torn only at a 512-byte boundary of the file.
  ASSERT_TRUE((*file)->Truncate(0).ok());
  // The truncation is itself a pending change. Flushing it first makes the empty file the durable
  // state; otherwise the old contents would be among the images too.
  ASSERT_TRUE((*file)->Sync().ok());
  ASSERT_TRUE((*file)->WriteAt(0, Bytes(std::string(1000, 'x'))).ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/old.dat=;", "/d/old.dat=" + std::string(512, 'x') + ";",
                                                  "/d/old.dat=" + std::string(1000, 'x') + ";"}));
}

TEST(MemoryFileSystemPowerCut, NamesNeedTheirDirectoryFlushed) {
  MemoryFileSystem fs;
  fs.AddFile("/d/gone.dat", "gone");
  fs.AddDirectory("/e");
  fs.TrackPowerCuts();
  auto file = fs.Open("/d/new.dat", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->WriteAt(0, Bytes("new")).ok());
  // With the data flushed, the images below can differ only in names; without this, new.dat could
  // also appear empty.
  ASSERT_TRUE((*file)->Sync().ok());
  // The creation came before this deletion, so a cut cannot keep the deletion alone, and an image
  // with neither file is not expected.
  ASSERT_TRUE(fs.Delete("/d/gone.dat").ok());
  // The data is on the disk, the names not: in order, none, the creation,
  // both.
  EXPECT_EQ(CutImages(fs),
            (std::set<std::string>{"/d/gone.dat=gone;", "/d/gone.dat=gone;/d/new.dat=new;", "/d/new.dat=new;"}));
  ASSERT_TRUE(fs.SyncDirectory("/d").ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/new.dat=new;"}));
  EXPECT_EQ(fs.directorySyncs(), (std::vector<std::string>{"/d"}));

  // A rename makes both directories' names durable; syncfs of a directory
  // its names and its files' data.
  ASSERT_TRUE(fs.Rename("/d/new.dat", "/e/moved.dat").ok());
  // A single image means that no cut can show the file under both names or under neither.
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/e/moved.dat=new;"}));
  // The handle opened as new.dat follows the file, so this write lands in moved.dat.
  ASSERT_TRUE((*file)->WriteAt(3, Bytes("er")).ok());
  auto other = fs.Open("/e/other.dat", Sharing::kDenyNone);
  ASSERT_TRUE(other.ok());
  EXPECT_EQ(CutImages(fs).size(), 4u);  // moved.dat with and without "er", other.dat there or not
  ASSERT_TRUE(fs.SyncFileSystems({"/e"}).ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/e/moved.dat=newer;/e/other.dat=;"}));
}

// A file with no name is on no disk's list: a cut before its name leaves
// nothing of it, and its name then needs its directory flushed like any
// other (a flush of the file's data alone keeps no name).
TEST(MemoryFileSystemPowerCut, ANamelessFileLastsOnlyOnceItsNameIsFlushed) {
  MemoryFileSystem fs;
  fs.AddFile("/d/old.dat", "old");
  fs.TrackPowerCuts();
  auto file = fs.CreateNameless("/d");
  ASSERT_TRUE(file.ok() && *file != nullptr);
  ASSERT_TRUE((*file)->WriteAt(0, Bytes("new")).ok());
  ASSERT_TRUE((*file)->Sync().ok());
  // The bytes are flushed, but no directory entry leads to them, so they do not show in any image.
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/old.dat=old;"}));
  EXPECT_EQ(fs.HostFiles(), std::vector<std::string>{"/d/old.dat"});

  ASSERT_TRUE(fs.LinkNameless(**file, "/d/NEW.DAT", /*syncDirectory=*/false).ok());
  // Only the name is pending here: new.dat is either absent or complete, never empty, because its
  // data was flushed before it was linked.
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/old.dat=old;", "/d/new.dat=new;/d/old.dat=old;"}));
  ASSERT_TRUE(fs.SyncDirectory("/d").ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/new.dat=new;/d/old.dat=old;"}));

  // Named and flushed at once; its data still needs its own flush.
  auto second = fs.CreateNameless("/d");
  ASSERT_TRUE(second.ok() && *second != nullptr);
  ASSERT_TRUE((*second)->WriteAt(0, Bytes("2")).ok());
  // Leaving syncDirectory at its default makes the name durable at once. The byte was never
  // flushed, so a cut leaves two.dat either empty or holding "2".
  ASSERT_TRUE(fs.LinkNameless(**second, "/d/two.dat").ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"/d/new.dat=new;/d/old.dat=old;/d/two.dat=;",
                                                  "/d/new.dat=new;/d/old.dat=old;/d/two.dat=2;"}));
  EXPECT_EQ(fs.FileBytes("/d/two.dat"), "2");
  // Both nameless files count as open from their creation, and naming them does not close them.
  EXPECT_EQ(fs.openFileCount(), 2);
}

// Where the host has no such files, none is made; the program then writes
// under a working name.
TEST(MemoryFileSystem, MakesNoNamelessFileWhenToldTheHostHasNone) {
  MemoryFileSystem fs;
  fs.AddDirectory("/d");
  fs.SetNamelessFilesAvailable(false);
  auto file = fs.CreateNameless("/d");
  ASSERT_TRUE(file.ok());
  // Lack of support is a successful result holding a null pointer, not an error, so a caller has
  // to check both before using the file.
  EXPECT_EQ(*file, nullptr);
}

TEST(MemoryFileSystemPowerCut, AnIgnoredFlushMakesNothingDurable) {
  MemoryFileSystem fs;
  fs.AddDirectory("/d");
  fs.TrackPowerCuts();
  // The star pattern covers the flush of x.dat's data; the exact "/d" below covers the flush of
  // its name. Both calls still report success, which leaves three images: no file, an empty one,
  // and one holding "x".
  fs.IgnoreFlushesOf("/d/x*");
  fs.IgnoreFlushesOf("/d");
  auto file = fs.Open("/d/x.dat", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->WriteAt(0, Bytes("x")).ok());
  ASSERT_TRUE((*file)->Sync().ok());
  ASSERT_TRUE(fs.SyncDirectory("/d").ok());
  EXPECT_EQ(CutImages(fs), (std::set<std::string>{"", "/d/x.dat=;", "/d/x.dat=x;"}));
}

TEST(FaultInjection, NumbersEveryMutatingStep) {
  MemoryFileSystem memory;
  memory.AddFile("/OLD.DAT", "old");
  FaultInjectingFileSystem fs(memory);
  {
    Result<std::unique_ptr<File>> file = fs.Open("NEW.DAT", Sharing::kDenyNone);  // 1
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->WriteAt(0, Bytes("x")).ok());  // 2
    // The file is already one byte long, so this changes nothing, yet it still counts as a step.
    ASSERT_TRUE((*file)->Truncate(1).ok());             // 3
    ASSERT_TRUE((*file)->Sync().ok());                  // 4
    std::uint8_t byte;
    ASSERT_TRUE((*file)->ReadAt(0, {&byte, 1}).ok());  // reads are no steps
  }
  ASSERT_TRUE(fs.Open("OLD.DAT", Sharing::kDenyNone, Creation::kMustExist).ok());  // no step
  ASSERT_TRUE(fs.Rename("NEW.DAT", "OLD.DAT").ok());                               // 5
  ASSERT_TRUE(fs.Delete("OLD.DAT").ok());                                          // 6
  ASSERT_TRUE(fs.ListFiles("\\").ok());
  // The count is still 6 after the file was closed by leaving its scope, so closing is no step
  // either. Asserting it here also keeps the indexing below in range.
  ASSERT_EQ(fs.stepCount(), 6);
  const StepKind kinds[] = {StepKind::kOpenCreate, StepKind::kWrite,  StepKind::kTruncate,
                            StepKind::kSync,       StepKind::kRename, StepKind::kDelete};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fs.steps()[static_cast<std::size_t>(i)].number, i + 1);
    EXPECT_EQ(fs.steps()[static_cast<std::size_t>(i)].kind, kinds[i]);
  }
  EXPECT_EQ(fs.steps()[0].hostPath, "/new.dat");
  // A rename is recorded as one step with both paths, the target in the spelling of the file it
  // replaced.
  EXPECT_EQ(fs.steps()[4].hostPath, "/new.dat -> /OLD.DAT");
}

TEST(FaultInjection, FailsStepNWithoutDoingIt) {
  for (int failing = 1; failing <= 3; ++failing) {
    MemoryFileSystem memory;
    // Each round starts with a fresh pair of file systems, so numbering begins at 1 again and no
    // file is left from the round before.
    FaultInjectingFileSystem fs(memory, FaultInjectingFileSystem::FailAtStep(failing, ENOSPC));
    // Step 1 creates, 2 writes, 3 syncs.
    Status status = [&]() -> Status {
      // The lambda returns a Status so that these macros can leave early with the first error,
      // which the test body itself, returning void, could not pass on.
      TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, fs.Open("OUT.PKT", Sharing::kDenyNone));
      TW_RETURN_IF_ERROR(file->WriteAt(0, Bytes("data")));
      return file->Sync();
    }();
    EXPECT_EQ(status.errorNumber(), ENOSPC) << failing;
    EXPECT_EQ(status.path(), "/out.pkt") << failing;
    EXPECT_EQ(status.operation(), std::string(failing == 1 ? "open" : failing == 2 ? "write" : "fsync"));
    // Failing step 1 leaves no file, step 2 an empty one, and step 3 the full "data", since a
    // failed flush does not undo the write.
    EXPECT_EQ(memory.FileBytes("/out.pkt"),
              failing == 1 ? std::nullopt : std::optional<std::string>(failing == 2 ? "" : "data"));
  }
}

TEST(FaultInjection, HookMayActWithoutFailing) {
  MemoryFileSystem memory;
  // The hook calls back() on the file list, so at least one file must exist before the first step.
  memory.AddFile("/A.DAT", "a");
  std::vector<std::string> seen;
  FaultInjectingFileSystem fs(memory, [&](const FileStep& step) {
    // What a crash test sees at step N: the files as they stand before it.
    seen.push_back(std::to_string(step.number) + ":" + memory.HostFiles().back());
    // Returning 0 lets the step go ahead. The hook looks at the wrapped file system directly, so
    // its own look adds no step.
    return 0;
  });
  ASSERT_TRUE(fs.Open("Z.DAT", Sharing::kDenyNone).ok());
  ASSERT_TRUE(fs.Delete("A.DAT").ok());
  // The list is sorted bytewise, so the last name is A.DAT before the creation and z.dat before
  // the deletion, when both files exist.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:/A.DAT", "2:/z.dat"}));
}

}  // namespace
}  // namespace tarnwick::platform
