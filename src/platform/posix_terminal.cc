#include "platform/posix_terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarnwick::platform {
namespace {

constexpr char kResetSequence[] = "\x1b[0m\x1b[?25h";
constexpr int kRestoreSignals[] = {SIGINT, SIGTERM, SIGHUP};

// What the signal handlers and the exit hook need to put the terminal back.
// A signal handler can reach no object, so this one record is global; it is
// only written outside the handlers, before they can see it.
struct SavedTerminal {
  struct termios keyboard {};
  volatile sig_atomic_t keyboardRaw = 0;
  volatile sig_atomic_t interactive = 0;
  volatile sig_atomic_t installed = 0;
};
SavedTerminal gSaved;

// Async-signal-safe: tcsetattr and write only.
void RestoreSaved() {
  if (gSaved.keyboardRaw != 0) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &gSaved.keyboard);
    gSaved.keyboardRaw = 0;
  }
  if (gSaved.interactive != 0) {
    ssize_t ignored = ::write(STDOUT_FILENO, kResetSequence, sizeof kResetSequence - 1);
    (void)ignored;
  }
}

void OnSignal(int signalNumber) {
  int savedErrno = errno;
  RestoreSaved();
  // SA_RESETHAND put back the default action; the raised signal is blocked
  // while this handler runs and takes effect when it returns.
  ::raise(signalNumber);
  errno = savedErrno;
}

void OnExit() { RestoreSaved(); }

void InstallHandlers() {
  if (gSaved.installed != 0) return;
  gSaved.installed = 1;
  for (int signalNumber : kRestoreSignals) {
    struct sigaction current {};
    ::sigaction(signalNumber, nullptr, &current);
    // A signal the parent set to be ignored (nohup) stays ignored.
    if (current.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    ::sigaction(signalNumber, &action, nullptr);
  }
  std::atexit(OnExit);
}

}  // namespace

PosixTerminal::PosixTerminal() {
  const char* term = std::getenv("TERM");
  interactive_ = ::isatty(STDOUT_FILENO) == 1 && term != nullptr && term[0] != '\0' && std::strcmp(term, "dumb") != 0;
  keyboardIsTerminal_ = interactive_ && ::isatty(STDIN_FILENO) == 1;
  gSaved.interactive = interactive_ ? 1 : 0;
  if (interactive_) InstallHandlers();
}

PosixTerminal::~PosixTerminal() {
  Restore();
  gSaved.interactive = 0;
}

void PosixTerminal::EnterRawMode() {
  if (!keyboardIsTerminal_ || gSaved.keyboardRaw != 0) return;
  struct termios saved {};
  if (::tcgetattr(STDIN_FILENO, &saved) != 0) {
    keyboardIsTerminal_ = false;
    return;
  }
  struct termios raw = saved;
  raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | IEXTEN);
  raw.c_iflag &= ~static_cast<tcflag_t>(ICRNL | IXON);
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  raw.c_cc[VSUSP] = _POSIX_VDISABLE;
  gSaved.keyboard = saved;
  // Marked before the change, so that a signal arriving in between restores.
  gSaved.keyboardRaw = 1;
  if (::tcsetattr(STDIN_FILENO, TCSANOW, &raw) != 0) {
    gSaved.keyboardRaw = 0;
    keyboardIsTerminal_ = false;
  }
}

void PosixTerminal::Write(std::string_view bytes) {
  EnterRawMode();
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {
        struct pollfd out {
          STDOUT_FILENO, POLLOUT, 0
        };
        ::poll(&out, 1, -1);
        continue;
      }
      return;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

ReadByteResult PosixTerminal::ReadByte(std::chrono::milliseconds timeout) {
  if (endOfInput_) return ReadByteResult{ReadStatus::kEndOfInput, 0};
  EnterRawMode();
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout.count() < 0;
  const Clock::time_point deadline = Clock::now() + (forever ? Clock::duration(0) : timeout);
  for (;;) {
    int waitMs = -1;
    if (!forever) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      waitMs = left.count() < 0 ? 0 : static_cast<int>(left.count());
    }
    struct pollfd in {
      STDIN_FILENO, POLLIN, 0
    };
    int ready = ::poll(&in, 1, waitMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      endOfInput_ = true;
      return ReadByteResult{ReadStatus::kEndOfInput, 0};
    }
    if (ready == 0) return ReadByteResult{ReadStatus::kTimeout, 0};
    if ((in.revents & POLLNVAL) != 0) {
      endOfInput_ = true;
      return ReadByteResult{ReadStatus::kEndOfInput, 0};
    }
    std::uint8_t byte = 0;
    ssize_t n = ::read(STDIN_FILENO, &byte, 1);
    if (n == 1) return ReadByteResult{ReadStatus::kByte, byte};
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    endOfInput_ = true;
    return ReadByteResult{ReadStatus::kEndOfInput, 0};
  }
}

void PosixTerminal::Restore() { RestoreSaved(); }

}  // namespace tarnwick::platform
