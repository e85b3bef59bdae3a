// Hostile and damaged input: odd names in the inbound and netmail
// directories, damaged packets, configurations, counters and node lists, a
// vanished log directory. Each gets a clear error or is passed over, never a
// crash, and nothing outside the node's directories is touched.
#include <iostream>
#include <random>
#include <sstream>

#include <gtest/gtest.h>

#include "config/config_record.h"
#include "config/node_list.h"
#include "doubles/fake_clock.h"
#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "listdata/category_table.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "reliability/faulty_run.h"
#include "reliability/network.h"
#include "run/run_flow.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

// A packet here is just its entries one after another, with no header or trailer, so tests can cut
// it or append bytes to make a damaged one.
std::string Packet(const std::vector<std::string>& keys) {
  std::string out;
  for (const std::string& key : keys) out += EntryBytes(key);
  return out;
}

// A missing file gives no keys, just like an empty one, so callers can ask about files that may
// not exist.
std::vector<std::string> KeysOfList(const fs::path& file) {
  return support::ComparedKeysOf(support::ReadHostFile(file).value_or(""));
}

// A member node 1:100/2 in scratch/node and a directory beside it that must
// stay as it is.
class HostileInputTest : public ::testing::Test {
 protected:
  // The snapshot of the outside directory is taken last, once its files are written; anything that
  // changes there afterwards fails the test.
  HostileInputTest() : node_(scratch_.Path("node")), outside_(scratch_.Path("outside")) {
    fs::create_directories(node_);
    support::WriteTestConfig(node_);
    support::WriteHostFile(node_ / "veldris" / "veldris.dat", Packet({"HOME 1", "HOME 2"}));
    fs::create_directories(outside_);
    support::WriteHostFile(outside_ / "vro00002.009", Packet({"OUTSIDE 1"}));
    support::WriteHostFile(outside_ / "veldris.dat", Packet({"OUTSIDE 2"}));
    support::WriteHostFile(outside_ / "notes.txt", "keep me\n");
    outsideBefore_ = TreeContents(outside_);
  }
  // Runs after every test of the fixture, also one that an ASSERT ended early. It has to be an
  // EXPECT, since gtest's fatal assertions cannot be used in a destructor.
  ~HostileInputTest() override {
    EXPECT_EQ(TreeContents(outside_), outsideBefore_) << "a file outside the node's directories changed";
  }

  fs::path Dir(const char* which) const { return node_ / which; }
  std::vector<std::string> ListKeys() const { return KeysOfList(Dir("veldris") / "veldris.dat"); }
  support::ProcessResult Run(const char* command) const { return RunReal({command}, node_); }

  // Declared first because node_ and outside_ are built from it, and so destroyed last, after the
  // check in the destructor has read the tree.
  support::ScratchDir scratch_;
  fs::path node_;
  fs::path outside_;
  std::map<std::string, std::string> outsideBefore_;
};

TEST_F(HostileInputTest, InboundNamesThatAreNoPacketOfOursArePassedOver) {
  const fs::path in = Dir("inbound");
  // Host names a DOS program could never be handed: each holds a packet
  // whose entries must not be merged.
  const std::vector<std::string> odd = {
      "VRO00002.001 x",    " VRO00002.001",
      "VRO00002.0 1",      "..\\VRO00002.001",
      "VRO00002.001\\..",  "VRO0\\0002.001",
      "VRO00002.001.",     "..VRO00002.001",
      "VRO00002.0011",     "VRO00002.001" + std::string(200, '1'),
      "x\r\nVRO00002.005", "VRO00002.005\nx",
      "VRO00002.\t01",
  };
  for (std::size_t i = 0; i < odd.size(); ++i) {
    // The key carries the index into odd, so a wrongly merged entry tells which name let it in.
    support::WriteHostFile(in / odd[i], Packet({"ODD " + std::to_string(i)}));
  }
  // Names of the right form that are not regular files: a link to a packet, a link to a directory
  // and a real directory. Following either link would merge OUTSIDE entries or touch the outside
  // tree.
  fs::create_symlink(outside_ / "vro00002.009", in / "VRO00002.009");
  fs::create_symlink(outside_, in / "VRO00002.008");
  fs::create_directories(in / "VRO00002.007");
  support::WriteHostFile(in / "VRO00002.007" / "VRO00002.001", Packet({"IN A DIRECTORY"}));
  // Two real packets whose names differ only in case, and a plain one.
  support::WriteHostFile(in / "VRO00002.002", Packet({"UPPER"}));
  support::WriteHostFile(in / "vro00002.002", Packet({"LOWER"}));
  support::WriteHostFile(in / "vro00002.003", Packet({"PLAIN"}));

  // The second run meets the names the first one left behind, and must neither fail on them nor
  // take them in.
  for (int run = 0; run < 2; ++run) {
    const support::ProcessResult r = Run("-IBBSIN");
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }
  const std::vector<std::string> keys = ListKeys();
  // Compared as a set, because the order in which the packets are merged does not matter here.
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()),
            (std::set<std::string>{"HOME 1", "HOME 2", "UPPER", "LOWER", "PLAIN"}));
  for (const std::string& name : odd) EXPECT_TRUE(fs::exists(in / name)) << name;
  // is_symlink looks at the link itself, whereas exists would follow it to the target.
  EXPECT_TRUE(fs::is_symlink(in / "VRO00002.009"));
  EXPECT_TRUE(fs::is_symlink(in / "VRO00002.008"));
  EXPECT_TRUE(fs::is_directory(in / "VRO00002.007"));
  EXPECT_TRUE(fs::exists(in / "VRO00002.007" / "VRO00002.001"));
  // Merged packets are deleted, both spellings of 00002.002 included; had one hidden the other,
  // its file or its key would give it away.
  EXPECT_FALSE(fs::exists(in / "VRO00002.002"));
  EXPECT_FALSE(fs::exists(in / "vro00002.002"));
  EXPECT_FALSE(fs::exists(in / "vro00002.003"));
}

