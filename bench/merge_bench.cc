// Takes in a received packet with the member node's inbound run, in-process
// on the real file system, into a large VELDRIS.DAT, and prints its time
// beside the time of reading both files once, and the peak resident memory
// of the process.
//
//   merge_bench DIR [LIST_ENTRIES [PACKET_ENTRIES]]
//
// DIR must exist (at most 60 bytes: it is configured as the list and the
// inbound directory); VELDRIS.DAT and the packet VRO00007.001 are written there
// afresh each time (defaults: 200,000 list entries, 20,000 packet entries).
// Half of the packet repeats list entries spread over the list, some of them
// in other letter case or with other trailing blanks; a few entries stand
// twice in the packet.
//
// The sizes docs/performance.md gives, each a median of 5 runs: n = 20,000
// with m = 1,000 and 5,000; n = 200,000 with m = 1,000, 20,000 and 100,000;
// n = 1,000,000 with m = 20,000; n = 2,000,000 with m = 1,000. The peak
// resident memory is the process's, the scenario's writing included (a
// record at a time).
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "doubles/fake_clock.h"
#include "doubles/scripted_terminal.h"
#include "exchange/exchange_runs.h"
#include "exchange/run_context.h"
#include "listdata/list_entry.h"
#include "platform/clock.h"
#include "platform/console.h"
#include "platform/posix_file_system.h"
#include "platform/record_bytes.h"
#include "platform/terminal.h"
#include "run/status_screen.h"

namespace {

using tarnwick::listdata::ListEntry;
using tarnwick::platform::Status;

constexpr char kPacketName[] = "VRO00007.001";
constexpr int kRepeatsInPacket = 50;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string ListKey(std::size_t n) { return "Board " + std::to_string(n * 7919 % 1000003) + " of the list"; }

void Fill(std::mt19937& random, ListEntry& entry, const std::string& key) {
  static const char kLetters[] = "abcdefghijklmnopqrstuvwxyz ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  auto text = [&](std::size_t length) {
    std::string t(length, ' ');
    for (char& c : t) c = kLetters[random() % (sizeof(kLetters) - 1)];
    return t;
  };
  tarnwick::platform::SetText(entry.textA, text(30));
  tarnwick::platform::SetText(entry.textB, text(8));
  entry.byteC = static_cast<std::uint8_t>(random());
  tarnwick::platform::SetText(entry.entryKey, key);
  tarnwick::platform::SetText(entry.textD, text(36));
  entry.wordE = static_cast<std::uint16_t>(random());
  entry.wordF = static_cast<std::uint16_t>(random());
  for (auto& g : entry.textG) tarnwick::platform::SetText(g, text(50));
}

bool WriteRecords(const std::string& path, std::size_t count, const std::function<ListEntry(std::size_t)>& make) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) return false;
  for (std::size_t i = 0; i < count; ++i) {
    const auto bytes = make(i).Encode();
    if (std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size()) {
      std::fclose(out);
      return false;
    }
  }
  // On the disk before the run, as a list that has stood for a while is: the
  // run's flush is then its own added records, not the scenario's 90 MB.
  if (std::fflush(out) != 0 || ::fsync(::fileno(out)) != 0) {
    std::fclose(out);
    return false;
  }
  return std::fclose(out) == 0;
}

