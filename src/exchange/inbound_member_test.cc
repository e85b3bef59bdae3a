/*
 * Drives whole inbound runs against a simulated node and checks what they leave behind: the log,
 * the screen cells, the list files and the packets still waiting. A test fills an InboundWorld
 * with packets and list files, calls Run and compares the result. The world keeps its files from
 * one run to the next, so a run that fails through a FaultInjectingFileSystem can be followed by a
 * plain one that starts from what the first left. Log lines are mostly compared as a full ordered
 * list, which makes the order of the packets and the start line of each handler part of what is
 * tested.
 */
#include "exchange/inbound_member.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "doubles/fault_injection.h"
#include "exchange/entry_reader.h"
#include "support/fault_hooks.h"
#include "support/inbound_fixture.h"
#include "support/record_images.h"

namespace tarnwick::exchange {
namespace {

using Lines = std::vector<std::string>;
using inbound_test::InboundWorld;
using support::CategoryFile;
using support::EntryFile;
using support::FailOn;
using support::KeysOf;

// Both start lines are compared letter for letter, so the spelling in the second is part of the
// expected log.
constexpr char kStartInbound[] = "Starting TARNWICK in INBOUND Mode";
constexpr char kStartCategory[] = "Starting TARNWICK in CATAGORY UPDATE Mode";

// A run over a directory with no packet in it must still remove its listing, dir-inb.dat, while a
// file that is no packet stays and neither the log nor the screen is touched.
TEST(MemberInbound, NoPacketLogsAndShowsNothing) {
  InboundWorld world(5, false);
  world.AddInbound("readme.txt", "hello");
  ASSERT_TRUE(world.Run().ok());
  EXPECT_TRUE(world.log.lines.empty());
  EXPECT_EQ(world.console.screen().PlainText(), "");
  EXPECT_FALSE(world.Home("dir-inb.dat").has_value());
  EXPECT_TRUE(world.Inbound("readme.txt").has_value());
}

TEST(MemberInbound, PacketsOfOneLineFromLeftToRight) {
  // The first argument is this node's number, which the packet names carry as five digits
  // (VRO00005), and the second says whether the node is the co-ordinator.
  InboundWorld world(5, false);
  world.AddInbound("VRO00005.001", EntryFile({"ALPHA", "BRAVO"}));
  world.AddInbound("VRG00005.002", CategoryFile("new"));
  world.AddInbound("AAAAAAAA.TXT", "x");  // first on the line: the packets stand in later columns
  world.AddList("VELDRIS.GRP", CategoryFile("old"));
  ASSERT_TRUE(world.Run().ok());

  // The listing is sorted: VRG00005.002 stands left of VRO00005.001.
  EXPECT_EQ(world.log.lines, (Lines{kStartCategory, "Updating Catagory File Entries", "Catagory File: VRG00005.002",
                                    kStartInbound, "Skipped 0 Duplicate Records", "Added 2 Records to VELDRIS.DAT"}));
  // The category packet's content stands here in place of "old", while the entries of the other
  // packet went into a veldris.dat that did not exist before the run.
  EXPECT_EQ(world.List("VELDRIS.GRP"), CategoryFile("new"));
  EXPECT_EQ(KeysOf(*world.List("veldris.dat")), (Lines{"ALPHA", "BRAVO"}));
  EXPECT_FALSE(world.Inbound("VRO00005.001").has_value());
  EXPECT_FALSE(world.Inbound("VRG00005.002").has_value());
  EXPECT_FALSE(world.Home("dir-inb.dat").has_value());
}

// Blanks around the configured directories are no part of their names: the
// listing, the merge and the retiring of the packets all find them.
TEST(MemberInbound, BlanksAroundTheConfiguredDirectoriesAreNoPartOfTheirNames) {
  // The co-ordinator takes the same path with another kind of packet: VRI00007.001 comes from node
  // 7, which is why the node table added below holds that node.
  for (bool coordinator : {false, true}) {
    SCOPED_TRACE(coordinator ? "co-ordinator" : "member");
    InboundWorld world(coordinator ? 1 : 5, coordinator, "  C:\\BBS\\VELDRIS ", " \\bbs\\inbound");
    const std::string packet = coordinator ? "VRI00007.001" : "VRO00005.001";
    world.AddInbound(packet, EntryFile({"ALPHA", "BRAVO"}));
    // The node table goes into the home directory for both roles, so the two passes differ in node
    // number, role and packet name alone.
    world.fs.AddFile(std::string(InboundWorld::kHome) + "/VELDNODE.DAT", support::NodeTable({support::WorldNode(7)}));
    const platform::Status run = world.Run();
    ASSERT_TRUE(run.ok()) << run.ToString();
    EXPECT_EQ(KeysOf(*world.List("veldris.dat")), (Lines{"ALPHA", "BRAVO"}));
    EXPECT_FALSE(world.Inbound(packet).has_value());
    EXPECT_FALSE(world.Home("dir-inb.dat").has_value());
  }
}

// A category table made new is found after a power cut only with its
// directory, which is flushed under its name without the blanks around it.
TEST(MemberInbound, ANewCategoryTableIsSyncedInTheTrimmedListDirectory) {
  InboundWorld world(5, false, "  C:\\BBS\\VELDRIS ", " \\bbs\\inbound");
  world.AddInbound("VRG00005.001", CategoryFile("new"));
  const platform::Status run = world.Run();
  ASSERT_TRUE(run.ok()) << run.ToString();
  EXPECT_EQ(world.List("veldris.grp"), CategoryFile("new"));
  // Finding the new table is not enough, since an unsynced directory would show it just as well.
  // The recorded directory syncs must contain the list directory under its trimmed host path.
  const std::vector<std::string>& synced = world.fs.directorySyncs();
  EXPECT_NE(std::find(synced.begin(), synced.end(), std::string(InboundWorld::kList)), synced.end());
}

// After the counter's wrap "VRG...002" is newer than "VRG...998": the tables
// go in the order they were made, so that the newest one is what stays.
TEST(MemberInbound, CategoryPacketsGoInTheOrderTheyWereMade) {
  struct Case {
    const char* what;
    std::int64_t older;  // the modification times of VRG00005.998 and .002
    std::int64_t newer;
    const char* wins;
  };
  // Traced by time: with .998 at 100 and .002 at 200, .998 is applied first and .002 overwrites
  // it. With 200 and 100 the order turns round and .998 stays. At equal times the name decides, so
  // .002 goes first and .998 again stays.
  const Case cases[] = {
      {"across the wrap", 100, 200, "made last"},
      {"made in name order", 200, 100, "998"},
      {"at the same time, by name", 100, 100, "998"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InboundWorld world(5, false);
    world.AddInbound("VRG00005.998", CategoryFile("998"));
    world.AddInbound("VRG00005.002", CategoryFile("made last"));
    // This entry packet sorts after both category packets, so its log lines must come last and
    // must not be disturbed by the reordering of the tables.
    world.AddInbound("VRO00005.500", EntryFile({"ALPHA"}));
    world.fs.SetModified(std::string(InboundWorld::kInbound) + "/VRG00005.998", c.older);
    world.fs.SetModified(std::string(InboundWorld::kInbound) + "/VRG00005.002", c.newer);
    world.AddList("VELDRIS.GRP", CategoryFile("old"));
    ASSERT_TRUE(world.Run().ok());
    EXPECT_EQ(world.List("VELDRIS.GRP"), CategoryFile(c.wins));
    // The winner is the table applied last, so the expected order of the two log lines follows
    // from it: the other packet is named first.
    const bool byTime = std::string(c.wins) == "made last";
    const std::string first = byTime ? "Catagory File: VRG00005.998" : "Catagory File: VRG00005.002";
    const std::string second = byTime ? "Catagory File: VRG00005.002" : "Catagory File: VRG00005.998";
    // Both are applied where the listing names the first of them.
    EXPECT_EQ(world.log.lines,
              (Lines{kStartCategory, "Updating Catagory File Entries", first, "Updating Catagory File Entries", second,
                     kStartCategory, kStartInbound, "Skipped 0 Duplicate Records", "Added 1 Records to VELDRIS.DAT"}));
    EXPECT_FALSE(world.Inbound("VRG00005.998").has_value());
    EXPECT_FALSE(world.Inbound("VRG00005.002").has_value());
  }
}

TEST(MemberInbound, PacketsOfOtherNodesStay) {
  InboundWorld world(5, false);
  world.AddInbound("VRO00007.001", EntryFile({"ALPHA"}));
  world.AddInbound("VRG00007.001", CategoryFile("new"));
  // Node 50 is the near miss for node 5: "00050" holds the same digits as "00005" in another
  // place, so all five digits must match, not just a part of them.
  world.AddInbound("VRO00050.001", EntryFile({"BRAVO"}));
  ASSERT_TRUE(world.Run().ok());
  // Only the starting lines: the entry handler's before its test, with the
  // title; the category handler's before its test, without.
  EXPECT_EQ(world.log.lines, (Lines{kStartCategory, kStartInbound, kStartInbound}));
  // Rows and columns count from 1: the title starts in row 9 at column 34 and takes nine cells,
  // its blanks included.
  EXPECT_EQ(world.CellsText(9, 34, 9), " INBOUND ");
  EXPECT_TRUE(world.CellsInColour(9, 34, 9, 15));
  // An empty row 15 shows that no packet size was worked out for a packet addressed to another
  // node.
  EXPECT_EQ(world.console.screen().RowText(15), "");
  EXPECT_TRUE(world.Inbound("VRO00007.001").has_value());
  EXPECT_TRUE(world.Inbound("VRG00007.001").has_value());
  EXPECT_TRUE(world.Inbound("VRO00050.001").has_value());
  EXPECT_FALSE(world.List("veldris.dat").has_value());
  EXPECT_FALSE(world.List("veldris.grp").has_value());
}

// The search for "VRO" must not depend on the case of the host's file name, and the delete at the
// end must reach the file under the name it really has.
TEST(MemberInbound, LowerCaseHostNameIsFound) {
  InboundWorld world(5, false);
  world.AddInbound("vro00005.001", EntryFile({"ALPHA"}));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(KeysOf(*world.List("veldris.dat")), (Lines{"ALPHA"}));
  EXPECT_FALSE(world.Inbound("vro00005.001").has_value());
}

TEST(MemberInbound, CountersAtTheirCells) {
  InboundWorld world(5, false);
  world.AddList("VELDRIS.DAT", EntryFile({"BRAVO"}));
  // Of these three entries "bravo  " is a duplicate of BRAVO, since keys match without regard to
  // case or trailing blanks. That gives 2 added in row 13, 3 in the packet in row 15 and 1
  // duplicate in row 17.
  world.AddInbound("VRO00005.001", EntryFile({"ALPHA", "bravo  ", "CHARLIE"}));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.CellsText(13, 13, 3), " 2 ");
  EXPECT_EQ(world.CellsText(15, 13, 3), " 3 ");
  EXPECT_EQ(world.CellsText(17, 13, 3), " 1 ");
  // The colour is checked over two cells, the leading blank and the digit; the blank after the
  // number is left out.
  for (int row : {13, 15, 17}) EXPECT_TRUE(world.CellsInColour(row, 13, 2, 14)) << row;
  EXPECT_EQ(world.log.lines, (Lines{kStartInbound, "Skipped 1 Duplicate Records", "Added 2 Records to VELDRIS.DAT"}));
  // New entries are appended in packet order behind what the list already held, so BRAVO stays
  // first.
  EXPECT_EQ(KeysOf(*world.List("VELDRIS.DAT")), (Lines{"BRAVO", "ALPHA", "CHARLIE"}));
}

// The first packet has one duplicate (OLD1) and three new entries. The second has one of each, so
// its log says 2 duplicates, the sum so far, but 1 added, its own count. The screen keeps the
// figures of the last packet.
TEST(MemberInbound, DuplicatesCountOverTheRunAddedPerPacket) {
  InboundWorld world(5, false);
  world.AddList("VELDRIS.DAT", EntryFile({"OLD1", "OLD2"}));
  world.AddInbound("VRO00005.001", EntryFile({"OLD1", "NEW1", "NEW2", "NEW3"}));
  world.AddInbound("VRO00005.002", EntryFile({"NEW4", "OLD2"}));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.log.lines, (Lines{kStartInbound, "Skipped 1 Duplicate Records", "Added 3 Records to VELDRIS.DAT",
                                    kStartInbound, "Skipped 2 Duplicate Records", "Added 1 Records to VELDRIS.DAT"}));
  EXPECT_EQ(world.CellsText(13, 13, 3), " 1 ");
  EXPECT_EQ(world.CellsText(17, 13, 3), " 2 ");
}

// The size shown is the packet's length divided by the 450 bytes of an entry, fraction included,
// while the merge takes whole entries: 1125 bytes show as 2.5 and add 2. A value below 1 is shown
// without a zero before the point.
TEST(MemberInbound, PacketSizeInDoublePrecision) {
  struct Case {
    std::size_t length;
    const char* shown;
    std::size_t merged;
  };
  for (const Case& c : std::vector<Case>{{0, " 0", 0},
                                         {200, " .4444444444444444", 0},
                                         {450, " 1", 1},
                                         {1000, " 2.222222222222222", 2},
                                         {1125, " 2.5", 2}}) {
    SCOPED_TRACE(c.length);
    InboundWorld world(5, false);
    std::string packet = EntryFile({"K1", "K2", "K3"});
    // Three entries make 1350 bytes, more than any length in the table, so this cuts the packet
    // and the filler byte is never needed.
    packet.resize(c.length, 'z');
    world.AddInbound("VRO00005.001", packet);
    ASSERT_TRUE(world.Run().ok());
    EXPECT_EQ(world.console.screen().RowText(15).substr(12), c.shown);
    // Where nothing was merged the list may not exist at all, and that counts here as an empty
    // list.
    const std::string list = world.List("veldris.dat").value_or("");
    EXPECT_EQ(list.size(), c.merged * 450);
    // Taking the last line of an empty log would be undefined, so the test must stop here if
    // nothing was logged.
    ASSERT_FALSE(world.log.lines.empty());
    EXPECT_EQ(world.log.lines.back(), "Added " + std::to_string(c.merged) + " Records to VELDRIS.DAT");
    EXPECT_FALSE(world.Inbound("VRO00005.001").has_value());
  }
}

// The category packet sorts first and its title is 17 cells wide. The nine cells of " INBOUND "
// then cover its start, and the last eight, " UPDATE ", remain because the row is not cleared in
// between.
TEST(MemberInbound, ShorterTitleLeavesTheTailOfTheLonger) {
  InboundWorld world(5, false);
  world.AddInbound("VRG00005.001", CategoryFile("new"));
  world.AddInbound("VRO00005.002", EntryFile({"ALPHA"}));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.CellsText(9, 34, 17), " INBOUND  UPDATE ");
  EXPECT_TRUE(world.CellsInColour(9, 34, 17, 15));
}