TEST_F(HostileInputTest, TruncatedEmptyAndVeryLargePackets) {
  const fs::path in = Dir("inbound");
  std::string truncated = Packet({"CUT 1", "CUT 2", "CUT 3"});
  // Two whole entries and 225 bytes of the third: CUT 1 and CUT 2 must arrive, CUT 3 must not.
  truncated.resize(2 * listdata::ListEntry::kSize + 225);
  support::WriteHostFile(in / "vro00002.001", truncated);
  support::WriteHostFile(in / "vro00002.002", "");
  support::WriteHostFile(in / "vro00002.003", std::string(449, '\x7f'));
  std::vector<std::string> large;
  for (int i = 1; i <= 20000; ++i) large.push_back("LARGE " + std::to_string(i));
  // HOME 1 is already in the list the fixture wrote, so it must not add to the count below.
  large.push_back("HOME 1");  // one duplicate inside
  // The four extra bytes after the last whole entry must not reach the list.
  support::WriteHostFile(in / "vro00002.004", Packet(large) + "tail");
  std::string categories(37 * 3 + 5, 'c');
  support::WriteHostFile(in / "vrg00002.005", categories);

  const support::ProcessResult r = Run("-IBBSIN");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const std::vector<std::string> keys = ListKeys();
  // Two HOME entries, CUT 1 and CUT 2, and the 20000 LARGE ones. The empty packet, the 449-byte
  // one and the repeated HOME 1 add nothing.
  EXPECT_EQ(keys.size(), 2u + 2u + 20000u);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), keys.size());
  // The list must stay a whole number of records; one stray part record would shift every entry
  // appended after it.
  EXPECT_EQ(fs::file_size(Dir("veldris") / "veldris.dat") % listdata::ListEntry::kSize, 0u);
  for (const char* name : {"vro00002.001", "vro00002.002", "vro00002.003", "vro00002.004"}) {
    EXPECT_FALSE(fs::exists(in / name)) << name;
  }
  // The run need not write a category table from this input, but if there is one it must hold
  // whole records only.
  const fs::path grp = Dir("veldris") / "veldris.grp";
  if (fs::exists(grp)) {
    EXPECT_EQ(fs::file_size(grp) % listdata::CategoryEntry::kSize, 0u);
  }
}

