// "-IBBSIN" as the mailer's event starts it: the built binary in a scratch
// node directory, off a terminal, with real files.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "support/inbound_fixture.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

using Lines = std::vector<std::string>;
using support::CategoryFile;
using support::EntryFile;
using support::KeysOf;
using support::MakeNode;
using support::NodeTable;

// ">mm-dd-yyyy hh:mm:ss VR220 " comes before every message.
constexpr std::size_t kLogLinePrefix = 27;

// A member node, number 2 in its packet names, with its configuration on disk and a copy in
// record_. Tests change the copy and save it before a run, then judge the run by exit status, log
// messages, list files and what is left in inbound.
class InboundProcessTest : public ::testing::Test {
 protected:
  InboundProcessTest() : record_(support::WriteTestConfig(scratch_.path())) {}

  // Writes the configuration again after a change to it.
  void SaveConfig() { support::WriteConfigFile(scratch_.path(), record_); }
  // Saves the change itself; a test that sets a field of record_ directly must call SaveConfig, or
  // the program runs with the old value.
  void MakeCoordinator(std::int16_t ownNode) {
    record_.coordinatorFlag = config::kFlagOn;
    record_.ownNode = ownNode;
    SaveConfig();
  }

  support::ProcessResult RunInbound() { return support::RunTarnwick({"-IBBSIN"}, scratch_.path()); }

  // The messages of the log's lines, in order.
  std::vector<std::string> LogMessages() const {
    // No log file gives an empty list, the same answer as a log without messages. The whole file
    // is read, whichever run wrote it.
    const auto log = support::FindIgnoringCase(scratch_.Path("log"), "TARNWICK.LOG");
    if (!log) return {};
    const std::string text = support::ReadHostFile(*log).value_or("");
    std::vector<std::string> messages;
    std::size_t start = 0;
    while (start < text.size()) {
      std::size_t end = text.find("\r\n", start);
      // A last line without CR LF still counts. For "ab\r\ncd" the first line ends at 2 and the
      // next starts at 4; there the end becomes 6 and the start 8, which ends the loop.
      if (end == std::string::npos) end = text.size();
      const std::string line = text.substr(start, end - start);
      // The prefix is 1 + 10 + 1 + 8 + 1 + 5 + 1 = 27 characters. Shorter lines and lines without
      // the leading '>' are passed over, which also keeps substr within the line.
      if (line.size() > kLogLinePrefix && line[0] == '>') messages.push_back(line.substr(kLogLinePrefix));
      start = end + 2;
    }
    return messages;
  }

  // Gives no value for a missing file, so a test can tell it from an empty one. The name is
  // matched in any letter case.
  std::optional<std::string> ListFile(std::string_view dosName) const {
    const auto path = support::FindIgnoringCase(scratch_.Path("veldris"), dosName);
    if (!path) return std::nullopt;
    return support::ReadHostFile(*path);
  }

  // Must stay declared before record_: members are initialized in this order, and the constructor
  // writes the configuration into this directory to get record_.
  support::ScratchDir scratch_;
  config::ConfigRecord record_;
};

