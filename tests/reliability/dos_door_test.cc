// A real DOS door beside the exchange: the program of tests/tools/
// dos_put_door.asm, assembled with nasm, runs under dosbox (headless) and
// adds entries to VELDRIS.DAT and VELDRIS.IBT the way a door written in
// BASIC does with PUT (open, length, a wait, seek to the record after the
// last whole one, write, close), while many small packets are merged at a
// member (-IBBSIN), or at the co-ordinator (-IBBSIN into VELDRIS.DAT and
// VELDRIS.IBT, -IBBSOUT taking VELDRIS.IBT). Afterwards every door entry and
// every received entry is in the list once and whole, and at the
// co-ordinator reached each member once. The figures are printed.
//
// The runs use TARNWICK_UNDER_TEST when it names a program (another build of
// tarnwick, to compare with), the built tarnwick otherwise. Where dosbox is
// not installed, nasm was not there to assemble the door, or dosbox cannot
// run it here, the test is skipped and says why.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "listdata/list_entry.h"
#include "platform/record_bytes.h"
#include "reliability/network.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kEntriesPerPacket = 3;
constexpr int kPacketsPerRun = 2;
// At most this many packets (the extension counts to 999).
constexpr int kMostPackets = 900;
// Quiet rounds at the end, this far apart: a packet merged where no lease
// could be had is read back by a run at least the fragment time later.
constexpr int kMostQuietRounds = 8;
constexpr auto kQuietPause = std::chrono::milliseconds(5500);

struct DosCase {
  const char* name;
  const char* node;      // "a" (a member) or "c" (the co-ordinator)
  int waitMicroseconds;  // the door's wait between its length look and its write
  int doorEntries;       // 5 to 8 seconds of the door's work
};
void PrintTo(const DosCase& c, std::ostream* out) { *out << c.name; }

std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::optional<fs::path> OnPath(const std::string& program) {
  const char* path = std::getenv("PATH");
  const std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  for (std::size_t at = 0; at <= dirs.size();) {
    const std::size_t end = std::min(dirs.find(':', at), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(at, end - at)) / program;
    std::error_code error;
    if (!candidate.parent_path().empty() && fs::is_regular_file(candidate, error) &&
        ::access(candidate.c_str(), X_OK) == 0) {
      return candidate;
    }
    at = end + 1;
  }
  return std::nullopt;
}

fs::path BinaryUnderTest() {
  const char* chosen = std::getenv("TARNWICK_UNDER_TEST");
  return chosen != nullptr && *chosen != '\0' ? fs::path(chosen) : support::TarnwickBinary();
}

// The record the DOS door writes for `key` (the template of the .asm).
std::string DoorRecord(const std::string& key) {
  listdata::ListEntry entry;
  platform::SetText(entry.textA, "Put by the DOS door");
  platform::SetText(entry.textB, "555-0199");
  entry.byteC = 'D';
  platform::SetText(entry.entryKey, key);
  platform::SetText(entry.textD, "DOS door sysop");
  entry.wordE = 0;
  entry.wordF = 1;
  for (std::size_t i = 0; i + 1 < entry.textG.size(); ++i) {
    platform::SetText(entry.textG[i], "A record as a BASIC PUT writes it");
  }
  platform::SetText(entry.textG.back(), key);
  return support::EntryBytes(entry);
}

std::string FileBytes(const fs::path& path) { return support::ReadHostFile(path).value_or(""); }

// The file of that DOS name in `directory` (the emulator may create a name
// in capitals), or the lower-case name the program creates.
fs::path ListFile(const fs::path& directory, const std::string& dosName) {
  std::string lower = dosName;
  for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return support::FindIgnoringCase(directory, dosName).value_or(directory / lower);
}

// dosbox, headless, running the door once with `tail` from C: (the door and
// its report) beside D: (the list directory) and then leaving.
class Emulator {
 public:
  Emulator(fs::path dosbox, const fs::path& scratch, const fs::path& door, fs::path listDirectory)
      : dosbox_(std::move(dosbox)),
        home_(scratch / "home"),
        drive_(scratch / "drive"),
        list_(std::move(listDirectory)) {
    fs::create_directories(home_);
    fs::create_directories(drive_);
    fs::copy_file(door, drive_ / "PUTDOOR.COM");
  }

