/*
 * Exercises the in-memory file system by itself, then a FaultInjectingFileSystem laid over it. The
 * tests set up files by host path, act through DOS paths, and check the result by host path again,
 * so they also show how names are matched and made. A test has its own MemoryFileSystem, so no
 * state passes between them.
 */
#include "platform/memory_file_system.h"

#include <cerrno>

#include <gtest/gtest.h>

#include "platform/fault_injection.h"
#include "platform/text_lines.h"

namespace tarnwick::platform {
namespace {

// A view of the caller's text, not a copy; the string literals used here outlive it.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(MemoryFileSystem, FailsTheStepItIsToldToFail) {
  MemoryFileSystem fs;
  fs.AddFile("/data/KEEP.DAT", "keep");

  fs.FailNext(FileOperation::kOpen, EACCES);
  Result<std::unique_ptr<File>> refused = fs.Open("\\DATA\\NEW.DAT", Sharing::kDenyNone);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.status().ToString(), "open /data/new.dat: Permission denied");
  // The fault is taken before the file would be made, so nothing stands at the name. The same open
  // then goes through, as the fault is used up.
  EXPECT_EQ(fs.FileBytes("/data/new.dat"), std::nullopt);

  Result<std::unique_ptr<File>> file = fs.Open("\\DATA\\NEW.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  // The second write from now fails; the first and the third go through.
  fs.FailNext(FileOperation::kWrite, ENOSPC, 2);
  EXPECT_TRUE((*file)->WriteAt(0, Bytes("one")).ok());
  EXPECT_EQ((*file)->WriteAt(3, Bytes("two")).errorNumber(), ENOSPC);
  EXPECT_TRUE((*file)->WriteAt(3, Bytes("3")).ok());
  // The refused write left no trace: "3" lands right after "one".
  EXPECT_EQ(fs.FileBytes("/data/new.dat"), "one3");

  fs.FailNext(FileOperation::kSync, EIO);
  EXPECT_EQ((*file)->Sync().errorNumber(), EIO);
  EXPECT_TRUE((*file)->Sync().ok());

  fs.FailNext(FileOperation::kDelete, EBUSY);
  EXPECT_EQ(fs.Delete("\\DATA\\KEEP.DAT").errorNumber(), EBUSY);
  EXPECT_EQ(fs.FileBytes("/data/KEEP.DAT"), "keep");

  fs.FailNext(FileOperation::kRename, EXDEV);
  EXPECT_EQ(fs.Rename("\\DATA\\KEEP.DAT", "\\DATA\\NEW.DAT").errorNumber(), EXDEV);
  EXPECT_EQ(fs.HostFiles(), (std::vector<std::string>{"/data/KEEP.DAT", "/data/new.dat"}));

  fs.FailNext(FileOperation::kList, EIO);
  EXPECT_FALSE(fs.ListFiles("\\DATA").ok());
  // The host name new.dat comes back in capitals.
  EXPECT_EQ(*fs.ListFiles("\\DATA"), (std::vector<std::string>{"KEEP.DAT", "NEW.DAT"}));
}

TEST(MemoryFileSystem, FullDiskAtItsCapacity) {
  MemoryFileSystem fs;
  fs.AddFile("/A.DAT", "12345");
  fs.SetCapacity(8);
  Result<std::unique_ptr<File>> file = fs.Open("B.DAT", Sharing::kDenyNone);
  ASSERT_TRUE(file.ok());
  EXPECT_TRUE((*file)->WriteAt(0, Bytes("abc")).ok());
  // 5 + 3 = 8 just fills the capacity; one byte more would make 9.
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
    // One file is closed by hand and the other by its destructor. The destructor of the first must
    // not count it out again, or the total after the block would be -1.
    EXPECT_TRUE((*a)->Close().ok());
    EXPECT_EQ(fs.openFileCount(), 1);
  }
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
  ASSERT_TRUE(fs.Delete("pkt.001").ok());
  // The read goes to the node the open file still shares; the tree has already lost the name.
  EXPECT_EQ(*ReadAll(**file), "entries");
  EXPECT_TRUE(fs.HostFiles().empty());
}

