// The take-over of VELDRIS.IBT while the list door holds it open, writes
// through its handle between and during runs, or leaves no lease to take.
#include "exchange/outbound_queue.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "exchange/exchange_runs.h"
#include "support/outbound_fixture.h"

namespace tarnwick::exchange {
namespace {

using outbound_test::EntryBytes;
using outbound_test::OutboundNode;

constexpr char kQueue[] = "/bbs/veldris/veldris.ibt";

// The entry numbers of every packet the node wrote for the mailer, in all.
std::map<int, int> SentNumbers(const OutboundNode& n) {
  std::map<int, int> sent;
  for (const std::string& name : n.FilesIn(OutboundNode::kDataDir)) {
    if (name.rfind("vri", 0) != 0 && name.rfind("vro", 0) != 0) continue;
    for (int number : support::EntryNumbersOf(*n.DataFile(name))) ++sent[number];
  }
  return sent;
}

struct Role {
  const char* name;
  bool coordinator;
};
const Role kRoles[] = {{"member", false}, {"co-ordinator", true}};
void PrintTo(const Role& role, std::ostream* out) { *out << role.name; }

class Door {
 public:
  explicit Door(OutboundNode& n) : n_(n) {}
  // Opens VELDRIS.IBT (created when missing) and keeps the handle.
  void Hold() {
    auto opened = n_.fs.Open(kQueue, platform::Sharing::kDenyNone);
    ASSERT_TRUE(opened.ok());
    handle_ = std::move(*opened);
  }
  void Let() { handle_.reset(); }
  bool Holding() const { return handle_ != nullptr; }
  // Writes entry `number` at the end, through the handle when one is held.
  void Add(int number) {
    const std::string bytes = EntryBytes(number);
    const std::span<const std::uint8_t> record(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    if (handle_) {
      auto length = handle_->Length();
      ASSERT_TRUE(length.ok());
      ASSERT_TRUE(handle_->WriteAt(*length, record).ok());
      return;
    }
    auto opened = n_.fs.Open(kQueue, platform::Sharing::kDenyNone);
    ASSERT_TRUE(opened.ok());
    auto length = (*opened)->Length();
    ASSERT_TRUE((*opened)->WriteAt(*length, record).ok());
  }

 private:
  OutboundNode& n_;
  std::unique_ptr<platform::File> handle_;
};

class QueueTakeOver : public ::testing::TestWithParam<Role> {
 protected:
  void SetUp() override {
    if (GetParam().coordinator) {
      n.BecomeCoordinator();
      n.WriteNodeTable({support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2)});
    }
  }
  void Run() { ASSERT_TRUE(RunOutbound(n.context).ok()); }
  void ExpectSentOnce(int last) {
    const std::map<int, int> sent = SentNumbers(n);
    for (int number = 1; number <= last; ++number) {
      EXPECT_EQ(sent.count(number) ? sent.at(number) : 0, 1) << "entry " << number;
    }
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(last));
  }

  OutboundNode n;
};

TEST_P(QueueTakeOver, AHandleHeldAcrossRunsLosesNothingAndSendsNothingTwice) {
  Door door(n);
  door.Hold();
  door.Add(1);
  door.Add(2);
  Run();
  ExpectSentOnce(2);
  // The door still has the file open: it stays, and so does what the door
  // writes through its handle next.
  EXPECT_TRUE(n.ListFile("veldris.ibt").has_value());
  door.Add(3);
  Run();
  ExpectSentOnce(3);
  Run();  // nothing new
  ExpectSentOnce(3);

  // Once the door has let go, the next run takes the rest and the file goes.
  door.Let();
  door.Add(4);
  Run();
  ExpectSentOnce(4);
  EXPECT_FALSE(n.ListFile("veldris.ibt").has_value());
  EXPECT_FALSE(n.ListFile("tarnwick.ibs").has_value());
  door.Add(5);
  Run();
  ExpectSentOnce(5);
}

TEST_P(QueueTakeOver, WhatTheDoorWritesThroughItsHandleDuringTheRunGoesOutNextTime) {
  Door door(n);
  door.Hold();
  door.Add(1);
  // While the run writes its packet, the door adds an entry.
  bool added = false;
  n.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (added || event.kind != platform::LookKind::kWrote || event.hostPath.find("/bbs/data/") != 0) return;
    added = true;
    door.Add(2);
  });
  Run();
  ASSERT_TRUE(added);
  n.fs.SetLookHook(nullptr);
  ExpectSentOnce(1);
  Run();
  ExpectSentOnce(2);
}