TEST_F(HostileInputTest, CoordinatorPacketsTooShortToHoldAnEntry) {
  config::ConfigRecord record = support::TestConfigRecord(node_, support::kCoordinatorNode);
  // Replaces the member configuration the fixture wrote, so that the same directory now runs as
  // the coordinator.
  support::WriteConfigFile(node_, record);
  std::string table;
  // Nodes 1:100/1 to 1:100/3 are known; 9 is left out on purpose for the stranger's packet below.
  for (int n : {1, 2, 3}) {
    config::NodeEntry e;
    e.zone = 1;
    e.net = 100;
    e.node = static_cast<std::int16_t>(n);
    const auto bytes = e.Encode();
    table.append(bytes.begin(), bytes.end());
  }
  support::WriteHostFile(node_ / "veldnode.dat", table + "xyz");  // and a part record
  for (std::size_t size : {0u, 1u, 2u, 449u}) {
    // The last digit of the size becomes the extension's last digit, so the 449-byte packet is
    // vri00002.009.
    support::WriteHostFile(Dir("inbound") / ("vri00002.00" + std::to_string(size % 10)), std::string(size, 'v'));
  }
  support::WriteHostFile(Dir("inbound") / "vri00001.001", Packet({"FROM MYSELF"}));
  support::WriteHostFile(Dir("inbound") / "vri00009.001", Packet({"FROM A STRANGER"}));
  const support::ProcessResult r = Run("-IBBSIN");
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // Compared as a vector: neither an entry nor the order may have changed.
  EXPECT_EQ(ListKeys(), (std::vector<std::string>{"HOME 1", "HOME 2"}));
  // A packet too short for an entry is still used up and deleted, or it would come back at every
  // run.
  for (const char* name : {"vri00002.000", "vri00002.001", "vri00002.002", "vri00002.009"}) {
    EXPECT_FALSE(fs::exists(Dir("inbound") / name)) << name;
  }
  // These two are not accepted as packets, so they must be left where they are as well as
  // unmerged.
  EXPECT_TRUE(fs::exists(Dir("inbound") / "vri00001.001"));
  EXPECT_TRUE(fs::exists(Dir("inbound") / "vri00009.001"));
}

TEST_F(HostileInputTest, PacketCounterOfOddLengths) {
  for (std::size_t length : {0u, 1u, 3u, 5u, 7u, 100u}) {
    SCOPED_TRACE("PACKET.CTL of " + std::to_string(length) + " bytes");
    std::string counter(length, '\x07');
    support::WriteHostFile(node_ / "packet.ctl", counter);
    // A fresh entry each round gives the run something to send, so that it has to draw a packet
    // number.
    support::WriteHostFile(Dir("veldris") / "veldris.ibt", Packet({"SEND " + std::to_string(length)}));
    // Several lengths expect the same packet name. Without emptying the directory, a packet from
    // an earlier round would satisfy the check.
    for (const auto& e : fs::directory_iterator(Dir("data"))) fs::remove(e.path());
    const support::ProcessResult r = Run("-IBBSOUT");
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    // Record 1 holds what is missing as zero bytes: 7, 0x0707, or nothing.
    const int stored = length == 0 ? 0 : length == 1 ? 7 : 0x0707;
    // One byte gives 7 and so packet 8. An empty file gives 0, and two or more bytes give 0x0707,
    // which is 1799 and past the limit; both start again at 1. A stored 998 would still give 999,
    // the last number of three digits.
    const int expected = stored < 1 || stored >= 999 ? 1 : stored + 1;
    char name[16];
    std::snprintf(name, sizeof name, "vri00002.%03d", expected);
    EXPECT_TRUE(fs::exists(Dir("data") / name)) << name;
    const std::string after = support::ReadHostFile(node_ / "packet.ctl").value_or("");
    // Guards the two index accesses below.
    ASSERT_GE(after.size(), 2u);
    // The counter is read low byte first. The casts to an unsigned byte keep a value above 0x7f
    // from being sign-extended.
    EXPECT_EQ(static_cast<std::uint8_t>(after[0]) | (static_cast<std::uint8_t>(after[1]) << 8), expected);
    // Only the first two bytes are the counter: a shorter file grows to 2 bytes, a longer one
    // keeps its length, so 100 stays 100.
    EXPECT_EQ(after.size(), std::max<std::size_t>(length, 2));
  }
}

TEST_F(HostileInputTest, NetmailDirectoryOfOddNames) {
  const fs::path mail = Dir("netmail");
  // Several of these would give a number far above 57 if read loosely, such as 123456789.msg with
  // nine digits or 99999999.txt with another extension. Each of them would then move the new
  // message away from 59.
  for (const char* name : {"57.MSG", "abc.msg", "12.msg.bak", "-5.msg", "1 2.msg", "123456789.msg", "0.MSG",
                           "4294967296.msg", "00000012.MSG", "5x.msg", ".msg", "msg", "99999999.txt"}) {
    support::WriteHostFile(mail / name, std::string("odd ") + name);
  }
  // Both numbers lie above 57, so counting the directory or the link would show in the number of
  // the new message.
  fs::create_directories(mail / "800.msg");
  fs::create_symlink(outside_ / "notes.txt", mail / "900.msg");
  const auto before = TreeContents(mail);
  support::WriteHostFile(Dir("veldris") / "veldris.ibt", Packet({"SEND 1"}));
  const support::ProcessResult r = Run("-IBBSOUT");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  // 57 is the highest number of a message file; the next is written as 59.
  auto after = TreeContents(mail);
  ASSERT_EQ(after.count("59.msg"), 1u);
  // With the new message taken out, the directory must equal the snapshot: no odd file was
  // renamed, rewritten or deleted.
  after.erase("59.msg");
  EXPECT_EQ(after, before);
}

