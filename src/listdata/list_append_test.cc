// The merge beside a list door that writes at the end between two looks of
// the program, scripted through the memory file system: a record written in
// pieces, a seek-and-write that lands on a record just appended.
#include "listdata/list_append.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "exchange/received_packet.h"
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
  // The door's write lands after the merge read its record back once.
  int reads = 0;
  w.fs().SetLookHook([&](const platform::LookEvent& event) {
    if (event.kind != platform::LookKind::kRead || event.hostPath != ListWorld::ListPath("veldris.dat") ||
        event.offset != 450 || ++reads != 2) {
      return;
    }
    w.fs().WriteBytes(ListWorld::ListPath("veldris.dat"), door, 450);
  });
  ASSERT_TRUE(w.world().Run().ok());
  EXPECT_EQ(w.File("veldris.dat"), EntryBytes(MakeEntry("OLD")) + door + Received("NEW"));
}

INSTANTIATE_TEST_SUITE_P(Roles, ListAppend, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<Role>& param) {
                           return std::string(param.param.coordinator ? "Coordinator" : "Member");
                         });

TEST(AppendedRecords, KnowsItsOwnBytesAndForgetsWhatACutTookAway) {
  AppendedRecords records(4);
  const std::string bytes = "abcdefgh";
  records.Add(8, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()), 8));
  auto span = [](const std::string& s) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  };
  EXPECT_TRUE(records.OwnsBytes(9, span("bcd")));
  EXPECT_TRUE(records.OwnsBytes(12, span("efg")));
  EXPECT_FALSE(records.OwnsBytes(10, span("cde")));  // across two records
  EXPECT_FALSE(records.OwnsBytes(9, span("bcx")));
  records.ForgetBeyond(14);
  EXPECT_FALSE(records.OwnsBytes(12, span("efg")));
  EXPECT_TRUE(records.OwnsBytes(8, span("ab")));
  records.ForgetBeyond(0);
  EXPECT_TRUE(records.empty());
}

}  // namespace
}  // namespace tarnwick::listdata
