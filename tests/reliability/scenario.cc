#include "reliability/scenario.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <set>
#include <string_view>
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

Workspace Prepare(const fs::path& directory, std::size_t cycleIndex, bool checkTheCycle) {
  Workspace w{directory / "net", directory / "snap", {}};
  fs::create_directories(w.root);
  if (checkTheCycle) {
    Network network(w.root);
    w.error = network.RunCycleFrom(0);  // checks that the whole cycle works at all
    if (!w.error.empty()) return w;
    fs::remove_all(w.root);
    fs::create_directories(w.root);
  }
  Network fresh(w.root);
  const std::vector<CycleStep>& cycle = ExchangeCycle();
  for (std::size_t i = 0; i < cycleIndex && w.error.empty(); ++i) w.error = fresh.RunStep(cycle[i]);
  if (w.error.empty()) CopyTree(w.root, w.snapshot);
  return w;
}

// A workspace for each worker below `root`, prepared side by side; with
// `checkTheCycle` the first also checks that the whole cycle works at all
// (the first shard of a run does, the others need not again).
std::vector<Workspace> PrepareAll(const fs::path& root, std::size_t cycleIndex, int workers, bool checkTheCycle) {
  std::vector<Workspace> spaces(static_cast<std::size_t>(workers));
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      Workspace& w = spaces[static_cast<std::size_t>(i)];
      try {
        w = Prepare(root / ("w" + std::to_string(i)), cycleIndex, checkTheCycle && i == 0);
      } catch (const std::exception& e) {
        w.error = std::string("exception: ") + e.what();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  return spaces;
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

std::vector<ShardCase> Shards(std::initializer_list<RunCase> runs) {
  std::vector<ShardCase> cases;
  for (const RunCase& run : runs) {
    for (int shard = 0; shard < run.shards; ++shard) cases.push_back({run, shard});
  }
  return cases;
}

std::string ShardName(const ShardCase& c) {
  if (c.run.shards <= 1) return c.run.name;
  return std::string(c.run.name) + "_" + std::to_string(c.shard + 1) + "of" + std::to_string(c.run.shards);
}

fs::path WorkspaceParent() {
  if (const char* named = std::getenv("TARNWICK_SCENARIO_DIR"); named != nullptr && *named != '\0') return named;
  const fs::path memory = "/dev/shm";
  std::error_code error;
  const fs::path probe = memory / ("tarnwick-probe-" + std::to_string(std::random_device{}()));
  if (fs::create_directory(probe, error)) {
    fs::remove(probe, error);
    return memory;
  }
  return fs::temp_directory_path();
}

void PrintTo(const ShardCase& c, std::ostream* out) { *out << ShardName(c); }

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

ScenarioReport RunScenario(const fs::path& root, std::size_t cycleIndex, const FaultChoice& choice, int workers,
                           int shard, int shards) {
  ScenarioReport report;
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  report.runName = run.Name();

  std::vector<Workspace> spaces = PrepareAll(root, cycleIndex, workers, shard == 0);
  for (const Workspace& w : spaces) {
    if (!w.error.empty()) {
      report.points.push_back({0, "preparing", {w.error}, false, {}});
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
  // Every step's plans, numbered in order; the shard's are those whose
  // number modulo `shards` is `shard`.
  std::vector<Task> tasks;
  std::size_t number = 0;
  for (const RecordedStep& step : report.steps) {
    for (const FaultPlan& plan : choice.plans(step)) {
      if (number++ % static_cast<std::size_t>(std::max(1, shards)) == static_cast<std::size_t>(shard)) {
        tasks.push_back({step, plan});
      }
    }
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

// The files of the prepared state below `snapshot`, at the host paths below
// `root`.
std::map<std::string, std::string> SnapshotFiles(const fs::path& snapshot, const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(snapshot)) {
    if (e.is_regular_file()) {
      files[(root / fs::relative(e.path(), snapshot)).string()] = support::ReadHostFile(e.path()).value_or("");
    }
  }
  return files;
}

// A state a power cut may leave, kept as its changes from the prepared
// state: the files it has other bytes of or has new, and (no bytes) the
// files it has not.
struct StoredState {
  std::string point;  // "step N (before ...)"
  std::string description;
  std::map<std::string, std::optional<std::string>> changes;  // host path -> bytes
};

StoredState Changes(const std::map<std::string, std::string>& base, platform::MemoryFileSystem::PowerCutState& state) {
  StoredState stored;
  stored.description = std::move(state.description);
  for (auto& [path, bytes] : state.files) {
    const auto was = base.find(path);
    if (was == base.end() || was->second != bytes) stored.changes[path] = std::move(bytes);
  }
  for (const auto& [path, bytes] : base) {
    if (state.files.count(path) == 0) stored.changes[path] = std::nullopt;
  }
  return stored;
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

// `text` with every `from` replaced by `to`, of the same length.
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// A state of the network at `from`, as the same state of a copy at `to`.
// Whether a state can be finished in another worker's copy of the network:
// its files are moved there by replacing the root's name in their bytes,
// which garbles a file that carries a check over its own bytes and names a
// path of the network in them (the note of a reservation names its packet).
// Such a state is finished where it was taken, by the first worker.
bool Movable(const StoredState& state, const std::string& root) {
  for (const auto& [path, bytes] : state.changes) {
    const std::string name = fs::path(path).filename().string();
    const bool checked = std::equal(name.begin(), name.end(), std::string_view("tarnwick.rsv").begin(),
                                    std::string_view("tarnwick.rsv").end(), [](char a, char b) {
                                      return std::tolower(static_cast<unsigned char>(a)) == b;
                                    });
    if (checked && bytes && bytes->find(root) != std::string::npos) return false;
  }
  return true;
}

StoredState Moved(const StoredState& state, const std::string& from, const std::string& to) {
  StoredState moved;
  moved.point = state.point;
  moved.description = state.description;
  for (const auto& [path, bytes] : state.changes) {
    moved.changes[Replaced(path, from, to)] = bytes ? std::optional(Replaced(*bytes, from, to)) : std::nullopt;
  }
  return moved;
}

// The network's files name its root (configurations, netmail subjects) as
// it is, never (a file the copy would miss) with DOS separators or in
// capitals: the first file below `snapshot` that does, or nothing.
std::string Unmoved(const fs::path& snapshot, const std::string& root) {
  std::string dos = root;
  std::replace(dos.begin(), dos.end(), '/', '\\');
  std::string upper = root;
  std::string upperDos = dos;
  for (std::string* text : {&upper, &upperDos}) {
    std::transform(text->begin(), text->end(), text->begin(), [](unsigned char c) { return std::toupper(c); });
  }
  for (const auto& e : fs::recursive_directory_iterator(snapshot)) {
    if (!e.is_regular_file()) continue;
    const std::string bytes = support::ReadHostFile(e.path()).value_or("");
    for (const std::string* form : {&dos, &upper, &upperDos}) {
      if (*form != root && bytes.find(*form) != std::string::npos) return e.path().string();
    }
  }
  return {};
}

// A copy of the prepared state below `from` at `to`, for the network at
// `toRoot` in place of `fromRoot` (of the same length).
void CopyMoved(const fs::path& from, const fs::path& to, const std::string& fromRoot, const std::string& toRoot) {
  fs::remove_all(to);
  fs::create_directories(to);
  for (const auto& e : fs::recursive_directory_iterator(from)) {
    const fs::path at = to / fs::relative(e.path(), from);
    if (e.is_directory()) {
      fs::create_directories(at);
    } else if (e.is_regular_file()) {
      support::WriteHostFile(at, Replaced(support::ReadHostFile(e.path()).value_or(""), fromRoot, toRoot));
    }
  }
}

// A state written to the host in place of the network below `root`: the
// directories of the prepared state, its files (`base`) as the state has
// them.
void WriteState(const fs::path& snapshot, const fs::path& root, const std::map<std::string, std::string>& base,
                const StoredState& state) {
  fs::remove_all(root);
  fs::create_directories(root);
  for (const auto& e : fs::recursive_directory_iterator(snapshot)) {
    if (e.is_directory()) fs::create_directories(root / fs::relative(e.path(), snapshot));
  }
  // The machine comes back from a power cut a while later: a part record the
  // cut left at the end of a list is as old as the boot takes, no door's
  // write in progress.
  auto write = [](const std::string& path, const std::string& bytes) {
    support::WriteHostFile(path, bytes);
    fs::last_write_time(path, fs::last_write_time(path) - std::chrono::minutes(1));
  };
  for (const auto& [path, bytes] : base) {
    if (state.changes.count(path) == 0) write(path, bytes);
  }
  for (const auto& [path, bytes] : state.changes) {
    if (bytes) write(path, *bytes);
  }
}

// A state's identity, the same in every workspace: its changes but the
// logs', with the workspace's root taken out of names and contents
// (configurations and netmail subjects hold absolute paths). The prepared
// state is the same in every workspace, so that the same changes are the
// same state.
std::string StateKey(const StoredState& state, const std::string& root) {
  std::string key;
  auto strip = [&root](std::string text) {
    for (std::size_t at = text.find(root); at != std::string::npos; at = text.find(root, at)) {
      text.replace(at, root.size(), "@");
    }
    return text;
  };
  for (const auto& [path, bytes] : state.changes) {
    // The logs hold the times of the runs that prepared the workspace.
    if (path.find("/log/") != std::string::npos) continue;
    key += strip(path);
    key += '\0';
    key += bytes ? std::to_string(bytes->size()) : "gone";
    key += '\0';
    if (bytes) key += strip(*bytes);
  }
  return key;
}

}  // namespace

PowerCutReport RunPowerCutScenario(const fs::path& root, std::size_t cycleIndex, const PowerCutOptions& options,
                                   int workers) {
  PowerCutReport report;
  const CycleStep& run = ExchangeCycle()[cycleIndex];
  report.runName = run.Name();
  const int shards = std::max(1, options.shards);

  // One network prepared; each other worker's a copy of it at its own root.
  std::vector<Workspace> spaces;
  // The first shard also checks that the whole cycle works at all.
  spaces.push_back(Prepare(root / "w0", cycleIndex, options.shard == 0));
  if (!spaces[0].error.empty()) {
    report.problems.push_back("preparing: " + spaces[0].error);
    return report;
  }
  const std::string root0 = spaces[0].root.string();
  for (int i = 1; i < workers; ++i) {
    Workspace w{root / ("w" + std::to_string(i)) / "net", root / ("w" + std::to_string(i)) / "snap", {}};
    const std::string named = Unmoved(spaces[0].snapshot, root0);
    if (!named.empty()) {
      report.problems.push_back("preparing: " + named + " names the network's root in another form");
      return report;
    }
    CopyMoved(spaces[0].snapshot, w.snapshot, root0, w.root.string());
    spaces.push_back(w);
  }

  // The run, once in memory: before every step, and at its end, the states
  // a cut there may leave. A run cut before step N is this run up to step
  // N. The distinct ones are numbered in the order met; the shard's
  // (number modulo `shards`) are kept as their changes from the prepared
  // state.
  std::vector<StoredState> states;
  {
    const std::map<std::string, std::string> base = SnapshotFiles(spaces[0].snapshot, spaces[0].root);
    std::set<std::string> seen;
    auto take = [&](const std::string& pointName, std::vector<platform::MemoryFileSystem::PowerCutState> cut) {
      report.statesTried += static_cast<int>(cut.size());
      report.mostAtAPoint = std::max(report.mostAtAPoint, static_cast<int>(cut.size()));
      report.fewestAtAPoint = report.fewestAtAPoint == 0
                                  ? static_cast<int>(cut.size())
                                  : std::min(report.fewestAtAPoint, static_cast<int>(cut.size()));
      for (std::size_t at = 0; at < cut.size(); ++at) {
        StoredState stored = Changes(base, cut[at]);
        if (!seen.insert(StateKey(stored, root0)).second) continue;
        // Where each distinct state was met: the same in every shard.
        report.statesOrder =
            report.statesOrder * 1'000'003 + static_cast<std::uint64_t>(report.crashPoints) * 1'000 + at;
        if (report.statesDistinct++ % shards != options.shard) continue;
        stored.point = pointName;
        states.push_back(std::move(stored));
      }
    };
    platform::MemoryFileSystem memory;
    memory.SetNamelessFilesAvailable(options.namelessFiles);
    LoadTree(memory, spaces[0].snapshot, spaces[0].root);
    memory.TrackPowerCuts();
    for (const std::string& ignored : options.ignoredFlushes) {
      memory.IgnoreFlushesOf((spaces[0].root / ignored).string());
    }
    // The power goes before the step: nothing of it or after it happens.
    platform::FaultInjectingFileSystem cuts(memory, [&](const platform::FileStep& at) {
      report.crashPoints = at.number;
      take("step " + std::to_string(at.number) + " (before " + platform::StepOperationName(at.kind) + " " +
               fs::relative(at.hostPath, spaces[0].root).string() + ")",
           memory.PowerCutStates(options.prefixesPerFile));
      return 0;
    });
    const std::string error = RunInProcess(memory, cuts, spaces[0].root / run.node, run.command);
    if (!error.empty()) {
      report.problems.push_back("the run in memory: " + error);
      return report;
    }
    // Every step, and the end of the run: the power may go before the disk
    // got what the run left unflushed.
    report.crashPoints = cuts.stepCount() + 1;  // and the order's step of the end
    take("step " + std::to_string(report.crashPoints) + " (before the end of the run)",
         memory.PowerCutStates(options.prefixesPerFile));
  }
  report.shardStates = static_cast<int>(states.size());

  // Each state finished with the real binary by whichever worker takes it
  // first, in its own copy of the network.
  std::mutex mutex;  // guards the report
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  // The states only the first worker may finish (Movable), in the order
  // they are taken: it takes them first, then its share of the rest.
  std::vector<bool> firstOnly(states.size(), false);
  for (std::size_t k = 0; k < states.size(); ++k) firstOnly[k] = !Movable(states[k], root0);
  std::vector<std::thread> threads;
  for (int i = 0; i < workers; ++i) {
    threads.emplace_back([&, i] {
      const Workspace& w = spaces[static_cast<std::size_t>(i)];
      const std::string here = w.root.string();
      const std::map<std::string, std::string> base = SnapshotFiles(w.snapshot, w.root);
      std::size_t own = 0;  // the next of firstOnly the first worker looks at
      for (;;) {
        if (stop) break;
        // To show a missing flush the last points go first: a loss shows
        // after the step that deletes what the flush should have kept.
        const auto at = [&](std::size_t taken) {
          return options.stopAtFirstProblem ? states.size() - 1 - taken : taken;
        };
        std::size_t index = states.size();
        if (i == 0) {
          while (own < states.size() && !firstOnly[at(own)]) ++own;
          if (own < states.size()) index = at(own++);
        }
        if (index == states.size()) {
          std::size_t taken = next++;
          while (taken < states.size() && firstOnly[at(taken)]) taken = next++;
          if (taken >= states.size()) break;
          index = at(taken);
        }
        const StoredState& state = states[index];
        PointResult result;
        try {
          WriteState(w.snapshot, w.root, base, Moved(state, root0, here));
          Network network(w.root, Network::kExisting);
          FinishCycle(network, cycleIndex, result);
        } catch (const std::exception& e) {
          result.problems.push_back(std::string("exception: ") + e.what());
        }
        std::lock_guard<std::mutex> lock(mutex);
        ++report.statesRun;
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
          report.problems.push_back(state.point + ", " + state.description + ": " + problem);
        }
        if (report.problems.size() > 0 && options.stopAtFirstProblem) stop = true;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  if (!options.stopAtFirstProblem && report.statesRun != report.shardStates) {
    report.problems.push_back("finished " + std::to_string(report.statesRun) + " of the shard's " +
                              std::to_string(report.shardStates) + " states");
  }
  return report;
}

}  // namespace tarnwick::reliability