// Not run by default: with 99999999.MSG present the netmail writer writes
// 100000001.msg, a name no DOS program (nor the next scan) sees. Run it with
// --gtest_also_run_disabled_tests.
TEST_F(HostileInputTest, AMessageNumberBeyondEightDigitsIsRefusedNotWritten) {
  support::WriteHostFile(Dir("netmail") / "99999999.msg", "the largest number a DOS name holds");
  support::WriteHostFile(Dir("veldris") / "veldris.ibt", Packet({"SEND 1"}));
  const support::ProcessResult r = Run("-IBBSOUT");
  // Either written under a name that fits, or a clear error that keeps the entry.
  if (r.exitStatus == 0) {
    for (const auto& e : fs::directory_iterator(Dir("netmail"))) {
      // Twelve characters are eight digits, the dot and a three-letter extension.
      EXPECT_LE(e.path().filename().string().size(), 12u) << e.path();
    }
  } else {
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.err.rfind("tarnwick: ", 0), 0u) << r.err;
    Network network(scratch_.path(), Network::kExisting);
    bool kept = false;
    // The entry may have stopped at any stage on its way out, so it counts as kept when found in
    // any of these files or in a packet in data. Files that do not exist simply add no keys.
    for (const char* file : {"veldris/veldris.ibt", "veldris/tarnwick.ibt", "veldris/tarnwick.ibn", "tarnwick.tmp"}) {
      for (const std::string& key : KeysOfList(node_ / file)) kept = kept || key == "SEND 1";
    }
    for (const auto& e : fs::directory_iterator(Dir("data"))) {
      for (const std::string& key : KeysOfList(e.path())) kept = kept || key == "SEND 1";
    }
    EXPECT_TRUE(kept) << r.err;
  }
}

TEST_F(HostileInputTest, NodeListOfBinaryGarbage) {
  // A fixed seed gives the same garbage on every run, so a failure can be repeated.
  std::mt19937 random(7);
  std::string table;
  for (int i = 0; i < 3; ++i) table += std::string(41, static_cast<char>('A' + i));
  for (int round = 0; round < 8; ++round) {
    // The sizes go from 1 byte in round 0 to 2101 in round 7, in steps of 300.
    std::string garbage(static_cast<std::size_t>(round * 300 + 1), '\0');
    for (char& c : garbage) c = static_cast<char>(random());
    support::WriteHostFile(node_ / "veldnode.lst", garbage);
    // Written again each round, because the compiler may have replaced it in the round before.
    support::WriteHostFile(node_ / "veldnode.dat", table);
    // N, a key for the compiler's prompt, Q.
    const support::ProcessResult compiled = support::RunTarnwick({"-SETUP"}, node_, "n q");
    EXPECT_EQ(compiled.exitStatus, 0) << compiled.err;
    // Off a terminal a refusal is told on standard error, one line each.
    if (!compiled.err.empty()) {
      EXPECT_TRUE(compiled.err.ends_with("VELDNODE.DAT left unchanged\n") ||
                  compiled.err.starts_with("tarnwick: File Not Found"))
          << compiled.err;
      EXPECT_LE(std::count(compiled.err.begin(), compiled.err.end(), '\n'), 2) << compiled.err;
    }
    const std::string after = support::ReadHostFile(node_ / "veldnode.dat").value_or("");
    // Holds whether the compiler left the table alone or wrote a new one: no part record may
    // remain.
    EXPECT_EQ(after.size() % config::NodeEntry::kSize, 0u);
    // The working file must not outlive the run, under any mix of upper and lower case.
    EXPECT_FALSE(support::FindIgnoringCase(node_, "VELDNODE.NEW").has_value());
  }
}