TEST(MemberInbound, CategoryPacketReplacesFortyRecordsOnly) {
  InboundWorld world(5, false);
  const std::string old = CategoryFile("old", 45);
  world.AddList("VELDRIS.GRP", old);
  world.AddInbound("VRG00005.001", CategoryFile("new") + "trailing bytes");
  ASSERT_TRUE(world.Run().ok());
  // Forty records of 37 bytes are 1480 bytes. The packet's bytes beyond that are not copied, and
  // the last 5 of the table's 45 records keep their old content.
  EXPECT_EQ(world.List("VELDRIS.GRP"), CategoryFile("new") + old.substr(1480));
  EXPECT_FALSE(world.Inbound("VRG00005.001").has_value());
  EXPECT_EQ(world.console.screen().RowText(13), "");  // no count for a category packet
}

TEST(MemberInbound, CategoryPacketCreatesMissingTable) {
  InboundWorld world(5, false);
  world.AddInbound("VRG00005.001", CategoryFile("new"));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.List("veldris.grp"), CategoryFile("new"));
}

TEST(MemberInbound, ShortCategoryPacketIsIgnoredAndDeleted) {
  // The lengths are an empty packet, ten whole records (370 bytes) and one byte less than a full
  // table (1479). A whole number of records is therefore not enough: all 1480 bytes must be there.
  for (std::size_t length : {std::size_t{0}, std::size_t{370}, std::size_t{1479}}) {
    SCOPED_TRACE(length);
    InboundWorld world(5, false);
    world.AddList("VELDRIS.GRP", CategoryFile("old"));
    world.AddInbound("VRG00005.001", CategoryFile("new").substr(0, length));
    ASSERT_TRUE(world.Run().ok());
    EXPECT_EQ(world.log.lines, (Lines{kStartCategory, "Updating Catagory File Entries", "Catagory File: VRG00005.001",
                                      "Ignored Short Catagory File: VRG00005.001"}));
    EXPECT_EQ(world.List("VELDRIS.GRP"), CategoryFile("old"));
    EXPECT_FALSE(world.Inbound("VRG00005.001").has_value());
  }
  // Nor is a missing table created for it.
  InboundWorld world(5, false);
  world.AddInbound("VRG00005.001", "");
  ASSERT_TRUE(world.Run().ok());
  EXPECT_FALSE(world.List("veldris.grp").has_value());
}

