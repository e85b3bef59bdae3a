// "-IBBSOUT" of the built program on real directories, with the list door
// stood in for by a thread that appends entries to VELDRIS.IBT the way the
// door does (open for appending, one 450-byte write, close) while runs go on.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "config/node_list.h"
#include "exchange/outbound_queue.h"
#include "support/outbound_fixture.h"
#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

// The entry numbers of the whole records in a file ("KEY <n>" keys).
std::vector<int> EntryNumbers(const fs::path& path) {
  std::optional<std::string> bytes = support::ReadHostFile(path);
  if (!bytes) return {};
  const std::vector<int> numbers = support::EntryNumbersOf(*bytes);
  for (std::size_t i = 0; i < numbers.size(); ++i) EXPECT_NE(numbers[i], -1) << path << " record " << i + 1;
  return numbers;
}

// Every file of `directory` whose name starts with `prefix` (lower case).
std::vector<fs::path> FilesStartingWith(const fs::path& directory, const std::string& prefix) {
  std::vector<fs::path> found;
  for (const auto& e : fs::directory_iterator(directory)) {
    if (e.path().filename().string().rfind(prefix, 0) == 0) found.push_back(e.path());
  }
  std::sort(found.begin(), found.end());
  return found;
}

void WriteNodeTable(const fs::path& moduleDir, const std::vector<config::NodeEntry>& nodes) {
  support::WriteHostFile(moduleDir / "veldnode.dat", support::NodeTable(nodes));
}

config::ConfigRecord CoordinatorConfig(const fs::path& root) {
  return support::TestConfigRecord(root, support::kCoordinatorNode);
}

support::ProcessResult RunOut(const fs::path& root) {
  // A byte on standard input ends the closing pause at once.
  return support::RunTarnwick({"-IBBSOUT"}, root, "\n");
}

// The list door appending entries 1, 2, ... one at a time until stopped.
class DoorStandIn {
 public:
  explicit DoorStandIn(fs::path queue) {
    thread_ = std::thread([this, queue] {
      for (int n = 1; !stop_; ++n) {
        std::string record = outbound_test::EntryBytes(n);
        std::ofstream out(queue, std::ios::binary | std::ios::app);
        out.write(record.data(), static_cast<std::streamsize>(record.size()));
        out.close();
        appended_ = n;
        std::this_thread::sleep_for(std::chrono::microseconds(300));
      }
    });
  }
  ~DoorStandIn() { Stop(); }
  // Returns the number of entries appended.
  int Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    return appended_;
  }
  int appended() const { return appended_; }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> appended_{0};
  std::thread thread_;
};

// What still waits at the node: VELDRIS.IBT past what a run took from it
// (TARNWICK.IBS names the file and the bytes taken), and the run's own
// carry-over.
std::vector<int> Waiting(const fs::path& listDir) {
  std::vector<int> numbers = EntryNumbers(listDir / "veldris.ibt");
  std::optional<std::string> markBytes = support::ReadHostFile(listDir / "tarnwick.ibs");
  struct stat info {};
  if (markBytes && markBytes->size() == exchange::TakenMark::kSize &&
      ::stat((listDir / "veldris.ibt").c_str(), &info) == 0) {
    std::array<std::uint8_t, exchange::TakenMark::kSize> image{};
    std::copy(markBytes->begin(), markBytes->end(), image.begin());
    const exchange::TakenMark mark = exchange::TakenMark::Decode(image);
    if (mark.device == info.st_dev && mark.inode == info.st_ino) {
      numbers.erase(numbers.begin(), numbers.begin() + static_cast<std::ptrdiff_t>(std::min<std::uint64_t>(
                                                           mark.takenBytes / 450, numbers.size())));
    }
  }
  for (const char* name : {"tarnwick.ibt", "tarnwick.ibn"}) {
    std::vector<int> more = EntryNumbers(listDir / name);
    numbers.insert(numbers.end(), more.begin(), more.end());
  }
  return numbers;
}

void ExpectEachExactlyOnce(const std::vector<int>& numbers, int last, const std::string& where) {
  std::map<int, int> seen;
  for (int n : numbers) ++seen[n];
  for (int n = 1; n <= last; ++n) {
    EXPECT_EQ(seen[n], 1) << where << ": entry " << n;
  }
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(last)) << where;
}

constexpr int kRuns = 15;

// kRuns "-IBBSOUT" runs in root while the door stand-in appends to the
// queue; `appended` is how many entries the door wrote in all.
void RunWhileTheDoorAppends(const fs::path& root, int& appended) {
  DoorStandIn door(root / "veldris" / "veldris.ibt");
  for (int run = 0; run < kRuns; ++run) {
    support::ProcessResult r = RunOut(root);
    ASSERT_EQ(r.exitStatus, 0) << r.err;
  }
  appended = door.Stop();
}

