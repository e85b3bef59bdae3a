// Runs a program as a child process, the way a mailer event or a cron line
// starts the built binary: own working directory, given standard input,
// standard output and standard error captured (off a terminal).
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace tarnwick::support {

struct ProcessResult {
  int exitStatus = -1;  // the exit status; -1 when the child did not exit
  int signal = 0;       // the signal that ended the child, if one did
  bool timedOut = false;
  std::string out;
  std::string err;
};

struct ProcessOptions {
  std::filesystem::path workingDirectory;  // empty: the test's own
  std::string stdinText;                   // then standard input ends
  std::chrono::milliseconds timeout{60000};  // the child is killed after it
  int user = -1;  // a user (and group) id the child runs as, when >= 0 (needs root)
};

// REQUIRES: `program` is an executable's path. `args` exclude the program name.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// The built tarnwick binary (TARNWICK_BINARY).
std::filesystem::path TarnwickBinary();

// Runs the built tarnwick binary.
ProcessResult RunTarnwick(const std::vector<std::string>& args,
                          const std::filesystem::path& workingDirectory,
                          const std::string& stdinText = "");

}  // namespace tarnwick::support