TEST(MemberInbound, OpensPacketsWithoutSharingAndListFilesShared) {
  InboundWorld world(5, false);
  world.AddInbound("VRO00005.001", EntryFile({"ALPHA"}));
  world.AddInbound("VRG00005.002", CategoryFile("new"));
  ASSERT_TRUE(world.Run().ok());
  for (const auto& open : world.fs.opens()) {
    // A match at position 0 means the path starts with that directory. Files elsewhere, such as
    // the listing in the home directory, are not checked.
    const bool packet = open.hostPath.rfind("/bbs/inbound/", 0) == 0;
    const bool list = open.hostPath.rfind("/bbs/veldris/", 0) == 0;
    if (packet) {
      EXPECT_EQ(open.sharing, platform::Sharing::kCompatibility) << open.hostPath;
    }
    if (list) {
      EXPECT_EQ(open.sharing, platform::Sharing::kDenyNone) << open.hostPath;
    }
  }
  // A handle still open here would mean that the run had kept a file after it was done with it.
  EXPECT_EQ(world.fs.openFileCount(), 0);
}

TEST(MemberInbound, FailureInsideAPacketKeepsItForTheNextRun) {
  struct Case {
    const char* what;
    platform::StepKind kind;
    const char* suffix;
    int nth;
  };
  // The three faults strike at different stages: with part of the packet written, with the list
  // not yet synced, and with everything stored but the packet still there. All three must leave
  // the packet whole.
  for (const Case& c : std::vector<Case>{{"second append", platform::StepKind::kWrite, "/veldris.dat", 2},
                                         {"flush of the list", platform::StepKind::kSync, "/veldris.dat", 1},
                                         {"delete of the packet", platform::StepKind::kDelete, "/vro00005.001", 1}}) {
    SCOPED_TRACE(c.what);
    InboundWorld world(5, false);
    // The fillers make the first chunk of the packet, so that the second
    // chunk's append is the second write to the list.
    Lines keys;
    // The fillers fill one chunk exactly and the three keys after them spill into a second, so the
    // first fault strikes when one chunk has already been appended.
    for (std::uint64_t i = 1; i <= EntryReader::kChunkEntries; ++i) keys.push_back("FILLER " + std::to_string(i));
    keys.insert(keys.end(), {"ALPHA", "BRAVO", "CHARLIE"});
    const std::string packet = EntryFile(keys);
    world.AddInbound("vro00005.001", packet);
    platform::FaultInjectingFileSystem faulty(world.fs, FailOn(c.kind, c.suffix, c.nth, ENOSPC));
    const platform::Status failed = world.Run(faulty);
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(failed.errorNumber(), ENOSPC);
    EXPECT_EQ(world.Inbound("vro00005.001"), packet);

    // The next run merges it again; what was added counts as a duplicate.
    const std::vector<std::string> before = KeysOf(world.List("veldris.dat").value_or(""));
    world.log.lines.clear();
    ASSERT_TRUE(world.Run().ok());
    // Comparing the whole key list in order shows that the repeated merge neither lost an entry
    // nor added one twice, wherever the first run stopped.
    EXPECT_EQ(KeysOf(*world.List("veldris.dat")), keys);
    // The expected count is read from the list as the failed run left it, so the same check fits
    // all three faults, whether a part or the whole packet had been added.
    EXPECT_EQ(world.log.lines.at(1), "Skipped " + std::to_string(before.size()) + " Duplicate Records");
    EXPECT_FALSE(world.Inbound("vro00005.001").has_value());
  }
}

