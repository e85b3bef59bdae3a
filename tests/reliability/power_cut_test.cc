// A power cut at any file step of any exchange run: the disk keeps only
// what was flushed, and of the rest any part (MemoryFileSystem's power-cut
// mode). From every state a cut may leave, the same switch is run again, the
// exchange cycle finished, and then every node holds every entry, once, in
// whole records. Taking away any one flush the runs rely on makes it fail.
#include <iostream>

#include <gtest/gtest.h>

#include "reliability/scenario.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

constexpr int kWorkers = 3;

struct RunCase {
  const char* name;
  std::size_t cycleIndex;  // in ExchangeCycle()
};

const RunCase kMemberOutbound{"MemberOutbound", 0};
const RunCase kCoordinatorInbound{"CoordinatorInbound", 3};
const RunCase kCoordinatorOutbound{"CoordinatorOutbound", 4};
const RunCase kMemberInbound{"MemberInbound", 6};

class PowerCutAtEveryStep : public ::testing::TestWithParam<RunCase> {};

TEST_P(PowerCutAtEveryStep, LosesNoEntryAndLeavesNoPartRecord) {
  support::ScratchDir scratch;
  const PowerCutReport report = RunPowerCutScenario(scratch.path(), GetParam().cycleIndex, {}, kWorkers);
  EXPECT_GT(report.crashPoints, 0);
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
  std::cout << "power cuts, " << report.runName << ": " << report.crashPoints << " crash points, " << report.statesTried
            << " states (" << report.fewestAtAPoint << " to " << report.mostAtAPoint << " a point), "
            << report.statesRun << " distinct states run, " << report.problems.size()
            << " problems; an entry needed another cycle after " << report.entriesLate
            << "; torn packets left without a netmail " << report.tornLeftovers << "\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutAtEveryStep,
                         ::testing::Values(kMemberOutbound, kCoordinatorInbound, kCoordinatorOutbound, kMemberInbound),
                         [](const ::testing::TestParamInfo<RunCase>& param) { return param.param.name; });

// Where the host has no files without a name (NFS, FAT), the runs that make
// packets and netmails write them under working names: the same holds.
class PowerCutWithWorkingNames : public ::testing::TestWithParam<RunCase> {};

TEST_P(PowerCutWithWorkingNames, LosesNoEntryAndLeavesNoPartRecord) {
  support::ScratchDir scratch;
  PowerCutOptions options;
  options.namelessFiles = false;
  const PowerCutReport report = RunPowerCutScenario(scratch.path(), GetParam().cycleIndex, options, kWorkers);
  EXPECT_GT(report.crashPoints, 0);
  for (const std::string& problem : report.problems) ADD_FAILURE() << problem;
  std::cout << "power cuts with working names, " << report.runName << ": " << report.crashPoints << " crash points, "
            << report.statesTried << " states, " << report.problems.size() << " problems\n";
}

INSTANTIATE_TEST_SUITE_P(Runs, PowerCutWithWorkingNames, ::testing::Values(kMemberOutbound, kCoordinatorOutbound),
                         [](const ::testing::TestParamInfo<RunCase>& param) { return param.param.name; });

// Each flush the runs rely on, taken away: the power-cut test must see it.
struct MissingFlush {
  const char* name;
  RunCase run;
  std::vector<std::string> ignored;  // relative to the network's root
};

class PowerCutWithoutAFlush : public ::testing::TestWithParam<MissingFlush> {};

TEST_P(PowerCutWithoutAFlush, IsSeen) {
  support::ScratchDir scratch;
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