// The scenario: a list of `listCount` distinct keys and a packet of
// `packetCount` entries, half of them keys of the list.
// The program at `binary` run as a member's "-IBBSIN" in `dir`, the node
// configured by `record`; its figures printed as the in-process merge's.
int WholeProcess(const char* binary, const std::string& dir, const tarnwick::config::ConfigRecord& record,
                 std::size_t listCount, std::size_t packetCount, std::size_t expectAdded, double readSeconds,
                 double floorSeconds) {
  // Every directory the program checks is the scenario's.
  tarnwick::config::ConfigRecord node = record;
  tarnwick::platform::SetText(node.routeAddress, "1:100/1");
  tarnwick::platform::SetText(node.dataDir, dir);
  tarnwick::platform::SetText(node.netmailDir, dir);
  const std::array<std::uint8_t, tarnwick::config::ConfigRecord::kSize> bytes = node.Encode();
  {
    std::FILE* cfg = std::fopen((dir + "/tarnwick.cfg").c_str(), "wb");
    if (cfg == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), cfg) != bytes.size() || std::fclose(cfg) != 0) {
      std::fprintf(stderr, "merge_bench: cannot write %s/tarnwick.cfg\n", dir.c_str());
      return 1;
    }
  }
  const std::uintmax_t listBefore = std::filesystem::file_size(dir + "/veldris.dat");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  std::vector<char*> argv = {const_cast<char*>(binary), const_cast<char*>("-IBBSIN"), nullptr};
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  rusage usage{};
  const bool ran = posix_spawn(&pid, binary, &actions, nullptr, argv.data(), environ) == 0 &&
                   wait4(pid, &status, 0, &usage) == pid;
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  if (!ran || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "merge_bench: %s -IBBSIN did not end well\n", binary);
    return 1;
  }
  const std::size_t added =
      static_cast<std::size_t>((std::filesystem::file_size(dir + "/veldris.dat") - listBefore) / ListEntry::kSize);
  std::printf("list entries          %zu\n", listCount);
  std::printf("packet entries        %zu (added %zu; expected added %zu)\n", packetCount, added, expectAdded);
  std::printf("read both files once  %.3f s (cat to /dev/null)\n", readSeconds);
  std::printf("durable floor         %.3f s\n", floorSeconds);
  std::printf("merge                 %.3f s (%s -IBBSIN, start to exit; %.2f x the durable floor)\n", seconds, binary,
              seconds / floorSeconds);
  std::printf("peak resident memory  %.1f MiB (of the program)\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  return added == expectAdded ? 0 : 1;
}

bool Generate(const std::string& dir, std::size_t listCount, std::size_t packetCount, std::size_t& expectAdded) {
  std::mt19937 random(20240601);
  if (!WriteRecords(dir + "/veldris.dat", listCount, [&](std::size_t i) {
        ListEntry entry;
        Fill(random, entry, ListKey(i));
        return entry;
      })) {
    return false;
  }
  // Even places: keys of the list; odd places: new keys, except that every
  // so often one repeats an earlier new key of the same packet.
  const std::size_t newPlaces = packetCount / 2;
  const std::size_t wanted = std::min<std::size_t>(kRepeatsInPacket, newPlaces / 2);
  const std::size_t stride = wanted == 0 ? 0 : newPlaces / wanted;
  const std::size_t repeats = stride == 0 ? 0 : newPlaces / stride;
  expectAdded = newPlaces - repeats;
  std::vector<std::size_t> newKeys;  // packet places of the new keys so far
  return WriteRecords(dir + "/vro00007.001", packetCount, [&](std::size_t i) {
    ListEntry entry;
    std::string key;
    const std::size_t newPlace = i / 2;
    if (i % 2 == 0) {
      key = ListKey(random() % listCount);
      switch (random() % 5) {
        case 0:  // all upper case
          for (char& c : key) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
          break;
        case 1:  // other trailing blanks
          key += "   ";
          break;
        case 2:  // all lower case
          for (char& c : key) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
          break;
        default:
          break;
      }
    } else if (stride != 0 && newPlace % stride == stride - 1 && !newKeys.empty()) {
      key = "New board " + std::to_string(newKeys[random() % newKeys.size()]) + " from far away";
    } else {
      key = "New board " + std::to_string(i) + " from far away";
      newKeys.push_back(i);
    }
    Fill(random, entry, key);
    return entry;
  });
}

