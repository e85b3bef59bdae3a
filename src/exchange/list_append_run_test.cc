// The inbound runs' appends beside a list door that writes at the end
// between two looks of the program, scripted through the memory file
// system: a record written in pieces, a seek-and-write that lands on a
// record just appended, a door that holds the list open, a write cut short
// in reserved space. Whole runs, at a member and at the co-ordinator.
#include "listdata/list_append.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doubles/fault_injection.h"
#include "doubles/memory_file_system.h"
#include "exchange/inbound_note.h"
#include "exchange/received_packet.h"
#include "listdata/reservation_note.h"
#include "support/inbound_fixture.h"
#include "support/record_images.h"

namespace tarnwick::listdata {
namespace {

using Lines = std::vector<std::string>;
using inbound_test::InboundWorld;
using support::EntryBytes;
using support::EntryFile;
using support::KeysOf;
using support::MakeEntry;

struct Role {
  const char* name;
  bool coordinator;
  const char* packet;
};
const Role kRoles[] = {{"member", false, "vro00005.001"}, {"co-ordinator", true, "vri00005.001"}};
void PrintTo(const Role& role, std::ostream* out) { *out << role.name; }

class ListWorld {
 public:
  explicit ListWorld(const Role& role) : role_(role), world_(role.coordinator ? 1 : 5, role.coordinator) {
    if (role.coordinator) {
      world_.fs.AddFile(std::string(InboundWorld::kHome) + "/veldnode.dat",
                        support::NodeTable({support::WorldNode(1), support::WorldNode(5)}));
    }
  }
  InboundWorld& world() { return world_; }
  platform::MemoryFileSystem& fs() { return world_.fs; }
  static std::string ListPath(const char* name) { return std::string(InboundWorld::kList) + "/" + name; }
  void AddPacket(const Lines& keys) {
    fs().AddFile(std::string(InboundWorld::kInbound) + "/" + role_.packet, EntryFile(keys));
  }
  // VELDRIS.DAT holding OLD, an empty VELDRIS.IBT, and the packet NEW: the
  // co-ordinator's world of a door beside one entry.
  void AddOldListEmptyQueueAndNew() {
    fs().AddFile(ListPath("veldris.dat"), EntryFile({"OLD"}));
    fs().AddFile(ListPath("veldris.ibt"), "");
    AddPacket({"NEW"});
  }
  bool PacketThere() const { return world_.Inbound(role_.packet).has_value(); }
  std::string File(const char* name) const { return world_.List(name).value_or(""); }
  // The files the merge appends to at this role.
  std::vector<const char*> Files() const {
    if (role_.coordinator) return {"veldris.dat", "veldris.ibt"};
    return {"veldris.dat"};
  }

 private:
  Role role_;
  InboundWorld world_;
};

// The run killed at its first write to `path` (the list extended for the
// reserved write, nothing written into it): no step after it happens.
void KillAtTheFirstWriteTo(ListWorld& w, const std::string& path) {
  bool killed = false;
  platform::FaultInjectingFileSystem faulty(w.fs(), [&](const platform::FileStep& step) {
    if (!killed && step.kind == platform::StepKind::kWrite && step.hostPath == path) killed = true;
    return killed ? EIO : 0;
  });
  ASSERT_FALSE(w.world().Run(faulty).ok());
  ASSERT_TRUE(killed);
}

std::string Received(const std::string& key) {
  // As the merge writes a received entry: wordE 0.
  std::string bytes = EntryBytes(MakeEntry(key));
  ClearWordE(std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  return bytes;
}

class ListAppend : public ::testing::TestWithParam<Role> {};

TEST_P(ListAppend, ARecordWrittenInPiecesIsWaitedForAndNeverWrittenOver) {
  for (const char* file : ListWorld(GetParam()).Files()) {
    SCOPED_TRACE(file);
    ListWorld w(GetParam());
    const std::string door = EntryBytes(MakeEntry("DOOR"));
    w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
    w.fs().AddFile(ListWorld::ListPath(file), std::string(w.File(file)) + door.substr(0, 200));
    w.fs().SetModified(ListWorld::ListPath(file), w.fs().now());  // the first piece, just written
    w.AddPacket({"NEW"});
    // The door writes the rest of its record while the merge waits.
    int pauses = 0;
    const std::uint64_t rest = w.File(file).size();
    w.fs().SetLookHook([&](const platform::LookEvent& event) {
      if (event.kind == platform::LookKind::kPause && ++pauses == 3) {
        w.fs().WriteBytes(ListWorld::ListPath(file), door.substr(200), rest);
      }
    });
    ASSERT_TRUE(w.world().Run().ok());
    const std::string before = std::string(file) == std::string("veldris.dat") ? EntryBytes(MakeEntry("OLD")) : "";
    EXPECT_EQ(w.File(file), before + door + Received("NEW"));
    EXPECT_FALSE(w.PacketThere());
  }
}

TEST_P(ListAppend, APartRecordThatStaysYoungLeavesThePacketAndAStaleOneIsWrittenOver) {
  ListWorld w(GetParam());
  w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}) + std::string(100, 'f'));
  w.fs().SetModified(ListWorld::ListPath("veldris.dat"), w.fs().now());
  w.AddPacket({"NEW"});
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryFile({"OLD"}) + std::string(100, 'f'));
  EXPECT_TRUE(w.PacketThere());
  EXPECT_EQ(w.world().log.lines.back(),
            std::string(exchange::kPacketLeft) + "VR" + (GetParam().coordinator ? "I" : "O") + "00005.001");
  // It waited a while for the door, then gave up.
  EXPECT_EQ(w.fs().paused(), std::chrono::duration_cast<std::chrono::microseconds>(kFragmentWait));

  // Unchanged for seconds: left by a crash, and written over.
  w.fs().AdvanceTime(kStaleFragment);
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW"));
  EXPECT_FALSE(w.PacketThere());
}

