#include "reliability/scenario.h"

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "doubles/fake_clock.h"
#include "doubles/fault_injection.h"
#include "doubles/memory_file_system.h"
#include "doubles/scripted_terminal.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/terminal.h"
#include "run/run_flow.h"
#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

constexpr char kLateKey[] = "LATE 1";

std::string Join(const std::vector<std::string>& texts) {
  std::string out;
  for (const std::string& t : texts) out += (out.empty() ? "" : "; ") + t;
  return out;
}

// A network at its prepared state, in `directory`, with a snapshot beside it.
struct Workspace {
  fs::path root;
  fs::path snapshot;
  std::string error;
};

Workspace Prepare(const fs::path& directory, std::size_t cycleIndex) {
  Workspace w{directory / "net", directory / "snap", {}};
  fs::create_directories(w.root);
  Network network(w.root);
  w.error = network.RunCycleFrom(0);  // checks that the whole cycle works at all
  if (!w.error.empty()) return w;
  fs::remove_all(w.root);
  fs::create_directories(w.root);
  Network fresh(w.root);
  const std::vector<CycleStep>& cycle = ExchangeCycle();
  for (std::size_t i = 0; i < cycleIndex && w.error.empty(); ++i) w.error = fresh.RunStep(cycle[i]);
  if (w.error.empty()) CopyTree(w.root, w.snapshot);
  return w;
}

// Runs the switch of step `cycleIndex` again, finishes the cycle and checks
// the network; one more whole cycle when something came late.
void FinishCycle(Network& network, std::size_t cycleIndex, PointResult& result) {
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  std::string error = network.RunStep(run);
  if (error.empty()) error = network.RunCycleFrom(cycleIndex + 1);
  if (!error.empty()) {
    result.problems.push_back("finishing: " + error);
    return;
  }
  result.delayed = network.Problems(true);
  if (!result.delayed.empty()) {
    // Categories go out only with entries, so the next cycle brings one.
    result.neededAnotherCycle = true;
    network.AddDoorEntry("a", kLateKey);
    error = network.RunCycleFrom(0);
    if (!error.empty()) result.problems.push_back("another cycle: " + error);
    for (const std::string& p : network.Problems(true, {kLateKey})) result.problems.push_back(p);
  }
}

PointResult RunPoint(const Workspace& w, std::size_t cycleIndex, const RecordedStep& step, const FaultPlan& plan,
                     const std::string& faultName, const FaultChoice& choice) {
  PointResult result;
  result.step = step.number;
  result.fault = faultName;
  RestoreTree(w.snapshot, w.root);
  Network network(w.root, Network::kExisting);
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  const FaultyRun faulted = RunFaulty({run.command}, network.NodeDirectory(run.node), plan);
  const Network before(w.snapshot, Network::kExisting);
  std::string own = choice.checkFaultedRun(plan, step, faulted, before, network);
  if (!own.empty()) result.problems.push_back("faulted run: " + own);
  for (const std::string& p : network.Problems(false)) result.problems.push_back("after the fault: " + p);

  FinishCycle(network, cycleIndex, result);
  return result;
}

}  // namespace

int ScenarioReport::Failed() const {
  int n = 0;
  for (const PointResult& p : points) n += p.problems.empty() ? 0 : 1;
  return n;
}

int ScenarioReport::EntriesLate() const {
  int n = 0;
  for (const PointResult& p : points) {
    bool entry = false;
    for (const std::string& d : p.delayed) entry = entry || d.find("VELDRIS.DAT") != std::string::npos;
    n += entry ? 1 : 0;
  }
  return n;
}

int ScenarioReport::NeededAnotherCycle() const {
  int n = 0;
  for (const PointResult& p : points) n += p.neededAnotherCycle ? 1 : 0;
  return n;
}

