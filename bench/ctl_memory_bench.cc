// tarnwickctl show, status and network beside files of any size: the peak
// resident memory and the time of each, the program started as a sysop
// starts it. Prints figures; nothing here fails on a slow or large run.
//
//   ctl_memory_bench TARNWICKCTL DIR [LEDGER_MIB...]
//
// DIR gets a node (TARNWICK.CFG and its directories) with, made sparse so
// that they take no disk space: a 5 GB netmail for show, and beside status a
// 500 MB netmail, a 500 MB VELDRIS.IBT and a 500 MB TARNWICK.LOG, and for
// prune a 1 GB TARNWICK.LDG (its first line and a hole: one line no reader
// takes, which prune drops). network then reads a ledger of each LEDGER_MIB
// given (1024 when none is), written whole: a line for every packet of
// years of runs. The target is a peak under 32 MiB for each.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdlib>
#include <ctime>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "platform/record_bytes.h"

namespace fs = std::filesystem;
using namespace tarnwick;

namespace {

// A file of `bytes` bytes whose head is `head` and the rest a hole.
void Sparse(const fs::path& path, const std::string& head, std::uintmax_t bytes) {
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << head;
  }
  fs::resize_file(path, bytes);
}

std::string StoredMessageHead(const std::string& subject) {
  std::string header(190, '\0');
  header.replace(0, 12, "VELDRIS IBBS");
  header.replace(72, subject.size(), subject);
  header[186] = 0x10;  // FileAttached
  return header + "\x01IBBS: 1:100/1\n\r";
}

struct Figures {
  double seconds;
  long peakKib;
  int status;
};

Figures Measure(const std::vector<std::string>& args, const fs::path& directory) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t child = ::fork();
  if (child == 0) {
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    if (!std::freopen("/dev/null", "w", stdout)) ::_exit(127);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(child, &status, 0, &usage);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return {seconds, usage.ru_maxrss, WIFEXITED(status) ? WEXITSTATUS(status) : -1};
}

// A ledger of about `mebibytes` MiB: the runs' lines for three members, one
// packet a minute each way, ending an hour ago.
void WriteLedger(const fs::path& path, std::uintmax_t mebibytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "# TARNWICK.LDG 1 time run node packet kind records added duplicates bytes netmail\n";
  const std::uintmax_t bytes = mebibytes * 1024 * 1024;
  const std::uintmax_t perLine = 84;  // about, with the two runs' words
  const std::int64_t lines = static_cast<std::int64_t>(bytes / perLine);
  const std::int64_t end = static_cast<std::int64_t>(std::time(nullptr)) - 3600;
  std::string buffer;
  char line[160];
  for (std::int64_t i = 0; i < lines; ++i) {
    const std::time_t when = static_cast<std::time_t>(end - (lines - i) * 20);
    struct tm utc {};
    ::gmtime_r(&when, &utc);
    const int node = 5 + 2 * static_cast<int>(i % 3);
    const bool in = (i / 3) % 2 == 0;
    const int written = std::snprintf(
        line, sizeof line, "%04d-%02d-%02dT%02d:%02d:%02dZ %s 1:100/%d %s%05d.%03d entries 3 %s 1350 %s\n",
        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
        in ? "coordinator-in" : "coordinator-out", node, in ? "VRI" : "VRO", node, static_cast<int>(i % 999) + 1,
        in ? "2 1" : "- -", in ? "-" : "17.MSG");
    buffer.append(line, static_cast<std::size_t>(written));
    if (buffer.size() > (1 << 20)) {
      out << buffer;
      buffer.clear();
    }
  }
  out << buffer;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: ctl_memory_bench TARNWICKCTL DIR [LEDGER_MIB...]\n");
    return 2;
  }
  const std::string ctl = fs::absolute(argv[1]).string();
  const fs::path top = fs::absolute(argv[2]);
  for (const char* d : {"module", "list", "data", "netmail", "inbound", "log"}) fs::create_directories(top / d);
  config::ConfigRecord record;
  platform::SetText(record.ownAddress, "1:100/1");
  platform::SetText(record.routeAddress, "1:100/1");
  platform::SetText(record.listDir, (top / "list").string());
  platform::SetText(record.moduleDir, (top / "module").string());
  platform::SetText(record.dataDir, (top / "data").string());
  platform::SetText(record.netmailDir, (top / "netmail").string());
  platform::SetText(record.inboundDir, (top / "inbound").string());
  platform::SetText(record.logDir, (top / "log").string());
  platform::SetText(record.sysopName, "Sysop");
  platform::SetText(record.bbsName, "Board");
  record.coordinatorFlag = config::kFlagOn;
  record.ownZone = 1;
  record.ownNet = 100;
  record.ownNode = 1;
  {
    const auto image = record.Encode();
    std::ofstream out(top / "module" / "tarnwick.cfg", std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
  }
  constexpr std::uintmax_t kMiB = 1024 * 1024;
  const fs::path huge = top / "huge.msg";
  Sparse(huge, StoredMessageHead((top / "data" / "vro00005.001").string()), 5000 * kMiB);
  Sparse(top / "netmail" / "1.msg", StoredMessageHead((top / "data" / "vro00005.001").string()), 500 * kMiB);
  Sparse(top / "list" / "veldris.ibt", "", 500 * kMiB);
  Sparse(top / "log" / "tarnwick.log",
         ">12-01-2026 10:00:00 VR220 Starting TARNWICK in CO-ORDINATOR OUTBOUND Mode\r\n", 500 * kMiB);

  Sparse(top / "module" / "tarnwick.ldg",
         "# TARNWICK.LDG 1 time run node packet kind records added duplicates bytes netmail\n", 1000 * kMiB);

  std::fflush(stdout);
  const struct {
    const char* name;
    std::vector<std::string> args;
  } runs[] = {
      {"show, a sparse 5 GB .msg", {ctl, "show", huge.string()}},
      {"status, beside a 500 MB .msg, VELDRIS.IBT and TARNWICK.LOG", {ctl, "status"}},
      {"prune, a sparse 1 GB TARNWICK.LDG", {ctl, "prune"}},
  };
  for (const auto& run : runs) {
    const Figures f = Measure(run.args, top / "module");
    std::printf("%-60s peak %6.1f MiB  %7.2f s  exit %d\n", run.name, static_cast<double>(f.peakKib) / 1024.0, f.seconds,
                f.status);
    std::fflush(stdout);
  }
  std::vector<std::uintmax_t> ledgers;
  for (int i = 3; i < argc; ++i) ledgers.push_back(std::strtoumax(argv[i], nullptr, 10));
  if (ledgers.empty()) ledgers.push_back(1024);
  for (std::uintmax_t mebibytes : ledgers) {
    WriteLedger(top / "module" / "tarnwick.ldg", mebibytes);
    const std::uintmax_t length = fs::file_size(top / "module" / "tarnwick.ldg");
    const Figures f = Measure({ctl, "--json", "network"}, top / "module");
    const std::string name = "network, a " + std::to_string(length / kMiB) + " MiB TARNWICK.LDG";
    std::printf("%-60s peak %6.1f MiB  %7.2f s  exit %d\n", name.c_str(), static_cast<double>(f.peakKib) / 1024.0,
                f.seconds, f.status);
    std::fflush(stdout);
  }
  fs::remove_all(top);
  return 0;
}
