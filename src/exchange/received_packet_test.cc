/*
 * Drives whole inbound runs over an in-memory file system and checks what becomes of a received
 * packet. Each test takes every role in turn, puts a packet in the inbound directory, calls Run()
 * one or more times, then compares the keys in the list with the expected ones and looks whether
 * the packet is still there. Between runs the tests change the file, hold it open, move the clock
 * or arm a failure. The order matters, since a later run works on the list and packet that the
 * earlier one left.
 */
#include "exchange/received_packet.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "listdata/list_append.h"
#include "support/inbound_fixture.h"
#include "support/record_images.h"

namespace tarnwick::exchange {
namespace {

using Lines = std::vector<std::string>;
using inbound_test::InboundWorld;
using support::EntryFile;
using support::KeysOf;

using Role = inbound_test::PacketRole;
constexpr auto& kRoles = inbound_test::kPacketRoles;

// Built anew for each role and case, so no file, hook, clock setting or armed failure carries over
// from one case to the next.
class PacketWorld {
 public:
  explicit PacketWorld(const Role& role) : world_(role) {}
  InboundWorld& world() { return world_; }
  platform::MemoryFileSystem& fs() { return world_.fs; }
  std::string PacketPath() const { return world_.PacketPath(); }
  std::optional<std::string> Packet() const { return world_.Packet(); }
  // A list that does not exist yet gives no keys, the same as an empty one, so a test that expects
  // no keys does not tell the two apart.
  Lines ListKeys() const { return KeysOf(world_.List("veldris.dat").value_or("")); }
  // Runs whenever the program has written to VELDRIS.DAT for the first time.
  void OnFirstListWrite(std::function<void()> action) {
    fs().SetLookHook([this, action, done = false](const platform::LookEvent& event) mutable {
      if (done || event.kind != platform::LookKind::kWrote || event.hostPath.find("veldris.dat") == std::string::npos) {
        return;
      }
      // Set before the action runs, so that a write made by the action itself cannot start it a
      // second time.
      done = true;
      action();
    });
  }

 private:
  inbound_test::RoleWorld world_;
};

TEST(ReceivedPacket, ReplacedOrAppendedDuringTheMergeStaysForTheNextRun) {
  struct Case {
    const char* what;
    std::function<void(PacketWorld&)> change;
    // Only the keys that come on top of the first run's ALPHA and BRAVO.
    Lines secondRunAdds;
  };
  const std::vector<Case> cases = {
      {"replaced by a new delivery",
       [](PacketWorld& w) { w.fs().AddFile(w.PacketPath(), EntryFile({"DELTA"})); },
       {"DELTA"}},
      {"appended to", [](PacketWorld& w) { w.fs().WriteBytes(w.PacketPath(), EntryFile({"ECHO"})); }, {"ECHO"}},
  };
  for (const Role& role : kRoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(role.name) + ", " + c.what);
      PacketWorld w(role);
      w.fs().AddFile(w.PacketPath(), EntryFile({"ALPHA", "BRAVO"}));
      // The change happens inside Run(), at a moment when the packet has been opened and its
      // entries are going into the list. Made before Run(), it would be an ordinary delivery and
      // prove nothing about the check before the delete.
      w.OnFirstListWrite([&] { c.change(w); });
      ASSERT_TRUE(w.world().Run().ok());
      // What arrived in the middle of the run must not show up yet, neither DELTA nor ECHO.
      EXPECT_EQ(w.ListKeys(), (Lines{"ALPHA", "BRAVO"}));
      ASSERT_TRUE(w.Packet().has_value()) << "a packet that changed after it was opened was deleted";

      // The next run takes what it holds now and deletes it.
      w.fs().SetLookHook(nullptr);
      ASSERT_TRUE(w.world().Run().ok());
      Lines expected{"ALPHA", "BRAVO"};
      // The first run's keys stay in front and appear once each: the replaced packet gives ALPHA,
      // BRAVO, DELTA.
      expected.insert(expected.end(), c.secondRunAdds.begin(), c.secondRunAdds.end());
      EXPECT_EQ(w.ListKeys(), expected);
      EXPECT_FALSE(w.Packet().has_value());
    }
  }
}

TEST(ReceivedPacket, StillArrivingIsLeftUntilTheWriterIsDone) {
  for (const Role& role : kRoles) {
    for (const char* content : {"ALPHA", ""}) {  // "": shorter than 2 bytes, at the co-ordinator deleted unread
      SCOPED_TRACE(std::string(role.name) + (*content ? ", an entry" : ", empty"));
      PacketWorld w(role);
      // Empty content makes a packet of zero bytes, not a packet with one entry whose key is
      // blank.
      const std::string bytes = *content ? EntryFile({content}) : "";
      w.fs().AddFile(w.PacketPath(), bytes);
      // The mailer writes it under its final name and has it open.
      auto writer = w.fs().Open(w.PacketPath(), platform::Sharing::kCompatibility, platform::Creation::kMustExist);
      ASSERT_TRUE(writer.ok());
      ASSERT_TRUE(w.world().Run().ok());
      EXPECT_TRUE(w.ListKeys().empty());
      // Compares the optional itself, so with empty content the file must still exist; a deleted
      // packet would give nullopt, which is not equal to "".
      EXPECT_EQ(w.Packet(), bytes);

      ASSERT_TRUE((*writer)->Close().ok());
      ASSERT_TRUE(w.world().Run().ok());
      EXPECT_EQ(w.ListKeys(), *content ? Lines{content} : Lines{});
      // Deletion of the empty packet is expected only at the co-ordinator. For another role this
      // test asks no more than that the list stays empty.
      if (role.coordinator || *content) {
        EXPECT_FALSE(w.Packet().has_value());
      }
    }
  }
}