TEST_P(QueueTakeOver, WithoutLeasesTheQueueStaysAndOnlyWhatFollowsIsSent) {
  n.fs.SetLeasesAvailable(false);
  Door door(n);
  door.Add(1);
  door.Add(2);
  Run();
  ExpectSentOnce(2);
  EXPECT_TRUE(n.ListFile("veldris.ibt").has_value());
  door.Add(3);
  Run();
  ExpectSentOnce(3);
}

TEST_P(QueueTakeOver, ANewFileUnderTheNameIsTakenWhole) {
  // A held file was taken in part; then it is deleted and a new one starts.
  Door door(n);
  door.Hold();
  door.Add(1);
  Run();
  door.Let();
  ASSERT_TRUE(n.fs.Delete(kQueue).ok());
  n.fs.AddFile(kQueue, EntryBytes(2) + EntryBytes(3));
  Run();
  ExpectSentOnce(3);
}

TEST_P(QueueTakeOver, ADoorWhoseOpenRacedTheRemovalOfTheFileLosesNothing) {
  // The door's open comes while the run, all of the file taken, takes its
  // name away: the open got the file, and the door writes through it only
  // after the run gave up waiting for it (or the run was killed).
  Door door(n);
  door.Add(1);
  bool opened = false;
  n.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (opened || event.kind != platform::LookKind::kUnnamed || event.hostPath != kQueue) return;
    opened = true;
    door.Hold();
  });
  Run();
  n.fs.SetLookHook(nullptr);
  ASSERT_TRUE(opened);
  ExpectSentOnce(1);
  door.Add(2);
  door.Let();
  Run();
  ExpectSentOnce(2);
  EXPECT_FALSE(n.ListFile("veldris.ibt").has_value());
  EXPECT_FALSE(n.ListFile("tarnwick.ibq").has_value());
  EXPECT_FALSE(n.ListFile("tarnwick.ibs").has_value());
  door.Add(3);
  Run();
  ExpectSentOnce(3);
}

// TARNWICK.IBQ is the door's file for as long as the door holds it (its
// open raced the rename aside): never deleted while it is held, whether the
// door writes while the run waits for it, between runs, or not at all; what
// it writes there goes out with a later run, once. A new VELDRIS.IBT
// started meanwhile waits until the aside file is gone.
TEST_P(QueueTakeOver, TheAsideFileStaysWhileADoorHoldsIt) {
  constexpr char kAside[] = "/bbs/veldris/tarnwick.ibq";
  struct Case {
    const char* what;
    bool writesWhileTheRunWaits;  // a record while each run waits for it
    int runsHeld;                 // the runs after the first that find it held
  };
  const std::vector<Case> cases = {
      {"held for the run, written while it waits", true, 0},
      {"held for two runs, written between them", false, 1},
      {"held for three runs, written while each waits and between", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutboundNode node;
    if (GetParam().coordinator) {
      node.BecomeCoordinator();
      node.WriteNodeTable({support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2)});
    }
    Door door(node);
    door.Add(1);
    int number = 1;
    bool raced = false;
    bool armed = false;  // the run's next pause, the door holding, writes a record
    int waitWrites = 0;
    node.fs.SetLookHook([&](const platform::LookEvent& event) {
      if (event.kind == platform::LookKind::kUnnamed && event.hostPath == kAside) {
        EXPECT_FALSE(door.Holding()) << "TARNWICK.IBQ deleted while the door holds it";
      }
      if (!raced && event.kind == platform::LookKind::kUnnamed && event.hostPath == kQueue) {
        raced = true;
        door.Hold();  // its open raced the rename: it got the file set aside
      }
      if (armed && door.Holding() && event.kind == platform::LookKind::kPause) {
        armed = false;
        ++waitWrites;
        door.Add(++number);
      }
    });
    const auto run = [&] {
      armed = c.writesWhileTheRunWaits;
      ASSERT_TRUE(RunOutbound(node.context).ok());
    };
    run();
    ASSERT_TRUE(raced);
    Door later(node);  // the door in a new session: a new VELDRIS.IBT
    later.Add(100);
    for (int held = 0; held < c.runsHeld; ++held) {
      SCOPED_TRACE("held, run " + std::to_string(held + 2));
      ASSERT_TRUE(node.ListFile("tarnwick.ibq").has_value());
      door.Add(++number);
      run();
      for (const auto& [entry, times] : SentNumbers(node)) EXPECT_EQ(times, 1) << "entry " << entry;
    }
    ASSERT_TRUE(node.ListFile("tarnwick.ibq").has_value());
    // The door writes once more and lets go: the rest goes out, once, and
    // the files go.
    door.Add(++number);
    door.Let();
    run();
    run();
    const std::map<int, int> sent = SentNumbers(node);
    for (int entry = 1; entry <= number; ++entry) {
      EXPECT_EQ(sent.count(entry) ? sent.at(entry) : 0, 1) << "entry " << entry;
    }
    EXPECT_EQ(sent.count(100) ? sent.at(100) : 0, 1);
    EXPECT_EQ(sent.size(), static_cast<std::size_t>(number) + 1);
    EXPECT_EQ(waitWrites, c.writesWhileTheRunWaits ? 1 + c.runsHeld : 0);
    EXPECT_FALSE(node.ListFile("tarnwick.ibq").has_value());
    EXPECT_FALSE(node.ListFile("veldris.ibt").has_value());
  }
}

