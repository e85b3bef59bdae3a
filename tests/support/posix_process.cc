/*
 * Starts programs as child processes with fork and execve and reports how they ended. RunProcess
 * feeds standard input and collects both outputs in one poll loop, then reaps the child.
 * BackgroundProcess sends the output to a file instead and keeps the pid and the result between
 * Start, Running and Stop. Both ways build an ExecText before the fork and turn the wait status
 * into a ProcessResult through ResultOfStatus.
 */
#include "support/posix_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tarnwick::support {
namespace {

// Close-on-exec is set as the pipe is made, so a program another thread starts meanwhile does not
// keep a write end open and hold back the end of file RunProcess waits for.
void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

// The -1 makes a second call do nothing and tells RunProcess's loop that this stream is finished.
void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// The test's environment with `overrides` ("NAME=value") set over it.
std::vector<std::string> MergedEnvironment(const std::vector<std::string>& overrides) {
  std::vector<std::string> merged;
  auto nameOf = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    bool replaced = false;
    // Whole names are compared: "HOME=/x" drops the test's HOME but keeps HOMEDIR. Without the
    // drop the child would get two entries of one name.
    for (const std::string& o : overrides) replaced = replaced || nameOf(o) == nameOf(entry);
    if (!replaced) merged.push_back(entry);
  }
  merged.insert(merged.end(), overrides.begin(), overrides.end());
  return merged;
}

// execve wants an array of char* ended by a null pointer. The pointers lead into `texts`, so those
// strings must outlive the array and stay unchanged.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& t : texts) pointers.push_back(t.data());
  pointers.push_back(nullptr);
  return pointers;
}

// What exec is given, built before the fork: the child may not allocate.
struct ExecText {
  ExecText(const std::filesystem::path& program, const std::vector<std::string>& args, const ProcessOptions& options)
      : argvText{program.string()},
        environmentText(MergedEnvironment(options.environment)),
        directory(options.workingDirectory.string()) {
    argvText.insert(argvText.end(), args.begin(), args.end());
    argv = Pointers(argvText);
    envp = Pointers(environmentText);
  }
  // A copy's argv and envp would still point into the first object's strings.
  ExecText(const ExecText&) = delete;
  ExecText& operator=(const ExecText&) = delete;

  std::vector<std::string> argvText;
  std::vector<std::string> environmentText;
  std::string directory;
  std::vector<char*> argv;  // into argvText, then nullptr
  std::vector<char*> envp;  // into environmentText, then nullptr
};

// In the child, before exec: only async-signal-safe calls. Nothing else the
// test process has open reaches the program: a file another test thread is
// writing at this moment would look, to the program, like a packet still
// arriving.
void CloseInheritedFiles() {
  // Closes everything from descriptor 3 up in one call. Where that fails, as on a kernel without
  // it, 3 to 1023 are closed one by one.
  if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
    for (int fd = 3; fd < 1024; ++fd) close(fd);
  }
}

// The field that does not apply keeps its default: an exit with 3 gives status 3 and signal 0, a
// SIGKILL gives status -1 and signal 9.
void ResultOfStatus(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

}  // namespace

ProcessResult RunProcess(const std::filesystem::path& program, const std::vector<std::string>& args,
                         const ProcessOptions& options) {
  // A child that ends before reading all its input must not end the test.
  signal(SIGPIPE, SIG_IGN);
  int in[2], out[2], err[2];
  MakePipe(in);
  MakePipe(out);
  MakePipe(err);

  ExecText exec(program, args, options);

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(in[0], 0);
    // Copies made by dup2 do not carry close-on-exec, so 0, 1 and 2 stay open across execve.
    dup2(out[1], 1);
    dup2(err[1], 2);
    CloseInheritedFiles();
    if (options.ownProcessGroup) setpgid(0, 0);
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      // The order matters: once setuid has given up root, the groups could no longer be changed.
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    // This comes before execve, so a relative program path is looked up from the new working
    // directory.
    if (!exec.directory.empty() && chdir(exec.directory.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    // Reached only when execve fails. The parent sees 125, 126 and 127 as ordinary exit statuses,
    // so a program returning the same numbers looks alike.
    _exit(127);
  }
  // Set from both sides, so that the group exists before a kill below.
  if (options.ownProcessGroup) setpgid(pid, pid);
  // A negative pid makes kill address the whole process group.
  const pid_t killed = options.ownProcessGroup ? -pid : pid;
  // While the parent held its own copies of the write ends, reading would never reach end of file.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int toChild = in[1];
  int fromOut = out[0];
  int fromErr = err[0];
  // With a blocking write, a long input could stall the parent while the child itself waits for
  // its full output pipe to be read.
  fcntl(toChild, F_SETFL, O_NONBLOCK);

  ProcessResult result;
  std::size_t written = 0;
  // With nothing to send, the child must see end of file at once.
  if (options.stdinText.empty()) CloseIfOpen(toChild);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  // Input is not part of the condition: a child may finish without reading all of it.
  while (fromOut >= 0 || fromErr >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (fromOut >= 0) fds[count++] = {fromOut, POLLIN, 0};
    if (fromErr >= 0) fds[count++] = {fromErr, POLLIN, 0};
    if (toChild >= 0) fds[count++] = {toChild, POLLOUT, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    // The time left is worked out anew each round, so steady output cannot stretch the limit. A
    // poll that times out sets no revents, and the next round ends here with the output so far
    // kept.
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(killed, SIGKILL);
      break;
    }
    const int ready = poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      // A closed pipe shows up as POLLHUP even though only POLLIN was asked for, so the read below
      // still runs and gets its 0.
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == toChild) {
        const ssize_t n = write(toChild, options.stdinText.data() + written, options.stdinText.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
        // An error other than a full pipe, such as EPIPE from a child that closed its input,
        // counts as all written, so the pipe is closed and no longer polled.
        if (n < 0 && errno != EAGAIN) written = options.stdinText.size();
        if (written == options.stdinText.size()) CloseIfOpen(toChild);
        continue;
      }
      char buffer[4096];
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (fds[i].fd == fromOut ? result.out : result.err).append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        CloseIfOpen(fds[i].fd == fromOut ? fromOut : fromErr);
      }
    }
  }
  CloseIfOpen(toChild);
  CloseIfOpen(fromOut);
  CloseIfOpen(fromErr);

  int status = 0;
  // A child killed for its time is reaped here too, so its result has both timedOut and signal 9.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // What the child left running in its group ends with it.
  if (options.ownProcessGroup) kill(-pid, SIGKILL);
  ResultOfStatus(status, result);
  return result;
}