TEST(FaultInjection, NumbersEveryMutatingStep) {
  MemoryFileSystem memory;
  memory.AddFile("/OLD.DAT", "old");
  FaultInjectingFileSystem fs(memory);
  {
    Result<std::unique_ptr<File>> file = fs.Open("NEW.DAT", Sharing::kDenyNone);  // 1
    ASSERT_TRUE(file.ok());
    ASSERT_TRUE((*file)->WriteAt(0, Bytes("x")).ok());                            // 2
    // Counts as a step although the file already has this length.
    ASSERT_TRUE((*file)->Truncate(1).ok());                                       // 3
    ASSERT_TRUE((*file)->Sync().ok());                                            // 4
    std::uint8_t byte;
    ASSERT_TRUE((*file)->ReadAt(0, {&byte, 1}).ok());  // reads are no steps
  }
  ASSERT_TRUE(fs.Open("OLD.DAT", Sharing::kDenyNone, Creation::kMustExist).ok());  // no step
  // Replaces the OLD.DAT added above, so one file is left for the delete.
  ASSERT_TRUE(fs.Rename("NEW.DAT", "OLD.DAT").ok());                               // 5
  ASSERT_TRUE(fs.Delete("OLD.DAT").ok());                                          // 6
  ASSERT_TRUE(fs.ListFiles("\\").ok());
  // Opening an existing file, reading, listing and closing add nothing to the six.
  ASSERT_EQ(fs.stepCount(), 6);
  const StepKind kinds[] = {StepKind::kOpenCreate, StepKind::kWrite, StepKind::kTruncate,
                            StepKind::kSync, StepKind::kRename, StepKind::kDelete};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(fs.steps()[static_cast<std::size_t>(i)].number, i + 1);
    EXPECT_EQ(fs.steps()[static_cast<std::size_t>(i)].kind, kinds[i]);
  }
  EXPECT_EQ(fs.steps()[0].hostPath, "/new.dat");
  EXPECT_EQ(fs.steps()[4].hostPath, "/new.dat -> /OLD.DAT");
}

TEST(FaultInjection, FailsStepNWithoutDoingIt) {
  for (int failing = 1; failing <= 3; ++failing) {
    MemoryFileSystem memory;
    FaultInjectingFileSystem fs(memory, FaultInjectingFileSystem::FailAtStep(failing, ENOSPC));
    // Step 1 creates, 2 writes, 3 syncs.
    Status status = [&]() -> Status {
      // The macros return from the lambda at the first error, so the later steps are not tried.
      TW_ASSIGN_OR_RETURN(std::unique_ptr<File> file, fs.Open("OUT.PKT", Sharing::kDenyNone));
      TW_RETURN_IF_ERROR(file->WriteAt(0, Bytes("data")));
      return file->Sync();
    }();
    EXPECT_EQ(status.errorNumber(), ENOSPC) << failing;
    EXPECT_EQ(status.path(), "/out.pkt") << failing;
    EXPECT_EQ(status.operation(), std::string(failing == 1 ? "open" : failing == 2 ? "write" : "fsync"));
    // Failing step 1 leaves no file, and step 2 an empty one. At step 3 the data is already
    // written, so a failed sync does not take it away.
    EXPECT_EQ(memory.FileBytes("/out.pkt"),
              failing == 1 ? std::nullopt : std::optional<std::string>(failing == 2 ? "" : "data"));
  }
}

TEST(FaultInjection, HookMayActWithoutFailing) {
  MemoryFileSystem memory;
  memory.AddFile("/A.DAT", "a");
  std::vector<std::string> seen;
  FaultInjectingFileSystem fs(memory, [&](const FileStep& step) {
    // What a crash test sees at step N: the files as they stand before it.
    seen.push_back(std::to_string(step.number) + ":" + memory.HostFiles().back());
    // Zero lets the step go on.
    return 0;
  });
  ASSERT_TRUE(fs.Open("Z.DAT", Sharing::kDenyNone).ok());
  ASSERT_TRUE(fs.Delete("A.DAT").ok());
  // The hook runs before its step, so step 1 sees /A.DAT alone and step 2 sees both files, with
  // /z.dat last because capitals sort first.
  EXPECT_EQ(seen, (std::vector<std::string>{"1:/A.DAT", "2:/z.dat"}));
}

}  // namespace
}  // namespace tarnwick::platform
