// A full disk or an I/O error at any file step of any exchange run: the
// platform's one-line report, exit status 1, nothing already stored lost,
// and with the fault gone the same switch and the rest of the cycle bring
// every entry to every node.
#include <iostream>

#include <gtest/gtest.h>

#include "reliability/scenario.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

std::string ReasonOf(const std::string& error) {
  return error == "ENOSPC" ? "No space left on device" : "Input/output error";
}

// What the faulted run must show: one report line naming the failed step's
// file and the reason, status 1 (for the ledger, one line saying it could
// not be written, and status 0), and every list and every entry still there.
std::string CheckFailedRun(const FaultPlan& plan, const RecordedStep& step, const FaultyRun& run, const Network& before,
                           const Network& after) {
  const std::string& err = run.process.err;
  const std::string fileName = std::filesystem::path(step.hostPath).filename().string();
  if (fileName == "tarnwick.ldg") {
    // The ledger only tells what happened: the run says it could not keep
    // it, and goes on to its own end.
    if (run.process.exitStatus != 0) return "exit status " + std::to_string(run.process.exitStatus);
    if (err.rfind("tarnwick: could not write TARNWICK.LDG: ", 0) != 0 ||
        err.find(ReasonOf(plan.error)) == std::string::npos || err.find('\n') != err.size() - 1) {
      return "report \"" + err + "\"";
    }
  } else {
    if (run.process.exitStatus != 1) return "exit status " + std::to_string(run.process.exitStatus);
    if (err.rfind("tarnwick: " + step.kind + " ", 0) != 0 || err.find(ReasonOf(plan.error)) == std::string::npos ||
        err.find(fileName) == std::string::npos || err.find('\n') != err.size() - 1) {
      return "report \"" + err + "\"";
    }
  }
  for (const char* node : kNodeNames) {
    const std::vector<std::string> was = before.ListKeys(node);
    const std::vector<std::string> now = after.ListKeys(node);
    if (now.size() < was.size() || !std::equal(was.begin(), was.end(), now.begin())) {
      return std::string(node) + ": VELDRIS.DAT lost records";
    }
  }
  const std::set<std::string> stored = before.KeysAnywhere();
  const std::set<std::string> still = after.KeysAnywhere();
  for (const std::string& key : stored) {
    if (still.count(key) == 0) return key + " is gone from every file";
  }
  return {};
}

class FaultAtEveryStep : public ::testing::TestWithParam<ShardCase> {};

TEST_P(FaultAtEveryStep, ReportsLosesNothingAndTheNextRunCompletes) {
  support::ScratchDir scratch(WorkspaceParent());
  FaultChoice choice;
  choice.plans = [](const RecordedStep& step) {
    std::vector<FaultPlan> plans;
    plans.push_back({.failAt = step.number, .error = "EIO"});
    if (step.kind == "write" || step.kind == "open" || step.kind == "fsync") {
      plans.push_back({.failAt = step.number, .error = "ENOSPC"});
    }
    return plans;
  };
  choice.checkFaultedRun = CheckFailedRun;
  const ScenarioReport report =
      RunScenario(scratch.path(), GetParam().run.cycleIndex, choice, 3, GetParam().shard, GetParam().run.shards);
  ASSERT_FALSE(report.steps.empty()) << (report.points.empty() ? "" : report.points[0].problems[0]);
  for (const PointResult& point : report.points) {
    for (const std::string& problem : point.problems) ADD_FAILURE() << point.fault << ": " << problem;
  }
  std::cout << "faults injected, " << report.runName << ": " << report.points.size() << " at " << report.steps.size()
            << " steps, " << static_cast<int>(report.points.size()) - report.Failed()
            << " reported and recovered; the category table came one cycle late after "
            << report.NeededAnotherCycle() - report.EntriesLate() << ", entries after " << report.EntriesLate() << "\n";
}

// Each run's points in shards that ctest runs side by side.
INSTANTIATE_TEST_SUITE_P(Runs, FaultAtEveryStep,
                         ::testing::ValuesIn(Shards({{"MemberOutbound", 0, 2},
                                                     {"CoordinatorInbound", 3, 1},
                                                     {"CoordinatorOutbound", 4, 3},
                                                     {"MemberInbound", 6, 1}})),
                         [](const ::testing::TestParamInfo<ShardCase>& param) { return ShardName(param.param); });

}  // namespace
}  // namespace tarnwick::reliability
