// Received packets merged beside a list door that is slow between its look
// at the list's length and its write (a DOS PUT under a loaded emulator),
// one that keeps VELDRIS.DAT open and writes each record in two pieces, and
// one that writes the directory beneath a FUSE mount of it. Every received
// entry and every door entry ends in the list once, whole; the figures are
// printed.
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/network.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kPackets = 150;
constexpr int kEntriesPerPacket = 5;
constexpr int kPacketsPerRun = 5;
constexpr int kDoorEntries = 200;
constexpr char kDoorPauseMicroseconds[] = "2000";

struct GapCase {
  const char* name;
  const char* node;   // "a" (a member) or "c" (the co-ordinator)
  const char* style;  // the door's (tests/tools/door_main.cc)
  int gapMicroseconds;
  bool fuse;  // the list directory a bindfs mount of the directory the door writes
};
void PrintTo(const GapCase& c, std::ostream* out) { *out << c.name; }

std::string Upper(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return text;
}

std::string Lower(std::string text) {
  for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return text;
}

// The keys of a file of whole records.
std::vector<std::string> FileKeys(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return support::KeysOf(bytes);
}

int CountLines(const fs::path& path, const std::string& text) {
  std::ifstream in(path);
  int n = 0;
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos ? 1 : 0;
  return n;
}

class DoorGap : public ::testing::TestWithParam<GapCase> {};