  support::ProcessResult Run(const std::string& tail, std::chrono::milliseconds timeout) const {
    std::error_code ignored;
    fs::remove(ReportPath("OK"), ignored);
    fs::remove(ReportPath("ERR"), ignored);
    const fs::path conf = home_ / "dosbox.conf";
    std::ofstream(conf) << "[sdl]\noutput=surface\n"
                        << "[dosbox]\nmachine=svga_s3\nmemsize=16\n"
                        << "[cpu]\ncore=auto\ncycles=max\n"
                        << "[mixer]\nnosound=true\n[speaker]\npcspeaker=false\ntandy=off\ndisney=false\n"
                        << "[sblaster]\nsbtype=none\n[gus]\ngus=false\n[midi]\nmpu401=none\n"
                        << "[autoexec]\nmount c \"" << drive_.string() << "\"\nmount d \"" << list_.string()
                        << "\"\nc:\nPUTDOOR " << tail << "\nexit\n";
    support::ProcessOptions options;
    options.workingDirectory = home_;
    options.timeout = timeout;
    options.ownProcessGroup = true;
    options.environment = {"SDL_VIDEODRIVER=dummy", "SDL_AUDIODRIVER=dummy", "HOME=" + home_.string()};
    return support::RunProcess(dosbox_, {"-conf", conf.string()}, options);
  }

  // What the door wrote on its way out: "OK" (the count) or "ERR" (the failed step).
  std::optional<std::string> Report(const std::string& kind) const { return support::ReadHostFile(ReportPath(kind)); }

 private:
  fs::path ReportPath(const std::string& kind) const {
    return support::FindIgnoringCase(drive_, "PUTDOOR." + kind).value_or(drive_ / ("PUTDOOR." + kind));
  }
  fs::path dosbox_;
  fs::path home_;
  fs::path drive_;
  fs::path list_;
};

struct Tally {
  int lost = 0;  // an entry missing from the list or never sent to a member
  int twice = 0;
  int garbled = 0;
};

class DosDoor : public ::testing::TestWithParam<DosCase> {};