// A packet the run may read but not write (the mailer's, mode 0644 to the
// run's user) is merged; one it cannot delete (the inbound directory is not
// the run's to change) is reported and the run goes on with the others. As
// root the run is started as "nobody" so that modes count.
TEST_F(InboundProcessTest, AReadOnlyPacketIsMergedAndOneThatCannotGoIsReported) {
  // Root passes permission checks whatever the mode says, so under root both runs need another
  // user; an ordinary user can take the write permission from itself.
  const bool root = ::geteuid() == 0;
  constexpr int kNobody = 65534;
  scratch_.WriteFile("inbound/vro00005.001", EntryFile({"ALPHA"}));
  scratch_.WriteFile("inbound/vro00005.002", EntryFile({"BRAVO"}));
  // The packets are named for node 5, so the configuration must say 5 too.
  record_.ownNode = 5;
  SaveConfig();
  auto run = [&] {
    support::ProcessOptions options;
    options.workingDirectory = scratch_.path();
    if (root) options.user = kNobody;
    return support::RunProcess(support::TarnwickBinary(), {"-IBBSIN"}, options);
  };
  namespace fs = std::filesystem;
  const fs::path inbound = scratch_.Path("inbound");
  if (root) {
    // Everything the run's; the packets stay root's, readable by all.
    for (const auto& e : fs::recursive_directory_iterator(scratch_.path())) {
      // The walk does not give the scratch directory itself, hence the separate chown after the
      // loop. lchown changes a link and not its target.
      ASSERT_EQ(::lchown(e.path().c_str(), kNobody, kNobody), 0) << e.path();
    }
    ASSERT_EQ(::chown(scratch_.path().c_str(), kNobody, kNobody), 0);
    for (const char* name : {"vro00005.001", "vro00005.002"}) {
      // Must follow the walk above, which gave these packets away too. Deleting a file needs write
      // permission on its directory, not on the file, so the run can still remove them.
      ASSERT_EQ(::chown((inbound / name).c_str(), 0, 0), 0);
      ASSERT_EQ(::chmod((inbound / name).c_str(), 0644), 0);
    }
  } else {
    for (const char* name : {"vro00005.001", "vro00005.002"}) {
      ASSERT_EQ(::chmod((inbound / name).c_str(), 0444), 0);
    }
  }
  // Finished long ago: binkd gives a received file the sender's time. (A
  // packet of another user is not leased, so one just modified would wait.)
  auto age = [&](const char* name) {
    // One hour back, set after the last write to the packet.
    fs::last_write_time(inbound / name, fs::file_time_type::clock::now() - std::chrono::hours(1));
  };
  age("vro00005.001");
  age("vro00005.002");
  support::ProcessResult result = run();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(KeysOf(ListFile("VELDRIS.DAT").value_or("")), (Lines{"ALPHA", "BRAVO"}));
  EXPECT_FALSE(fs::exists(inbound / "vro00005.001"));
  EXPECT_FALSE(fs::exists(inbound / "vro00005.002"));

  // Now the directory is not the run's to change.
  scratch_.WriteFile("inbound/vro00005.003", EntryFile({"CHARLIE"}));
  // Under root these two are created after the change of owners, so they are root's without
  // another chown.
  scratch_.WriteFile("inbound/vro00005.004", EntryFile({"DELTA"}));
  age("vro00005.003");
  age("vro00005.004");
  if (root) {
    ASSERT_EQ(::chown(inbound.c_str(), 0, 0), 0);
  }
  // Mode 0555 lets the run list and read the packets but not remove a name. For an ordinary user
  // this alone is enough; under root the directory also had to be taken back from the run's user.
  ASSERT_EQ(::chmod(inbound.c_str(), 0555), 0);
  result = run();
  ::chmod(inbound.c_str(), 0755);
  // Asserted only once the mode is back at 0755: a failed assertion leaves the test at once, and
  // inbound would stay closed to deletion.
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // The packets that stay behind were still merged, so a failed delete costs no entry.
  EXPECT_EQ(KeysOf(ListFile("VELDRIS.DAT").value_or("")), (Lines{"ALPHA", "BRAVO", "CHARLIE", "DELTA"}));
  EXPECT_TRUE(fs::exists(inbound / "vro00005.003"));
  int reports = 0;
  for (const std::string& message : LogMessages()) {
    // The text stops before the last digit, so it matches both .003 and .004 and the count must
    // come to 2.
    if (message.rfind("Could Not Delete VRO00005.00", 0) == 0) {
      ++reports;
      EXPECT_NE(message.find("Permission denied"), std::string::npos) << message;
    }
  }
  EXPECT_EQ(reports, 2);
}

// A file with a foreign name is left alone, and a run without packets writes no message and leaves
// no listing behind.
TEST_F(InboundProcessTest, NothingToTakeIn) {
  scratch_.WriteFile("inbound/notes.txt", "not a packet");
  const support::ProcessResult result = RunInbound();
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_TRUE((LogMessages()).empty());
  EXPECT_FALSE(support::FindIgnoringCase(scratch_.path(), "DIR-INB.DAT").has_value());
  EXPECT_TRUE(scratch_.Exists("inbound/notes.txt"));
}