// TARNWICK.IBQ left by a run that had leases (a door's open raced its
// rename), and then no lease can be had any more (the files changed owner,
// or moved to a file system without leases): the new VELDRIS.IBT waits
// while the aside file may still be written, and once nobody wrote it for
// an hour, it goes and the new entries are sent, each once.
TEST_P(QueueTakeOver, AnAsideFileLeftWhenLeasesWentDoesNotHoldUpTheQueueForGood) {
  Door door(n);
  door.Add(1);
  bool raced = false;
  n.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (!raced && event.kind == platform::LookKind::kUnnamed && event.hostPath == kQueue) {
      raced = true;
      door.Hold();
    }
  });
  Run();
  n.fs.SetLookHook(nullptr);
  ASSERT_TRUE(raced);
  ASSERT_TRUE(n.ListFile("tarnwick.ibq").has_value());
  door.Add(2);  // through the aside file's handle
  door.Let();
  n.fs.SetLeasesAvailable(false);
  Door later(n);
  later.Add(3);  // a new VELDRIS.IBT
  Run();
  ExpectSentOnce(2);
  EXPECT_TRUE(n.ListFile("tarnwick.ibq").has_value()) << "written a moment ago: kept";
  n.fs.AdvanceTime(std::chrono::minutes(61));
  Run();
  ExpectSentOnce(3);
  EXPECT_FALSE(n.ListFile("tarnwick.ibq").has_value());
  later.Add(4);
  Run();
  ExpectSentOnce(4);
}

TEST_P(QueueTakeOver, AFileEmptiedAndWrittenAgainDuringTheTakeOverIsNotTakenForTaken) {
  // While the run flushes what it copied, the door empties VELDRIS.IBT and
  // writes three records of its own: the same file, the same length.
  n.fs.AddFile(kQueue, EntryBytes(1) + EntryBytes(2) + EntryBytes(3));
  bool rewritten = false;
  n.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (rewritten || event.kind != platform::LookKind::kWrote || event.hostPath != "/bbs/veldris/tarnwick.ibt") return;
    rewritten = true;
    auto door = n.fs.Open(kQueue, platform::Sharing::kDenyNone);
    ASSERT_TRUE(door.ok());
    ASSERT_TRUE((*door)->Truncate(0).ok());
    const std::string bytes = EntryBytes(4) + EntryBytes(5) + EntryBytes(6);
    ASSERT_TRUE((*door)->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size())).ok());
  });
  Run();
  n.fs.SetLookHook(nullptr);
  ASSERT_TRUE(rewritten);
  Run();
  ExpectSentOnce(6);
  EXPECT_FALSE(n.ListFile("veldris.ibt").has_value());
}

TEST_P(QueueTakeOver, AnOldPartRecordAtTheEndRetiresTheFileAsIfWhole) {
  // A door killed inside its write an hour ago left half a record; every
  // whole record is taken, so the file goes and the door starts afresh.
  n.fs.AddFile(kQueue, EntryBytes(1) + EntryBytes(2) + EntryBytes(99).substr(0, 200));
  Run();
  ExpectSentOnce(2);
  EXPECT_FALSE(n.ListFile("veldris.ibt").has_value());
  Door door(n);
  door.Add(3);
  door.Add(4);
  Run();
  ExpectSentOnce(4);
}

