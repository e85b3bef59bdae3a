// A power cut at any file step of any exchange run: the disk keeps only
// what was flushed, and of the rest any part (MemoryFileSystem's power-cut
// mode). From every state a cut may leave, the same switch is run again, the
// exchange cycle finished, and then every node holds every entry, once, in
// whole records. Taking away any one flush the runs rely on makes it fail.
#include <iostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "reliability/scenario.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

constexpr int kWorkers = 3;

// The run's distinct states are run in `shards` tests, each its share, so
// that ctest runs them side by side and no one test takes long under a
// sanitizer on a loaded machine: some 60 states a shard, each costing the
// rest of the cycle with the real binary. The co-ordinator's outbound run
// leaves the most (some 500, and 900 under working names).
const RunCase kMemberOutbound{"MemberOutbound", 0, 2};
const RunCase kCoordinatorInbound{"CoordinatorInbound", 3, 3};
const RunCase kCoordinatorOutbound{"CoordinatorOutbound", 4, 8};
const RunCase kMemberInbound{"MemberInbound", 6, 3};
// Under working names.
const RunCase kMemberOutboundWorkingNames{"MemberOutbound", 0, 2};
const RunCase kCoordinatorOutboundWorkingNames{"CoordinatorOutbound", 4, 16};

std::string NameOf(const ::testing::TestParamInfo<ShardCase>& param) { return ShardName(param.param); }

class PowerCutAtEveryStep : public ::testing::TestWithParam<ShardCase> {};

TEST_P(PowerCutAtEveryStep, LosesNoEntryAndLeavesNoPartRecord) {
  support::ScratchDir scratch(WorkspaceParent());
  PowerCutOptions options;
  options.shard = GetParam().shard;
  options.shards = GetParam().run.shards;
  const PowerCutReport report = RunPowerCutScenario(scratch.path(), GetParam().run.cycleIndex, options, kWorkers);
  EXPECT_GT(report.crashPoints, 0);
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
  std::cout << "power cuts, " << report.runName << ": " << report.crashPoints << " crash points, " << report.statesTried
            << " states (" << report.fewestAtAPoint << " to " << report.mostAtAPoint << " a point), "
            << report.statesDistinct << " distinct (order " << std::hex << report.statesOrder << std::dec << "), "
            << report.statesRun << " of them run in shard " << options.shard + 1 << " of " << options.shards << ", "
            << report.problems.size() << " problems; an entry needed another cycle after " << report.entriesLate
            << "; torn packets left without a netmail " << report.tornLeftovers << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Runs, PowerCutAtEveryStep,
    ::testing::ValuesIn(Shards({kMemberOutbound, kCoordinatorInbound, kCoordinatorOutbound, kMemberInbound})), NameOf);

// Where the host has no files without a name (NFS, FAT), the runs that make
// packets and netmails write them under working names: the same holds.
class PowerCutWithWorkingNames : public ::testing::TestWithParam<ShardCase> {};

TEST_P(PowerCutWithWorkingNames, LosesNoEntryAndLeavesNoPartRecord) {
  support::ScratchDir scratch(WorkspaceParent());
  PowerCutOptions options;
  options.namelessFiles = false;
  options.shard = GetParam().shard;
  options.shards = GetParam().run.shards;
  const PowerCutReport report = RunPowerCutScenario(scratch.path(), GetParam().run.cycleIndex, options, kWorkers);
  EXPECT_GT(report.crashPoints, 0);
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
  std::cout << "power cuts with working names, " << report.runName << ": " << report.crashPoints << " crash points, "
            << report.statesTried << " states, " << report.statesDistinct << " distinct (order " << std::hex
            << report.statesOrder << std::dec << "), " << report.statesRun << " of them run in shard "
            << options.shard + 1 << " of " << options.shards << ", " << report.problems.size() << " problems\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutWithWorkingNames,
                         ::testing::ValuesIn(Shards({kMemberOutboundWorkingNames, kCoordinatorOutboundWorkingNames})),
                         NameOf);

// Each flush the runs rely on, taken away: the power-cut test must see it.
struct MissingFlush {
  const char* name;
  RunCase run;
  std::vector<std::string> ignored;  // relative to the network's root
};

class PowerCutWithoutAFlush : public ::testing::TestWithParam<MissingFlush> {};

TEST_P(PowerCutWithoutAFlush, IsSeen) {
  support::ScratchDir scratch(WorkspaceParent());
  PowerCutOptions options;
  options.ignoredFlushes = GetParam().ignored;
  options.stopAtFirstProblem = true;
  const PowerCutReport report = RunPowerCutScenario(scratch.path(), GetParam().run.cycleIndex, options, kWorkers);
  ASSERT_FALSE(report.problems.empty()) << "without the flush of " << GetParam().ignored[0]
                                        << " no power cut lost anything";
  std::cout << "without the flush of " << GetParam().ignored[0] << ": " << report.problems[0] << "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Flushes, PowerCutWithoutAFlush,
    ::testing::Values(MissingFlush{"MemberStagingFile", kMemberOutbound, {"a/tarnwick.tmp"}},
                      MissingFlush{"MemberModuleDirectory", kMemberOutbound, {"a"}},
                      MissingFlush{"MemberPacket", kMemberOutbound, {"a/data/(new file)"}},
                      MissingFlush{"MemberDataDirectory", kMemberOutbound, {"a/data"}},
                      MissingFlush{"MemberNetmail", kMemberOutbound, {"a/netmail/*"}},
                      MissingFlush{"CoordinatorQueue", kCoordinatorInbound, {"c/veldris/veldris.ibt"}},
                      MissingFlush{"CoordinatorList", kCoordinatorInbound, {"c/veldris/veldris.dat"}},
                      MissingFlush{"CoordinatorDataDirectory", kCoordinatorOutbound, {"c/data"}},
                      MissingFlush{"CoordinatorNetmailDirectory", kCoordinatorOutbound, {"c/netmail"}},
                      MissingFlush{"MemberList", kMemberInbound, {"a/veldris/veldris.dat"}}),
    [](const ::testing::TestParamInfo<MissingFlush>& param) { return param.param.name; });

}  // namespace
}  // namespace tarnwick::reliability