TEST_P(ListAppend, ARecordADoorPutOverAnAppendedOneIsAppendedAgain) {
  for (const char* file : ListWorld(GetParam()).Files()) {
    SCOPED_TRACE(file);
    ListWorld w(GetParam());
    w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
    w.AddPacket({"NEW", "NEWER"});
    // The door took the length before the merge's first append and writes
    // its record there just after it.
    const std::string door = EntryBytes(MakeEntry("DOOR"));
    bool put = false;
    w.fs().SetLookHook([&](const platform::LookEvent& event) {
      if (put || event.kind != platform::LookKind::kWrote || event.hostPath != ListWorld::ListPath(file)) return;
      put = true;
      w.fs().WriteBytes(ListWorld::ListPath(file), door, event.offset);
    });
    ASSERT_TRUE(w.world().Run().ok());
    ASSERT_TRUE(put);
    const std::string before = std::string(file) == std::string("veldris.dat") ? EntryBytes(MakeEntry("OLD")) : "";
    // Both entries went in one write (one chunk); the one the door wrote
    // over is appended again behind the other (VELDRIS.IBT read back at
    // once, before the list gets the chunk; the list at the packet's flush).
    EXPECT_EQ(w.File(file), before + door + Received("NEWER") + Received("NEW"));
    EXPECT_FALSE(w.PacketThere());
    if (GetParam().coordinator) {
      // Both files hold both entries, whichever the door wrote over.
      EXPECT_EQ(KeysOf(w.File("veldris.ibt")).size(), std::string(file) == "veldris.ibt" ? 3u : 2u);
    }
  }
}

TEST_P(ListAppend, AnOverwriteAfterTheFlushIsCaughtByTheSecondLook) {
  ListWorld w(GetParam());
  w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
  w.AddPacket({"NEW"});
  const std::string door = EntryBytes(MakeEntry("DOOR"));
  // The door's write lands once the list is flushed, before the merge's
  // look at the record.
  bool flushed = false;
  bool wrote = false;
  w.fs().SetLookHook([&](const platform::LookEvent& event) {
    if (!flushed || wrote || event.kind != platform::LookKind::kRead ||
        event.hostPath != ListWorld::ListPath("veldris.dat") || event.offset != 450) {
      return;
    }
    wrote = true;
    w.fs().WriteBytes(ListWorld::ListPath("veldris.dat"), door, 450);
  });
  platform::FaultInjectingFileSystem watched(w.fs(), [&](const platform::FileStep& step) {
    if (step.kind == platform::StepKind::kSync && step.hostPath == ListWorld::ListPath("veldris.dat")) flushed = true;
    return 0;
  });
  ASSERT_TRUE(w.world().Run(watched).ok());
  ASSERT_TRUE(wrote);
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + door + Received("NEW"));
}

INSTANTIATE_TEST_SUITE_P(Roles, ListAppend, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<Role>& param) {
                           return std::string(param.param.coordinator ? "Coordinator" : "Member");
                         });


// A door that holds the list open for its caller's whole session: the
// packet waits for it to let go, for at most an hour, then goes in beside
// it; and stays, with a note of where its entries went, until a run finds
// them in place under a lease (the door gone) or, the file held an hour
// more, without one.
class HeldList : public ::testing::TestWithParam<Role> {};

TEST_P(HeldList, APacketWaitsForTheDoorThenGoesInBesideItAndIsReadBack) {
  for (const char* held : ListWorld(GetParam()).Files()) {
    for (const bool doorLetsGo : {true, false}) {
      SCOPED_TRACE(std::string(held) + (doorLetsGo ? ", the door lets go" : ", the door never lets go"));
      ListWorld w(GetParam());
      const std::string heldPath = ListWorld::ListPath(held);
      w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
      if (std::string(held) == "veldris.ibt") w.fs().AddFile(heldPath, "");
      w.AddPacket({"NEW"});
      auto door = w.fs().Open(heldPath, platform::Sharing::kDenyNone);
      ASSERT_TRUE(door.ok());
      const std::string packetLeft =
          std::string(exchange::kPacketLeft) + "VR" + (GetParam().coordinator ? "I" : "O") + "00005.001";

      // Held: nothing written, the packet waits.
      for (const auto wait : {std::chrono::minutes(0), std::chrono::minutes(30)}) {
        w.fs().AdvanceTime(wait);
        ASSERT_TRUE(w.world().Run().ok());
        EXPECT_EQ(w.File("veldris.dat"), EntryFile({"OLD"}));
        EXPECT_EQ(w.File("veldris.ibt"), "");
        EXPECT_TRUE(w.PacketThere());
        EXPECT_EQ(w.world().log.lines.back(), packetLeft);
      }
      // An hour after it was first left: in beside the door, and kept.
      w.fs().AdvanceTime(std::chrono::minutes(31));
      ASSERT_TRUE(w.world().Run().ok());
      const std::string before = std::string(held) == "veldris.dat" ? EntryBytes(MakeEntry("OLD")) : "";
      EXPECT_EQ(w.File(held), before + Received("NEW"));
      EXPECT_TRUE(w.PacketThere());
      EXPECT_TRUE(w.world().Home("tarnwick.chk").has_value());
      // The door's PUT from a length it took before lands on the entry.
      const std::string doorRecord = EntryBytes(MakeEntry("DOOR"));
      w.fs().WriteBytes(heldPath, doorRecord, before.size());

      // Still held, and not long (an hour is long): the packet waits for
      // the read-back, nothing written again.
      for (const auto wait : {std::chrono::seconds(10), std::chrono::seconds(30 * 60)}) {
        w.fs().AdvanceTime(wait);
        ASSERT_TRUE(w.world().Run().ok());
        EXPECT_EQ(w.File(held), before + doorRecord);
        EXPECT_TRUE(w.PacketThere());
      }

      if (doorLetsGo) {
        ASSERT_TRUE((*door)->Close().ok());
      } else {
        w.fs().AdvanceTime(exchange::kReadBackWait);
      }
      ASSERT_TRUE(w.world().Run().ok());
      EXPECT_EQ(w.File(held), before + doorRecord + Received("NEW"));
      // Read back under the lease, and merged once more: gone. Without
      // one the entry written again is read back by a later run in turn.
      if (!doorLetsGo) {
        EXPECT_TRUE(w.PacketThere());
        w.fs().AdvanceTime(kStaleFragment);
        ASSERT_TRUE(w.world().Run().ok());
      }
      EXPECT_EQ(w.File(held), before + doorRecord + Received("NEW"));
      EXPECT_FALSE(w.PacketThere());
      EXPECT_FALSE(w.world().Home("tarnwick.chk").has_value());
    }
  }
}

