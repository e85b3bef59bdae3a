// Times a co-ordinator outbound run on the real file system and prints it
// beside the time cp takes to copy the same number of bytes, beside the
// durable floor (cp and fsync of the copy), and beside the files floor: the
// run's own packets and netmails written once each as new files from memory
// and one syncfs, the cost of making that many files, which one copied file
// has not.
//
//   outbound_bench [--run-only] DIR [NODES [ENTRIES]]
//   outbound_bench --matrix DIR [REPEATS]
//
// --run-only times the run alone and leaves out the floors (for a profiler,
// which then sees nothing but the run). --matrix runs every size of the
// matrix REPEATS times (5 unless told) and prints the medians: 99 other
// nodes x 100 entries, 500 x 2,000, and 999 x 100 (1,000 nodes in the node
// table: 3,996 files).
// DIR must exist; the node's directories are made below it afresh each time
// (defaults: 500 other nodes, 2,000 entries in VELDRIS.IBT: 500 "VRO"
// packets of 900,000 bytes, 500 "VRG" packets and 1,000 netmails).
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "doubles/scripted_terminal.h"
#include "exchange/exchange_runs.h"
#include "exchange/ledger.h"
#include "listdata/list_entry.h"
#include "platform/console.h"
#include "platform/posix_clock.h"
#include "platform/posix_file_system.h"
#include "platform/record_bytes.h"
#include "platform/terminal.h"
#include "run/activity_log.h"
#include "run/status_screen.h"
#include "exchange/run_context.h"

namespace {

namespace fs = std::filesystem;
using tarnwick::platform::SetText;

double Seconds(std::chrono::steady_clock::duration d) { return std::chrono::duration<double>(d).count(); }

void WriteFile(const fs::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::uint64_t BytesUnder(const fs::path& dir) {
  std::uint64_t total = 0;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.is_regular_file()) total += e.file_size();
  }
  return total;
}

double TimeShell(const std::string& command) {
  const auto start = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "outbound_bench: '%s' failed\n", command.c_str());
    std::exit(1);
  }
  return Seconds(std::chrono::steady_clock::now() - start);
}

// The run's packets and netmails, read back after it: what the files floor
// writes again.
struct MadeFile {
  std::string directory;  // "data" or "netmail"
  std::string name;
  std::string bytes;
};

std::vector<MadeFile> ReadMadeFiles(const fs::path& top) {
  std::vector<MadeFile> made;
  for (const char* d : {"data", "netmail"}) {
    for (const auto& e : fs::directory_iterator(top / d)) {
      if (!e.is_regular_file()) continue;
      std::ifstream in(e.path(), std::ios::binary);
      made.push_back({d, e.path().filename().string(), std::string(std::istreambuf_iterator<char>(in), {})});
    }
  }
  return made;
}

// The files floor: each file written once as a new file (open, one write,
// close), then one syncfs of the file system, as the run ends each phase.
// Everything else is flushed first, so that the timed flush waits for these
// files alone. `floorDir` is new, as the run's directories are: nothing is
// deleted before the timed parts, as a file system that passes over inodes
// deleted a moment ago (ext4 without a journal) would then make whichever
// comes after a deletion slower.
double FilesFloor(const fs::path& floorDir, const std::vector<MadeFile>& made) {
  for (const char* d : {"data", "netmail"}) fs::create_directories(floorDir / d);
  TimeShell("sync -f '" + floorDir.string() + "'");
  const auto start = std::chrono::steady_clock::now();
  for (const MadeFile& file : made) {
    const std::string path = (floorDir / file.directory / file.name).string();
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, file.bytes.data(), file.bytes.size()) != static_cast<ssize_t>(file.bytes.size()) ||
        ::close(fd) != 0) {
      std::fprintf(stderr, "outbound_bench: could not write %s\n", path.c_str());
      std::exit(1);
    }
  }
  const int dir = ::open(floorDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || ::syncfs(dir) != 0) {
    std::fprintf(stderr, "outbound_bench: could not flush %s\n", floorDir.c_str());
    std::exit(1);
  }
  const double seconds = Seconds(std::chrono::steady_clock::now() - start);
  ::close(dir);
  return seconds;
}

struct Figures {
  double run = 0;
  double cp = 0;
  double cpSync = 0;
  double files = 0;
  std::size_t packets = 0;
  std::size_t netmails = 0;
  std::uint64_t packetBytes = 0;
  std::uint64_t written = 0;
};

