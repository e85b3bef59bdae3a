/*
 * Passes bytes straight between a Terminal's callers and descriptors 0 and 1.
 */
#include "run/posix_stand_in_terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tarnwick::run {

void StandInTerminal::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = write(1, bytes.data(), bytes.size());
    // An interrupted write is tried again with the same bytes.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

platform::ReadByteResult StandInTerminal::ReadByte(std::chrono::milliseconds timeout) {
  if (ended_) return {platform::ReadStatus::kEndOfInput, 0};
  pollfd fd{0, POLLIN, 0};
  // Any negative timeout becomes -1, which makes poll wait without limit.
  const int ready = poll(&fd, 1, timeout.count() < 0 ? -1 : static_cast<int>(timeout.count()));
  if (ready <= 0) return {platform::ReadStatus::kTimeout, 0};
  unsigned char byte = 0;
  const ssize_t n = read(0, &byte, 1);
  if (n == 1) return {platform::ReadStatus::kByte, byte};
  // Remembered, so later calls report the end without polling.
  ended_ = true;
  return {platform::ReadStatus::kEndOfInput, 0};
}

}  // namespace tarnwick::run
