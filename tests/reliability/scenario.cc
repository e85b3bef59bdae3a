#include "reliability/scenario.h"

#include <atomic>
#include <mutex>
#include <thread>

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

  std::string error = network.RunStep(run);
  if (error.empty()) error = network.RunCycleFrom(cycleIndex + 1);
  if (!error.empty()) {
    result.problems.push_back("finishing: " + error);
    return result;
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
                                 (task.plan.crashAt != 0 ? "kill before " : task.plan.error + " at ") +
                                 task.step.kind + " " + path;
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

}  // namespace tarnwick::reliability