TEST(MemberInbound, PacketOfDuplicatesGoesOnlyAfterTheListIsSynced) {
  // The list may hold the unsynced writes of a run that failed inside this
  // very packet: they must be on the disk before the packet is deleted.
  InboundWorld world(5, false);
  world.AddList("veldris.dat", EntryFile({"ALPHA"}));
  world.AddInbound("VRO00005.001", EntryFile({"ALPHA"}));
  // Without a fault to inject, the wrapper merely records the file steps, and their numbers give
  // the order in which they happened.
  platform::FaultInjectingFileSystem recording(world.fs);
  ASSERT_TRUE(world.Run(recording).ok());
  int listSynced = 0;
  int packetDeleted = 0;
  for (const platform::FileStep& step : recording.steps()) {
    if (step.kind == platform::StepKind::kSync && step.hostPath == "/bbs/veldris/veldris.dat") listSynced = step.number;
    if (step.kind == platform::StepKind::kDelete && step.hostPath == "/bbs/inbound/VRO00005.001") {
      packetDeleted = step.number;
    }
  }
  // Zero means that no sync was seen. The packet adds nothing to the list, so this also proves
  // that the sync is not skipped when there was nothing to write.
  EXPECT_GT(listSynced, 0);
  EXPECT_GT(packetDeleted, listSynced);
}