// Where no lease can be had at all (another owner's files, a file system
// that hides other opens): the lock-free rules, and every packet kept until
// a run at least the fragment time later has read its entries back.
TEST_P(HeldList, WithoutLeasesEveryPacketIsReadBackByALaterRun) {
  ListWorld w(GetParam());
  w.fs().SetLeasesAvailable(false);
  w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
  w.AddPacket({"NEW"});
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW"));
  EXPECT_TRUE(w.PacketThere());
  // Too soon: a door's write in flight may still land.
  w.fs().AdvanceTime(std::chrono::seconds(1));
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_TRUE(w.PacketThere());
  const std::string doorRecord = EntryBytes(MakeEntry("DOOR"));
  for (const char* file : w.Files()) {
    w.fs().WriteBytes(ListWorld::ListPath(file), doorRecord, std::string(file) == "veldris.dat" ? 450 : 0);
  }
  // Written again where the file ends, and read back by the run after.
  w.fs().AdvanceTime(kStaleFragment);
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + doorRecord + Received("NEW"));
  EXPECT_TRUE(w.PacketThere());
  w.fs().AdvanceTime(kStaleFragment);
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_FALSE(w.PacketThere());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + doorRecord + Received("NEW"));
  if (GetParam().coordinator) {
    EXPECT_EQ(w.File("veldris.ibt"), doorRecord + Received("NEW"));
  }
}

INSTANTIATE_TEST_SUITE_P(Roles, HeldList, ::testing::ValuesIn(kRoles), [](const ::testing::TestParamInfo<Role>& param) {
  return std::string(param.param.coordinator ? "Coordinator" : "Member");
});


// A run killed inside its write into the space it reserved leaves whole
// records (zero bytes, or its own bytes then zero bytes), never a part
// record a door could append behind; the next run writes them whole.
TEST_P(HeldList, AWriteCutShortInReservedSpaceIsPutRightByTheNextRun) {
  struct Cut {
    const char* what;
    std::size_t written;  // bytes of the write that reached the file
  };
  const std::vector<Cut> cuts = {
      {"right after the file was extended", 0},
      {"inside the first record", 100},
      {"at the key of the second record", 450 + 50},
      {"one byte short", 900 - 1},
  };
  for (const char* file : ListWorld(GetParam()).Files()) {
    for (const Cut& cut : cuts) {
      SCOPED_TRACE(std::string(file) + ": " + cut.what);
      ListWorld w(GetParam());
      const std::string path = ListWorld::ListPath(file);
      w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
      w.AddPacket({"NEW", "NEWER"});
      const std::string ours = Received("NEW") + Received("NEWER");
      bool killed = false;
      platform::FaultInjectingFileSystem faulty(w.fs(), [&](const platform::FileStep& step) {
        if (!killed && step.kind == platform::StepKind::kWrite && step.hostPath == path) {
          const std::uint64_t at = w.File(file).size() - ours.size();
          w.fs().WriteBytes(path, ours.substr(0, cut.written), at);
          killed = true;
        }
        return killed ? EIO : 0;  // nothing after the kill happens
      });
      ASSERT_FALSE(w.world().Run(faulty).ok());
      ASSERT_TRUE(killed);
      const std::string before = std::string(file) == "veldris.dat" ? EntryBytes(MakeEntry("OLD")) : "";
      // Whole records only, whatever the door appends now.
      EXPECT_EQ(w.File(file).size(), before.size() + ours.size());
      const std::string doorRecord = EntryBytes(MakeEntry("DOOR"));
      w.fs().WriteBytes(path, doorRecord, w.File(file).size());

      ASSERT_TRUE(w.world().Run().ok());
      // A queue cut short never reached the list: the mend makes the queue's
      // records whole and the packet's next merge lists them without
      // queueing them a second time (the nodes would get them twice).
      EXPECT_EQ(w.File(file), before + ours + doorRecord);
      EXPECT_EQ(KeysOf(w.File("veldris.dat")).size(), std::string(file) == "veldris.dat" ? 4u : 3u);
      EXPECT_FALSE(w.PacketThere());
    }
  }
}

// A kill right after the list was extended leaves zero records; before the
// next run a door (or tarnwickctl add-entry, which looks for the key first)
// adds one of the packet's keys. The mend leaves that key's reserved record
// alone rather than list the key twice.
TEST(ReservedSpace, TheMendSkipsAKeyTheListGotElsewhereSinceTheKill) {
  ListWorld w(kRoles[0]);
  const std::string path = ListWorld::ListPath("veldris.dat");
  w.fs().AddFile(path, EntryFile({"OLD"}));
  w.AddPacket({"NEW", "NEWER"});
  ASSERT_NO_FATAL_FAILURE(KillAtTheFirstWriteTo(w, path));
  ASSERT_EQ(w.File("veldris.dat"), EntryFile({"OLD"}) + std::string(2 * ListEntry::kSize, '\0'));
  const std::string added = EntryBytes(MakeEntry("new"));
  w.fs().WriteBytes(path, added, w.File("veldris.dat").size());

  ASSERT_TRUE(w.world().Run().ok());
  const std::vector<std::string> keys = KeysOf(w.File("veldris.dat"));
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "NEW") + std::count(keys.begin(), keys.end(), "new"), 1);
  EXPECT_EQ(std::count(keys.begin(), keys.end(), "NEWER"), 1);
  EXPECT_FALSE(w.PacketThere());
}

