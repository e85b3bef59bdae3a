// The program as the reliability tests run it: the same RunProgram over the
// host file system, with every mutating file step numbered and, on request,
// the process killed or the step failed just before it happens. Test-only:
// the shipped program has no such switch or variable.
//
//   TARNWICK_FAULT_CRASH_AT=N    SIGKILL before step N, as a power cut would
//   TARNWICK_FAULT_FAIL_AT=N     step N fails and does nothing ...
//   TARNWICK_FAULT_ERROR=ENOSPC  ... with ENOSPC or EIO (the default)
//   TARNWICK_FAULT_STEPS_FILE=p  at exit, p gets the step count on its first
//                                line, then one line per step: number, kind,
//                                host path
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/fault_injection.h"
#include "platform/console.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/posix_terminal.h"
#include "run/run_flow.h"

namespace {

int NumberFromEnvironment(const char* name) {
  const char* text = std::getenv(name);
  return text == nullptr ? 0 : std::atoi(text);
}

int ErrorFromEnvironment() {
  const char* text = std::getenv("TARNWICK_FAULT_ERROR");
  if (text == nullptr) return EIO;
  const std::string_view name(text);
  if (name == "ENOSPC") return ENOSPC;
  if (name == "EIO") return EIO;
  if (name == "EACCES") return EACCES;
  const int number = std::atoi(text);
  return number > 0 ? number : EIO;
}

void WriteSteps(const char* path, const std::vector<tarnwick::platform::FileStep>& steps) {
  std::ofstream out(path, std::ios::trunc);
  out << steps.size() << '\n';
  for (const tarnwick::platform::FileStep& step : steps) {
    out << step.number << ' ' << tarnwick::platform::StepOperationName(step.kind) << ' ' << step.hostPath << '\n';
  }
}

}  // namespace

int main(int argc, char** argv) {
  const int crashAt = NumberFromEnvironment("TARNWICK_FAULT_CRASH_AT");
  const int failAt = NumberFromEnvironment("TARNWICK_FAULT_FAIL_AT");
  const int errorNumber = ErrorFromEnvironment();

  tarnwick::platform::PosixFileSystem host;
  tarnwick::platform::FaultInjectingFileSystem fs(
      host, [crashAt, failAt, errorNumber](const tarnwick::platform::FileStep& step) {
        if (step.number == crashAt) {
          // Nothing flushed, nothing closed: the step and all after it never happen.
          std::raise(SIGKILL);
        }
        return step.number == failAt ? errorNumber : 0;
      });
  tarnwick::platform::PosixTerminal terminal;
  tarnwick::platform::Console console(terminal);
  tarnwick::platform::PosixClock clock;
  tarnwick::run::RunServices services{fs, console, clock, std::cerr};
  const int status = tarnwick::run::RunProgram(std::vector<std::string>(argv + 1, argv + argc), services);
  if (const char* stepsFile = std::getenv("TARNWICK_FAULT_STEPS_FILE")) WriteSteps(stepsFile, fs.steps());
  return status;
}