TEST_P(DosDoor, EveryDoorAndEveryReceivedEntryIsListedOnceAndWhole) {
  const DosCase& c = GetParam();
  const std::optional<fs::path> dosbox = OnPath("dosbox");
  if (!dosbox) GTEST_SKIP() << "dosbox is not installed (Debian's dosbox): the DOS door is not tested here";
  const fs::path door = TARNWICK_DOS_DOOR;
  if (door.empty() || !fs::exists(door)) {
    GTEST_SKIP() << "nasm was not found when the build was configured (Debian's nasm): the DOS door was not assembled";
  }
  const fs::path tarnwick = BinaryUnderTest();
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  const bool coordinator = IsCoordinator(c.node);
  const fs::path list = network.Directory(c.node, "veldris");
  Emulator emulator(*dosbox, scratch.Path("dos"), door, list);
  {
    const support::ProcessResult probe = emulator.Run("0 0 NONE", std::chrono::milliseconds(60000));
    if (!emulator.Report("OK")) {
      GTEST_SKIP() << "dosbox could not run the DOS door here: " << support::DescribeOutcome(probe);
    }
  }
  const std::vector<std::string> listedBefore = support::KeysOf(FileBytes(ListFile(list, "VELDRIS.DAT")));
  const std::vector<std::string> queuedBefore = support::KeysOf(FileBytes(ListFile(list, "VELDRIS.IBT")));

  const std::string prefix = Upper(std::string("DOS ") + c.node);
  std::set<std::string> doorKeys;
  for (int n = 1; n <= c.doorEntries; ++n) doorKeys.insert(prefix + " " + std::to_string(n));
  auto doorRun = std::async(std::launch::async, [&] {
    return emulator.Run(std::to_string(c.doorEntries) + " " + std::to_string(c.waitMicroseconds) + " " + prefix,
                        std::chrono::milliseconds(240000));
  });

  // Packets for the node, a few before each run (at the co-ordinator from
  // member a), for as long as the door works.
  const fs::path inbound = network.Directory(c.node, "inbound");
  std::set<std::string> received;
  int packets = 0;
  auto writePackets = [&] {
    for (int k = 0; k < kPacketsPerRun && packets < kMostPackets; ++k) {
      ++packets;
      std::vector<std::string> keys;
      for (int e = 1; e <= kEntriesPerPacket; ++e) {
        keys.push_back("RECEIVED " + std::to_string(packets) + " " + std::to_string(e));
        received.insert(keys.back());
      }
      char name[16];
      std::snprintf(name, sizeof name, "%s%05d.%03d", coordinator ? "vri" : "vro",
                    coordinator ? NodeNumber("a") : NodeNumber(c.node), packets % 1000);
      std::ofstream(inbound / name, std::ios::binary) << support::EntryFile(keys);
    }
  };
  int runs = 0;
  std::map<std::string, double> runSeconds;
  std::map<std::string, int> runCount;
  auto run = [&](const char* command) {
    support::ProcessOptions options;
    options.workingDirectory = network.NodeDirectory(c.node);
    options.stdinText = "\n";
    const auto began = std::chrono::steady_clock::now();
    const support::ProcessResult r = support::RunProcess(tarnwick, {command}, options);
    runSeconds[command] += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    ++runCount[command];
    ++runs;
    if (r.exitStatus == 0 && r.err.empty()) return std::string();
    return std::string(command) + ": " + support::DescribeOutcome(r);
  };
  // The co-ordinator's packets are carried to the members and counted there;
  // the members take none in, so their inbound directories are emptied.
  auto deliver = [&] {
    network.Deliver();
    for (const char* member : kMemberNames) {
      for (const auto& e : fs::directory_iterator(network.Directory(member, "inbound"))) fs::remove(e.path());
    }
  };
  // A round: packets, -IBBSIN; at the co-ordinator twice, then -IBBSOUT
  // and the delivery of what it sent.
  auto round = [&](bool busy) -> std::string {
    for (int i = 0; i < (coordinator ? 2 : 1); ++i) {
      if (busy) writePackets();
      std::string error = run("-IBBSIN");
      if (!error.empty()) return error;
    }
    if (!coordinator) return {};
    std::string error = run("-IBBSOUT");
    if (error.empty()) deliver();
    return error;
  };
  const auto start = std::chrono::steady_clock::now();
  int busyRounds = 0;
  while (doorRun.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ASSERT_EQ(round(true), "") << "round " << busyRounds;
    ++busyRounds;
  }
  const double doorSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const support::ProcessResult emulated = doorRun.get();
  if (const std::optional<std::string> failed = emulator.Report("ERR")) {
    FAIL() << "the DOS door failed (file, step, DOS error, entry): " << *failed;
  }
  const std::optional<std::string> done = emulator.Report("OK");
  ASSERT_TRUE(done) << "the DOS door did not finish: " << support::DescribeOutcome(emulated);
  ASSERT_EQ(*done, std::to_string(c.doorEntries) + "\r\n") << "the DOS door's count of entries added";

  // What each file must hold once: the list everything; at the co-ordinator
  // member b gets what the queue held, every received and every door entry,
  // and member a what it did not send itself.
  std::set<std::string> listed(listedBefore.begin(), listedBefore.end());
  listed.insert(received.begin(), received.end());
  listed.insert(doorKeys.begin(), doorKeys.end());
  std::map<std::string, std::set<std::string>> forwarded;
  if (coordinator) {
    for (const char* member : kMemberNames) {
      std::set<std::string>& keys = forwarded[member];
      keys.insert(queuedBefore.begin(), queuedBefore.end());
      keys.insert(doorKeys.begin(), doorKeys.end());
      if (std::string(member) != "a") keys.insert(received.begin(), received.end());
    }
  }
  // The received packets not yet taken in.
  auto waitingPackets = [&] {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(inbound)) {
      const std::string name = e.path().filename().string();
      if (Upper(name).rfind(coordinator ? "VRI" : "VRO", 0) == 0) names.push_back(name);
    }
    return names;
  };
  auto complete = [&] {
    const std::vector<std::string> keys = support::KeysOf(FileBytes(ListFile(list, "VELDRIS.DAT")));
    const std::set<std::string> found(keys.begin(), keys.end());
    for (const std::string& key : listed) {
      if (found.count(key) == 0) return false;
    }
    for (const auto& [member, wanted] : forwarded) {
      const auto it = network.delivered().find(member);
      for (const std::string& key : wanted) {
        if (it == network.delivered().end() || it->second.count(key) == 0) return false;
      }
    }
    return waitingPackets().empty();
  };
  int quiet = 0;
  for (; quiet < kMostQuietRounds && !complete(); ++quiet) {
    if (quiet > 0) std::this_thread::sleep_for(kQuietPause);
    ASSERT_EQ(round(false), "") << "quiet round " << quiet;
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  Tally tally;
  const std::vector<std::string> waiting = waitingPackets();
  for (const std::string& name : waiting) ADD_FAILURE() << "packet " << name << " is still waiting";
  const fs::path listPath = ListFile(list, "VELDRIS.DAT");
  const std::string bytes = FileBytes(listPath);
  EXPECT_EQ(bytes.size() % listdata::ListEntry::kSize, 0u) << "VELDRIS.DAT ends in a part record";
  std::map<std::string, int> count;
  const std::vector<std::string> keys = support::KeysOf(bytes);
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string& key = keys[i];
    ++count[key];
    const std::string record = bytes.substr(i * listdata::ListEntry::kSize, listdata::ListEntry::kSize);
    std::string expected;
    if (doorKeys.count(key) != 0) expected = DoorRecord(key);
    if (received.count(key) != 0) expected = support::ReceivedBytes(support::MakeEntry(key));
    if (listed.count(key) == 0 || (!expected.empty() && record != expected)) {
      ++tally.garbled;
      ADD_FAILURE() << "VELDRIS.DAT record " << i << " keyed [" << key << "] is not as it was written";
    }
  }
  for (const std::string& key : listed) {
    if (count[key] == 0) {
      ++tally.lost;
      ADD_FAILURE() << "VELDRIS.DAT lacks " << key;
    } else if (count[key] > 1) {
      ++tally.twice;
      ADD_FAILURE() << "VELDRIS.DAT holds " << key << " " << count[key] << " times";
    }
  }
  for (const auto& [member, wanted] : forwarded) {
    std::map<std::string, int> reached;
    const auto it = network.delivered().find(member);
    if (it != network.delivered().end()) reached = it->second;
    for (const std::string& key : wanted) {
      if (reached[key] == 0) {
        ++tally.lost;
        ADD_FAILURE() << key << " never reached member " << member;
      } else if (reached[key] > 1) {
        ++tally.twice;
        ADD_FAILURE() << key << " reached member " << member << " " << reached[key] << " times";
      }
    }
    // Member a may be sent back what it sent, once at most.
    for (const auto& [key, n] : reached) {
      if (wanted.count(key) != 0) continue;
      if (member != std::string("a") || received.count(key) == 0) {
        ++tally.garbled;
        ADD_FAILURE() << "member " << member << " was sent an entry keyed [" << key << "]";
      } else if (n > 1) {
        ++tally.twice;
        ADD_FAILURE() << key << " was sent back to member a " << n << " times";
      }
    }
  }
  // The emulator found the program's files by their DOS names and made
  // none of its own beside them (VELDRIS.IBT may be set aside at the end).
  for (const char* name : {"VELDRIS.DAT", "VELDRIS.IBT"}) {
    int spellings = 0;
    for (const auto& e : fs::directory_iterator(list)) spellings += Upper(e.path().filename().string()) == name ? 1 : 0;
    EXPECT_LE(spellings, 1) << name << " is in the list directory under " << spellings << " names";
  }
  if (coordinator) {
    EXPECT_EQ(FileBytes(ListFile(list, "VELDRIS.IBT")).size() % listdata::ListEntry::kSize, 0u)
        << "VELDRIS.IBT ends in a part record";
  }
  std::cout << "DOS door, " << c.name << ": " << c.doorEntries << " door entries put with " << c.waitMicroseconds
            << " us between length and write, " << received.size() << " received entries in " << packets
            << " packets over " << busyRounds << " rounds while the door worked (" << doorSeconds << " s), " << quiet
            << " quiet rounds, " << runs << " runs in " << seconds << " s, " << waiting.size()
            << " packets left waiting; lost " << tally.lost << ", twice " << tally.twice << ", garbled "
            << tally.garbled << " (" << tarnwick.string() << "); mean run";
  for (const auto& [command, total] : runSeconds)
    std::cout << " " << command << " " << total / runCount[command] << " s";
  std::cout << "\n";
}

INSTANTIATE_TEST_SUITE_P(Emulated, DosDoor,
                         ::testing::Values(DosCase{"Member1ms", "a", 1000, 800}, DosCase{"Member5ms", "a", 5000, 400},
                                           DosCase{"Member20ms", "a", 20000, 150},
                                           DosCase{"Coordinator1ms", "c", 1000, 1200},
                                           DosCase{"Coordinator5ms", "c", 5000, 500},
                                           DosCase{"Coordinator20ms", "c", 20000, 200}),
                         [](const ::testing::TestParamInfo<DosCase>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tarnwick::reliability