// A reserved write of more records than one piece of the mend (1,165)
// killed right after the list was extended: every record is put right, a
// piece at a time, but for one in the third piece whose key a door added
// meanwhile.
TEST(ReservedSpace, AMendOfManyPiecesSkipsOnlyTheKeyListedElsewhere) {
  ListWorld w(kRoles[0]);
  const std::string path = ListWorld::ListPath("veldris.dat");
  w.fs().AddFile(path, EntryFile({"OLD"}));
  Lines keys;
  for (int i = 0; i < 2500; ++i) keys.push_back("KEY" + std::to_string(i));
  w.AddPacket(keys);
  ASSERT_NO_FATAL_FAILURE(KillAtTheFirstWriteTo(w, path));
  ASSERT_EQ(w.File("veldris.dat").size(), (1 + keys.size()) * ListEntry::kSize);
  w.fs().WriteBytes(path, EntryBytes(MakeEntry("key2400")), w.File("veldris.dat").size());

  ASSERT_TRUE(w.world().Run().ok());
  const std::string list = w.File("veldris.dat");
  ASSERT_EQ(list.size(), (2 + keys.size()) * ListEntry::kSize);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string there = list.substr((1 + i) * ListEntry::kSize, ListEntry::kSize);
    if (i == 2400) {
      EXPECT_EQ(there, std::string(ListEntry::kSize, '\0')) << "the key the door listed is not written twice";
    } else {
      ASSERT_EQ(there, Received(keys[i])) << "record " << i;
    }
  }
  EXPECT_FALSE(w.PacketThere());
}

// A note the version before left (mark "RSV2", its packet named by the
// one-lane hash) is still read and mended from: an upgrade between a
// killed run and the next loses nothing. The same note naming the packet
// by a hash of the new kind is of another packet.
TEST(ReservedSpace, ANoteOfTheVersionBeforeIsMendedFrom) {
  for (const bool oldHash : {true, false}) {
    SCOPED_TRACE(oldHash ? "one-lane hash" : "four-lane hash under the old mark");
    ListWorld w(kRoles[0]);
    const std::string path = ListWorld::ListPath("veldris.dat");
    const std::string notePath = std::string(InboundWorld::kHome) + "/tarnwick.rsv";
    w.fs().AddFile(path, EntryFile({"OLD"}));
    w.AddPacket({"NEW", "NEWER"});
    ASSERT_NO_FATAL_FAILURE(KillAtTheFirstWriteTo(w, path));
    const std::string noteBytes = *w.fs().FileBytes(notePath);
    std::optional<listdata::NoteOfReservation> note = listdata::NoteOfReservation::Decode(
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(noteBytes.data()), noteBytes.size()));
    ASSERT_TRUE(note.has_value());
    ASSERT_EQ(note->version, listdata::NoteOfReservation::kVersion);
    const std::string packet = EntryFile({"NEW", "NEWER"});
    const auto packetBytes =
        std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(packet.data()), packet.size());
    ASSERT_EQ(note->packetHash, listdata::PacketHash(0, packetBytes));
    note->version = listdata::NoteOfReservation::kFirstNumberedVersion;
    if (oldHash) note->packetHash = listdata::PacketHashOfFirstNotes(0, packetBytes);
    const std::vector<std::uint8_t> old = note->Encode();
    ASSERT_EQ(std::string(old.begin(), old.begin() + 4), "RSV2");
    w.fs().AddFile(notePath, std::string(old.begin(), old.end()));

    ASSERT_TRUE(w.world().Run().ok());
    if (oldHash) {
      EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW") + Received("NEWER"));
    } else {
      // Not mended from: the zero records stay, the packet merged anew.
      EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + std::string(2 * ListEntry::kSize, '\0') +
                                           Received("NEW") + Received("NEWER"));
    }
    EXPECT_FALSE(w.PacketThere());
  }
}

// At the co-ordinator a packet merged beside doors holding both files is
// read back once every lease can be had: the list's door gone and the
// queue's still there, nothing is written again (it would be, run after
// run, with no note of it).
TEST(ReadBack, NothingIsWrittenAgainWhileAnyFileIsHeld) {
  ListWorld w(kRoles[1]);
  const std::string listPath = ListWorld::ListPath("veldris.dat");
  const std::string queuePath = ListWorld::ListPath("veldris.ibt");
  w.AddOldListEmptyQueueAndNew();
  auto listDoor = w.fs().Open(listPath, platform::Sharing::kDenyNone);
  auto queueDoor = w.fs().Open(queuePath, platform::Sharing::kDenyNone);
  ASSERT_TRUE(listDoor.ok() && queueDoor.ok());
  ASSERT_TRUE(w.world().Run().ok());
  w.fs().AdvanceTime(exchange::kHeldPacketWait);
  ASSERT_TRUE(w.world().Run().ok());
  ASSERT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW"));
  ASSERT_TRUE(w.PacketThere());
  // The list door's PUT lands on the entry, and that door goes.
  const std::string doorRecord = EntryBytes(MakeEntry("DOOR"));
  w.fs().WriteBytes(listPath, doorRecord, ListEntry::kSize);
  ASSERT_TRUE((*listDoor)->Close().ok());
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    w.fs().AdvanceTime(std::chrono::seconds(10));
    ASSERT_TRUE(w.world().Run().ok());
    EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + doorRecord);
    EXPECT_TRUE(w.PacketThere());
  }
  ASSERT_TRUE((*queueDoor)->Close().ok());
  w.fs().AdvanceTime(std::chrono::seconds(10));
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + doorRecord + Received("NEW"));
  EXPECT_EQ(w.File("veldris.ibt"), Received("NEW"));
  EXPECT_FALSE(w.PacketThere());
}

// The records a mend puts right are on the disk before its note is
// emptied: a power cut in the run after a killed one never leaves records
// of zero bytes with no note to mend them from.
TEST(ReservedSpace, MendedRecordsAreFlushedBeforeTheNoteGoes) {
  ListWorld w(kRoles[0]);
  const std::string path = ListWorld::ListPath("veldris.dat");
  const std::string notePath = std::string(InboundWorld::kHome) + "/tarnwick.rsv";
  w.fs().AddFile(path, EntryFile({"OLD"}));
  w.AddPacket({"NEW", "NEWER"});
  bool killed = false;
  platform::FaultInjectingFileSystem kill(w.fs(), [&](const platform::FileStep& step) {
    if (!killed && step.kind == platform::StepKind::kWrite && step.hostPath == path) killed = true;
    return killed ? EIO : 0;
  });
  ASSERT_FALSE(w.world().Run(kill).ok());
  ASSERT_TRUE(killed);

  // The next run, stopped right after the note was emptied.
  w.fs().TrackPowerCuts();
  bool emptied = false;
  std::vector<platform::MemoryFileSystem::PowerCutState> states;
  platform::FaultInjectingFileSystem stop(w.fs(), [&](const platform::FileStep& step) {
    if (emptied) {
      if (states.empty()) states = w.fs().PowerCutStates();
      return EIO;
    }
    if (step.kind == platform::StepKind::kWrite && step.hostPath == notePath) emptied = true;
    return 0;
  });
  ASSERT_FALSE(w.world().Run(stop).ok());
  ASSERT_FALSE(states.empty());
  const std::string zero(ListEntry::kSize, '\0');
  for (const auto& state : states) {
    SCOPED_TRACE(state.description);
    const std::string list = state.files.count(path) ? state.files.at(path) : "";
    bool zeroRecord = false;
    for (std::size_t at = 0; at + ListEntry::kSize <= list.size(); at += ListEntry::kSize) {
      zeroRecord = zeroRecord || list.compare(at, ListEntry::kSize, zero) == 0;
    }
    const std::string note = state.files.count(notePath) ? state.files.at(notePath) : "";
    const bool noteHolds = note.size() >= 4 && note.compare(0, 4, "RSV3") == 0;
    EXPECT_TRUE(!zeroRecord || noteHolds);
  }
}