// Packets 00002 are this node's and those of 00012 are not. The category table is taken in before
// the entries, and the packet with capitals in its name is found like the others.
TEST_F(InboundProcessTest, MemberTakesItsPacketsAndLeavesOthers) {
  scratch_.WriteFile("veldris/veldris.dat", EntryFile({"ECHO"}));
  scratch_.WriteFile("veldris/veldris.grp", CategoryFile("old", 41));
  scratch_.WriteFile("inbound/vro00002.001", EntryFile({"ALPHA", "echo", "BRAVO"}));
  scratch_.WriteFile("inbound/VRO00002.002", EntryFile({"CHARLIE", "ALPHA"}));
  scratch_.WriteFile("inbound/vrg00002.003", CategoryFile("new"));
  scratch_.WriteFile("inbound/vro00012.001", EntryFile({"DELTA"}));
  scratch_.WriteFile("inbound/vrg00012.001", CategoryFile("other"));

  const support::ProcessResult result = RunInbound();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(result.err, "");
  // A mode line comes before each packet and once more when none is left: two for one category
  // packet, three for two entry packets. The skipped count runs on: echo makes 1, and ALPHA in the
  // second packet makes it 2. The added count starts again with each packet.
  EXPECT_EQ(LogMessages(),
            (Lines{"Starting TARNWICK in CATAGORY UPDATE Mode", "Updating Catagory File Entries",
                   "Catagory File: VRG00002.003", "Starting TARNWICK in CATAGORY UPDATE Mode",
                   "Starting TARNWICK in INBOUND Mode", "Skipped 1 Duplicate Records", "Added 2 Records to VELDRIS.DAT",
                   "Starting TARNWICK in INBOUND Mode", "Skipped 2 Duplicate Records", "Added 1 Records to VELDRIS.DAT",
                   "Starting TARNWICK in INBOUND Mode"}));
  EXPECT_EQ(KeysOf(ListFile("VELDRIS.DAT").value_or("")), (Lines{"ECHO", "ALPHA", "BRAVO", "CHARLIE"}));
  // The new table replaces the first 1480 bytes only; what the old file held beyond them, its 41st
  // record, stays.
  EXPECT_EQ(ListFile("VELDRIS.GRP"), CategoryFile("new") + CategoryFile("old", 41).substr(1480));
  for (const char* used : {"vro00002.001", "VRO00002.002", "vrg00002.003"}) {
    EXPECT_FALSE(scratch_.Exists(std::string("inbound/") + used)) << used;
  }
  EXPECT_TRUE(scratch_.Exists("inbound/vro00012.001"));
  EXPECT_TRUE(scratch_.Exists("inbound/vrg00012.001"));
  EXPECT_FALSE(support::FindIgnoringCase(scratch_.path(), "DIR-INB.DAT").has_value());
}

// 1000 bytes are less than the 1480 of a table. The packet is used up all the same, the old table
// stays whole, and the run ends with status 0.
TEST_F(InboundProcessTest, MemberIgnoresShortCategoryPacket) {
  scratch_.WriteFile("veldris/veldris.grp", CategoryFile("old"));
  scratch_.WriteFile("inbound/vrg00002.001", CategoryFile("cut").substr(0, 1000));
  const support::ProcessResult result = RunInbound();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(LogMessages(), (Lines{"Starting TARNWICK in CATAGORY UPDATE Mode", "Updating Catagory File Entries",
                                  "Catagory File: VRG00002.001", "Ignored Short Catagory File: VRG00002.001"}));
  EXPECT_EQ(ListFile("VELDRIS.GRP"), CategoryFile("old"));
  EXPECT_FALSE(scratch_.Exists("inbound/vrg00002.001"));
}