ScenarioReport RunScenario(const fs::path& root, std::size_t cycleIndex, const FaultChoice& choice, int workers) {
  ScenarioReport report;
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  report.runName = run.Name();

  std::vector<Workspace> spaces;
  for (int i = 0; i < workers; ++i) {
    spaces.push_back(Prepare(root / ("w" + std::to_string(i)), cycleIndex));
    if (!spaces.back().error.empty()) {
      report.points.push_back({0, "preparing", {spaces.back().error}, false, {}});
      return report;
    }
  }
  RestoreTree(spaces[0].snapshot, spaces[0].root);
  const FaultyRun counted = RunFaulty({run.command}, spaces[0].root / run.node);
  if (counted.process.exitStatus != 0) {
    report.points.push_back({0, "counting", {counted.process.err}, false, {}});
    return report;
  }
  report.steps = counted.steps;

  struct Task {
    RecordedStep step;
    FaultPlan plan;
  };
  std::vector<Task> tasks;
  for (const RecordedStep& step : report.steps) {
    for (const FaultPlan& plan : choice.plans(step)) tasks.push_back({step, plan});
  }
  std::vector<PointResult> results(tasks.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      for (std::size_t t = next++; t < tasks.size(); t = next++) {
        const Task& task = tasks[t];
        std::string path = task.step.hostPath;
        const std::string base = spaces[0].root.string();
        if (path.rfind(base, 0) == 0) path = path.substr(base.size() + 1);
        const std::string name = "step " + std::to_string(task.step.number) + ": " +
                                 (task.plan.crashAt != 0 ? "kill before " : task.plan.error + " at ") + task.step.kind +
                                 " " + path;
        try {
          results[t] = RunPoint(spaces[static_cast<std::size_t>(i)], cycleIndex, task.step, task.plan, name, choice);
        } catch (const std::exception& e) {
          results[t] = {task.step.number, name, {std::string("exception: ") + e.what()}, false, {}};
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  report.points = std::move(results);
  (void)Join;
  return report;
}

namespace {

// The prepared state below `snapshot`, at the host paths below `root`.
void LoadTree(platform::MemoryFileSystem& memory, const fs::path& snapshot, const fs::path& root) {
  memory.AddDirectory(root.string());
  for (const auto& e : fs::recursive_directory_iterator(snapshot)) {
    const fs::path at = root / fs::relative(e.path(), snapshot);
    if (e.is_directory()) {
      memory.AddDirectory(at.string());
    } else if (e.is_regular_file()) {
      memory.AddFile(at.string(), support::ReadHostFile(e.path()).value_or(""));
    }
  }
}

// One run of the program in-process over `fs`, in the node's directory.
std::string RunInProcess(platform::MemoryFileSystem& memory, platform::FileSystem& fs, const fs::path& nodeDirectory,
                         const std::string& command) {
  memory.SetCurrentDirectory(nodeDirectory.string());
  platform::ScriptedTerminal terminal;
  terminal.Type("\n");  // the final pause ends at once
  platform::Console console(terminal);
  platform::FakeClock clock;
  std::ostringstream errors;
  run::RunServices services{fs, console, clock, errors};
  const int status = run::RunProgram({command}, services);
  return status == 0 ? std::string() : "status " + std::to_string(status) + ": " + errors.str();
}

// A state written to the host in place of the network below `root`: the
// directories of the prepared state, the state's files.
void WriteState(const fs::path& snapshot, const fs::path& root,
                const platform::MemoryFileSystem::PowerCutState& state) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& e : fs::recursive_directory_iterator(snapshot)) {
    if (e.is_directory()) fs::create_directories(root / fs::relative(e.path(), snapshot));
  }
  // The machine comes back from a power cut a while later: a part record the
  // cut left at the end of a list is as old as the boot takes, no door's
  // write in progress.
  for (const auto& [path, bytes] : state.files) {
    support::WriteHostFile(path, bytes);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
  }
}

// A state's identity, the same in every workspace: its files but the logs,
// with the workspace's root taken out of names and contents (configurations
// and netmail subjects hold absolute paths).
std::string StateKey(const platform::MemoryFileSystem::PowerCutState& state, const std::string& root) {
  std::string key;
  auto strip = [&root](std::string text) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "@");
    }
    return text;
  };
  for (const auto& [path, bytes] : state.files) {
    // The logs hold the times of the runs that prepared the workspace.
    if (path.find("/log/") != std::string::npos) continue;
    key += strip(path);
    key += '\0';
    key += std::to_string(bytes.size());
    key += '\0';
    key += strip(bytes);
  }
  return key;
}

}  // namespace

