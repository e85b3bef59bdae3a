// The built program's flushes, as the kernel saw them: each of the four runs
// is traced with strace on a scratch node, and the order of its file steps
// is checked (support/flush_trace.h): what a delete or rename depends on was
// flushed after its last write, and every new name's directory before the
// data's source goes.
#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "config/node_list.h"
#include "listdata/reservation_note.h"
#include "support/flush_trace.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr char kStrace[] = "/usr/bin/strace";

// The steps the check reads; -y names the file behind every descriptor.
constexpr char kTracedCalls[] =
    "trace=open,openat,creat,close,write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,"
    "fsync,fdatasync,syncfs,sync,rename,renameat,renameat2,link,linkat,unlink,unlinkat";

// Contents nothing depends on: the log, the ledger (a record of what was
// done, never read back by a run), the listings, the marker of the message
// scan (written again by every run) and the run's lock file.
const std::set<std::string> kNotData = {"tarnwick.log", "tarnwick.ldg", "dir-inb.dat", "dir-msg.dat",
                                        "dir-msg.tmp",  "0.msg",        "tarnwick.lck"};

struct Scenario {
  const char* name;
  bool coordinator;
  const char* run;
  // Another program (the list door) holds VELDRIS.DAT open all through the
  // run: the packet is left, and noted in TARNWICK.CHK.
  bool listHeld = false;
  // The most flushes of VELDRIS.DAT, VELDRIS.IBT and TARNWICK.RSV the
  // received entry packet may cost (0: not counted).
  int mostListFlushes = 0;
};

void PrintTo(const Scenario& s, std::ostream* out) { *out << s.name; }

class FlushOrder : public ::testing::TestWithParam<Scenario> {
 protected:
  void SetUp() override {
    root_ = fs::canonical(scratch_.path()).string();
    config::ConfigRecord record = support::WriteTestConfig(root_);
    const Scenario& s = GetParam();
    if (s.coordinator) {
      record.coordinatorFlag = config::kFlagOn;
      record.ownNode = support::kCoordinatorNode;
      support::WriteConfigFile(root_, record);
      support::WriteHostFile(root_ + "/veldnode.dat",
                             support::NodeTable({support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2),
                                                 support::MakeNode(1, 100, 3)}));
      support::WriteHostFile(root_ + "/veldris/veldris.grp", support::CategoryFile("new"));
      support::WriteHostFile(root_ + "/inbound/vri00002.001", support::EntryFile({"ALPHA", "BRAVO"}));
    } else {
      support::WriteHostFile(root_ + "/inbound/vro00002.001", support::EntryFile({"ALPHA", "BRAVO"}));
      support::WriteHostFile(root_ + "/inbound/vrg00002.002", support::CategoryFile("new"));
    }
    support::WriteHostFile(root_ + "/veldris/veldris.dat", support::EntryFile({"ECHO"}));
    support::WriteHostFile(root_ + "/veldris/veldris.ibt", support::EntryFile({"CHARLIE", "DELTA", "ECHO"}));
    // Received long ago, as the mailer leaves them.
    for (const auto& e : fs::directory_iterator(root_ + "/inbound")) {
      fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(1));
    }
  }

  // Runs the program under strace and gives the violations of its trace.
  std::vector<std::string> TracedRun(const std::string& traceFile) {
    support::FlushTraceRules rules;
    rules.workingDirectory = root_;
    rules.root = root_;
    rules.notData = kNotData;
    // The inbound run's note of the space it reserved in the list is
    // emptied (its header zeroed) once the records there are flushed.
    rules.emptiedFreely = {"tarnwick.rsv"};
    rules.emptiedHeader = listdata::NoteOfReservation::kHeaderSize;
    for (const auto& e : fs::recursive_directory_iterator(root_)) {
      if (e.is_regular_file()) rules.existingFiles.insert(e.path().lexically_normal().string());
    }
    support::ProcessOptions options;
    options.workingDirectory = root_;
    options.stdinText = "\n";
    // The leak check of a sanitizer build cannot run under ptrace.
    options.environment = {"ASAN_OPTIONS=detect_leaks=0"};
    const support::ProcessResult result = support::RunProcess(
        kStrace, {"-f", "-qq", "-y", "-s", "0", "-e", kTracedCalls, "-o", traceFile, TARNWICK_BINARY, GetParam().run},
        options);
    EXPECT_EQ(result.exitStatus, 0) << result.out << result.err;
    const std::string trace = support::ReadHostFile(traceFile).value_or("");
    trace_ = trace;
    EXPECT_NE(trace.find("fsync"), std::string::npos) << "no trace of the run in " << traceFile;
    return support::CheckFlushOrder(trace, rules);
  }

  support::ScratchDir scratch_;
  std::string root_;
  std::string trace_;
};

// The flushes (fsync, fdatasync) of files of these names in a trace.
int FlushesOf(const std::string& trace, const std::set<std::string>& names) {
  int count = 0;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t call = line.find("sync(");
    if (call == std::string::npos ||
        (line.find("fsync(") == std::string::npos && line.find("fdatasync(") == std::string::npos)) {
      continue;
    }
    const std::size_t open = line.find('<', call);
    const std::size_t close = line.find('>', open);
    if (open == std::string::npos || close == std::string::npos) continue;
    std::string name = fs::path(line.substr(open + 1, close - open - 1)).filename().string();
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    count += names.count(name) > 0 ? 1 : 0;
  }
  return count;
}

TEST_P(FlushOrder, EveryStepThatTakesDataAwayComesAfterTheFlushesItNeeds) {
  ASSERT_TRUE(fs::exists(kStrace)) << "strace is not installed (scripts/packages.sh installs it)";
  // Kept beside the scratch node when the check fails, for a look.
  const std::string traceFile = root_ + "-" + std::string(GetParam().name) + ".strace";
  std::ifstream door;
  if (GetParam().listHeld) {
    door.open(root_ + "/veldris/veldris.dat", std::ios::binary);
    ASSERT_TRUE(door.is_open());
  }
  const std::vector<std::string> violations = TracedRun(traceFile);
  if (GetParam().listHeld) {
    EXPECT_TRUE(fs::exists(root_ + "/tarnwick.chk")) << "the packet was not left for the door";
  }
  // One packet, one reserved write: the note, (the queue,) the list.
  if (GetParam().mostListFlushes > 0) {
    EXPECT_LE(FlushesOf(trace_, {"veldris.dat", "veldris.ibt", "tarnwick.rsv"}), GetParam().mostListFlushes);
  }
  for (const std::string& v : violations) ADD_FAILURE() << v;
  if (violations.empty()) fs::remove(traceFile);
}

const Scenario kScenarios[] = {
    {"member_out", false, "-IBBSOUT"},
    {"member_in", false, "-IBBSIN", false, 2},
    {"coordinator_out", true, "-IBBSOUT"},
    {"coordinator_in", true, "-IBBSIN", false, 3},
    {"member_in_beside_a_held_list", false, "-IBBSIN", true},
    {"coordinator_in_beside_a_held_list", true, "-IBBSIN", true},
};

INSTANTIATE_TEST_SUITE_P(Runs, FlushOrder, ::testing::ValuesIn(kScenarios),
                         [](const ::testing::TestParamInfo<Scenario>& param) { return std::string(param.param.name); });

}  // namespace
}  // namespace tarnwick