TEST(ReceivedPacket, WithoutLeasesOnlyAPacketModifiedInTheLastTwoSecondsWaits) {
  struct Case {
    const char* what;
    std::int64_t ageNanoseconds;  // now - modification time
    bool mergedAtOnce;
  };
  // The wait ends at exactly 2 s: an age of 1.9 s waits, 2 s does not. The last row has an age of
  // -60 s, a time stamp ahead of the clock, and must merge at once, so a plain "age below 2 s"
  // would not pass; the age must also not be negative.
  const std::vector<Case> cases = {
      {"modified a moment ago", 300'000'000, false},
      {"modified 1.9 s ago", 1'900'000'000, false},
      {"modified 2 s ago", 2'000'000'000, true},
      {"finished a day ago (the sender's time)", 86'400'000'000'000, true},
      {"stamped by a sender whose clock is a minute ahead", -60'000'000'000, true},
  };
  for (const Role& role : kRoles) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(role.name) + ", " + c.what);
      PacketWorld w(role);
      w.fs().SetLeasesAvailable(false);
      w.fs().AddFile(w.PacketPath(), EntryFile({"ALPHA"}));
      // A negative age moves the stamp forward: now - (-60 s) is a minute from now.
      w.fs().SetModified(w.PacketPath(), w.fs().now() - c.ageNanoseconds);
      ASSERT_TRUE(w.world().Run().ok());
      EXPECT_EQ(w.ListKeys(), c.mergedAtOnce ? Lines{"ALPHA"} : Lines{});
      // Merged or not, it stays: a merged one until a run at least the
      // fragment time later has read its records back.
      EXPECT_TRUE(w.Packet().has_value());
      // Two seconds on, the waiting packets are 2.3 s and 3.9 s old, both outside the window, so
      // this run merges them. They still stay, as their own wait for the read-back begins only
      // now.
      if (!c.mergedAtOnce) {
        w.fs().AdvanceTime(std::chrono::seconds(2));
        ASSERT_TRUE(w.world().Run().ok());
        EXPECT_EQ(w.ListKeys(), Lines{"ALPHA"});
        EXPECT_TRUE(w.Packet().has_value());
      }
      w.fs().AdvanceTime(listdata::kStaleFragment);
      ASSERT_TRUE(w.world().Run().ok());
      // The packet was there for this run too, yet ALPHA is listed once: reading it again adds no
      // second entry.
      EXPECT_EQ(w.ListKeys(), Lines{"ALPHA"});
      EXPECT_FALSE(w.Packet().has_value());
    }
  }
}

TEST(ReceivedPacket, OpenedForReadingOnly) {
  for (const Role& role : kRoles) {
    SCOPED_TRACE(role.name);
    PacketWorld w(role);
    w.fs().AddFile(w.PacketPath(), EntryFile({"ALPHA"}));
    ASSERT_TRUE(w.world().Run().ok());
    EXPECT_EQ(w.ListKeys(), Lines{"ALPHA"});
    // ALPHA in the list proves that the packet was read, so its absence from opens() cannot merely
    // mean that the run passed it over.
    for (const auto& open : w.fs().opens()) {
      EXPECT_NE(open.hostPath, w.PacketPath()) << "opened for writing";
    }
  }
}

TEST(ReceivedPacket, OneThatCannotBeDeletedIsReportedAndTheRunGoesOn) {
  for (const Role& role : kRoles) {
    SCOPED_TRACE(role.name);
    PacketWorld w(role);
    // Overwrites characters 10 and 11 of the packet's name to get a second name for the same role.
    // The name must have at least 10 characters, or replace() throws.
    const std::string second = std::string(role.packet).replace(10, 2, "02");
    w.fs().AddFile(w.PacketPath(), EntryFile({"ALPHA"}));
    w.fs().AddFile(std::string(InboundWorld::kInbound) + "/" + second, EntryFile({"BRAVO"}));
    // Only the first delete is refused. The second packet's delete succeeds, which shows that the
    // run went on past the refusal.
    w.fs().FailNext(platform::FileOperation::kDelete, EACCES);
    ASSERT_TRUE(w.world().Run().ok());
    EXPECT_EQ(w.ListKeys(), (Lines{"ALPHA", "BRAVO"}));
    EXPECT_TRUE(w.Packet().has_value());
    EXPECT_FALSE(w.world().Inbound(second).has_value());
    int reports = 0;
    for (const std::string& line : w.world().log.lines) {
      // rfind with position 0 tries the start of the line only, so this is a "starts with" test.
      if (line.rfind(kCannotDeletePacket, 0) == 0) {
        ++reports;
        EXPECT_NE(line.find("Permission denied"), std::string::npos) << line;
      }
    }
    EXPECT_EQ(reports, 1);

    // An I/O error is no refusal: it ends the run as every failed step does.
    w.fs().FailNext(platform::FileOperation::kDelete, EIO);
    // The packet that could not be deleted before is still there, which gives this run a delete to
    // fail on.
    EXPECT_EQ(w.world().Run().errorNumber(), EIO);
  }
}

}  // namespace
}  // namespace tarnwick::exchange
