#include "support/posix_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <grp.h>
#include <sys/wait.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace tarnwick::support {
namespace {

void MakePipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
}

void CloseIfOpen(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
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

  std::vector<std::string> argvText;
  argvText.push_back(program.string());
  argvText.insert(argvText.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argvText) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string directory = options.workingDirectory.string();

  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    // Only async-signal-safe calls from here on.
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // Nothing else the test process has open reaches the program: a file
    // another test thread is writing at this moment would look, to the
    // program, like a packet still arriving.
    if (syscall(SYS_close_range, 3U, ~0U, 0U) != 0) {
      for (int fd = 3; fd < 1024; ++fd) close(fd);
    }
    if (options.user >= 0) {
      const auto id = static_cast<uid_t>(options.user);
      if (setgroups(0, nullptr) != 0 || setgid(id) != 0 || setuid(id) != 0) _exit(125);
    }
    if (!directory.empty() && chdir(directory.c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(in[0]);
  close(out[1]);
  close(err[1]);
  int toChild = in[1];
  int fromOut = out[0];
  int fromErr = err[0];
  fcntl(toChild, F_SETFL, O_NONBLOCK);

  ProcessResult result;
  std::size_t written = 0;
  if (options.stdinText.empty()) CloseIfOpen(toChild);
  const auto deadline = std::chrono::steady_clock::now() + options.timeout;
  while (fromOut >= 0 || fromErr >= 0) {
    pollfd fds[3];
    nfds_t count = 0;
    if (fromOut >= 0) fds[count++] = {fromOut, POLLIN, 0};
    if (fromErr >= 0) fds[count++] = {fromErr, POLLIN, 0};
    if (toChild >= 0) fds[count++] = {toChild, POLLOUT, 0};
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      result.timedOut = true;
      kill(pid, SIGKILL);
      break;
    }
    const int ready = poll(fds, count, static_cast<int>(left.count()));
    if (ready < 0 && errno != EINTR) break;
    for (nfds_t i = 0; i < count; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == toChild) {
        const ssize_t n = write(toChild, options.stdinText.data() + written,
                                options.stdinText.size() - written);
        if (n > 0) written += static_cast<std::size_t>(n);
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
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  return result;
}

std::filesystem::path TarnwickBinary() { return TARNWICK_BINARY; }

ProcessResult RunTarnwick(const std::vector<std::string>& args,
                          const std::filesystem::path& workingDirectory, const std::string& stdinText) {
  ProcessOptions options;
  options.workingDirectory = workingDirectory;
  options.stdinText = stdinText;
  return RunProcess(TarnwickBinary(), args, options);
}

}  // namespace tarnwick::support
