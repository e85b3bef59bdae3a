// The list door at work beside the exchange in every way a door writes or
// holds its files (tests/tools/door_main.cc): at every node of the star a
// door adds entries while the exchange cycle repeats at both roles, and now
// and then a run is killed (SIGKILL) at a random moment of its work. After
// quiet cycles every door entry is in every node's VELDRIS.DAT exactly once,
// every record file is whole records, and no record is garbage.
#include <chrono>
#include <future>
#include <iostream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "reliability/network.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

constexpr int kEntriesPerDoor = 300;
constexpr char kPauseMicroseconds[] = "3000";
// A run is killed with this chance, after 1 to kMostRunMilliseconds.
constexpr int kKillOneIn = 4;
constexpr int kMostRunMilliseconds = 30;
// Quiet cycles at the end; a part record a killed run left is written over
// only once it has stood for seconds, so they may have to wait for it.
constexpr int kMostQuietCycles = 12;

support::ProcessResult RunDoor(const std::filesystem::path& listDirectory, const std::string& prefix,
                               const std::string& style) {
  support::ProcessOptions options;
  options.timeout = std::chrono::milliseconds(120000);
  return support::RunProcess(
      TARNWICK_DOOR_BINARY,
      {listDirectory.string(), prefix, std::to_string(kEntriesPerDoor), kPauseMicroseconds, style}, options);
}

struct Tally {
  int runs = 0;
  int killed = 0;
};

// One step of the cycle; a run is killed now and then. An error text when
// a run that was not killed failed.
std::string RunStep(const Network& network, const CycleStep& step, std::mt19937& random, bool kill, Tally& tally) {
  if (step.node.empty()) return network.RunStep(step);
  support::ProcessOptions options;
  options.workingDirectory = network.NodeDirectory(step.node);
  options.stdinText = "\n";
  const bool toKill = kill && random() % kKillOneIn == 0;
  if (toKill) options.timeout = std::chrono::milliseconds(1 + random() % kMostRunMilliseconds);
  const support::ProcessResult r = support::RunProcess(support::TarnwickBinary(), {step.command}, options);
  ++tally.runs;
  if (r.timedOut) {
    ++tally.killed;
    return {};
  }
  if (r.exitStatus == 0 && r.err.empty()) return {};
  return step.Name() + ": status " + std::to_string(r.exitStatus) + " signal " + std::to_string(r.signal) + ": " +
         r.err;
}

std::string RunCycle(const Network& network, std::mt19937& random, bool kill, Tally& tally) {
  for (const CycleStep& step : ExchangeCycle()) {
    std::string error = RunStep(network, step, random, kill, tally);
    if (!error.empty()) return error;
  }
  return {};
}

class DoorStyles : public ::testing::TestWithParam<const char*> {};

TEST_P(DoorStyles, EveryEntryReachesEveryNodeOnceAndWhole) {
  const std::string style = GetParam();
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  std::mt19937 random(static_cast<unsigned>(std::random_device{}()));
  std::vector<std::future<support::ProcessResult>> doors;
  std::set<std::string> doorKeys;
  for (const char* node : kNodeNames) {
    std::string prefix = std::string("DOOR ") + node;
    for (char& ch : prefix) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    for (int n = 1; n <= kEntriesPerDoor; ++n) doorKeys.insert(prefix + " " + std::to_string(n));
    doors.push_back(std::async(std::launch::async, RunDoor, network.Directory(node, "veldris"), prefix, style));
  }
  auto doorsDone = [&] {
    for (auto& door : doors) {
      if (door.wait_for(std::chrono::seconds(0)) != std::future_status::ready) return false;
    }
    return true;
  };
  Tally tally;
  int cycles = 0;
  while (!doorsDone()) {
    ASSERT_EQ(RunCycle(network, random, true, tally), "") << "cycle " << cycles;
    ++cycles;
  }
  for (auto& door : doors) {
    const support::ProcessResult r = door.get();
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  int quiet = 0;
  for (; quiet < kMostQuietCycles; ++quiet) {
    ASSERT_EQ(RunCycle(network, random, false, tally), "");
    if (quiet >= 1 && network.Problems(true, doorKeys).empty()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }

  for (const std::string& p : network.Problems(true, doorKeys)) ADD_FAILURE() << p;
  // No garbage: every record of every list is an entry somebody added.
  std::set<std::string> wanted = Network::InitialKeys();
  wanted.insert(doorKeys.begin(), doorKeys.end());
  for (const char* node : kNodeNames) {
    const std::vector<std::string> keys = network.ListKeys(node);
    for (const std::string& key : keys) {
      if (wanted.count(key) == 0) ADD_FAILURE() << node << ": VELDRIS.DAT holds a record keyed [" << key << "]";
    }
    EXPECT_EQ(keys.size(), wanted.size()) << node;
  }
  int deliveries = 0;
  int twice = 0;
  for (const auto& [node, keys] : network.delivered()) {
    for (const auto& [key, count] : keys) {
      if (doorKeys.count(key) == 0) continue;
      deliveries += count;
      if (count > 1) ++twice;
    }
  }
  std::cout << "door style " << style << ": " << doorKeys.size() << " entries written by 3 doors during " << cycles
            << " busy and " << quiet + 1 << " quiet cycles, " << tally.killed << " of " << tally.runs
            << " runs killed, " << deliveries << " deliveries (" << twice << " entries delivered twice), "
            << (::testing::Test::HasFailure() ? "with the failures above" : "none lost, torn or garbled") << "\n";
}

INSTANTIATE_TEST_SUITE_P(Styles, DoorStyles, ::testing::Values("append", "put", "split", "heldibt", "helddat"),
                         [](const ::testing::TestParamInfo<const char*>& param) { return std::string(param.param); });

}  // namespace
}  // namespace tarnwick::reliability