// One co-ordinator outbound run of `nodes` other nodes and `entries` queued
// entries below `top` (new), and, unless `runOnly`, its floors (the files
// floor in `floorDir`, new too). Nothing is deleted here: the caller removes
// everything at the end.
Figures Measure(const fs::path& top, const fs::path& floorDir, int nodes, int entries, bool runOnly) {
  for (const char* d : {"veldris", "data", "netmail", "log", "inbound", "copy"}) fs::create_directories(top / d);

  tarnwick::config::ConfigRecord config;
  SetText(config.ownAddress, "1:100/1");
  SetText(config.listDir, (top / "veldris").string());
  SetText(config.moduleDir, top.string());
  SetText(config.dataDir, (top / "data").string());
  SetText(config.netmailDir, (top / "netmail").string());
  SetText(config.inboundDir, (top / "inbound").string());
  SetText(config.logDir, (top / "log").string());
  config.attachFlag = tarnwick::config::kFlagOn;
  config.directFlag = tarnwick::config::kFlagOn;
  config.coordinatorFlag = tarnwick::config::kFlagOn;
  config.ownZone = 1;
  config.ownNet = 100;
  config.ownNode = 1;
  const tarnwick::config::RunSettings settings = tarnwick::config::DeriveRunSettings(config);

  std::string table;
  for (int n = 1; n <= nodes + 1; ++n) {
    tarnwick::config::NodeEntry node;
    node.zone = 1;
    node.net = static_cast<std::int16_t>(100 + n / 1000);
    node.node = static_cast<std::int16_t>(n);
    SetText(node.bbsName, "Board " + std::to_string(n));
    const auto bytes = node.Encode();
    table.append(bytes.begin(), bytes.end());
  }
  WriteFile(top / "veldnode.dat", table);
  std::string queue;
  for (int i = 0; i < entries; ++i) {
    tarnwick::listdata::ListEntry e;
    SetText(e.textA, "Board number " + std::to_string(i));
    SetText(e.entryKey, "Entry key " + std::to_string(i));
    SetText(e.textD, "Sysop " + std::to_string(i));
    e.wordE = 7;
    for (auto& g : e.textG) SetText(g, "A line of the entry's description, number " + std::to_string(i));
    const auto bytes = e.Encode();
    queue.append(bytes.begin(), bytes.end());
  }
  WriteFile(top / "veldris" / "veldris.ibt", queue);
  WriteFile(top / "veldris" / "veldris.grp", std::string(40 * 37, 'c'));
  // What setting up wrote is on the disk before the run starts.
  TimeShell("sync -f '" + top.string() + "'");

  Figures figures;
  {
    tarnwick::platform::PosixFileSystem fileSystem(top.string());
    tarnwick::platform::ScriptedTerminal terminal;
    tarnwick::platform::Console console(terminal);
    tarnwick::platform::PosixClock clock;
    tarnwick::run::ActivityLog log(fileSystem, clock);
    if (auto s = log.Open(settings.paths.logDir); !s.ok()) {
      std::fprintf(stderr, "outbound_bench: %s\n", s.ToString().c_str());
      std::exit(1);
    }
    tarnwick::run::StatusScreen display(console);
    tarnwick::exchange::RunContext context{fileSystem, display, clock, log, config, settings};
    // The run keeps its ledger as the program does (TARNWICK_BENCH_NO_LEDGER=1: none, to compare).
    tarnwick::exchange::FileLedger ledger(fileSystem, log, [](const std::string& text) {
      std::fprintf(stderr, "outbound_bench: %s\n", text.c_str());
    });
    if (const char* none = std::getenv("TARNWICK_BENCH_NO_LEDGER"); none == nullptr || std::string(none) != "1") {
      context.ledger = &ledger;
    }

    const auto start = std::chrono::steady_clock::now();
    tarnwick::platform::Status status = tarnwick::exchange::RunOutbound(context);
    figures.run = Seconds(std::chrono::steady_clock::now() - start);
    if (!status.ok()) {
      std::fprintf(stderr, "outbound_bench: %s\n", status.ToString().c_str());
      std::exit(1);
    }
    (void)log.Close();
  }

  figures.packetBytes = BytesUnder(top / "data");
  const std::uint64_t netmailBytes = BytesUnder(top / "netmail");
  figures.packets =
      static_cast<std::size_t>(std::distance(fs::directory_iterator(top / "data"), fs::directory_iterator()));
  figures.netmails =
      static_cast<std::size_t>(std::distance(fs::directory_iterator(top / "netmail"), fs::directory_iterator()));
  figures.written = figures.packetBytes + netmailBytes + queue.size();  // TARNWICK.TMP too
  if (runOnly) return figures;

  // cp of one file of the same number of bytes, the source in the cache.
  {
    std::ofstream source(top / "copy" / "source", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, 'x');
    for (std::uint64_t left = figures.written; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      source.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  const std::string source = (top / "copy" / "source").string();
  const std::string target = (top / "copy" / "target").string();
  TimeShell("cat '" + source + "' > /dev/null");
  figures.cp = TimeShell("cp '" + source + "' '" + target + "'");
  fs::remove(target);
  // The durable floor: the same bytes copied and flushed (sync FILE is an
  // fsync of the file).
  figures.cpSync = TimeShell("cp '" + source + "' '" + target + "' && sync '" + target + "'");
  figures.files = FilesFloor(floorDir, ReadMadeFiles(top));
  return figures;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int RunMatrix(const fs::path& top, int repeats) {
  struct Size {
    int nodes;
    int entries;
  };
  std::printf("%-22s %10s %12s %10s %10s\n", "other nodes x entries", "run (s)", "files floor", "run/floor",
              "packets");
  for (const Size size : {Size{99, 100}, Size{500, 2000}, Size{999, 100}}) {
    std::vector<double> runs;
    std::vector<double> floors;
    std::vector<double> ratios;
    Figures figures;
    for (int i = 0; i < repeats; ++i) {
      const std::string run = std::to_string(size.nodes) + "." + std::to_string(i);
      figures = Measure(top / ("r" + run), top / ("f" + run), size.nodes, size.entries, false);
      runs.push_back(figures.run);
      floors.push_back(figures.files);
      ratios.push_back(figures.run / figures.files);
    }
    std::printf("%5d x %-14d %10.3f %12.3f %10.2f %10zu   (medians of %d; ratios %.2f-%.2f)\n", size.nodes,
                size.entries, Median(runs), Median(floors), Median(ratios), figures.packets, repeats,
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
    std::fflush(stdout);
  }
  fs::remove_all(top);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const bool runOnly = argc > 1 && std::string(argv[1]) == "--run-only";
  const bool matrix = argc > 1 && std::string(argv[1]) == "--matrix";
  if (runOnly || matrix) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: outbound_bench [--run-only] DIR [NODES [ENTRIES]]\n"
                         "       outbound_bench --matrix DIR [REPEATS]\n");
    return 2;
  }
  const fs::path top = fs::absolute(argv[1]) / "outbound_bench";
  if (top.string().size() > 40) {
    std::fprintf(stderr, "outbound_bench: DIR's path is too long for the configuration\n");
    return 2;
  }
  if (matrix) {
    const int repeats = argc > 2 ? std::atoi(argv[2]) : 5;
    if (repeats < 1) {
      std::fprintf(stderr, "outbound_bench: REPEATS > 0\n");
      return 2;
    }
    fs::remove_all(top);
    return RunMatrix(top, repeats);
  }
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 500;
  const int entries = argc > 3 ? std::atoi(argv[3]) : 2000;
  if (nodes < 1 || nodes > 30000 || entries < 1) {
    std::fprintf(stderr, "outbound_bench: NODES 1..30000 and ENTRIES > 0\n");
    return 2;
  }
  fs::remove_all(top);
  const Figures figures = Measure(top / "r", top / "f", nodes, entries, runOnly);
  if (runOnly) {
    std::printf("outbound run          %.3f s, %zu packets, %zu netmails, %.1f MB in all\n", figures.run,
                figures.packets, figures.netmails, static_cast<double>(figures.written) / 1e6);
    fs::remove_all(top);
    return 0;
  }
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("nodes                 %d other nodes, %d entries in VELDRIS.IBT\n", nodes, entries);
  std::printf("written               %zu packets (%.1f MB), %zu netmails, %.1f MB in all\n", figures.packets,
              static_cast<double>(figures.packetBytes) / 1e6, figures.netmails,
              static_cast<double>(figures.written) / 1e6);
  std::printf("outbound run          %.3f s (every packet and netmail flushed to disk)\n", figures.run);
  std::printf("cp, same bytes        %.3f s  -> run = %.2f x cp (target <= 2)\n", figures.cp, figures.run / figures.cp);
  std::printf(
      "durable floor         %.3f s (cp + fsync of the same bytes) -> run = %.2f x the durable floor "
      "(target <= 1.5)\n",
      figures.cpSync, figures.run / figures.cpSync);
  std::printf(
      "files floor           %.3f s (the %zu files written once + one syncfs) -> run = %.2f x the files floor "
      "(target <= 1.5)\n",
      figures.files, figures.packets + figures.netmails, figures.run / figures.files);
  std::printf("peak resident memory  %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  fs::remove_all(top);
  return 0;
}
