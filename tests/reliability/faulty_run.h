// Runs of tarnwick_faulty, the program with numbered file steps: count the
// steps of a run, kill it before step N, or fail step N with an errno.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/posix_process.h"

namespace tarnwick::reliability {

struct FaultPlan {
  int crashAt = 0;            // SIGKILL before this step (0: none)
  int failAt = 0;             // this step fails (0: none) ...
  std::string error = "EIO";  // ... with this errno name
};

// One numbered step as the tool wrote it.
struct RecordedStep {
  int number = 0;
  std::string kind;  // "open", "write", "truncate", "fsync", "delete", "rename"
  std::string hostPath;
};

struct FaultyRun {
  support::ProcessResult process;
  std::vector<RecordedStep> steps;  // empty when the run was killed
};

// The built tarnwick_faulty (TARNWICK_FAULTY_BINARY).
std::filesystem::path FaultyBinary();

// Runs tarnwick_faulty with `args` in `workingDirectory` under `plan`. The
// steps are read back when the process exited. Standard input holds one key,
// so that the final pause ends at once.
FaultyRun RunFaulty(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                    const FaultPlan& plan = {});

// The real binary, with one key on standard input.
support::ProcessResult RunReal(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory);

}  // namespace tarnwick::reliability
