#include "reliability/faulty_run.h"

#include <fstream>
#include <sstream>

#include "support/scratch_dir.h"

namespace tarnwick::reliability {
namespace {

// The final pause of an exchange run ends at the first byte of input.
constexpr char kKey[] = "\n";

std::vector<RecordedStep> ReadSteps(const std::filesystem::path& file) {
  std::vector<RecordedStep> steps;
  std::ifstream in(file);
  std::string line;
  if (!std::getline(in, line)) return steps;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    RecordedStep step;
    fields >> step.number >> step.kind;
    std::getline(fields >> std::ws, step.hostPath);
    steps.push_back(step);
  }
  return steps;
}

}  // namespace

std::filesystem::path FaultyBinary() { return TARNWICK_FAULTY_BINARY; }

FaultyRun RunFaulty(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                    const FaultPlan& plan) {
  // The steps file lives outside the node's directories, so that it is no
  // file of the run.
  support::ScratchDir stepsDirectory;
  const std::filesystem::path stepsFile = stepsDirectory.Path("steps.txt");
  // env(1) execs the tool in its own place: the kill ends the process run here.
  std::vector<std::string> command = {
      "TARNWICK_FAULT_CRASH_AT=" + std::to_string(plan.crashAt),
      "TARNWICK_FAULT_FAIL_AT=" + std::to_string(plan.failAt),
      "TARNWICK_FAULT_ERROR=" + plan.error,
      "TARNWICK_FAULT_STEPS_FILE=" + stepsFile.string(),
      FaultyBinary().string(),
  };
  command.insert(command.end(), args.begin(), args.end());
  support::ProcessOptions options;
  options.workingDirectory = workingDirectory;
  options.stdinText = kKey;
  FaultyRun run;
  run.process = support::RunProcess("/usr/bin/env", command, options);
  if (run.process.exitStatus >= 0) run.steps = ReadSteps(stepsFile);
  return run;
}

support::ProcessResult RunReal(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory) {
  return support::RunTarnwick(args, workingDirectory, kKey);
}

}  // namespace tarnwick::reliability
