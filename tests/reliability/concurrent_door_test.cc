// The list door at work beside the exchange: at every node a door process
// appends entries to VELDRIS.DAT and VELDRIS.IBT in a loop while the
// exchange cycle repeats at both roles. Every entry reaches every node once,
// no record is torn and no entry is sent to a node twice.
#include <chrono>
#include <future>
#include <iostream>

#include <gtest/gtest.h>

#include "reliability/network.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

constexpr int kEntriesPerDoor = 300;
constexpr char kPauseMicroseconds[] = "2000";

support::ProcessResult RunDoor(const std::filesystem::path& listDirectory, const std::string& prefix) {
  support::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  return support::RunProcess(TARNWICK_DOOR_BINARY,
                             {listDirectory.string(), prefix, std::to_string(kEntriesPerDoor), kPauseMicroseconds},
                             options);
}

TEST(ConcurrentListDoor, NothingLostNothingTornNothingSentTwice) {
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  std::vector<std::future<support::ProcessResult>> doors;
  std::set<std::string> doorKeys;
  for (const char* node : kNodeNames) {
    std::string prefix = std::string("DOOR ") + node;
    for (char& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (int n = 1; n <= kEntriesPerDoor; ++n) doorKeys.insert(prefix + " " + std::to_string(n));
    doors.push_back(std::async(std::launch::async, RunDoor, network.Directory(node, "veldris"), prefix));
  }
  int cycles = 0;
  auto doorsDone = [&] {
    for (auto& door : doors) {
      if (door.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    }
    return true;
  };
  while (!doorsDone()) {
    ASSERT_EQ(network.RunCycleFrom(0), "") << "cycle " << cycles;
    ++cycles;
    for (const std::string& p : network.Problems(false)) ADD_FAILURE() << "cycle " << cycles << ": " << p;
  }
  for (auto& door : doors) {
    const support::ProcessResult r = door.get();
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  // Two quiet cycles carry what the last busy one left waiting.
  for (int i = 0; i < 2; ++i) ASSERT_EQ(network.RunCycleFrom(0), "");

  for (const std::string& p : network.Problems(true, doorKeys)) ADD_FAILURE() << p;
  int deliveries = 0;
  for (const auto& [node, keys] : network.delivered()) {
    for (const auto& [key, count] : keys) {
      if (doorKeys.count(key) == 0) continue;
      deliveries += count;
      EXPECT_EQ(count, 1) << key << " reached " << node << " " << count << " times";
    }
  }
  std::cout << "concurrent door: " << doorKeys.size() << " entries added by 3 doors during " << cycles
            << " exchange cycles, " << deliveries << " deliveries, "
            << (::testing::Test::HasFailure() ? "with the failures above" : "none lost, torn or sent twice") << "\n";
}

}  // namespace
}  // namespace tarnwick::reliability