// At the co-ordinator the list's lease is held from before the queue's
// write to the end of the list's: a door that opens the list meanwhile
// waits, and cannot keep the entries queued but not listed (the packet's
// next merge would queue them again).
TEST(ReservedSpace, TheListsLeaseIsHeldFromTheQueuesWriteToTheLists) {
  ListWorld w(kRoles[1]);
  const std::string listPath = ListWorld::ListPath("veldris.dat");
  const std::string queuePath = ListWorld::ListPath("veldris.ibt");
  w.fs().AddFile(listPath, EntryFile({"OLD"}));
  w.AddPacket({"NEW"});
  int queueWrites = 0;
  int listWrites = 0;
  w.fs().SetLookHook([&](const platform::LookEvent& event) {
    if (event.kind != platform::LookKind::kWriting) return;
    if (event.hostPath == queuePath) {
      ++queueWrites;
      EXPECT_TRUE(w.fs().LeaseHeld(listPath)) << "the queue's write " << queueWrites;
    } else if (event.hostPath == listPath) {
      ++listWrites;
      EXPECT_TRUE(w.fs().LeaseHeld(listPath)) << "the list's write " << listWrites;
    }
  });
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_GT(queueWrites, 0);
  EXPECT_GT(listWrites, 0);
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW"));
  EXPECT_EQ(w.File("veldris.ibt"), Received("NEW"));
}

// At the co-ordinator, entries queued and then not listed (a young part
// record at the end of the list) are taken back off the queue only while
// nobody holds it: a door that opened VELDRIS.IBT meanwhile writes at the
// length it took, and a cut would leave its record out of step.
TEST(ReservedSpace, QueuedEntriesAreNotTakenBackWhileADoorHoldsTheQueue) {
  ListWorld w(kRoles[1]);
  const std::string listPath = ListWorld::ListPath("veldris.dat");
  const std::string queuePath = ListWorld::ListPath("veldris.ibt");
  w.AddOldListEmptyQueueAndNew();
  auto listDoor = w.fs().Open(listPath, platform::Sharing::kDenyNone);
  ASSERT_TRUE(listDoor.ok());
  ASSERT_TRUE(w.world().Run().ok());  // held: left
  w.fs().AdvanceTime(exchange::kHeldPacketWait);
  // Beside the list's door: once the queue is written, a second door opens
  // the queue, and the list's door starts a record.
  std::unique_ptr<platform::File> queueDoor;
  w.fs().SetLookHook([&](const platform::LookEvent& event) {
    if (queueDoor != nullptr || event.kind != platform::LookKind::kWrote || event.hostPath != queuePath) return;
    auto opened = w.fs().Open(queuePath, platform::Sharing::kDenyNone);
    ASSERT_TRUE(opened.ok());
    queueDoor = std::move(*opened);
    const std::string door = EntryBytes(MakeEntry("DOOR"));
    w.fs().WriteBytes(listPath, door.substr(0, 200), ListEntry::kSize);
    w.fs().SetModified(listPath, w.fs().now());
  });
  ASSERT_TRUE(w.world().Run().ok());
  ASSERT_NE(queueDoor, nullptr);
  EXPECT_TRUE(w.PacketThere());
  EXPECT_EQ(w.File("veldris.ibt"), Received("NEW"));
}

// A door that packs the list (a new file under its name) while the merge
// reads it: the entries go to the list the name leads to, never to the
// file given up.
TEST(ReservedSpace, AListPackedWhileItIsReadGetsTheEntries) {
  ListWorld w(kRoles[0]);
  const std::string listPath = ListWorld::ListPath("veldris.dat");
  w.fs().AddFile(listPath, EntryFile({"OLD", "GONE"}));
  w.AddPacket({"NEW"});
  bool packed = false;
  w.fs().SetLookHook([&](const platform::LookEvent& event) {
    if (packed || event.kind != platform::LookKind::kRead || event.hostPath != listPath) return;
    packed = true;
    ASSERT_TRUE(w.fs().Delete(listPath).ok());
    w.fs().AddFile(listPath, EntryFile({"OLD"}));
  });
  ASSERT_TRUE(w.world().Run().ok());
  ASSERT_TRUE(packed);
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + Received("NEW"));
  EXPECT_FALSE(w.PacketThere());
}