// The time `cat` takes to read the files to /dev/null: started directly, no
// shell between.
double TimeCat(const std::vector<std::string>& paths) {
  std::vector<std::string> words{"cat"};
  words.insert(words.end(), paths.begin(), paths.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  const auto start = std::chrono::steady_clock::now();
  pid_t pid = 0;
  int status = 0;
  if (posix_spawnp(&pid, "cat", &actions, nullptr, argv.data(), environ) != 0 || waitpid(pid, &status, 0) != pid ||
      !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "merge_bench: cat failed\n");
    std::exit(1);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  posix_spawn_file_actions_destroy(&actions);
  return seconds;
}

// `bytes` bytes written once in 1 MiB writes to a new file, then fsync.
bool WriteAndFlush(const std::string& path, std::size_t bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(1 << 20, 'x');
  bool ok = true;
  for (std::size_t left = bytes; left > 0 && ok;) {
    const std::size_t n = std::min(left, block.size());
    ok = ::write(fd, block.data(), n) == static_cast<ssize_t>(n);
    left -= n;
  }
  ok = ok && ::fsync(fd) == 0;
  return ::close(fd) == 0 && ok;
}

bool ReadOnce(const std::string& path, std::vector<char>& buffer) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) return false;
  while (std::fread(buffer.data(), 1, buffer.size(), in) == buffer.size()) {
  }
  return std::fclose(in) == 0;
}

// Keeps the run's log messages, to read its counts back.
class MessageLog : public tarnwick::transport::ActivityLogWriter {
 public:
  Status WriteLogLine(std::string_view message) override {
    messages_.emplace_back(message);
    return Status::Ok();
  }
  // The number that follows `word` in the last message beginning with it.
  std::size_t NumberAfter(std::string_view word) const {
    for (auto it = messages_.rbegin(); it != messages_.rend(); ++it) {
      if (it->rfind(word, 0) == 0) return std::strtoul(it->c_str() + word.size(), nullptr, 10);
    }
    return 0;
  }

 private:
  std::vector<std::string> messages_;
};

