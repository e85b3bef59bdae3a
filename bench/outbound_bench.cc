// Times a co-ordinator outbound run on the real file system and prints it
// beside the time cp takes to copy the same number of bytes, and beside the
// durable floor: cp and fsync of the copy. For reading beside them, it also
// times copying the run's own packets and netmails as files and flushing
// them: the cost of making that many files, which one copied file has not.
//
//   outbound_bench [--run-only] DIR [NODES [ENTRIES]]
//
// --run-only times the run alone and leaves out cp and the durable floor
// (for a profiler, which then sees nothing but the run).
// DIR must exist; the node's directories are made below it afresh each time
// (defaults: 500 other nodes, 2,000 entries in VELDRIS.IBT: 500 "VRO"
// packets of 900,000 bytes, 500 "VRG" packets and 1,000 netmails).
#include <sys/resource.h>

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

}  // namespace

int main(int argc, char** argv) {
  const bool runOnly = argc > 1 && std::string(argv[1]) == "--run-only";
  if (runOnly) {
    --argc;
    ++argv;
  }
  if (argc < 2) {
    std::fprintf(stderr, "usage: outbound_bench [--run-only] DIR [NODES [ENTRIES]]\n");
    return 2;
  }
  const fs::path top = fs::absolute(argv[1]) / "outbound_bench";
  const int nodes = argc > 2 ? std::atoi(argv[2]) : 500;
  const int entries = argc > 3 ? std::atoi(argv[3]) : 2000;
  if (nodes < 1 || nodes > 30000 || entries < 1) {
    std::fprintf(stderr, "outbound_bench: NODES 1..30000 and ENTRIES > 0\n");
    return 2;
  }
  fs::remove_all(top);
  for (const char* d : {"veldris", "data", "netmail", "log", "inbound", "copy"}) fs::create_directories(top / d);

  tarnwick::config::ConfigRecord config;
  SetText(config.ownAddress, "1:100/1");
  SetText(config.listDir, (top / "veldris").string());
  SetText(config.moduleDir, top.string());
  SetText(config.dataDir, (top / "data").string());
  SetText(config.netmailDir, (top / "netmail").string());
  SetText(config.inboundDir, (top / "inbound").string());
  SetText(config.logDir, (top / "log").string());
  if (top.string().size() > 40) {
    std::fprintf(stderr, "outbound_bench: DIR's path is too long for the configuration\n");
    return 2;
  }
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

  tarnwick::platform::PosixFileSystem fileSystem(top.string());
  tarnwick::platform::ScriptedTerminal terminal;
  tarnwick::platform::Console console(terminal);
  tarnwick::platform::PosixClock clock;
  tarnwick::run::ActivityLog log(fileSystem, clock);
  if (auto s = log.Open(settings.paths.logDir); !s.ok()) {
    std::fprintf(stderr, "outbound_bench: %s\n", s.ToString().c_str());
    return 1;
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
  const double runSeconds = Seconds(std::chrono::steady_clock::now() - start);
  if (!status.ok()) {
    std::fprintf(stderr, "outbound_bench: %s\n", status.ToString().c_str());
    return 1;
  }
  (void)log.Close();

  const std::uint64_t packetBytes = BytesUnder(top / "data");
  const std::uint64_t netmailBytes = BytesUnder(top / "netmail");
  const std::size_t packets =
      static_cast<std::size_t>(std::distance(fs::directory_iterator(top / "data"), fs::directory_iterator()));
  const std::size_t netmails =
      static_cast<std::size_t>(std::distance(fs::directory_iterator(top / "netmail"), fs::directory_iterator()));
  const std::uint64_t written = packetBytes + netmailBytes + queue.size();  // TARNWICK.TMP too
  if (runOnly) {
    std::printf("outbound run          %.3f s, %zu packets, %zu netmails, %.1f MB in all\n", runSeconds, packets,
                netmails, static_cast<double>(written) / 1e6);
    fs::remove_all(top);
    return 0;
  }

  // cp of one file of the same number of bytes, the source in the cache.
  {
    std::ofstream source(top / "copy" / "source", std::ios::binary | std::ios::trunc);
    std::string block(1 << 20, 'x');
    for (std::uint64_t left = written; left > 0;) {
      const std::uint64_t n = std::min<std::uint64_t>(left, block.size());
      source.write(block.data(), static_cast<std::streamsize>(n));
      left -= n;
    }
  }
  const std::string source = (top / "copy" / "source").string();
  const std::string target = (top / "copy" / "target").string();
  TimeShell("cat '" + source + "' > /dev/null");
  const double cpSeconds = TimeShell("cp '" + source + "' '" + target + "'");
  fs::remove(target);
  // The durable floor: the same bytes copied and flushed (sync FILE is an
  // fsync of the file).
  const double cpSyncSeconds = TimeShell("cp '" + source + "' '" + target + "' && sync '" + target + "'");
  // Beside it, what making the same files costs: the run's packets and
  // netmails copied as files and the file system flushed (sync -f is a
  // syncfs, the run's own flush). Everything else is flushed first, so that
  // the timed flush waits for the copies alone.
  const fs::path files = top / "copy" / "files";
  fs::create_directories(files);
  TimeShell("sync -f '" + files.string() + "'");
  const double filesSeconds = TimeShell("cp -r '" + (top / "data").string() + "' '" + (top / "netmail").string() +
                                        "' '" + files.string() + "' && sync -f '" + files.string() + "'");

  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("nodes                 %d other nodes, %d entries in VELDRIS.IBT\n", nodes, entries);
  std::printf("written               %zu packets (%.1f MB), %zu netmails, %.1f MB in all\n", packets,
              static_cast<double>(packetBytes) / 1e6, netmails, static_cast<double>(written) / 1e6);
  std::printf("outbound run          %.3f s (every packet and netmail flushed to disk)\n", runSeconds);
  std::printf("cp, same bytes        %.3f s  -> run = %.2f x cp (target <= 2)\n", cpSeconds, runSeconds / cpSeconds);
  std::printf(
      "durable floor         %.3f s (cp + fsync of the same bytes) -> run = %.2f x the durable floor "
      "(target <= 1.5)\n",
      cpSyncSeconds, runSeconds / cpSyncSeconds);
  std::printf("the same files        %.3f s (cp -r of the %zu files + syncfs) -> run = %.2f x making the files\n",
              filesSeconds, packets + netmails, runSeconds / filesSeconds);
  std::printf("peak resident memory  %.1f MiB\n", static_cast<double>(usage.ru_maxrss) / 1024.0);
  fs::remove_all(top);
  return 0;
}
