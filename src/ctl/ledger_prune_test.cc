/*
 * Runs PruneLedger on an in-memory file system and checks the ledger's bytes afterwards, the
 * counts returned and, in one test, the order in which files are opened. Times are set against the
 * fixed clock kNow, so a line's age is exact to the second. Expected ledgers are put together from
 * the same first line and the same line formatter that the pruner writes with, so the comparisons
 * are about which lines stay and in what order, not about the line format.
 */
#include "ctl/ledger_prune.h"

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"
#include "exchange/ledger.h"
#include "support/node_world.h"
#include "support/recording_log.h"

namespace tarnwick::ctl {
namespace {

constexpr std::int64_t kNow = 1800000000;
constexpr std::int64_t kDay = 86400;
constexpr char kLedger[] = "/bbs/tarnwick/tarnwick.ldg";

// The lines differ only in time and packet name, so the packet name shows which line survived. The
// formatted text carries its own line end, which is why the tests can simply join lines.
std::string Line(std::int64_t time, const char* packet) {
  return exchange::FormatLedgerLine(time, {exchange::LedgerRun::kCoordinatorIn, "1:100/5", packet,
                                           exchange::LedgerKind::kEntries, 1, 1, 0, 450, std::nullopt});
}

// In the module directory of the world's member.
class LedgerPrune : public ::testing::Test {
 protected:
  // Declared before `fs`, which refers into it: members are built in this order. GoogleTest makes
  // a new fixture object for each test, so no file passes from one test to the next.
  support::MemoryNode node;
  platform::MemoryFileSystem& fs = node.fs;
};

TEST_F(LedgerPrune, DropsOnlyWhatIsOlderThanTheCutoff) {
  const std::string head = std::string(exchange::kLedgerFirstLine) + "\n";
  const std::string old1 = Line(kNow - 800 * kDay, "VRI00005.001");
  // The cutoff is 1800000000 - 400 * 86400 = 1765440000. This line is one second older, at
  // 1765439999, and goes; `edge` has exactly the cutoff as its time and stays, because only times
  // below it are dropped.
  const std::string old2 = Line(kNow - 400 * kDay - 1, "VRI00005.002");
  const std::string edge = Line(kNow - 400 * kDay, "VRI00005.003");
  const std::string recent = Line(kNow - 3 * kDay, "VRI00005.004");
  // Out of time order (a clock set back): each line is judged by its own time.
  const std::string future = Line(kNow + kDay, "VRI00005.005");
  // Stands behind lines that are kept, so a pruner that stopped judging at the first recent line
  // would leave it in.
  const std::string older = Line(kNow - 401 * kDay, "VRI00005.006");
  fs.AddFile(kLedger, head + old1 + old2 + edge + recent + future + older);
  platform::Result<LedgerPruneResult> result = PruneLedger(fs, kLedgerKeepDays, kNow);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  EXPECT_TRUE(result->rewritten);
  EXPECT_EQ(3u, result->kept);
  EXPECT_EQ(3u, result->dropped);
  EXPECT_EQ(head + edge + recent + future, fs.FileBytes(kLedger));
  EXPECT_FALSE(fs.FileBytes("/bbs/tarnwick/tarnwick.ld$")) << "the working file became the ledger";
}

TEST_F(LedgerPrune, LinesNoReaderTakesGoWithTheRewrite) {
  const std::string head = std::string(exchange::kLedgerFirstLine) + "\n";
  const std::string recent = Line(kNow - kDay, "VRI00005.004");
  // A line longer than any record line is one line no reader takes, however long.
  const std::string overlong = std::string(3 << 20, 'x') + "\n";
  // The last line has no line end. The pass without the lock drops it as a part line, the pass
  // under the lock reads it again, and only Finish counts it, so it adds one to `skipped` and not
  // two.
  fs.AddFile(kLedger, head + "garbled\n" + overlong + recent + "2027-01-01T00:00:00Z coordinator-in 1:1");
  // No record line here is older than 30 days: the unreadable lines alone are reason enough for
  // the rewrite.
  platform::Result<LedgerPruneResult> result = PruneLedger(fs, 30, kNow);
  ASSERT_TRUE(result.ok());
  EXPECT_EQ(3u, result->skipped);
  EXPECT_EQ(head + recent, fs.FileBytes(kLedger));
}

TEST_F(LedgerPrune, NothingToDropLeavesTheFileAlone) {
  const std::string ledger = std::string(exchange::kLedgerFirstLine) + "\n" + Line(kNow - kDay, "VRI00005.004");
  const struct {
    const char* name;
    // Without a value the case has no file at all, which is not the same as a file of zero bytes;
    // the comparison with FileBytes keeps the two apart.
    std::optional<std::string> bytes;
  } cases[] = {{"recent lines only", ledger},
               {"another version", std::string("# TARNWICK.LDG 9 who knows\nold stuff\n")},
               {"no ledger", std::nullopt},
               {"an empty one", std::string()}};
  for (const auto& c : cases) {
    support::MemoryNode fresh;
    platform::MemoryFileSystem& local = fresh.fs;
    if (c.bytes) local.AddFile(kLedger, *c.bytes);
    // With one day to keep, the record line of the first case lies exactly on the cutoff and is
    // kept, so there is nothing to drop.
    platform::Result<LedgerPruneResult> result = PruneLedger(local, 1, kNow);
    ASSERT_TRUE(result.ok()) << c.name;
    EXPECT_FALSE(result->rewritten) << c.name;
    EXPECT_EQ(c.bytes, local.FileBytes(kLedger)) << c.name;
    // The pruner returns after its counting pass, before it opens the working file.
    EXPECT_FALSE(local.FileBytes("/bbs/tarnwick/tarnwick.ld$")) << c.name;
  }
}

// The ledger is read and written a piece at a time, whatever its length:
// no read of it is larger than a piece, and the runs' lock is taken only
// once the lines read are in the working file. A line a run appends while
// prune reads (without the lock) is in the new ledger, judged as the rest.
TEST_F(LedgerPrune, StreamsTheLedgerAndHoldsTheLockOnlyToPutItInPlace) {
  // Must be equal to kPieceBytes in the pruner, which is local to that source and cannot be named
  // here.
  constexpr std::uint64_t kPiece = 1 << 20;
  const std::string head = std::string(exchange::kLedgerFirstLine) + "\n";
  const std::string old = Line(kNow - 500 * kDay, "VRI00005.001");
  const std::string recent = Line(kNow - kDay, "VRI00005.002");
  std::string ledger = head;
  std::string expected = head;
  while (ledger.size() < 3 * kPiece) {
    ledger += old + recent;
    expected += recent;
  }
  fs.AddFile(kLedger, ledger);
  const std::string late = Line(kNow - 2, "VRI00005.003");
  std::uint64_t largestRead = 0;
  bool appended = false;
  // With full pieces the reads start at 0, 1 MiB and 2 MiB, and the third is the first to pass the
  // offset test below. The pruner took the length before its first read, so the late line lies
  // behind that length and is reached only by the pass under the lock.
  fs.SetLookHook([&](const platform::LookEvent& event) {
    if (event.kind != platform::LookKind::kRead || event.hostPath != kLedger) return;
    largestRead = std::max(largestRead, event.size);
    // A run appends while the working file is being written.
    if (!appended && event.offset > kPiece) {
      appended = true;
      fs.WriteBytes(kLedger, late, ledger.size());
    }
  });
  platform::Result<LedgerPruneResult> result = PruneLedger(fs, kLedgerKeepDays, kNow);
  ASSERT_TRUE(result.ok()) << result.status().ToString();
  ASSERT_TRUE(appended);
  EXPECT_LE(largestRead, kPiece);
  EXPECT_EQ(expected + late, fs.FileBytes(kLedger));
  // The lock file is opened only after the ledger was read through once.
  std::size_t ledgerOpen = fs.opens().size();
  // The number of opens stands for "not seen", and the loop keeps the first index found for each
  // file.
  std::size_t lockOpen = fs.opens().size();
  for (std::size_t i = 0; i < fs.opens().size(); ++i) {
    if (fs.opens()[i].hostPath == kLedger && ledgerOpen == fs.opens().size()) ledgerOpen = i;
    if (fs.opens()[i].hostPath == "/bbs/tarnwick/tarnwick.lck" && lockOpen == fs.opens().size()) lockOpen = i;
  }
  EXPECT_LT(ledgerOpen, lockOpen);
  // Needed beside the check above, which a lock that was never opened would pass as well.
  EXPECT_LT(lockOpen, fs.opens().size()) << "the lock is taken to put the new ledger in place";
  EXPECT_EQ(0, fs.openFileCount());
}

TEST_F(LedgerPrune, AFailedStepLeavesTheOldLedgerWhole) {
  const std::string ledger = std::string(exchange::kLedgerFirstLine) + "\n" +
                             Line(kNow - 500 * kDay, "VRI00005.001") + Line(kNow - kDay, "VRI00005.002");
  for (platform::FileOperation operation :
       {platform::FileOperation::kWrite, platform::FileOperation::kSync, platform::FileOperation::kRename}) {
    support::MemoryNode fresh;
    platform::MemoryFileSystem& local = fresh.fs;
    local.AddFile(kLedger, ledger);
    // Each of the three operations comes before the ledger's name passes to the new file, so the
    // old bytes must still be there after the error.
    local.FailNext(operation, EIO);
    EXPECT_FALSE(PruneLedger(local, kLedgerKeepDays, kNow).ok()) << static_cast<int>(operation);
    EXPECT_EQ(ledger, local.FileBytes(kLedger)) << static_cast<int>(operation);
    // The next try finishes the work.
    platform::Result<LedgerPruneResult> again = PruneLedger(local, kLedgerKeepDays, kNow);
    ASSERT_TRUE(again.ok());
    // The failed try can leave a working file behind; the next one truncates it first, so none of
    // its bytes show up here.
    EXPECT_EQ(std::string(exchange::kLedgerFirstLine) + "\n" + Line(kNow - kDay, "VRI00005.002"),
              local.FileBytes(kLedger));
  }
}

TEST_F(LedgerPrune, ARunAppendsToAPrunedLedgerAsBefore) {
  fs.AddFile(kLedger, std::string(exchange::kLedgerFirstLine) + "\n" + Line(kNow - 500 * kDay, "VRI00005.001"));
  ASSERT_TRUE(PruneLedger(fs, kLedgerKeepDays, kNow).ok());
  EXPECT_EQ(std::string(exchange::kLedgerFirstLine) + "\n", fs.FileBytes(kLedger)) << "the first line stays";
  support::RecordingLog log;
  exchange::FileLedger ledger(fs, log, nullptr);
  ledger.Record({exchange::LedgerRun::kCoordinatorIn, "1:100/5", "VRI00005.009", exchange::LedgerKind::kEntries, 1,
                 1, 0, 450, std::nullopt});
  // Reading back through ReadLedger shows that a ledger pruned down to its first line is still one
  // that the writer appends to and the reader takes.
  platform::Result<exchange::LedgerContents> contents = exchange::ReadLedger(fs);
  ASSERT_TRUE(contents.ok());
  ASSERT_EQ(1u, contents->lines.size());
  EXPECT_EQ("VRI00005.009", contents->lines[0].entry.packet);
}

}  // namespace
}  // namespace tarnwick::ctl
