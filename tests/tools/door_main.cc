// A stand-in for the VELDRIS list door, for the reliability tests: adds
// entries locally the way the door does, each appended as one whole 450-byte
// record in one write to VELDRIS.DAT and then to VELDRIS.IBT, the file
// opened for each append and closed after it, nothing locked.
//
//   tarnwick_door <list directory> <key prefix> <count> <pause in microseconds>
//
// Entry n (from 1) gets the key "<prefix> <n>". Exits 0 when all were added.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace {

bool Append(const std::string& path, const std::array<std::uint8_t, tarnwick::listdata::ListEntry::kSize>& record) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  if (fd < 0) {
    std::fprintf(stderr, "door: open %s: %s\n", path.c_str(), std::strerror(errno));
    return false;
  }
  const ssize_t n = ::write(fd, record.data(), record.size());
  ::close(fd);
  if (n != static_cast<ssize_t>(record.size())) {
    std::fprintf(stderr, "door: write %s: %s\n", path.c_str(), n < 0 ? std::strerror(errno) : "short");
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: tarnwick_door <list directory> <key prefix> <count> <pause us>\n");
    return 2;
  }
  const std::string directory = argv[1];
  const std::string prefix = argv[2];
  const int count = std::atoi(argv[3]);
  const int pause = std::atoi(argv[4]);
  for (int n = 1; n <= count; ++n) {
    tarnwick::listdata::ListEntry entry;
    const std::string key = prefix + " " + std::to_string(n);
    tarnwick::platform::SetText(entry.textA, "Door board " + key);
    tarnwick::platform::SetText(entry.entryKey, key);
    tarnwick::platform::SetText(entry.textD, "Door sysop");
    for (auto& line : entry.textG) tarnwick::platform::SetText(line, "Added by the door: " + key);
    const auto record = entry.Encode();
    if (!Append(directory + "/veldris.dat", record) || !Append(directory + "/veldris.ibt", record)) return 1;
    if (pause > 0) ::usleep(static_cast<useconds_t>(pause));
  }
  return 0;
}