TEST_P(DoorGap, EveryReceivedAndEveryDoorEntryIsListedOnce) {
  const GapCase& c = GetParam();
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  const bool coordinator = IsCoordinator(c.node);
  const fs::path list = network.Directory(c.node, "veldris");
  fs::path doorDirectory = list;
  const std::vector<std::string> listedBefore = FileKeys(list / "veldris.dat");
  const std::vector<std::string> queuedBefore = FileKeys(list / "veldris.ibt");
  struct Unmount {
    fs::path mounted;
    ~Unmount() {
      if (!mounted.empty()) (void)support::RunProcess("/usr/bin/fusermount", {"-u", mounted.string()}, {});
    }
  } unmount;
  if (c.fuse) {
    if (!fs::exists("/usr/bin/bindfs") || !fs::exists("/usr/bin/fusermount") || !fs::exists("/dev/fuse")) {
      GTEST_SKIP() << "bindfs, fusermount or /dev/fuse missing: the FUSE case is not tested here";
    }
    // The door writes the directory itself; the runs see it through the mount.
    doorDirectory = list.string() + ".real";
    fs::rename(list, doorDirectory);
    fs::create_directory(list);
    const support::ProcessResult mount =
        support::RunProcess("/usr/bin/bindfs", {doorDirectory.string(), list.string()}, {});
    if (mount.exitStatus != 0) GTEST_SKIP() << "bindfs could not mount here: " << mount.err;
    unmount.mounted = list;
  }

  // The packets, written a few before each run; at a member for it, at the
  // co-ordinator from member a.
  std::set<std::string> received;
  std::vector<std::pair<std::string, std::string>> packets;
  for (int p = 1; p <= kPackets; ++p) {
    std::vector<std::string> keys;
    for (int e = 1; e <= kEntriesPerPacket; ++e) {
      keys.push_back("RECEIVED " + std::to_string(p) + " " + std::to_string(e));
      received.insert(keys.back());
    }
    char name[16];
    std::snprintf(name, sizeof name, "%s%05d.%03d", coordinator ? "vri" : "vro",
                  coordinator ? NodeNumber("a") : NodeNumber(c.node), p % 1000);
    packets.emplace_back(name, support::EntryFile(keys));
  }
  const std::string prefix = Upper(std::string("DOOR ") + c.node);
  std::set<std::string> doorKeys;
  for (int n = 1; n <= kDoorEntries; ++n) doorKeys.insert(prefix + " " + std::to_string(n));

  auto door = std::async(std::launch::async, [&] {
    support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(300000);
    return support::RunProcess(TARNWICK_DOOR_BINARY,
                               {doorDirectory.string(), prefix, std::to_string(kDoorEntries), kDoorPauseMicroseconds,
                                c.style, std::to_string(c.gapMicroseconds)},
                               options);
  });
  const auto start = std::chrono::steady_clock::now();
  const CycleStep inbound{c.node, "-IBBSIN"};
  const fs::path inboundDirectory = network.Directory(c.node, "inbound");
  auto packetsWaiting = [&] {
    for (const auto& e : fs::directory_iterator(inboundDirectory)) {
      const std::string name = Upper(e.path().filename().string());
      if (name.rfind(coordinator ? "VRI" : "VRO", 0) == 0) return true;
    }
    return false;
  };
  int runs = 0;
  std::size_t next = 0;
  bool doorDone = false;
  // A packet merged where no lease can be had is read back by a run at least
  // the fragment time later: the last runs are that far apart.
  for (int quiet = 0; runs < 2000 && (next < packets.size() || !doorDone || packetsWaiting()); ++runs) {
    for (int k = 0; k < kPacketsPerRun && next < packets.size(); ++k, ++next) {
      std::ofstream(inboundDirectory / packets[next].first, std::ios::binary) << packets[next].second;
    }
    ASSERT_EQ(network.RunStep(inbound), "") << "run " << runs;
    doorDone = door.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    if (doorDone && next == packets.size()) {
      ASSERT_LT(++quiet, 10) << "packets still waiting after the door ended";
      std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const support::ProcessResult doorRun = door.get();
  ASSERT_EQ(doorRun.exitStatus, 0) << doorRun.err;

  std::set<std::string> wanted(listedBefore.begin(), listedBefore.end());
  wanted.insert(received.begin(), received.end());
  wanted.insert(doorKeys.begin(), doorKeys.end());
  std::vector<std::pair<std::string, std::set<std::string>>> files = {{"VELDRIS.DAT", wanted}};
  if (coordinator) {
    std::set<std::string> queued(queuedBefore.begin(), queuedBefore.end());
    queued.insert(received.begin(), received.end());
    queued.insert(doorKeys.begin(), doorKeys.end());
    files.push_back({"VELDRIS.IBT", queued});
  }
  int lost = 0;
  int garbled = 0;
  int twice = 0;
  for (const auto& [name, keys] : files) {
    const fs::path path = doorDirectory / Lower(name);
    const std::vector<std::string> found = FileKeys(path);
    std::map<std::string, int> count;
    for (const std::string& key : found) ++count[key];
    for (const std::string& key : keys) {
      if (count[key] == 0) {
        ++lost;
        ADD_FAILURE() << name << " lacks " << key;
      }
    }
    for (const auto& [key, n] : count) {
      if (keys.count(key) == 0) {
        ++garbled;
        ADD_FAILURE() << name << " holds a record keyed [" << key << "]";
      }
      // The list holds each once; the queue may hold an entry twice (a run
      // stopped between the two files), never here.
      if (n > 1) {
        ++twice;
        ADD_FAILURE() << name << " holds " << key << " " << n << " times";
      }
    }
    EXPECT_EQ(fs::file_size(path) % 450, 0u) << name;
  }
  const int left = CountLines(network.Directory(c.node, "log") / "tarnwick.log", "Packet Left For Next Run");
  std::cout << "door gap, " << c.name << ": " << received.size() << " received entries in " << kPackets
            << " packets, " << kDoorEntries << " door entries, " << runs << " runs in " << seconds << " s, " << left
            << " times a packet was left for a later run; lost " << lost << ", garbled " << garbled << ", twice "
            << twice << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Doors, DoorGap,
    ::testing::Values(GapCase{"MemberPut1ms", "a", "put", 1000, false}, GapCase{"MemberPut5ms", "a", "put", 5000, false},
                      GapCase{"MemberPut20ms", "a", "put", 20000, false},
                      GapCase{"CoordinatorPut5ms", "c", "put", 5000, false},
                      GapCase{"MemberHeldListInTwoPieces", "a", "heldsplit", 3000, false}),
    [](const ::testing::TestParamInfo<GapCase>& param) { return std::string(param.param.name); });

// The list directory of member a a bindfs mount of the directory the door
// writes, the door holding VELDRIS.IBT open for its whole session (the
// kernel that grants leases never sees its open): the queue is never set
// aside under the door, and every door entry reaches every node.
TEST(DoorBeneathAFuseMount, EveryDoorEntryReachesEveryNode) {
  if (!fs::exists("/usr/bin/bindfs") || !fs::exists("/usr/bin/fusermount") || !fs::exists("/dev/fuse")) {
    GTEST_SKIP() << "bindfs, fusermount or /dev/fuse missing: the FUSE case is not tested here";
  }
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  const fs::path list = network.Directory("a", "veldris");
  const fs::path real = list.string() + ".real";
  fs::rename(list, real);
  fs::create_directory(list);
  const support::ProcessResult mount = support::RunProcess("/usr/bin/bindfs", {real.string(), list.string()}, {});
  if (mount.exitStatus != 0) GTEST_SKIP() << "bindfs could not mount here: " << mount.err;
  struct Unmount {
    fs::path mounted;
    ~Unmount() { (void)support::RunProcess("/usr/bin/fusermount", {"-u", mounted.string()}, {}); }
  } unmount{list};

  constexpr int kEntries = 60;
  std::set<std::string> doorKeys;
  for (int n = 1; n <= kEntries; ++n) doorKeys.insert("DOOR A " + std::to_string(n));
  auto door = std::async(std::launch::async, [&] {
    support::ProcessOptions options;
    options.timeout = std::chrono::milliseconds(300000);
    return support::RunProcess(TARNWICK_DOOR_BINARY, {real.string(), "DOOR A", std::to_string(kEntries), "50000", "heldibt"},
                               options);
  });
  const auto start = std::chrono::steady_clock::now();
  int cycles = 0;
  while (door.wait_for(std::chrono::seconds(0)) != std::future_status::ready) {
    ASSERT_EQ(network.RunCycleFrom(0), "") << "cycle " << cycles;
    ++cycles;
  }
  const support::ProcessResult doorRun = door.get();
  ASSERT_EQ(doorRun.exitStatus, 0) << doorRun.err;
  // Where no lease can be had a packet stays until a run the fragment time
  // later has read it back: quiet cycles that far apart.
  int quiet = 0;
  for (; quiet < 6 && !network.Problems(true, doorKeys).empty(); ++quiet) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5500));
    ASSERT_EQ(network.RunCycleFrom(0), "");
  }
  for (const std::string& p : network.Problems(true, doorKeys)) ADD_FAILURE() << p;
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::cout << "door beneath a FUSE mount: " << kEntries << " door entries, " << cycles << " busy and " << quiet
            << " quiet cycles in " << seconds << " s, "
            << (::testing::Test::HasFailure() ? "with the failures above" : "none lost") << "\n";
}

}  // namespace
}  // namespace tarnwick::reliability