TEST(OutboundBinary, AMemberLosesNoEntryTheDoorAppendsDuringRuns) {
  support::ScratchDir scratch;
  const fs::path root = scratch.path();
  support::WriteTestConfig(root);
  int appended = 0;
  ASSERT_NO_FATAL_FAILURE(RunWhileTheDoorAppends(root, appended));
  std::vector<int> all = Waiting(root / "veldris");
  std::size_t packets = 0;
  for (const fs::path& packet : FilesStartingWith(root / "data", "vri00002.")) {
    std::vector<int> sent = EntryNumbers(packet);
    all.insert(all.end(), sent.begin(), sent.end());
    ++packets;
  }
  // Most runs found entries: the door's appends overlapped them.
  EXPECT_GE(packets, kRuns / 2u);
  ExpectEachExactlyOnce(all, appended, "member");
  EXPECT_FALSE(fs::exists(root / "tarnwick.tmp"));
}

TEST(OutboundBinary, TheCoordinatorSendsEveryNodeTheSameEntriesWhileTheDoorAppends) {
  support::ScratchDir scratch;
  const fs::path root = scratch.path();
  support::MakeTestDirectories(root);
  support::WriteConfigFile(root, CoordinatorConfig(root));
  WriteNodeTable(root, {support::MakeNode(1, 100, 1), support::MakeNode(1, 100, 2), support::MakeNode(1, 100, 3),
                        support::MakeNode(2, 200, 4)});
  int appended = 0;
  ASSERT_NO_FATAL_FAILURE(RunWhileTheDoorAppends(root, appended));
  const std::vector<int> waiting = Waiting(root / "veldris");
  std::vector<std::vector<int>> perNode;
  for (const char* node : {"vro00002.", "vro00003.", "vro00004."}) {
    std::vector<int> sent;
    for (const fs::path& packet : FilesStartingWith(root / "data", node)) {
      std::vector<int> more = EntryNumbers(packet);
      sent.insert(sent.end(), more.begin(), more.end());
    }
    std::vector<int> all = sent;
    all.insert(all.end(), waiting.begin(), waiting.end());
    ExpectEachExactlyOnce(all, appended, node);
    perNode.push_back(sent);
  }
  EXPECT_GE(FilesStartingWith(root / "data", "vro00002.").size(), kRuns / 2u);
  EXPECT_EQ(perNode[0], perNode[1]);
  EXPECT_EQ(perNode[0], perNode[2]);
  EXPECT_FALSE(fs::exists(root / "tarnwick.tmp"));
}

TEST(OutboundBinary, ADataDirectoryTheMailerCannotUseEndsTheRunWithAClearErrorAndTakesNothing) {
  support::ScratchDir scratch;
  const fs::path root = scratch.path();
  config::ConfigRecord r = support::TestConfigRecord(root);
  const std::string dataDir = (root / "my data").string();
  platform::SetText(r.dataDir, dataDir);
  support::MakeTestDirectories(root);
  fs::create_directories(dataDir);
  support::WriteConfigFile(root, r);
  const std::string queue = outbound_test::Entries({1, 2});
  support::WriteHostFile(root / "veldris" / "veldris.ibt", queue);

  support::ProcessResult result = RunOut(root);
  EXPECT_EQ(result.exitStatus, 1);
  EXPECT_NE(result.err.find(fs::canonical(dataDir).string()), std::string::npos) << result.err;
  EXPECT_NE(result.err.find("blank or a comma"), std::string::npos) << result.err;
  EXPECT_EQ(support::ReadHostFile(root / "veldris" / "veldris.ibt"), queue);
  EXPECT_FALSE(fs::exists(root / "veldris" / "tarnwick.ibt"));
  EXPECT_TRUE(fs::is_empty(dataDir));
  EXPECT_TRUE(fs::is_empty(root / "netmail"));
}

// Directories typed with blanks before them, as a sysop may type a DOS path:
// the scan, the packet, the netmail and the log all use the same directories.
TEST(OutboundBinary, BlanksBeforeTheConfiguredDirectoriesAreNoPartOfTheirNames) {
  support::ScratchDir scratch;
  const fs::path root = scratch.path();
  config::ConfigRecord r = support::TestConfigRecord(root);
  platform::SetText(r.listDir, " " + (root / "veldris").string());
  platform::SetText(r.dataDir, "  " + (root / "data").string());
  platform::SetText(r.netmailDir, " " + (root / "netmail").string());
  platform::SetText(r.logDir, " " + (root / "log").string());
  support::MakeTestDirectories(root);
  support::WriteConfigFile(root, r);
  support::WriteHostFile(root / "veldris" / "veldris.ibt", outbound_test::Entries({1, 2}));
  support::WriteHostFile(root / "netmail" / "5.msg", "someone else's message");

  support::ProcessResult result = RunOut(root);
  EXPECT_EQ(result.exitStatus, 0) << result.err;
  EXPECT_EQ(FilesStartingWith(root / "data", "vri"), std::vector<fs::path>{root / "data" / "vri00002.001"});
  EXPECT_EQ(EntryNumbers(root / "data" / "vri00002.001"), (std::vector<int>{1, 2}));
  // The number scan saw 5.MSG where the netmail went.
  EXPECT_TRUE(fs::exists(root / "netmail" / "7.msg"));
  EXPECT_FALSE(fs::exists(root / "veldris" / "veldris.ibt"));
  const std::optional<std::string> log = support::ReadHostFile(root / "log" / "tarnwick.log");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("Packet to Node 1:100/1, attached to 7.MSG"), std::string::npos) << *log;
}

}  // namespace
}  // namespace tarnwick