// Only packets from other nodes of the table are taken: 5 and 7, but not 9, which is missing from
// it, nor 1, the co-ordinator itself.
TEST_F(InboundProcessTest, CoordinatorMergesAndQueuesTableNodesOnly) {
  MakeCoordinator(1);
  support::WriteHostFile(scratch_.Path("veldnode.dat"),
                         NodeTable({MakeNode(1, 100, 1), MakeNode(1, 100, 5), MakeNode(1, 101, 7)}));
  scratch_.WriteFile("veldris/veldris.dat", EntryFile({"ECHO"}));
  scratch_.WriteFile("inbound/vri00005.003", EntryFile({"ALPHA", "ECHO", "BRAVO"}));
  scratch_.WriteFile("inbound/vri00007.010", EntryFile({"CHARLIE", "alpha"}));
  scratch_.WriteFile("inbound/vri00009.001", EntryFile({"DELTA"}));    // not in the table
  scratch_.WriteFile("inbound/vri00001.001", EntryFile({"FOXTROT"}));  // the co-ordinator's own number
  scratch_.WriteFile("inbound/vro00001.001", EntryFile({"GOLF"}));
  // One byte is less than a record: nothing is added and no message tells of it, but the packet is
  // removed.
  scratch_.WriteFile("inbound/vri00005.004", "x");

  const support::ProcessResult result = RunInbound();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  const std::string start = "Starting VELDRIS IBBS in CO-ORDINATOR INBOUND Mode";
  // ECHO and alpha are duplicates here, yet unlike a member's run the co-ordinator's logs no
  // skipped count.
  EXPECT_EQ(LogMessages(), (Lines{start, start, "Added 2 Records to VELDRIS.DAT", start, start,
                                  "Added 1 Records to VELDRIS.DAT", start}));
  const std::string list = ListFile("VELDRIS.DAT").value_or("");
  EXPECT_EQ(KeysOf(list), (Lines{"ECHO", "ALPHA", "BRAVO", "CHARLIE"}));
  // ECHO was in the list before and fills its first 450 bytes. The rest, the three merged entries,
  // must stand in the queue byte for byte.
  EXPECT_EQ(ListFile("VELDRIS.IBT"), list.substr(450));
  for (const char* used : {"vri00005.003", "vri00005.004", "vri00007.010"}) {
    EXPECT_FALSE(scratch_.Exists(std::string("inbound/") + used)) << used;
  }
  // The last of these has the right number but the vro name, which members take in and the
  // co-ordinator does not.
  for (const char* kept : {"vri00009.001", "vri00001.001", "vro00001.001"}) {
    EXPECT_TRUE(scratch_.Exists(std::string("inbound/") + kept)) << kept;
  }
  EXPECT_FALSE(ListFile("VELDRIS.GRP").has_value());
}

TEST_F(InboundProcessTest, FailureKeepsThePacketForTheNextRun) {
  // A directory where the list should be: the list cannot be opened.
  scratch_.MakeDirectory("veldris/veldris.dat");
  const std::string packet = EntryFile({"ALPHA", "BRAVO"});
  scratch_.WriteFile("inbound/vro00002.001", packet);

  const support::ProcessResult failed = RunInbound();
  EXPECT_EQ(failed.exitStatus, 1);
  EXPECT_NE((failed.err).find("veldris.dat"), std::string::npos);
  EXPECT_EQ(scratch_.ReadFile("inbound/vro00002.001"), packet);
  // The mode line was written before the list was opened; no added count may follow it.
  EXPECT_EQ(LogMessages(), (Lines{"Starting TARNWICK in INBOUND Mode"}));

  // remove deletes a directory only when it is empty, so this also needs the failed run to have
  // put nothing inside.
  std::filesystem::remove(scratch_.Path("veldris/veldris.dat"));
  const support::ProcessResult result = RunInbound();
  ASSERT_EQ(result.exitStatus, 0) << result.err;
  // Each entry appears once, so the failed run left nothing half done that the second one would
  // repeat.
  EXPECT_EQ(KeysOf(ListFile("VELDRIS.DAT").value_or("")), (Lines{"ALPHA", "BRAVO"}));
  EXPECT_FALSE(scratch_.Exists("inbound/vro00002.001"));
}

}  // namespace
}  // namespace tarnwick