TEST_P(QueueTakeOver, TheCountShownHoldsAnOldPartRecordOnce) {
  // The file retired with its old half record is taken from once more under
  // its aside name; the half counts as it was found, not a second time.
  n.fs.AddFile(kQueue, EntryBytes(1) + EntryBytes(2) + EntryBytes(99).substr(0, 200));
  auto count = TakeOverQueue(n.context);
  ASSERT_TRUE(count.ok()) << count.status().ToString();
  EXPECT_DOUBLE_EQ(*count, (2 * 450 + 200) / 450.0);
  EXPECT_FALSE(n.ListFile("veldris.ibt").has_value());
  EXPECT_FALSE(n.ListFile("tarnwick.ibq").has_value());
}

TEST_P(QueueTakeOver, AYoungPartRecordAtTheEndKeepsTheFile) {
  // Half a record written a moment ago may be a door's record in two opens:
  // the file stays, the half with it, and the rest lands in step.
  n.fs.AddFile(kQueue, EntryBytes(1));
  const std::string three = EntryBytes(3);
  n.fs.WriteBytes(kQueue, three.substr(0, 200));
  Run();
  ExpectSentOnce(1);
  ASSERT_TRUE(n.ListFile("veldris.ibt").has_value());
  EXPECT_EQ(n.ListFile("veldris.ibt")->size(), 450u + 200u);
  n.fs.WriteBytes(kQueue, three.substr(200));
  Run();
  const std::map<int, int> sent = SentNumbers(n);
  EXPECT_EQ(sent.count(3) ? sent.at(3) : 0, 1);
  EXPECT_EQ(sent.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Roles, QueueTakeOver, ::testing::ValuesIn(kRoles),
                         [](const ::testing::TestParamInfo<Role>& param) {
                           return std::string(param.param.coordinator ? "Coordinator" : "Member");
                         });

// A record that reached TARNWICK.IBT after its copy went out is moved to
// TARNWICK.IBN: whatever a power cut leaves afterwards holds it in one or
// the other (TARNWICK.IBN is flushed, its name too, before TARNWICK.IBT goes).
TEST(QueueRetirement, ALateRecordSurvivesAPowerCutInTheCarriedOverFile) {
  OutboundNode n;
  n.fs.AddFile(kQueue, EntryBytes(1));
  n.fs.TrackPowerCuts();
  bool added = false;
  n.fs.SetLookHook([&](const platform::LookEvent& event) {
    if (added || event.kind != platform::LookKind::kWrote || event.hostPath != "/bbs/tarnwick/packet.ctl") return;
    added = true;
    n.fs.WriteBytes("/bbs/veldris/tarnwick.ibt", EntryBytes(2));
  });
  ASSERT_TRUE(RunOutbound(n.context).ok());
  n.fs.SetLookHook(nullptr);
  ASSERT_TRUE(added);
  ASSERT_TRUE(n.ListFile("tarnwick.ibn").has_value());
  for (const platform::MemoryFileSystem::PowerCutState& state : n.fs.PowerCutStates()) {
    int kept = 0;
    for (const char* file : {"/bbs/veldris/tarnwick.ibn", "/bbs/veldris/tarnwick.ibt"}) {
      auto found = state.files.find(file);
      if (found == state.files.end()) continue;
      for (int number : support::EntryNumbersOf(found->second)) kept += number == 2 ? 1 : 0;
    }
    EXPECT_GE(kept, 1) << state.description;
  }
}

TEST(TakenMark, EncodesLittleEndianInItsOrder) {
  TakenMark mark{0x0102030405060708ULL, 9, 900, 0xA0B0C0D0E0F00011ULL};
  const auto bytes = mark.Encode();
  EXPECT_EQ(bytes[0], 0x08);
  EXPECT_EQ(bytes[7], 0x01);
  EXPECT_EQ(bytes[8], 9);
  EXPECT_EQ(bytes[16], 900 & 0xFF);
  EXPECT_EQ(bytes[17], 900 >> 8);
  EXPECT_EQ(bytes[24], 0x11);
  const TakenMark back = TakenMark::Decode(bytes);
  EXPECT_EQ(back.device, mark.device);
  EXPECT_EQ(back.inode, mark.inode);
  EXPECT_EQ(back.takenBytes, mark.takenBytes);
  EXPECT_EQ(back.check, mark.check);
}

}  // namespace
}  // namespace tarnwick::exchange