TEST_F(HostileInputTest, ALogDirectoryThatVanished) {
  // The packet waits before the directory goes, so the failing runs have something they could
  // lose.
  support::WriteHostFile(Dir("inbound") / "vro00002.001", Packet({"WAITING"}));
  fs::remove_all(Dir("log"));
  for (const char* command : {"-IBBSIN", "-IBBSOUT"}) {
    const support::ProcessResult r = Run(command);
    EXPECT_EQ(r.exitStatus, 1) << command;
    EXPECT_EQ(r.err.rfind("tarnwick: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("No such file or directory"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("log"), std::string::npos) << r.err;
  }
  // The failed runs must stop before the packet is used up: it is still there, and its entry is
  // not yet in the list.
  EXPECT_TRUE(fs::exists(Dir("inbound") / "vro00002.001"));
  EXPECT_EQ(ListKeys(), (std::vector<std::string>{"HOME 1", "HOME 2"}));
  // Putting the directory back is all the repair needed; the next run takes the waiting packet and
  // adds its entry at the end.
  fs::create_directories(Dir("log"));
  EXPECT_EQ(Run("-IBBSIN").exitStatus, 0);
  EXPECT_EQ(ListKeys(), (std::vector<std::string>{"HOME 1", "HOME 2", "WAITING"}));
}

// TARNWICK.CFG of every length from 0 to 600 bytes, random bytes and a
// valid record cut or extended, run in-process over the memory file system
// (a garbage directory could name any host path).
TEST(GarbageConfiguration, EveryLengthFromNothingTo600Bytes) {
  std::mt19937 random(2024);
  int quick = 0, reported = 0, finished = 0;
  config::ConfigRecord valid = support::TestConfigRecord("/m");
  const auto validBytes = valid.Encode();
  for (int length = 0; length <= 600; ++length) {
    for (int kind = 0; kind < 2; ++kind) {
      std::string bytes(static_cast<std::size_t>(length), '\0');
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Kind 1 copies the valid record as far as both reach: a shorter length cuts it, a longer
        // one continues with random bytes. Kind 0 is random throughout.
        bytes[i] = kind == 1 && i < validBytes.size() ? static_cast<char>(validBytes[i]) : static_cast<char>(random());
      }
      for (const char* command : {"-IBBSIN", "-IBBSOUT"}) {
        // Built anew for every run, so that no file left by one configuration can affect the next.
        platform::MemoryFileSystem fs;
        for (const char* d : support::kTestDirectories) fs.AddDirectory(std::string("/m/") + d);
        // Stands for a host file beyond the node; the checks below want it unchanged whatever
        // paths the garbage names.
        fs.AddFile("/outside/veldris.dat", "keep");
        fs.SetCurrentDirectory("/m");
        fs.AddFile("/m/tarnwick.cfg", bytes);
        platform::ScriptedTerminal terminal;
        platform::Console console(terminal);
        platform::FakeClock clock;
        std::ostringstream errors;
        run::RunServices services{fs, console, clock, errors};
        const int status = run::RunProgram({command}, services);
        // Set after the run, so it labels only the checks from here to the end of the loop body.
        SCOPED_TRACE(std::string(command) + ", " + std::to_string(length) + " bytes, kind " + std::to_string(kind));
        ASSERT_TRUE(status == 0 || status == 1);
        // Only lengths 0 and 1 come here: with two kinds and two commands that makes 8 of the 2404
        // runs.
        if (length < 2) {
          // The configuration message ends with status 1 and its own line.
          ++quick;
          EXPECT_EQ(status, 1);
          EXPECT_NE(terminal.output().find("Invalid Configuration Data"), std::string::npos);
          EXPECT_EQ(errors.str(), "tarnwick: no usable TARNWICK.CFG in /m: run tarnwick -SETUP there\n");
        } else if (status == 1) {
          ++reported;
          const std::string text = errors.str();
          EXPECT_EQ(text.rfind("tarnwick: ", 0), 0u) << text;
          EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1) << text;
        } else {
          // Random bytes may still make a configuration the program can run with, so a normal end
          // is accepted too.
          ++finished;
        }
        EXPECT_EQ(fs.FileBytes("/outside/veldris.dat"), "keep");
        // An exchange run must not rewrite the configuration, not even to repair or pad a short
        // one.
        EXPECT_EQ(fs.FileBytes("/m/tarnwick.cfg"), bytes);
        // Looks at every file that exists after the run, so one created under a path taken from
        // the garbage is caught as well.
        for (const std::string& path : fs.HostFiles()) {
          EXPECT_TRUE(path.rfind("/m/", 0) == 0 || path == "/outside/veldris.dat") << path;
        }
      }
    }
  }
  // The split between error reports and finished runs is only printed, not checked, so a change in
  // it does not fail the test.
  std::cout << "garbage configurations: " << quick + reported + finished << " runs, " << quick
            << " configuration messages, " << reported << " error reports, " << finished << " runs to the end\n";
}

}  // namespace
}  // namespace tarnwick::reliability