// At the co-ordinator a door that holds VELDRIS.IBT and is writing a record
// there in pieces: a packet that waited its hour goes in beside it, but
// the door's young part record is never written over (it is waited for,
// and the packet left when it does not become whole).
TEST(ReservedSpace, AYoungPartRecordInAHeldQueueIsNeverWrittenOver) {
  ListWorld w(kRoles[1]);
  const std::string listPath = ListWorld::ListPath("veldris.dat");
  const std::string queuePath = ListWorld::ListPath("veldris.ibt");
  const std::string door = EntryBytes(MakeEntry("DOOR"));
  w.fs().AddFile(listPath, EntryFile({"OLD"}));
  w.fs().AddFile(queuePath, door.substr(0, 200));
  w.fs().SetModified(queuePath, w.fs().now());
  w.AddPacket({"NEW"});
  auto queueDoor = w.fs().Open(queuePath, platform::Sharing::kDenyNone);
  ASSERT_TRUE(queueDoor.ok());
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_TRUE(w.PacketThere());
  w.fs().AdvanceTime(exchange::kHeldPacketWait);
  // The door is at it again: its part record was just written.
  w.fs().WriteBytes(queuePath, door.substr(0, 200), 0);
  w.fs().SetModified(queuePath, w.fs().now());
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.ibt").substr(0, 200), door.substr(0, 200));
  EXPECT_EQ(w.File("veldris.ibt").size() % ListEntry::kSize, 200u);
  EXPECT_EQ(w.File("veldris.dat"), EntryFile({"OLD"}));
  EXPECT_TRUE(w.PacketThere());
  // The door finishes its record and lets go: the entry goes in behind it.
  w.fs().WriteBytes(queuePath, door.substr(200), 200);
  ASSERT_TRUE((*queueDoor)->Close().ok());
  w.fs().AdvanceTime(std::chrono::seconds(10));
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.ibt").substr(0, ListEntry::kSize), door);
  EXPECT_EQ(KeysOf(w.File("veldris.ibt")), (std::vector<std::string>{"DOOR", "NEW"}));
}

// At the co-ordinator the next run after the kill may be an outbound one:
// it puts the reserved space of VELDRIS.IBT right before it takes the
// queue, so no record of zero bytes goes out as an entry.
TEST(ReservedSpace, ACoordinatorOutboundAfterAKilledQueueWriteSendsWholeEntries) {
  ListWorld w(kRoles[1]);
  ASSERT_TRUE(kRoles[1].coordinator);
  const std::string path = ListWorld::ListPath("veldris.ibt");
  w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
  w.AddPacket({"NEW", "NEWER"});
  bool killed = false;
  platform::FaultInjectingFileSystem faulty(w.fs(), [&](const platform::FileStep& step) {
    if (!killed && step.kind == platform::StepKind::kWrite && step.hostPath == path) killed = true;
    return killed ? EIO : 0;  // killed right after the file was extended
  });
  ASSERT_FALSE(w.world().Run(faulty).ok());
  ASSERT_TRUE(killed);
  ASSERT_EQ(w.File("veldris.ibt"), std::string(2 * ListEntry::kSize, '\0'));

  inbound_test::InboundWorld& node = w.world();
  exchange::RunContext context{node.fs, node.display, node.clock, node.log, node.config, node.settings};
  ASSERT_TRUE(exchange::RunOutbound(context).ok());
  std::vector<std::string> packets;
  const platform::Result<std::vector<std::string>> names = node.fs.ListFiles(support::MemoryNode::kDataDir);
  ASSERT_TRUE(names.ok());
  for (const std::string& name : *names) {
    if (name.rfind("VRO", 0) == 0) packets.push_back(name);
  }
  ASSERT_EQ(packets.size(), 1u);
  std::string hostName = packets[0];
  for (char& c : hostName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string sent = node.DataFile(hostName).value_or("");
  ASSERT_EQ(sent.size() % ListEntry::kSize, 0u);
  ASSERT_FALSE(sent.empty()) << packets[0];
  EXPECT_EQ(KeysOf(sent), (std::vector<std::string>{"NEW", "NEWER"}));
  for (std::size_t at = 0; at + ListEntry::kSize <= sent.size(); at += ListEntry::kSize) {
    EXPECT_NE(sent.substr(at, ListEntry::kSize), std::string(ListEntry::kSize, '\0')) << "record at " << at;
  }
  // Sent once: the next inbound run lists the entries and queues nothing
  // (the queue the kill left was taken, and sent, by the outbound run).
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(KeysOf(w.File("veldris.dat")), (std::vector<std::string>{"OLD", "NEW", "NEWER"}));
  EXPECT_EQ(KeysOf(w.File("veldris.ibt")), std::vector<std::string>{});
  EXPECT_FALSE(w.PacketThere());
}


// The keys of every packet the co-ordinator's outbound run has written for
// the nodes so far, one after another.
std::vector<std::string> SentKeys(inbound_test::InboundWorld& node) {
  std::vector<std::string> keys;
  const platform::Result<std::vector<std::string>> names = node.fs.ListFiles(support::MemoryNode::kDataDir);
  if (!names.ok()) return keys;
  for (const std::string& name : *names) {
    if (name.rfind("VRO", 0) != 0) continue;
    std::string hostName = name;
    for (char& c : hostName) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const std::string& key : KeysOf(node.DataFile(hostName).value_or(""))) keys.push_back(key);
  }
  return keys;
}

platform::Status RunOutbound(inbound_test::InboundWorld& node) {
  exchange::RunContext context{node.fs, node.display, node.clock, node.log, node.config, node.settings};
  return exchange::RunOutbound(context);
}

// At the co-ordinator a packet merged beside a door that holds VELDRIS.IBT
// has its queued records read back by the outbound run before it takes the
// queue: the door's PUT from a length taken before the merge landed on the
// entry, and the outbound run is the last to see that queue. The entry goes
// out once, and the inbound run after queues nothing again.
TEST(HeldList, AQueuedEntryADoorWroteOverIsSentByTheNextOutbound) {
  for (const bool doorLetsGo : {true, false}) {
    SCOPED_TRACE(doorLetsGo ? "the door lets go" : "the door holds the queue on");
    ListWorld w(kRoles[1]);
    const std::string queuePath = ListWorld::ListPath("veldris.ibt");
    w.AddOldListEmptyQueueAndNew();
    auto door = w.fs().Open(queuePath, platform::Sharing::kDenyNone);
    ASSERT_TRUE(door.ok());
    ASSERT_TRUE(w.world().Run().ok());
    w.fs().AdvanceTime(exchange::kHeldPacketWait);
    ASSERT_TRUE(w.world().Run().ok());
    ASSERT_EQ(w.File("veldris.ibt"), Received("NEW"));
    ASSERT_TRUE(w.PacketThere());
    const std::string doorRecord = EntryBytes(MakeEntry("DOOR"));
    w.fs().WriteBytes(queuePath, doorRecord, 0);
    if (doorLetsGo) {
      // Straight after the inbound run: the outbound one waits the few
      // seconds a door's write in flight may take.
      ASSERT_TRUE((*door)->Close().ok());
    } else {
      // Held: nothing is taken; an hour on, read back beside it.
      ASSERT_TRUE(RunOutbound(w.world()).ok());
      EXPECT_EQ(SentKeys(w.world()), std::vector<std::string>{});
      w.fs().AdvanceTime(exchange::kReadBackWait);
    }

    ASSERT_TRUE(RunOutbound(w.world()).ok());
    std::vector<std::string> sent = SentKeys(w.world());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"DOOR", "NEW"}));
    // Taken beside a holder, VELDRIS.IBT keeps its records, marked taken.
    const std::string queueTaken = w.File("veldris.ibt");
    if (!doorLetsGo) {
      ASSERT_TRUE((*door)->Close().ok());
    }

    // The inbound runs after: the packet goes, nothing queued again; and
    // nothing goes out again.
    for (int run = 0; run < 2; ++run) {
      w.fs().AdvanceTime(kStaleFragment);
      ASSERT_TRUE(w.world().Run().ok());
    }
    EXPECT_FALSE(w.PacketThere());
    EXPECT_EQ(KeysOf(w.File("veldris.dat")), (std::vector<std::string>{"OLD", "NEW"}));
    EXPECT_EQ(w.File("veldris.ibt"), queueTaken);
    ASSERT_TRUE(RunOutbound(w.world()).ok());
    sent = SentKeys(w.world());
    std::sort(sent.begin(), sent.end());
    EXPECT_EQ(sent, (std::vector<std::string>{"DOOR", "NEW"}));
    EXPECT_FALSE(w.world().Home("tarnwick.chk").has_value());
  }
}


