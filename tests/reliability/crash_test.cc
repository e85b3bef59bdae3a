// A power cut at any file step of any exchange run: the process is killed
// before the step, the same switch is run again, the exchange cycle is
// finished, and then every node holds every entry, once, in whole records;
// each line the killed run left in a ledger tells of work that is done.
#include <csignal>
#include <iostream>

#include <gtest/gtest.h>

#include "reliability/scenario.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

class CrashAtEveryStep : public ::testing::TestWithParam<ShardCase> {};

TEST_P(CrashAtEveryStep, LosesNoEntryAndLeavesNoPartRecord) {
  support::ScratchDir scratch(WorkspaceParent());
  FaultChoice choice;
  choice.plans = [](const RecordedStep& step) {
    FaultPlan plan;
    plan.crashAt = step.number;
    return std::vector<FaultPlan>{plan};
  };
  choice.checkFaultedRun = [](const FaultPlan&, const RecordedStep&, const FaultyRun& run, const Network& before,
                              const Network& after) {
    if (run.process.signal != SIGKILL) {
      return "not killed: status " + std::to_string(run.process.exitStatus) + " " + run.process.err;
    }
    // Whatever the ledger holds now tells of work that is done.
    std::string problems;
    for (const std::string& problem : LedgerProblems(before, after)) problems += problem + "; ";
    return problems;
  };
  const ScenarioReport report =
      RunScenario(scratch.path(), GetParam().run.cycleIndex, choice, 3, GetParam().shard, GetParam().run.shards);
  ASSERT_FALSE(report.steps.empty()) << (report.points.empty() ? "" : report.points[0].problems[0]);
  for (const PointResult& point : report.points) {
    for (const std::string& problem : point.problems) ADD_FAILURE() << point.fault << ": " << problem;
  }
  std::cout << "crash points survived, " << report.runName << ": "
            << static_cast<int>(report.points.size()) - report.Failed() << " of " << report.points.size()
            << "; the category table came one cycle late (with the next entries) after "
            << report.NeededAnotherCycle() - report.EntriesLate() << ", entries after " << report.EntriesLate() << "\n";
}

// Each run's points in shards that ctest runs side by side.
INSTANTIATE_TEST_SUITE_P(Runs, CrashAtEveryStep,
                         ::testing::ValuesIn(Shards({{"MemberOutbound", 0, 1},
                                                     {"CoordinatorInbound", 3, 1},
                                                     {"CoordinatorOutbound", 4, 2},
                                                     {"MemberInbound", 6, 1}})),
                         [](const ::testing::TestParamInfo<ShardCase>& param) { return ShardName(param.param); });

}  // namespace
}  // namespace tarnwick::reliability
