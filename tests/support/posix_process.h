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
  std::filesystem::path workingDirectory;    // empty: the test's own
  std::string stdinText;                     // then standard input ends
  std::chrono::milliseconds timeout{60000};  // the child is killed after it
  int user = -1;                             // a user (and group) id the child runs as, when >= 0 (needs root)
  // "NAME=value" texts set in the child's environment over the test's own.
  std::vector<std::string> environment{};
  // The child leads a process group of its own, and whatever it started
  // that is still in the group is killed when it ends or is killed (a
  // mailer that forks a session must not outlive its call).
  bool ownProcessGroup = false;
};

// REQUIRES: `program` is an executable's path. `args` exclude the program name.
ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options);

// A program left running beside the test (a mailer's server): it leads a
// process group of its own, reads nothing, writes its standard output and
// error to a file, and is killed when the test process dies. Stop() (and the
// destructor) ends the whole group, TERM then KILL, and reaps the child.
class BackgroundProcess {
 public:
  BackgroundProcess() = default;
  ~BackgroundProcess() { Stop(); }
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // REQUIRES: not running. `outputFile` is appended to (created when missing).
  void Start(const std::filesystem::path& program, const std::vector<std::string>& args, const ProcessOptions& options,
             const std::filesystem::path& outputFile);
  // Whether the child has not ended yet (an ended child is reaped here).
  bool Running();
  // The exit status or signal the child ended with, once it has ended.
  const ProcessResult& result() const { return result_; }
  // Ends the process group (TERM, then KILL after `grace`) and reaps the
  // child; does nothing when nothing runs.
  void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(5000));
  int pid() const { return pid_; }

 private:
  int pid_ = -1;
  ProcessResult result_;
};

// A TCP port on 127.0.0.1 that nothing listened on a moment ago: the kernel
// hands out a free one for a socket bound to port 0. Another process may
// take it before the caller binds it, so a caller retries with a new one
// when its server does not come to listen.
int FreeLoopbackPort();

// How a process ended, and what it wrote, in one line for a failure message.
std::string DescribeOutcome(const ProcessResult& result);

// The lines of a program's output, each without its line end (LF or CR LF).
std::vector<std::string> OutputLines(const std::string& text);

// The built tarnwick binary (TARNWICK_BINARY).
std::filesystem::path TarnwickBinary();

// Runs the built tarnwick binary.
ProcessResult RunTarnwick(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                          const std::string& stdinText = "");

}  // namespace tarnwick::support
