// The host terminal in a real pseudo-terminal: raw keyboard, line input, and
// the keyboard modes put back at the end and on a signal.
#include "platform/posix_terminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "platform/console.h"

namespace tarnwick::platform {
namespace {

// The parent holds the master side until the destructor, so the keyboard modes the child left
// behind can still be read after Wait has reaped it. Output gathers in one string, so checks cover
// the whole run.
class PtyChild {
 public:
  // Runs `body` in a child whose standard input and output are a new
  // pseudo-terminal; its return value is the child's exit status.
  PtyChild(const char* term, const std::function<int()>& body) {
    pid_ = ::forkpty(&master_, nullptr, nullptr, nullptr);
    // Only the child gets here, and _exit ends it without running the test runner's exit hooks.
    // The body's own objects are gone by then, since the body has returned.
    if (pid_ == 0) {
      if (term != nullptr) {
        ::setenv("TERM", term, 1);
      } else {
        ::unsetenv("TERM");
      }
      ::_exit(body());
    }
  }
  ~PtyChild() {
    // A failed assertion can leave the child running, so it is killed and reaped here. After a
    // failed fork pid_ is -1, and kill with -1 would signal every process the caller may signal.
    if (pid_ > 0 && !reaped_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) ::close(master_);
  }
  bool started() const { return pid_ > 0; }

  // Reads the child's output until it holds `text` (or 5 s pass).
  bool WaitFor(const std::string& text) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (output_.find(text) == std::string::npos) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      if (!ReadSome(100)) return output_.find(text) != std::string::npos;
    }
    return true;
  }
  void Type(const std::string& bytes) {
    ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  struct termios Modes() const {
    struct termios modes {};
    ::tcgetattr(master_, &modes);
    return modes;
  }
  void Signal(int number) { ::kill(pid_, number); }
  int Wait() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    // Set before draining: ReadSome then takes a quiet 50 ms as the end instead of waiting for
    // more.
    reaped_ = true;
    while (ReadSome(50)) {
    }
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  // False once the child's side is closed.
  bool ReadSome(int timeoutMs) {
    struct pollfd in {
      master_, POLLIN, 0
    };
    // A timeout from a live child only means that it has written nothing yet.
    if (::poll(&in, 1, timeoutMs) <= 0) return reaped_ ? false : true;
    char buffer[4096];
    ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n <= 0) return false;
    output_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }

  int master_ = -1;
  pid_t pid_ = -1;
  bool reaped_ = false;
  std::string output_;
};

// With just one flag set neither IsRaw nor IsCooked holds, so a half-restored keyboard fails both
// checks.
bool IsRaw(const struct termios& modes) { return (modes.c_lflag & (ICANON | ECHO)) == 0; }
bool IsCooked(const struct termios& modes) { return (modes.c_lflag & (ICANON | ECHO)) == (ICANON | ECHO); }

TEST(PosixTerminal, LineInputInAPseudoTerminal) {
  PtyChild child("xterm", [] {
    PosixTerminal terminal;
    if (!terminal.IsInteractive()) return 2;
    Console console(terminal);
    console.Clear();
    console.ShowAt(1, 1, 14, "name");
    std::optional<std::string> line = console.ReadLine();
    console.Restore();
    return line == std::string("h\x82llo") ? 0 : 1;
  });
  ASSERT_TRUE(child.started());
  // The first write enters raw mode before its bytes go out, so seeing the text means the modes
  // are ready to check.
  ASSERT_TRUE(child.WaitFor("name"));
  EXPECT_TRUE(IsRaw(child.Modes()));
  // DEL takes back the x, C3 A9 is é in UTF-8 and becomes byte 82 hex in code page 437, and CR
  // ends the line: the child gets h, 82, l, l, o.
  child.Type("hx\x7F\xC3\xA9llo\r");
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_TRUE(IsCooked(child.Modes()));
  EXPECT_NE(child.output().find("\x1b[0;40;93mname"), std::string::npos);
  EXPECT_NE(child.output().find("é"), std::string::npos);  // echoed as UTF-8
  EXPECT_NE(child.output().find("\x1b[0m\x1b[?25h"), std::string::npos);
}

TEST(PosixTerminal, RestoredOnSignals) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    PtyChild child("xterm", [] {
      PosixTerminal terminal;
      terminal.Write("ready");
      (void)terminal.ReadByte(std::chrono::milliseconds(10000));
      // Reached only if the signal did not end the child; the normal exit then makes the
      // WIFSIGNALED check fail.
      return 3;
    });
    ASSERT_TRUE(child.started());
    ASSERT_TRUE(child.WaitFor("ready"));
    EXPECT_TRUE(IsRaw(child.Modes())) << number;
    child.Signal(number);
    int status = child.Wait();
    ASSERT_TRUE(WIFSIGNALED(status)) << number;
    EXPECT_EQ(WTERMSIG(status), number);
    EXPECT_TRUE(IsCooked(child.Modes())) << number;
    EXPECT_NE(child.output().find("\x1b[0m\x1b[?25h"), std::string::npos) << number;
  }
}

TEST(PosixTerminal, RestoredAtExit) {
  PtyChild child("xterm", [] {
    auto* terminal = new PosixTerminal;  // never destroyed: exit() must restore
    terminal->Write("ready");
    std::exit(4);
    // Never reached, but it gives the lambda its int return type, without which it would not
    // convert to std::function<int()>.
    return 0;
  });
  ASSERT_TRUE(child.started());
  int status = child.Wait();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 4);
  EXPECT_TRUE(IsCooked(child.Modes()));
}

TEST(PosixTerminal, DumbOrMissingTermIsNoTerminal) {
  // The cast lets the three entries share one type; the null one makes PtyChild unset TERM, the
  // last sets it to an empty text.
  for (const char* term : {"dumb", static_cast<const char*>(nullptr), ""}) {
    PtyChild child(term, [] {
      PosixTerminal terminal;
      Console console(terminal);
      console.Clear();
      console.PrintLine("quiet");
      console.ShowFinalScreen();  // the plain text, nothing else
      return terminal.IsInteractive() ? 1 : 0;
    });
    ASSERT_TRUE(child.started());
    int status = child.Wait();
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // Compared whole, so a single escape sequence, such as the reset written for an interactive
    // terminal, would fail it.
    EXPECT_EQ(child.output(), "quiet\r\n");  // the pty turns LF into CR LF
    EXPECT_TRUE(IsCooked(child.Modes()));
  }
}

}  // namespace
}  // namespace tarnwick::platform