PowerCutReport RunPowerCutScenario(const fs::path& root, std::size_t cycleIndex, const PowerCutOptions& options,
                                   int workers) {
  PowerCutReport report;
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  report.runName = run.Name();
  std::vector<Workspace> spaces;
  for (int i = 0; i < workers; ++i) {
    spaces.push_back(Prepare(root / ("w" + std::to_string(i)), cycleIndex));
    if (!spaces.back().error.empty()) {
      report.problems.push_back("preparing: " + spaces.back().error);
      return report;
    }
  }

  // The run's steps, counted once in memory.
  int stepCount = 0;
  {
    platform::MemoryFileSystem memory;
    memory.SetNamelessFilesAvailable(options.namelessFiles);
    LoadTree(memory, spaces[0].snapshot, spaces[0].root);
    platform::FaultInjectingFileSystem counting(memory);
    const std::string error = RunInProcess(memory, counting, spaces[0].root / run.node, run.command);
    if (!error.empty()) {
      report.problems.push_back("counting: " + error);
      return report;
    }
    stepCount = counting.stepCount();
  }
  // Every step, and the end of the run: the power may go before the disk
  // got what the run left unflushed.
  report.crashPoints = stepCount + 1;

  std::mutex mutex;  // guards the report and `seen`
  std::set<std::string> seen;
  std::atomic<int> next{1};
  std::atomic<bool> stop{false};
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      const Workspace& w = spaces[static_cast<std::size_t>(i)];
      for (int taken = next++; taken <= stepCount + 1 && !stop; taken = next++) {
        // To show a missing flush the last points go first: a loss shows
        // after the step that deletes what the flush should have kept.
        const int step = options.stopAtFirstProblem ? stepCount + 2 - taken : taken;
        platform::MemoryFileSystem memory;
        memory.SetNamelessFilesAvailable(options.namelessFiles);
        LoadTree(memory, w.snapshot, w.root);
        memory.TrackPowerCuts();
        for (const std::string& ignored : options.ignoredFlushes) memory.IgnoreFlushesOf((w.root / ignored).string());
        std::vector<platform::MemoryFileSystem::PowerCutState> states;
        std::string stepName;
        // The power goes before step `step`: nothing of it or after it happens.
        platform::FaultInjectingFileSystem cut(memory, [&](const platform::FileStep& at) {
          if (at.number == step) {
            states = memory.PowerCutStates(options.prefixesPerFile);
            stepName =
                std::string(platform::StepOperationName(at.kind)) + " " + fs::relative(at.hostPath, w.root).string();
          }
          return at.number >= step ? EIO : 0;
        });
        (void)RunInProcess(memory, cut, w.root / run.node, run.command);
        if (step == stepCount + 1) {
          states = memory.PowerCutStates(options.prefixesPerFile);
          stepName = "the end of the run";
        }
        const std::string pointName = "step " + std::to_string(step) + " (before " + stepName + ")";
        if (states.empty()) {
          std::lock_guard<std::mutex> lock(mutex);
          report.problems.push_back(pointName + ": the run did not reach the step");
          continue;
        }
        {
          std::lock_guard<std::mutex> lock(mutex);
          report.statesTried += static_cast<int>(states.size());
          report.mostAtAPoint = std::max(report.mostAtAPoint, static_cast<int>(states.size()));
          report.fewestAtAPoint = report.fewestAtAPoint == 0
                                      ? static_cast<int>(states.size())
                                      : std::min(report.fewestAtAPoint, static_cast<int>(states.size()));
        }
        for (const auto& state : states) {
          if (stop) break;
          {
            std::lock_guard<std::mutex> lock(mutex);
            if (!seen.insert(StateKey(state, w.root.string())).second) continue;
            ++report.statesRun;
          }
          WriteState(w.snapshot, w.root, state);
          Network network(w.root, Network::kExisting);
          PointResult result;
          try {
            FinishCycle(network, cycleIndex, result);
          } catch (const std::exception& e) {
            result.problems.push_back(std::string("exception: ") + e.what());
          }
          std::lock_guard<std::mutex> lock(mutex);
          bool entryLate = false;
          for (const std::string& d : result.delayed) {
            entryLate = entryLate || d.find("VELDRIS.DAT") != std::string::npos;
          }
          report.entriesLate += entryLate ? 1 : 0;
          for (const std::string& problem : result.problems) {
            // Once the cycle is finished the mailer has carried off every
            // packet a netmail announced: one left in a data directory is
            // a packet whose netmail the cut took, torn by it, which nobody
            // sends (a later packet of its name replaces it).
            const bool leftover =
                problem.find("/data/") != std::string::npos && problem.find("a part ") != std::string::npos;
            if (leftover) {
              ++report.tornLeftovers;
              continue;
            }
            report.problems.push_back(pointName + ", " + state.description + ": " + problem);
          }
          if (report.problems.size() > 0 && options.stopAtFirstProblem) stop = true;
        }
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return report;
}

}  // namespace tarnwick::reliability
