// Exchange runs started at the same moment in one module directory (a
// mailer event and cron lines): each waits for the one before it, so no two
// share TARNWICK.TMP, PACKET.CTL, the message numbers or the listing files.
#include <future>
#include <iostream>
#include <regex>
#include <thread>

#include <gtest/gtest.h>

#include "exchange/ledger.h"
#include "reliability/faulty_run.h"
#include "reliability/network.h"
#include "support/scratch_dir.h"
#include "transport/netmail_writer.h"

namespace tarnwick::reliability {
namespace {

namespace fs = std::filesystem;

constexpr int kRoundsPerMember = 6;
constexpr int kRunsOfEachSwitch = 8;

std::vector<std::string> NamesIn(const fs::path& directory) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(directory)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

TEST(OverlappingRuns, EveryRunCompletesWithItsOwnNumbers) {
  support::ScratchDir scratch;
  Network network(scratch.Path("net"));
  // Many member packets waiting at the co-ordinator, each with new entries.
  std::set<std::string> added;
  for (int round = 1; round <= kRoundsPerMember; ++round) {
    for (const char* member : kMemberNames) {
      const std::string key = std::string("ROUND ") + member + " " + std::to_string(round);
      network.AddDoorEntry(member, key);
      added.insert(key);
      ASSERT_EQ(network.RunStep({member, "-IBBSOUT"}), "");
    }
    ASSERT_EQ(network.RunStep({"", ""}), "");
  }
  // Held back, to arrive one by one while the runs wait for each other.
  const fs::path held = scratch.Path("held");
  fs::create_directories(held);
  std::vector<std::string> heldPackets = NamesIn(network.Directory("c", "inbound"));
  for (const std::string& name : heldPackets) fs::rename(network.Directory("c", "inbound") / name, held / name);
  auto feeder = std::async(std::launch::async, [&] {
    for (const std::string& name : heldPackets) {
      std::this_thread::sleep_for(std::chrono::milliseconds(4));
      fs::rename(held / name, network.Directory("c", "inbound") / name);
    }
  });

  // Inbound and outbound runs of the co-ordinator, all started at once.
  std::vector<std::future<support::ProcessResult>> runs;
  for (int i = 0; i < kRunsOfEachSwitch; ++i) {
    for (const char* command : {"-IBBSIN", "-IBBSOUT"}) {
      runs.push_back(std::async(std::launch::async,
                                [&network, command] { return RunReal({command}, network.NodeDirectory("c")); }));
    }
  }
  feeder.get();
  for (auto& run : runs) {
    const support::ProcessResult r = run.get();
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_EQ(r.err, "");
  }

  // Every netmail names its own packet, and every packet waiting has one.
  const fs::path netmail = network.Directory("c", "netmail");
  std::set<std::string> subjects;
  int messages = 0;
  for (const std::string& name : NamesIn(netmail)) {
    ASSERT_TRUE(std::regex_match(name, std::regex("[0-9]+\\.msg"))) << name;
    const std::string bytes = support::ReadHostFile(netmail / name).value_or("");
    ASSERT_GE(bytes.size(), transport::StoredMessageHeader::kSize) << name;
    std::array<std::uint8_t, transport::StoredMessageHeader::kSize> image{};
    std::copy_n(bytes.begin(), image.size(), image.begin());
    EXPECT_TRUE(subjects.insert(transport::StoredMessageHeader::Decode(image).SubjectText()).second) << name;
    ++messages;
  }
  const std::vector<std::string> packets = NamesIn(network.Directory("c", "data"));
  EXPECT_EQ(static_cast<std::size_t>(messages), packets.size());
  for (const std::string& packet : packets) {
    EXPECT_EQ(subjects.count((network.Directory("c", "data") / packet).string()), 1u) << packet;
  }
  // One sequence number per packet, none handed out twice or lost.
  const std::string counter = support::ReadHostFile(network.NodeDirectory("c") / "packet.ctl").value_or("");
  ASSERT_EQ(counter.size(), 2u);
  const int lastSequence = static_cast<std::uint8_t>(counter[0]) | (static_cast<std::uint8_t>(counter[1]) << 8);
  EXPECT_EQ(static_cast<std::size_t>(lastSequence), packets.size());
  // No working file left behind (the note of reservations stays from run
  // to run, its header zeroed), and the log's lines are whole.
  for (const std::string& name : NamesIn(network.NodeDirectory("c"))) {
    EXPECT_TRUE(name == "tarnwick.cfg" || name == "veldnode.dat" || name == "packet.ctl" || name == "tarnwick.lck" ||
                name == "tarnwick.ldg" || name == "tarnwick.rsv" || fs::is_directory(network.NodeDirectory("c") / name))
        << name;
  }
  // The runs' ledger lines are whole, and each announced packet has its one.
  const exchange::LedgerContents ledger =
      exchange::ParseLedger(support::ReadHostFile(network.NodeDirectory("c") / "tarnwick.ldg").value_or(""));
  EXPECT_EQ(0u, ledger.skipped);
  std::set<std::string> announced;
  for (const exchange::LedgerLine& line : ledger.lines) {
    if (line.entry.netmail) {
      EXPECT_TRUE(announced.insert(*line.entry.netmail).second) << *line.entry.netmail;
    }
  }
  EXPECT_EQ(static_cast<std::size_t>(messages), announced.size());
  const std::string log = support::ReadHostFile(network.Directory("c", "log") / "tarnwick.log").value_or("");
  const std::regex logLine(
      "(>[0-9]{2}-[0-9]{2}-[0-9]{4} [0-9]{2}:[0-9]{2}:[0-9]{2} VR220 [^\r\n>]*|"
      " << TARNWICK v2\\.2\\.1 Log Created on [^\r\n]*|)\r");
  std::size_t start = 0;
  int logLines = 0;
  while (start < log.size()) {
    const std::size_t end = log.find('\n', start);
    ASSERT_NE(end, std::string::npos) << "log ends inside a line";
    const std::string line = log.substr(start, end - start);
    EXPECT_TRUE(std::regex_match(line, logLine)) << "log line \"" << line << "\"";
    ++logLines;
    start = end + 1;
  }

  // Delivered and taken in, the entries reach every node once (a packet that
  // arrived after the last inbound run is taken in by the next cycle's).
  ASSERT_EQ(network.RunCycleFrom(0), "");
  ASSERT_EQ(network.RunCycleFrom(0), "");
  for (const std::string& p : network.Problems(true, added)) ADD_FAILURE() << p;
  std::cout << "overlapping runs: " << runs.size() << " runs started at once, " << packets.size()
            << " packets and netmails, sequence numbers 1 to " << lastSequence << " each used once, " << logLines
            << " whole log lines\n";
}

}  // namespace
}  // namespace tarnwick::reliability
