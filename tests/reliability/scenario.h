// Runs one exchange run of the network many times from the same prepared
// state, each time with another fault under one file step, then finishes the
// exchange with the real binary and looks for what the fault lost or broke.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <vector>

#include "reliability/faulty_run.h"
#include "reliability/network.h"

namespace tarnwick::reliability {

// A run of the cycle under test, tried in `shards` tests of their own, each
// a share of the run's points or states, that ctest runs side by side.
struct RunCase {
  const char* name;
  std::size_t cycleIndex;  // in ExchangeCycle()
  int shards = 1;
};

// One shard of a run.
struct ShardCase {
  RunCase run;
  int shard = 0;
};

// Every shard of every run, in order.
std::vector<ShardCase> Shards(std::initializer_list<RunCase> runs);
// "CoordinatorOutbound_3of8"; the run's name alone when it has one shard.
std::string ShardName(const ShardCase& c);
// gtest shows a shard by its name.
void PrintTo(const ShardCase& c, std::ostream* out);

// Where the scenarios' workspaces go: below /dev/shm when the machine has
// it writable (a file system in memory: the runs' fsync and syncfs cost
// nothing there, and another program's load on the disk does not slow
// them), else below the temporary directory; TARNWICK_SCENARIO_DIR, when
// set, names the directory instead.
std::filesystem::path WorkspaceParent();

struct PointResult {
  int step = 0;
  std::string fault;  // what was done at the step
  std::vector<std::string> problems;
  bool neededAnotherCycle = false;   // finishing the cycle was not enough ...
  std::vector<std::string> delayed;  // ... for these (entries or categories late)
};

struct ScenarioReport {
  std::string runName;              // "a -IBBSOUT"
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
// Shard `shard` of `shards` tries only the points whose number (in the order
// of the steps and their plans) modulo `shards` is `shard`: the shards
// together try every point once.
ScenarioReport RunScenario(const std::filesystem::path& root, std::size_t cycleIndex, const FaultChoice& choice,
                           int workers, int shard = 0, int shards = 1);

// Power cuts: the run of step `cycleIndex` runs in-process over a memory
// file system loaded with the prepared state (at the same host paths) in its
// power-cut mode. Before every file step, and at its end, the run's power is
// cut: each state that the cut may leave (MemoryFileSystem::PowerCutStates)
// is written to the host in place of the prepared state, the same switch is
// run again with the real binary, the cycle finished and the network
// checked, as RunScenario does after a fault. A run cut before step N is
// the run without a cut up to step N, so one run in memory gives the
// states of every step. A state met before (at an earlier step) is not run
// again. The distinct states are numbered in the order met; shard `shard`
// of `shards` runs those whose number modulo `shards` is `shard`, so that
// the shards together run every distinct state once.
struct PowerCutOptions {
  int prefixesPerFile = 3;
  // Flushes that make nothing durable (MemoryFileSystem::IgnoreFlushesOf),
  // relative to the network's root ("a/tarnwick.tmp", "c/data/vro*").
  std::vector<std::string> ignoredFlushes;
  // Stop once a state shows a problem (to show that a flush is needed).
  bool stopAtFirstProblem = false;
  // New packets and netmails as files with no name until whole (as on
  // Linux), or, without them, under working names.
  bool namelessFiles = true;
  int shard = 0;
  int shards = 1;
};

struct PowerCutReport {
  std::string runName;
  int crashPoints = 0;
  int statesTried = 0;     // over every point, identical ones included
  int mostAtAPoint = 0;    // the most states one point gave
  int fewestAtAPoint = 0;  // the fewest
  int statesDistinct = 0;  // distinct states, over every shard
  int shardStates = 0;     // those of this shard
  // Where the distinct states were met (step and place among the step's
  // states), hashed: the same in every shard of a run, or the shards share
  // out different numberings.
  std::uint64_t statesOrder = 0;
  int statesRun = 0;    // distinct states finished with the real binary
  int entriesLate = 0;  // states after which an entry needed another cycle
  // Torn packets left in a data directory without their netmail (never
  // sent, replaced when their name comes round): not counted as problems.
  int tornLeftovers = 0;
  std::vector<std::string> problems;  // "step N (...), state: problem"
};

PowerCutReport RunPowerCutScenario(const std::filesystem::path& root, std::size_t cycleIndex,
                                   const PowerCutOptions& options, int workers);

}  // namespace tarnwick::reliability
