// Runs one exchange run of the network many times from the same prepared
// state, each time with another fault under one file step, then finishes the
// exchange with the real binary and looks for what the fault lost or broke.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "reliability/faulty_run.h"
#include "reliability/network.h"

namespace tarnwick::reliability {

struct PointResult {
  int step = 0;
  std::string fault;               // what was done at the step
  std::vector<std::string> problems;
  bool neededAnotherCycle = false;  // finishing the cycle was not enough ...
  std::vector<std::string> delayed;  // ... for these (entries or categories late)
};

struct ScenarioReport {
  std::string runName;  // "a -IBBSOUT"
  std::vector<RecordedStep> steps;  // of the run without a fault
  std::vector<PointResult> points;
  int Failed() const;
  int NeededAnotherCycle() const;
  // Of those, the points where an entry (not only the category table) was late.
  int EntriesLate() const;
};

// What to inject at a step (nothing: skip the step), and what must hold of
// the faulted run's own end; a problem text when it does not. `before` is
// the prepared network the run started from, `after` the one it left.
struct FaultChoice {
  std::function<std::vector<FaultPlan>(const RecordedStep& step)> plans;
  std::function<std::string(const FaultPlan& plan, const RecordedStep& step, const FaultyRun& run,
                            const Network& before, const Network& after)>
      checkFaultedRun;
};

// Prepares the network up to step `cycleIndex` of ExchangeCycle() (which
// must be a run), counts that run's steps, and then for every step and
// every plan that `choice` gives for it: restores the prepared state, runs
// the faulted run, checks its end, runs the same switch again with the real
// binary, finishes the cycle and checks the network (Problems(true)); when
// that fails, one more whole cycle is run and the network checked again.
// Works in `workers` threads, each in its own directory below `root`.
ScenarioReport RunScenario(const std::filesystem::path& root, std::size_t cycleIndex, const FaultChoice& choice,
                           int workers);

}  // namespace tarnwick::reliability
