// A stand-in for the VELDRIS list door, for the reliability tests: adds
// entries locally the way a door does, each record to VELDRIS.DAT and then
// to VELDRIS.IBT, nothing locked, in one of these styles:
//
//   append   open with O_APPEND, one 450-byte write, close (a Linux program)
//   put      open, seek to the record at length / 450 + 1 (rounded as the
//            list's append position is), one write, close (a DOS PUT)
//   split    as put, but the record in two writes 3 ms apart (a slow or
//            preempted program, an emulator that splits the write)
//   heldibt  VELDRIS.IBT opened once and kept open for the whole session,
//            every record put through that handle; VELDRIS.DAT as put
//   helddat  VELDRIS.DAT kept open the same way; VELDRIS.IBT as put
//   heldsplit VELDRIS.DAT kept open, every record put through it in two
//            pieces; VELDRIS.IBT as put
//
//   tarnwick_door <list directory> <key prefix> <count> <pause in microseconds> [style [gap]]
//
// `gap` (microseconds, default 0) is the time between a PUT's look at the
// length and its write, as a DOS program under a loaded emulator takes it;
// for the two-piece styles the time between the pieces (default 3 ms).
//
// Entry n (from 1) gets the key "<prefix> <n>". Exits 0 when all were added.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "listdata/list_entry.h"
#include "platform/record_bytes.h"

namespace {

using Record = std::array<std::uint8_t, tarnwick::listdata::ListEntry::kSize>;
constexpr off_t kRecordSize = static_cast<off_t>(tarnwick::listdata::ListEntry::kSize);

enum class Style { kAppend, kPut, kSplit, kHeldQueue, kHeldList, kHeldSplit };

// Microseconds between the length look and the write of a PUT, and between
// the two pieces of a record written in two.
int gGap = 0;
int gPieceGap = 3000;

bool Fail(const char* what, const std::string& path) {
  std::fprintf(stderr, "door: %s %s: %s\n", what, path.c_str(), std::strerror(errno));
  return false;
}

bool WriteAll(int fd, const std::uint8_t* bytes, std::size_t size, const std::string& path) {
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail("write", path);
    bytes += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// A PUT of the record after the last one: the position the list's append
// rule gives (length / 450 + 1, halves to the even number), as a DOS
// program computes it from the file's length.
bool Put(int fd, const Record& record, const std::string& path, bool split) {
  const off_t length = ::lseek(fd, 0, SEEK_END);
  if (length < 0) return Fail("seek", path);
  const double count = static_cast<double>(length) / static_cast<double>(kRecordSize);
  const off_t position = static_cast<off_t>(std::nearbyint(count + 1));  // round half to even
  if (gGap > 0) ::usleep(static_cast<useconds_t>(gGap));
  if (::lseek(fd, (position - 1) * kRecordSize, SEEK_SET) < 0) return Fail("seek", path);
  if (!split) return WriteAll(fd, record.data(), record.size(), path);
  constexpr std::size_t kFirstPiece = 200;
  if (!WriteAll(fd, record.data(), kFirstPiece, path)) return false;
  ::usleep(static_cast<useconds_t>(gPieceGap));
  return WriteAll(fd, record.data() + kFirstPiece, record.size() - kFirstPiece, path);
}

bool AddOnce(const std::string& path, const Record& record, Style style) {
  const bool append = style == Style::kAppend;
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | (append ? O_APPEND : 0), 0644);
  if (fd < 0) return Fail("open", path);
  const bool ok =
      append ? WriteAll(fd, record.data(), record.size(), path) : Put(fd, record, path, style == Style::kSplit);
  ::close(fd);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || argc > 7) {
    std::fprintf(stderr,
                 "usage: tarnwick_door <list directory> <key prefix> <count> <pause us> "
                 "[append|put|split|heldibt|helddat|heldsplit [gap us]]\n");
    return 2;
  }
  if (argc == 7) {
    gGap = std::atoi(argv[6]);
    if (gGap > 0) gPieceGap = gGap;
  }
  const std::string directory = argv[1];
  const std::string prefix = argv[2];
  const int count = std::atoi(argv[3]);
  const int pause = std::atoi(argv[4]);
  const std::string styleName = argc >= 6 ? argv[5] : "append";
  Style style;
  if (styleName == "append") {
    style = Style::kAppend;
  } else if (styleName == "put") {
    style = Style::kPut;
  } else if (styleName == "split") {
    style = Style::kSplit;
  } else if (styleName == "heldibt") {
    style = Style::kHeldQueue;
  } else if (styleName == "helddat") {
    style = Style::kHeldList;
  } else if (styleName == "heldsplit") {
    style = Style::kHeldSplit;
  } else {
    std::fprintf(stderr, "door: unknown style %s\n", styleName.c_str());
    return 2;
  }
  const std::string list = directory + "/veldris.dat";
  const std::string queue = directory + "/veldris.ibt";
  // The file kept open for the whole session, if the style keeps one.
  int held = -1;
  const std::string heldPath = style == Style::kHeldQueue ? queue : list;
  const bool holds = style == Style::kHeldQueue || style == Style::kHeldList || style == Style::kHeldSplit;
  if (holds) {
    held = ::open(heldPath.c_str(), O_RDWR | O_CREAT, 0644);
    if (held < 0) {
      Fail("open", heldPath);
      return 1;
    }
  }
  for (int n = 1; n <= count; ++n) {
    tarnwick::listdata::ListEntry entry;
    const std::string key = prefix + " " + std::to_string(n);
    tarnwick::platform::SetText(entry.textA, "Door board " + key);
    tarnwick::platform::SetText(entry.entryKey, key);
    tarnwick::platform::SetText(entry.textD, "Door sysop");
    for (auto& line : entry.textG) tarnwick::platform::SetText(line, "Added by the door: " + key);
    const Record record = entry.Encode();
    for (const std::string& path : {list, queue}) {
      const bool ok = held >= 0 && path == heldPath ? Put(held, record, path, style == Style::kHeldSplit)
                                                    : AddOnce(path, record, holds ? Style::kPut : style);
      if (!ok) return 1;
    }
    if (pause > 0) ::usleep(static_cast<useconds_t>(pause));
  }
  if (held >= 0) ::close(held);
  return 0;
}