int Fail(const Status& status) {
  std::fprintf(stderr, "merge_bench: %s\n", status.ToString().c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: merge_bench DIR [LIST_ENTRIES [PACKET_ENTRIES]]\n");
    return 2;
  }
  // Absolute: it is both the current directory of the run and its configured directories.
  const std::string dir = std::filesystem::absolute(argv[1]).lexically_normal().string();
  const std::size_t listCount = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 200000;
  const std::size_t packetCount = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 20000;
  if (listCount == 0 || packetCount < 2) {
    std::fprintf(stderr, "merge_bench: the list and the packet need entries\n");
    return 2;
  }

  std::size_t expectAdded = 0;
  if (!Generate(dir, listCount, packetCount, expectAdded)) {
    std::fprintf(stderr, "merge_bench: cannot write the scenario into %s\n", dir.c_str());
    return 1;
  }

  // Reading both files once, the cache warmed by a first read.
  std::vector<char> buffer(1 << 20);
  const std::string listPath = dir + "/veldris.dat";
  const std::string packetPath = dir + "/vro00007.001";
  ReadOnce(listPath, buffer);
  ReadOnce(packetPath, buffer);
  const double readSeconds = TimeCat({listPath, packetPath});
  // The durable floor: that read, plus the bytes of the records the run adds
  // written once into a file of their own and flushed (what dd conv=fsync
  // does), in a scratch file beside the list.
  const std::string floorPath = dir + "/floor.tmp";
  const auto floorStart = std::chrono::steady_clock::now();
  if (!WriteAndFlush(floorPath, expectAdded * ListEntry::kSize)) {
    std::fprintf(stderr, "merge_bench: cannot write %s\n", floorPath.c_str());
    return 1;
  }
  const double writeSeconds = Seconds(std::chrono::steady_clock::now() - floorStart);
  // Removed when the merge has been timed, not before it: the file system
  // frees (and discards) its blocks after the removal, and the merge's own
  // flush and deletion would wait behind that.
  struct RemovedAtEnd {
    std::string path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
    }
  } floorFile{floorPath};
  const double floorSeconds = readSeconds + writeSeconds;

  // The member node's "-IBBSIN" in-process over the real file system: the
  // listing of DIR, the packet for node 7 merged entry by entry, the flush
  // of VELDRIS.DAT and the deletion of the packet.
  tarnwick::platform::PosixFileSystem fs(dir);
  tarnwick::platform::ScriptedTerminal terminal;
  tarnwick::platform::Console console(terminal);
  tarnwick::platform::FakeClock clock;
  MessageLog log;
  tarnwick::config::ConfigRecord record;
  tarnwick::platform::SetText(record.ownAddress, "1:100/7");
  tarnwick::platform::SetText(record.listDir, dir);
  tarnwick::platform::SetText(record.inboundDir, dir);
  tarnwick::platform::SetText(record.moduleDir, dir);
  tarnwick::platform::SetText(record.logDir, dir);
  record.ownNode = 7;
  if (dir.size() > record.listDir.size()) {
    std::fprintf(stderr, "merge_bench: DIR must fit the %zu bytes of a configured directory\n", record.listDir.size());
    return 2;
  }
  // With TARNWICK_BENCH_BINARY the merge is that program's "-IBBSIN", timed
  // from its start to its exit (off a terminal: no screen, no pause), with
  // its own peak memory: what every run pays, process start and all.
  if (const char* binary = std::getenv("TARNWICK_BENCH_BINARY"); binary != nullptr && *binary != '\0') {
    return WholeProcess(binary, dir, record, listCount, packetCount, expectAdded, readSeconds, floorSeconds);
  }
  const tarnwick::config::RunSettings settings = tarnwick::config::DeriveRunSettings(record);
  tarnwick::run::StatusScreen display(console);
  tarnwick::exchange::RunContext context{fs, display, clock, log, record, settings};
  rusage before{};
  getrusage(RUSAGE_SELF, &before);
  const auto mergeStart = std::chrono::steady_clock::now();
  if (Status s = tarnwick::exchange::RunInbound(context); !s.ok()) return Fail(s);
  const double mergeSeconds = Seconds(std::chrono::steady_clock::now() - mergeStart);
  rusage after{};
  getrusage(RUSAGE_SELF, &after);
  auto cpu = [](const timeval& from, const timeval& to) {
    return static_cast<double>(to.tv_sec - from.tv_sec) + static_cast<double>(to.tv_usec - from.tv_usec) / 1e6;
  };
  const double userSeconds = cpu(before.ru_utime, after.ru_utime);
  const double systemSeconds = cpu(before.ru_stime, after.ru_stime);
  const std::size_t added = log.NumberAfter("Added");
  const std::size_t duplicates = log.NumberAfter("Skipped");
  // The run shows the packet's size in entries on row 15, from column 13.
  const double shownCount = std::strtod(console.screen().RowText(15).substr(12).c_str(), nullptr);
  auto packetLeft = fs.Exists(kPacketName);
  if (!packetLeft.ok()) return Fail(packetLeft.status());
  if (*packetLeft) {
    std::fprintf(stderr, "merge_bench: the run left %s in place\n", kPacketName);
    return 1;
  }

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const double peakMiB = static_cast<double>(usage.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB

  std::printf("list entries          %zu\n", listCount);
  std::printf("packet entries        %zu (added %zu, duplicates %zu; expected added %zu)\n", packetCount, added,
              duplicates, expectAdded);
  std::printf("last count shown      %.0f\n", shownCount);
  std::printf("read both files once  %.3f s (cat to /dev/null)\n", readSeconds);
  std::printf("durable floor         %.3f s (the read, plus %.1f MB written once and flushed: %.3f s)\n", floorSeconds,
              static_cast<double>(expectAdded * ListEntry::kSize) / 1e6, writeSeconds);
  std::printf("merge                 %.3f s (%.2f x read once, %.2f x the durable floor; target <= 1.5)\n",
              mergeSeconds, mergeSeconds / readSeconds, mergeSeconds / floorSeconds);
  std::printf("  of it on the CPU     %.3f s in the program, %.3f s in the kernel\n", userSeconds, systemSeconds);
  std::printf("peak resident memory  %.1f MiB (target <= 16 at every size)\n", peakMiB);
  return added == expectAdded ? 0 : 1;
}