// Of the options only the working directory and the environment are used here. Both outputs share
// one descriptor in append mode, so they land in the file in the order written.
void BackgroundProcess::Start(const std::filesystem::path& program, const std::vector<std::string>& args,
                              const ProcessOptions& options, const std::filesystem::path& outputFile) {
  if (pid_ > 0) throw std::logic_error("a background process runs already");
  ExecText exec(program, args, options);
  const int output = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (output < 0) throw std::runtime_error("cannot open " + outputFile.string() + ": " + std::strerror(errno));
  const int nothing = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (nothing < 0) {
    close(output);
    throw std::runtime_error(std::string("cannot open /dev/null: ") + std::strerror(errno));
  }
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid < 0) {
    close(output);
    close(nothing);
    throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  }
  if (pid == 0) {
    setpgid(0, 0);
    // A test killed outright takes its server with it.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before prctl took effect, the death signal would never come; a changed
    // parent pid shows that.
    if (getppid() != parent) _exit(124);
    dup2(nothing, 0);
    dup2(output, 1);
    dup2(output, 2);
    CloseInheritedFiles();
    if (!exec.directory.empty() && chdir(exec.directory.c_str()) != 0) _exit(126);
    execve(exec.argv[0], exec.argv.data(), exec.envp.data());
    _exit(127);
  }
  // Repeated here so that a Stop right after Start finds the group even when the child has not run
  // yet.
  setpgid(pid, pid);
  close(output);
  close(nothing);
  pid_ = pid;
  result_ = ProcessResult{};
}

// Once the child has ended, the first call stores its result and sets pid_ to -1; later calls
// return false without waiting again.
bool BackgroundProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  const pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == 0) return true;
  if (r == pid_) ResultOfStatus(status, result_);
  // Whatever the ended child left in its group goes with it.
  kill(-pid_, SIGKILL);
  pid_ = -1;
  return false;
}

void BackgroundProcess::Stop(std::chrono::milliseconds grace) {
  if (!Running()) return;
  kill(-pid_, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + grace;
  // Running() does the reaping during the grace time, so pid_ is -1 afterwards if TERM was enough.
  while (Running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  int status = 0;
  while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  ResultOfStatus(status, result_);
  pid_ = -1;
}

int FreeLoopbackPort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // getsockname reads back the port the kernel chose in bind.
  if (bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    // The text is taken before close, which may change errno.
    const std::string error = std::strerror(errno);
    close(s);
    throw std::runtime_error("no free loopback port: " + error);
  }
  close(s);
  return ntohs(address.sin_port);
}

// A child killed at its time limit gives "status -1, signal 9, killed after its time", then
// whatever it wrote.
std::string DescribeOutcome(const ProcessResult& result) {
  std::string text = "status " + std::to_string(result.exitStatus);
  if (result.signal != 0) text += ", signal " + std::to_string(result.signal);
  if (result.timedOut) text += ", killed after its time";
  if (!result.out.empty()) text += "; output: " + result.out;
  if (!result.err.empty()) text += "; errors: " + result.err;
  return text;
}

// "a\r\n\r\nb\n" gives "a", "" and "b": blank lines stay, and a final line end adds no extra line.
std::vector<std::string> OutputLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::filesystem::path TarnwickBinary() { return TARNWICK_BINARY; }

// The remaining options keep their defaults, so the run is limited to 60 seconds.
ProcessResult RunTarnwick(const std::vector<std::string>& args, const std::filesystem::path& workingDirectory,
                          const std::string& stdinText) {
  ProcessOptions options;
  options.workingDirectory = workingDirectory;
  options.stdinText = stdinText;
  return RunProcess(TarnwickBinary(), args, options);
}

}  // namespace tarnwick::support