// Puts the files back as a power cut left them, each file that stays in
// place (its identity kept, as on the disk; one the cut left as it is, its
// time too).
void RestoreAfterPowerCut(platform::MemoryFileSystem& fs, const platform::MemoryFileSystem::PowerCutState& state) {
  for (const std::string& path : fs.HostFiles()) {
    if (state.files.count(path) == 0) {
      ASSERT_TRUE(fs.Delete(path).ok()) << path;
    }
  }
  for (const auto& [path, bytes] : state.files) {
    const std::optional<std::string> now = fs.FileBytes(path);
    if (now == bytes) continue;
    if (!now) {
      fs.AddFile(path, bytes);
      continue;
    }
    auto file = fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kMustExist);
    ASSERT_TRUE(file.ok()) << path;
    ASSERT_TRUE((*file)->Truncate(0).ok());
    const auto data = std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    ASSERT_TRUE((*file)->WriteAt(0, data).ok());
    ASSERT_TRUE((*file)->Close().ok());
  }
}

// At the co-ordinator a packet merged beside a door holding one of the
// files, whose PUT then lands on the entry there; the door lets go. The
// run that reads the record back appends it again, flushes it, and then
// saves TARNWICK.CHK without it: a power cut at any step of that, and the
// runs after, put the entry in the file once and lose it nowhere (an entry
// appended twice to VELDRIS.IBT goes to the nodes twice; to VELDRIS.DAT, is
// listed twice).
TEST(ReadBack, APowerCutAroundAReadBacksAppendNeitherDoublesNorLosesTheEntry) {
  struct Case {
    const char* what;
    const char* held;    // the file the door holds and writes over
    bool outboundReads;  // the outbound run reads it back before its take
    bool leases;         // false: none can be had, every packet goes in beside
  };
  const std::vector<Case> cases = {
      {"the queue, read back by the outbound run", "veldris.ibt", true, true},
      {"the list, read back by the inbound run", "veldris.dat", false, true},
      {"the queue without leases", "veldris.ibt", true, false},
      {"the list without leases", "veldris.dat", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string heldPath = ListWorld::ListPath(c.held);
    // The world up to the read-back, the same every time (the same inodes).
    const auto prepare = [&](ListWorld& w) {
      w.fs().SetLeasesAvailable(c.leases);
      w.fs().AddFile(ListWorld::ListPath("veldris.dat"), EntryFile({"OLD"}));
      w.fs().AddFile(ListWorld::ListPath("veldris.ibt"), "");
      w.AddPacket({"NEW"});
      auto door = w.fs().Open(heldPath, platform::Sharing::kDenyNone);
      ASSERT_TRUE(door.ok());
      if (c.leases) {
        ASSERT_TRUE(w.world().Run().ok());  // left for the door
        w.fs().AdvanceTime(exchange::kHeldPacketWait);
      }
      ASSERT_TRUE(w.world().Run().ok());
      ASSERT_TRUE(w.PacketThere());
      const std::uint64_t at = std::string(c.held) == "veldris.dat" ? ListEntry::kSize : 0;
      ASSERT_EQ(w.File(c.held).substr(at), Received("NEW"));
      w.fs().WriteBytes(heldPath, EntryBytes(MakeEntry("DOOR")), at);
      ASSERT_TRUE((*door)->Close().ok());
      w.fs().AdvanceTime(kStaleFragment);
    };
    const auto readBack = [&](ListWorld& w, platform::FileSystem& fs) {
      inbound_test::InboundWorld& node = w.world();
      if (!c.outboundReads) return node.Run(fs);
      exchange::RunContext context{fs, node.display, node.clock, node.log, node.config, node.settings};
      return exchange::RunOutbound(context);
    };

    // The read-back, with what a power cut before each of its steps, and
    // at its end, may leave. The outbound run's take of the queue, which
    // an interrupted run repeats by its own rules, is where it ends.
    std::vector<platform::MemoryFileSystem::PowerCutState> states;
    {
      ListWorld w(kRoles[1]);
      prepare(w);
      if (HasFatalFailure()) return;
      w.fs().TrackPowerCuts();
      bool taking = false;
      const auto take = [&] {
        for (auto& state : w.fs().PowerCutStates()) states.push_back(std::move(state));
      };
      platform::FaultInjectingFileSystem cuts(w.fs(), [&](const platform::FileStep& step) {
        taking = taking || step.hostPath.find("/tarnwick.ib") != std::string::npos;
        if (!taking) take();
        return 0;
      });
      ASSERT_TRUE(readBack(w, cuts).ok());
      if (!taking) take();
    }
    ASSERT_FALSE(states.empty());
    for (const auto& state : states) {
      SCOPED_TRACE(state.description);
      ListWorld w(kRoles[1]);
      prepare(w);
      RestoreAfterPowerCut(w.fs(), state);
      if (HasFatalFailure()) return;
      // The runs after: the read-back again, then the inbound runs until
      // the packet goes, and an outbound run that takes what is queued.
      ASSERT_TRUE(readBack(w, w.fs()).ok());
      for (int run = 0; run < 3 && w.PacketThere(); ++run) {
        w.fs().AdvanceTime(kStaleFragment);
        ASSERT_TRUE(w.world().Run().ok());
      }
      EXPECT_FALSE(w.PacketThere());
      ASSERT_TRUE(RunOutbound(w.world()).ok());
      std::vector<std::string> listed = KeysOf(w.File("veldris.dat"));
      std::sort(listed.begin(), listed.end());
      std::vector<std::string> sent = SentKeys(w.world());
      std::sort(sent.begin(), sent.end());
      if (std::string(c.held) == "veldris.dat") {
        EXPECT_EQ(listed, (std::vector<std::string>{"DOOR", "NEW", "OLD"}));
        EXPECT_EQ(sent, (std::vector<std::string>{"NEW"}));
      } else {
        EXPECT_EQ(listed, (std::vector<std::string>{"NEW", "OLD"}));
        EXPECT_EQ(sent, (std::vector<std::string>{"DOOR", "NEW"}));
      }
    }
  }
}

// A co-ordinator run killed after its write to VELDRIS.IBT, before the
// list's: the next run makes the queue's records whole and notes that they
// are queued and not listed. The note stays until that packet is merged,
// whatever runs before: a run that leaves the packet for a door, or the
// merge of another packet, which writes its own note. The packet's merge
// lists them without queueing them again however it goes in: whole under
// the leases, chunk by chunk beside a door that held the list for an hour,
// or chunk by chunk where no lease can be had; then the note is done with.
TEST(ReservedSpace, AQueuedNotListedNoteOutlivesOtherMerges) {
  enum class Merge { kWhole, kBesideTheDoor, kWithoutLeases };
  struct Case {
    const char* what;
    bool doorHoldsTheListARun;  // the packet is left once
    const char* otherPacket;    // merged before it in the same run
    Merge merge;                // how the packet goes in at last
  };
  const std::vector<Case> cases = {
      {"the packet left for a door for a run", true, nullptr, Merge::kWhole},
      {"another packet merged first", false, "vri00005.000", Merge::kWhole},
      {"another packet merged first after a run left for a door", true, "vri00005.000", Merge::kWhole},
      {"merged beside a door that held the list an hour", true, nullptr, Merge::kBesideTheDoor},
      {"another packet merged first, both beside the door", true, "vri00005.000", Merge::kBesideTheDoor},
      {"merged where no lease can be had", false, nullptr, Merge::kWithoutLeases},
      {"another packet merged first, without leases", false, "vri00005.000", Merge::kWithoutLeases},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ListWorld w(kRoles[1]);
    const std::string listPath = ListWorld::ListPath("veldris.dat");
    const std::string queuePath = ListWorld::ListPath("veldris.ibt");
    const std::string notePath = std::string(InboundWorld::kHome) + "/tarnwick.rsv";
    w.fs().AddFile(listPath, EntryFile({"OLD"}));
    w.AddPacket({"NEW", "NEWER"});
    bool killed = false;
    platform::FaultInjectingFileSystem faulty(w.fs(), [&](const platform::FileStep& step) {
      if (!killed && step.kind == platform::StepKind::kWrite && step.hostPath == queuePath) killed = true;
      return killed ? EIO : 0;  // killed right after the queue was extended
    });
    ASSERT_FALSE(w.world().Run(faulty).ok());
    ASSERT_TRUE(killed);
    if (c.otherPacket != nullptr) {
      w.fs().AddFile(std::string(InboundWorld::kInbound) + "/" + c.otherPacket, EntryFile({"OTHER"}));
    }
    std::unique_ptr<platform::File> door;
    if (c.doorHoldsTheListARun) {
      auto opened = w.fs().Open(listPath, platform::Sharing::kDenyNone);
      ASSERT_TRUE(opened.ok());
      door = std::move(*opened);
      ASSERT_TRUE(w.world().Run().ok());
      ASSERT_TRUE(w.PacketThere());
    }
    if (c.merge == Merge::kBesideTheDoor) {
      w.fs().AdvanceTime(exchange::kHeldPacketWait);
    } else if (door != nullptr) {
      ASSERT_TRUE(door->Close().ok());
      door.reset();
    }
    if (c.merge == Merge::kWithoutLeases) w.fs().SetLeasesAvailable(false);
    ASSERT_TRUE(w.world().Run().ok());
    if (c.merge != Merge::kWhole) {
      // In by the chunk merge, and kept until a later run reads it back.
      EXPECT_TRUE(w.PacketThere());
      if (door != nullptr) {
        ASSERT_TRUE(door->Close().ok());
      }
      for (int run = 0; run < 3 && w.PacketThere(); ++run) {
        w.fs().AdvanceTime(kStaleFragment);
        ASSERT_TRUE(w.world().Run().ok());
      }
    }
    EXPECT_FALSE(w.PacketThere());
    std::vector<std::string> listed = KeysOf(w.File("veldris.dat"));
    std::sort(listed.begin(), listed.end());
    std::vector<std::string> queued = KeysOf(w.File("veldris.ibt"));
    std::sort(queued.begin(), queued.end());
    if (c.otherPacket != nullptr) {
      EXPECT_FALSE(w.world().Inbound(c.otherPacket).has_value());
      EXPECT_EQ(listed, (std::vector<std::string>{"NEW", "NEWER", "OLD", "OTHER"}));
      EXPECT_EQ(queued, (std::vector<std::string>{"NEW", "NEWER", "OTHER"}));
    } else {
      EXPECT_EQ(listed, (std::vector<std::string>{"NEW", "NEWER", "OLD"}));
      EXPECT_EQ(queued, (std::vector<std::string>{"NEW", "NEWER"}));
    }
    // Listed: the note holds nothing more.
    const std::string note = w.fs().FileBytes(notePath).value_or("");
    EXPECT_FALSE(note.size() >= 4 && note.compare(0, 3, "RSV") == 0) << "the note still holds a write";
  }
}

}  // namespace
}  // namespace tarnwick::listdata
