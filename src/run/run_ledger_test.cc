// Whole exchange runs in memory and the ledger they keep: each run kind
// writes one line for each packet it handled and none for any other, and a
// ledger that cannot be written changes no other file and no exit status.
#include <cerrno>
#include <functional>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "doubles/fault_injection.h"
#include "exchange/ledger.h"
#include "run/run_flow.h"
#include "support/node_world.h"
#include "support/record_images.h"

namespace tarnwick::run {
namespace {

using support::EntryFile;
using support::MemoryNode;
using support::WorldNode;

// One row of the parameter table. RunCase turns it into a node and runs it; the first test
// compares the resulting ledger with `lines`, while the second only compares two runs of the row
// with each other.
struct LedgerCase {
  const char* name;
  // Handed to RunProgram as its only argument.
  const char* command;
  bool coordinator;
  std::function<void(MemoryNode&)> prepare;
  // Each line of the ledger after its time, as a pattern.
  std::vector<std::string> lines;
};

void WriteConfig(MemoryNode& node) {
  const auto bytes = node.config.Encode();
  node.fs.AddFile(MemoryNode::In(MemoryNode::kModuleDir, "tarnwick.cfg"), std::string(bytes.begin(), bytes.end()));
}

const std::vector<LedgerCase>& Cases() {
  static const std::vector<LedgerCase> cases = {
      {"MemberInbound", "-IBBSIN", false,
       [](MemoryNode& n) {
         // The list already holds ALPHA, so the packet with ALPHA and BRAVO gives one new entry
         // and one duplicate: "2 1 1", and 900 bytes at 450 for each entry. CHARLIE and ALPHA in
         // the next packet give the same counts.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kListDir, "veldris.dat"), EntryFile({"ALPHA"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vro00007.001"), EntryFile({"ALPHA", "BRAVO"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vro00007.002"), EntryFile({"CHARLIE", "ALPHA"}));
         // A category packet has no new or duplicate counts, so its line carries dashes there. VRG
         // sorts before VRO, which puts this line first although the file is added last.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vrg00007.003"), support::CategoryFile("Net"));
         // Another member's packets are not this run's.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vro00005.001"), EntryFile({"DELTA"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vrg00005.001"), support::CategoryFile("Other"));
       },
       // The listing is taken in name order.
       {"member-in 1:100/1 VRG00007.003 categories 40 - - 1480 -",
        "member-in 1:100/1 VRO00007.001 entries 2 1 1 900 -", "member-in 1:100/1 VRO00007.002 entries 2 1 1 900 -"}},
      {"CoordinatorInbound", "-IBBSIN", true,
       [](MemoryNode& n) {
         n.fs.AddFile(MemoryNode::In(MemoryNode::kModuleDir, "veldnode.dat"),
                      support::NodeTable({WorldNode(1), WorldNode(5), WorldNode(7)}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kListDir, "veldris.dat"), EntryFile({"BRAVO"}));
         // BRAVO is in the list and ALPHA is not, hence "2 1 1". CHARLIE alone in the next packet
         // gives "1 1 0", which shows that the new count stands before the duplicates.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vri00005.003"), EntryFile({"ALPHA", "BRAVO"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vri00007.010"), EntryFile({"CHARLIE"}));
         // Not in the table, and the co-ordinator's own number: left alone.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vri00009.001"), EntryFile({"DELTA"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kInboundDir, "vri00001.001"), EntryFile({"ECHO"}));
       },
       {"coordinator-in 1:100/5 VRI00005.003 entries 2 1 1 900 -",
        "coordinator-in 1:100/7 VRI00007.010 entries 1 1 0 450 -"}},
      {"MemberOutbound", "-IBBSOUT", false,
       [](MemoryNode& n) {
         // Three entries of 450 bytes make the 1350 in the line. The packet's extension and the
         // message number are matched as digits only, so the case does not depend on which ones
         // the run picks.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kListDir, "veldris.ibt"), EntryFile({"XRAY", "YANKEE", "ZULU"}));
       },
       {"member-out 1:100/1 VRI00007\\.[0-9]{3} entries 3 - - 1350 [0-9]+\\.MSG"}},
      {"CoordinatorOutbound", "-IBBSOUT", true,
       [](MemoryNode& n) {
         // Nodes 5 and 7 each get a packet and node 1, the co-ordinator itself, gets none. With
         // two entries and one category file this makes four lines, both entry packets before both
         // category packets.
         n.fs.AddFile(MemoryNode::In(MemoryNode::kModuleDir, "veldnode.dat"),
                      support::NodeTable({WorldNode(1), WorldNode(5), WorldNode(7)}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kListDir, "veldris.ibt"), EntryFile({"XRAY", "YANKEE"}));
         n.fs.AddFile(MemoryNode::In(MemoryNode::kListDir, "veldris.grp"), support::CategoryFile("Hub"));
       },
       {"coordinator-out 1:100/5 VRO00005\\.[0-9]{3} entries 2 - - 900 [0-9]+\\.MSG",
        "coordinator-out 1:100/7 VRO00007\\.[0-9]{3} entries 2 - - 900 [0-9]+\\.MSG",
        "coordinator-out 1:100/5 VRG00005\\.[0-9]{3} categories 40 - - 1480 [0-9]+\\.MSG",
        "coordinator-out 1:100/7 VRG00007\\.[0-9]{3} categories 40 - - 1480 [0-9]+\\.MSG"}},
  };
  return cases;
}

struct Outcome {
  int exitStatus = 0;
  std::string errors;
  std::map<std::string, std::string> files;  // every file but the ledger
  // Empty when the run left no ledger file at all, which differs from a ledger of zero bytes.
  std::optional<std::string> ledger;
};

// Runs the case's switch in a node prepared afresh; with `failLedger` every
// open of TARNWICK.LDG fails as on a full disk.
Outcome RunCase(const LedgerCase& c, bool failLedger) {
  MemoryNode node;
  if (c.coordinator) node.BecomeCoordinator();
  c.prepare(node);
  // Written after the two steps above, so that the file holds whatever they left in node.config.
  WriteConfig(node);
  platform::FaultInjectingFileSystem faulty(node.fs, [failLedger](const platform::FileStep& step) {
    const std::string tail = "/tarnwick.ldg";
    // The size test must come first: on a path shorter than the tail the subtraction would wrap
    // round and compare would throw. The slash in the tail keeps out files whose names merely end
    // in the same letters.
    const bool ledger = step.hostPath.size() >= tail.size() &&
                        step.hostPath.compare(step.hostPath.size() - tail.size(), tail.size(), tail) == 0;
    // The kind of step is not looked at, so whatever is attempted on the ledger fails; 0 lets a
    // step through.
    return failLedger && ledger ? ENOSPC : 0;
  });
  std::ostringstream errors;
  RunServices services{faulty, node.console, node.clock, errors};
  Outcome outcome;
  outcome.exitStatus = RunProgram({c.command}, services);
  outcome.errors = errors.str();
  // Read from node.fs and not through `faulty`, so the injected failure cannot hide a file that
  // was written after all.
  for (const std::string& path : node.fs.HostFiles()) {
    const std::string bytes = node.fs.FileBytes(path).value_or("");
    if (path == MemoryNode::In(MemoryNode::kModuleDir, "tarnwick.ldg")) {
      outcome.ledger = bytes;
    } else {
      outcome.files[path] = bytes;
    }
  }
  return outcome;
}

class RunLedger : public ::testing::TestWithParam<LedgerCase> {};

TEST_P(RunLedger, OneLineForEachPacketTheRunHandled) {
  const Outcome outcome = RunCase(GetParam(), false);
  ASSERT_EQ(0, outcome.exitStatus) << outcome.errors;
  EXPECT_EQ("", outcome.errors);
  // Must stop the test here, as the lines below dereference the ledger.
  ASSERT_TRUE(outcome.ledger);
  const exchange::LedgerContents contents = exchange::ParseLedger(*outcome.ledger);
  EXPECT_EQ(0u, contents.skipped) << *outcome.ledger;
  std::vector<std::string> lines;
  std::istringstream text(*outcome.ledger);
  // Splits at the line feed only. A carriage return would stay in the line and make the whole-line
  // match below fail.
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(exchange::kLedgerFirstLine, lines[0]);
  // One more than the case lists, for the heading line. It is an ASSERT because the loop below
  // indexes lines[i + 1].
  ASSERT_EQ(GetParam().lines.size() + 1, lines.size()) << *outcome.ledger;
  for (std::size_t i = 0; i < GetParam().lines.size(); ++i) {
    // The time, then the line as the case says it.
    EXPECT_TRUE(std::regex_match(lines[i + 1], std::regex("[0-9-]{10}T[0-9:]{8}Z " + GetParam().lines[i])))
        << lines[i + 1] << "\n  wanted: " << GetParam().lines[i];
  }
}

TEST_P(RunLedger, ALedgerThatCannotBeWrittenChangesNothingElse) {
  const Outcome kept = RunCase(GetParam(), false);
  // Each call prepares its own node from the same case, so the ledger fault is the only difference
  // between the two runs. The log comparison below also needs both to log the same times.
  const Outcome failed = RunCase(GetParam(), true);
  EXPECT_EQ(kept.exitStatus, failed.exitStatus);
  // The streamed text is evaluated only when the expectation fails, which is when there is a
  // ledger to dereference.
  EXPECT_FALSE(failed.ledger) << *failed.ledger;
  // The log holds one line more, the one that says so; every other file is
  // the same byte for byte.
  const std::string log = MemoryNode::In(MemoryNode::kLogDir, "tarnwick.log");
  std::string failedLog = failed.files.at(log);
  const std::size_t said = failedLog.find(exchange::kLedgerNotWritten);
  ASSERT_NE(said, std::string::npos) << failedLog;
  // Finds the end of the line before the notice and steps over its two bytes, so at least one log
  // line must come before it. The end is taken the same way, so the erase removes the notice with
  // its own line end and the neighbouring lines close up.
  const std::size_t lineStart = failedLog.rfind("\r\n", said) + 2;
  const std::size_t lineEnd = failedLog.find("\r\n", said) + 2;
  failedLog.erase(lineStart, lineEnd - lineStart);
  EXPECT_EQ(std::string::npos, failedLog.find(exchange::kLedgerNotWritten)) << "said once";
  EXPECT_EQ(kept.files.at(log), failedLog);
  std::map<std::string, std::string> keptFiles = kept.files;
  std::map<std::string, std::string> failedFiles = failed.files;
  // The logs were compared above and differ by the notice. Comparing the remaining maps whole also
  // catches a file that only one of the runs left behind.
  keptFiles.erase(log);
  failedFiles.erase(log);
  EXPECT_EQ(keptFiles, failedFiles);
  EXPECT_NE(failed.errors.find("tarnwick: could not write TARNWICK.LDG: "), std::string::npos) << failed.errors;
}

// The case name becomes part of the test name, so it must be unique and hold only letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Runs, RunLedger, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<LedgerCase>& param) { return param.param.name; });

}  // namespace
}  // namespace tarnwick::run