TEST(MemberInbound, CategoryPacketStaysUntilTheTableIsSynced) {
  InboundWorld world(5, false);
  world.AddList("VELDRIS.GRP", CategoryFile("old"));
  world.AddInbound("VRG00005.001", CategoryFile("new"));
  platform::FaultInjectingFileSystem faulty(world.fs, FailOn(platform::StepKind::kSync, "/VELDRIS.GRP", 1, ENOSPC));
  ASSERT_FALSE(world.Run(faulty).ok());
  // The table may already hold the new records, but without the sync that is not certain, so the
  // packet must stay. Applying it again is harmless, as it copies the same 40 records to the same
  // place.
  EXPECT_EQ(world.Inbound("VRG00005.001"), CategoryFile("new"));
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.List("VELDRIS.GRP"), CategoryFile("new"));
  EXPECT_FALSE(world.Inbound("VRG00005.001").has_value());
}

}  // namespace
}  // namespace tarnwick::exchange

namespace tarnwick::exchange {
namespace {

// The text beside a counter's label (blank when nothing was shown).
std::string CounterText(const InboundWorld& world, int row) {
  // The label takes the first 12 columns. A row with nothing after it can be shorter, and substr
  // would throw for a start beyond the end, so the length is tested first.
  const std::string text = world.console.screen().RowText(row);
  return text.size() > 12 ? text.substr(12) : "";
}

// The screen's counters say what the log says, however the packet went: a
// packet left for a later run, or one with no whole entry, included. The
// duplicate count is shown as each entry is merged: a packet with no whole
// entry leaves it blank, while the log keeps its line.
TEST(MemberInbound, ScreenCountersAgreeWithTheLog) {
  // setUp runs after the common list and packet are in place, so a case can put another file under
  // the same name. `left` says whether the packet must still be there after the run.
  struct Case {
    const char* what;
    std::function<void(InboundWorld&)> setUp;
    bool left;
    bool duplicatesBlank = false;
  };
  const std::vector<Case> cases = {
      {"merged", [](InboundWorld&) {}, false},
      {"no whole entry", [](InboundWorld& w) { w.AddInbound("VRO00005.001", std::string(200, 'z')); }, false,
       true},
      {"a part record the door is still writing",
       [](InboundWorld& w) {
         // The 100 bytes after the whole record, together with a modification time of now, look
         // like a record that another program is halfway through writing, so the packet has to
         // wait.
         w.AddList("veldris.dat", EntryFile({"OLD"}) + std::string(100, 'f'));
         w.fs.SetModified(std::string(InboundWorld::kList) + "/veldris.dat", w.fs.now());
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    InboundWorld world(5, false);
    world.AddList("veldris.dat", EntryFile({"OLD"}));
    world.AddInbound("VRO00005.001", EntryFile({"OLD", "NEW"}));
    c.setUp(world);
    ASSERT_TRUE(world.Run().ok());
    std::string skipped;
    std::string added;
    for (const std::string& line : world.log.lines) {
      // The leading blank is kept so that the text equals what the screen shows: in "Skipped 1
      // Duplicate Records" the search finds position 9, and the two characters from position 7 are
      // " 1".
      if (line.rfind("Skipped", 0) == 0) skipped = line.substr(7, line.find(" Duplicate") - 7);
      if (line.rfind("Added", 0) == 0) added = line.substr(5, line.find(" Records") - 5);
    }
    // Both lines must have been logged. Otherwise an empty string from the log would agree with a
    // blank counter and the comparison would prove nothing.
    ASSERT_FALSE(skipped.empty());
    ASSERT_FALSE(added.empty());
    EXPECT_EQ(CounterText(world, 17), c.duplicatesBlank ? "" : skipped);
    EXPECT_EQ(CounterText(world, 13), added);
    EXPECT_EQ(world.Inbound("VRO00005.001").has_value(), c.left);
  }
}

// The same where the list door holds the list open: nothing merged yet.
TEST(MemberInbound, ScreenCountersAgreeWithTheLogWhileTheDoorHoldsTheList) {
  InboundWorld world(5, false);
  world.AddList("veldris.dat", EntryFile({"OLD"}));
  world.AddInbound("VRO00005.001", EntryFile({"OLD", "NEW"}));
  // The handle lives until the end of the test, so the list is held open during the whole run even
  // though the door's sharing mode would let others in.
  auto door = world.fs.Open(std::string(InboundWorld::kList) + "/veldris.dat", platform::Sharing::kDenyNone);
  ASSERT_TRUE(door.ok());
  ASSERT_TRUE(world.Run().ok());
  EXPECT_EQ(world.log.lines.back(), std::string(kPacketLeft) + "VRO00005.001");
  // OLD is still recognised as a duplicate and counted, because the list can be read while it is
  // held. NEW is not written, so the added counter below shows 0.
  EXPECT_NE(std::find(world.log.lines.begin(), world.log.lines.end(), "Skipped 1 Duplicate Records"),
            world.log.lines.end());
  EXPECT_EQ(CounterText(world, 17), " 1");
  EXPECT_EQ(CounterText(world, 13), " 0");
}

}  // namespace
}  // namespace tarnwick::exchange

namespace tarnwick::exchange {
namespace {

// A list (and at the co-ordinator a queue) the run creates is found after
// a power cut at the end of the run only with its name: the run flushes its
// directory before the packet that brought the entries goes.
TEST(InboundRun, AListItCreatesOutlivesAPowerCutOnceThePacketIsGone) {
  for (const inbound_test::PacketRole& role : inbound_test::kPacketRoles) {
    SCOPED_TRACE(role.name);
    inbound_test::RoleWorld world(role);
    world.AddInbound(role.packet, EntryFile({"ALPHA"}));
    // Tracking starts once the packet is in place, so the states examined below come from the run
    // itself and not from setting up the world.
    world.fs.TrackPowerCuts();
    ASSERT_TRUE(world.Run().ok());
    ASSERT_FALSE(world.Packet().has_value());
    const std::string packetPath = world.PacketPath();
    std::vector<std::string> lists = {std::string(InboundWorld::kList) + "/veldris.dat"};
    // The co-ordinator also queues the entries, so for that role the new queue file must survive
    // under the same condition as the list.
    if (role.coordinator) lists.push_back(std::string(InboundWorld::kList) + "/veldris.ibt");
    for (const auto& state : world.fs.PowerCutStates()) {
      if (state.files.count(packetPath) != 0) continue;  // the packet is still there: merged again
      for (const std::string& list : lists) {
        auto it = state.files.find(list);
        // The lookup is tested before the content is read, so a list missing after the power cut
        // fails the check instead of dereferencing the end iterator.
        EXPECT_TRUE(it != state.files.end() && KeysOf(it->second) == Lines{"ALPHA"})
            << state.description << ": " << list;
      }
    }
  }
}

}  // namespace
}  // namespace tarnwick::exchange
