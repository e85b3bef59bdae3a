// The shared test helpers themselves: a fault here would hide faults elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "platform/record_bytes.h"
#include "support/inbound_fixture.h"
#include "support/json_check.h"
#include "support/node_world.h"
#include "support/posix_process.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick::support {
namespace {

TEST(RunProcess, CapturesOutputErrorsStatusAndFeedsInput) {
  ScratchDir scratch;
  ProcessOptions options;
  options.workingDirectory = scratch.path();
  options.stdinText = "typed text\n";
  // cat ends only when its input does, so this run also needs RunProcess to close the child's
  // input after the typed text. The later commands then show the working directory, the separate
  // error stream and a status that is not zero.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "cat; pwd; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.timedOut);
  // canonical resolves symbolic links on the way to the temporary directory, because pwd can print
  // the resolved path where path() holds the unresolved one.
  EXPECT_EQ(r.out, "typed text\n" + std::filesystem::canonical(scratch.path()).string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProcess, KillsAChildThatOverrunsItsTime) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  // exec puts sleep in the shell's place, so the process that overruns is the child itself and no
  // grandchild is left running for 30 seconds.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "exec sleep 30"}, options);
  EXPECT_TRUE(r.timedOut);
  // A killed child has no exit status of its own; -1 lies outside the 0 to 255 a process can exit
  // with.
  EXPECT_EQ(r.exitStatus, -1);
}

// Whether a process runs (a zombie waiting for its reaper does not).
bool Alive(int pid) {
  // The state letter follows the command name in parentheses, as in "4711 (sleep) Z 1". A file
  // that cannot be read means the process is gone, which counts as not alive.
  const std::optional<std::string> stat = ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.has_value() && stat->find(") Z ") == std::string::npos;
}

TEST(RunProcess, SetsTheGivenEnvironmentOverTheTestsOwn) {
  ProcessOptions options;
  options.environment = {"HOME=/nowhere", "TARNWICK_SUPPORT_CHECK=set here"};
  // ${PATH:+path} prints "path" only if PATH is set and not empty. PATH is not in the list above,
  // so its presence shows that the given entries are laid over the inherited environment rather
  // than replacing it.
  ProcessResult r = RunProcess("/bin/sh", {"-c", "echo \"$HOME|$TARNWICK_SUPPORT_CHECK|${PATH:+path}\""}, options);
  EXPECT_EQ(r.out, "/nowhere|set here|path\n");
}

// A mailer that forks a session and ends must not leave the session behind.
TEST(RunProcess, EndsWhatTheChildLeftInItsProcessGroup) {
  // The first pass lets the shell end by itself with status 0, the second has it killed at the
  // time limit; the background sleep must go in both.
  for (bool timeout : {false, true}) {
    ProcessOptions options;
    options.ownProcessGroup = true;
    if (timeout) options.timeout = std::chrono::milliseconds(300);
    // The background sleep writes to /dev/null so that it does not hold the output open after the
    // shell has ended. The only output is its process id, from $!.
    ProcessResult r = RunProcess(
        "/bin/sh", {"-c", std::string("sleep 30 >/dev/null 2>&1 & echo $!") + (timeout ? "; exec sleep 30" : "")},
        options);
    EXPECT_EQ(r.timedOut, timeout);
    const int left = std::atoi(r.out.c_str());
    // atoi gives 0 for text that is no number, so this stops the test before Alive is asked about
    // a meaningless id.
    ASSERT_GT(left, 0) << r.out;
    // A killed orphan vanishes only when the system gets to it, so the test looks up to 100 times,
    // 10 ms apart, about one second in all.
    for (int look = 0; look < 100 && Alive(left); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(Alive(left)) << "timeout " << timeout;
  }
}

TEST(BackgroundProcess, StopEndsTheWholeGroupAndReapsTheChild) {
  ScratchDir scratch;
  int server = 0;
  int session = 0;
  {
    BackgroundProcess process;
    // After exec the shell's own id belongs to the second sleep, so pid() names the child, while
    // the id in out.txt names the first sleep, which only a stop of the whole group reaches.
    process.Start("/bin/sh", {"-c", "sleep 30 & echo $!; exec sleep 30"}, {}, scratch.Path("out.txt"));
    server = process.pid();
    // Start can return before the shell has written the id. A missing file and an empty one both
    // mean waiting on, for about two seconds at most.
    for (int look = 0; look < 200 && scratch.ReadFile("out.txt").value_or("").empty(); ++look) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    session = std::atoi(scratch.ReadFile("out.txt").value_or("").c_str());
    ASSERT_GT(session, 0);
    EXPECT_TRUE(process.Running());
    // The destructor stops it.
  }
  for (int look = 0; look < 100 && Alive(session); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(Alive(session));
  // Stricter than Alive: a zombie keeps its /proc entry, so a missing entry shows that the child
  // was also waited for. The orphaned sleep above is not this process's child and gets the looser
  // check.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(server)));
}

TEST(BackgroundProcess, TellsAnEndedChildsStatus) {
  ScratchDir scratch;
  BackgroundProcess process;
  process.Start("/bin/sh", {"-c", "echo said; exit 4"}, {}, scratch.Path("out.txt"));
  // The status is read only after Running() has turned false; the wait is bounded at about five
  // seconds so that a hung child fails the test instead of blocking it.
  for (int look = 0; look < 500 && process.Running(); ++look)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process.Running());
  EXPECT_EQ(process.result().exitStatus, 4);
  EXPECT_EQ(scratch.ReadFile("out.txt"), "said\n");
}

TEST(FreeLoopbackPort, GivesAPortOfTheDynamicRange) {
  const int port = FreeLoopbackPort();
  // Ports below 1024 are privileged, and a port number has 16 bits, so 65535 is the highest.
  EXPECT_GT(port, 1023);
  EXPECT_LT(port, 65536);
}

TEST(JsonChecker, TakesJsonAndRefusesAKeyTwiceInAnyObject) {
  struct Case {
    std::string_view text;
    bool json;
  } cases[] = {
      {R"({"command":"x","items":[{"kind":"a","text":"b","n":-1.5e3,"on":true,"z":null}],"ok":false})", true},
      {R"({"a":{"k":1},"b":{"k":2}})", true},  // one key in two objects
      {"\"\\u00e9\xc3\xa9\\n\"", true},
      {R"({"a":1,"a":2})", false},
      {R"({"items":[{"kind":"entry","text":"t","kind":"packet"}]})", false},
      {R"({"a":"x","\u0061":"y"})", false},  // the same key, once escaped
      {R"({"\ud83d\ude00":1,"\ud83d":2})", false},  // a lone surrogate
      {R"({"a":1,})", false},
      {R"([1,2)", false},
      {"\"a\\nb\"", true},
      {"\"a\nb\"", false},  // a line end unescaped
      {"\"a\x01" "b\"", false},   // a control byte unescaped
      {"\"\xc0\xaf\"", false},  // an overlong form
      {"\"\xed\xa0\x80\"", false},  // a surrogate
      {"\"\xf5\x80\x80\x80\"", false},
      {"01", false},
      {"{} {}", false},
      {"", false},
  };
  // An empty problem text means the text was accepted.
  for (const Case& c : cases) EXPECT_EQ(JsonProblem(c.text).empty(), c.json) << c.text << ": " << JsonProblem(c.text);
  EXPECT_EQ(JsonLinesProblem("{}\n[]\n"), "");
  // Lines are counted from 1, and a key may come again on another line but not within one object.
  EXPECT_NE(JsonLinesProblem("{}\n{\"a\":1,\"a\":1}\n").find("line 2"), std::string::npos);
  // The last line needs its line end too: the same "{}" passes above when a newline follows it.
  EXPECT_NE(JsonLinesProblem("{}"), "");
}

TEST(ScratchDir, IsRemovedWithItsFiles) {
  std::filesystem::path kept;
  {
    ScratchDir scratch;
    // A copy, since the object and its path are gone when the check after the block runs.
    kept = scratch.path();
    scratch.WriteFile("a/b/c.dat", "xyz");
    EXPECT_EQ(scratch.ReadFile("a/b/c.dat"), "xyz");
    EXPECT_EQ(FindIgnoringCase(scratch.Path("a/b"), "C.DAT"), scratch.Path("a/b/c.dat"));
    // The whole name has to match; "C.DA" is only the beginning of "c.dat".
    EXPECT_FALSE(FindIgnoringCase(scratch.Path("a/b"), "C.DA").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  {
    ScratchDir scratch;
    kept = scratch.path();
    scratch.Keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(kept));
  // Keep() leaves the removal to the test.
  std::filesystem::remove_all(kept);
}

TEST(TestConfig, WritesAUsableMemberConfiguration) {
  ScratchDir scratch;
  config::ConfigRecord written = WriteTestConfig(scratch.path());
  std::optional<std::string> bytes = scratch.ReadFile("tarnwick.cfg");
  ASSERT_TRUE(bytes.has_value());
  // This has to stop the test on a wrong size, because the copy below fills a fixed array and a
  // longer file would run past its end.
  ASSERT_EQ(bytes->size(), config::ConfigRecord::kSize);
  std::array<std::uint8_t, config::ConfigRecord::kSize> image{};
  std::copy(bytes->begin(), bytes->end(), image.begin());
  // Both sides are compared as encoded bytes, so a field lost in writing or decoding shows without
  // naming each one.
  EXPECT_EQ(config::ConfigRecord::Decode(image).Encode(), written.Encode());
  config::RunSettings settings = config::DeriveRunSettings(written);
  EXPECT_FALSE(settings.coordinatorMode);
  EXPECT_EQ(settings.paths.logDir, scratch.Path("log").string());
  for (const char* d : kTestDirectories) EXPECT_TRUE(std::filesystem::is_directory(scratch.Path(d))) << d;
}

// The world's nodes in memory and on the host are configured alike: the same
// addresses and the same directories below their roots.
TEST(NodeWorld, MemoryAndHostNodesAreConfiguredAlike) {
  ScratchDir scratch;
  const config::ConfigRecord host = TestConfigRecord(scratch.path(), kMemberNode);
  MemoryNode memory;
  EXPECT_EQ(memory.config.routeAddress, host.routeAddress);
  EXPECT_EQ(memory.config.ownAddress, host.ownAddress);
  EXPECT_EQ(platform::TrimRight(platform::FieldText(memory.config.ownAddress)), "1:100/7");
  const std::string root = scratch.path().string();
  // Gives what follows the root: "/tmp/x/data" with base "/tmp/x" gives "/data". A path outside
  // its root gives a message naming the base, and as the two roots differ, two such failures do
  // not compare equal.
  auto below = [](const auto& field, const std::string& base) {
    const std::string text(platform::TrimRight(platform::FieldText(field)));
    return text.compare(0, base.size(), base) == 0 ? text.substr(base.size()) : "not below " + base + ": " + text;
  };
  EXPECT_EQ(below(memory.config.listDir, MemoryNode::kRoot), below(host.listDir, root));
  EXPECT_EQ(below(memory.config.dataDir, MemoryNode::kRoot), below(host.dataDir, root));
  EXPECT_EQ(below(memory.config.netmailDir, MemoryNode::kRoot), below(host.netmailDir, root));
  EXPECT_EQ(below(memory.config.inboundDir, MemoryNode::kRoot), below(host.inboundDir, root));
  EXPECT_EQ(below(memory.config.logDir, MemoryNode::kRoot), below(host.logDir, root));

  // This changes the node in place, so the member comparisons have to come before it.
  memory.BecomeCoordinator();
  const config::ConfigRecord hostCoordinator = TestConfigRecord(scratch.path(), kCoordinatorNode);
  EXPECT_EQ(memory.config.ownAddress, hostCoordinator.ownAddress);
  EXPECT_EQ(memory.config.coordinatorFlag, hostCoordinator.coordinatorFlag);
  EXPECT_EQ(memory.config.ownNode, hostCoordinator.ownNode);
  EXPECT_TRUE(memory.settings.coordinatorMode);
}

// The DOS form of the directories names the same directories.
TEST(NodeWorld, DirectoriesInDosFormAreTheSameDirectories) {
  MemoryNode node;
  node.WriteDirectoriesInDosForm();
  const std::pair<std::string, const char*> cases[] = {
      {platform::FieldText(node.config.listDir), MemoryNode::kListDir},
      {platform::FieldText(node.config.dataDir), MemoryNode::kDataDir},
      {platform::FieldText(node.config.netmailDir), MemoryNode::kNetmailDir},
      {platform::FieldText(node.config.inboundDir), MemoryNode::kInboundDir},
      {platform::FieldText(node.config.logDir), MemoryNode::kLogDir},
      {platform::FieldText(node.config.moduleDir), MemoryNode::kModuleDir},
  };
  for (const auto& [dosDirectory, hostDirectory] : cases) {
    // The file is opened by its DOS path and looked up by its host path; finding it there proves
    // that both forms lead to one directory, and that the new file's name became lower case.
    auto file =
        node.fs.Open(std::string(platform::TrimRight(dosDirectory)) + "\\PROBE.DAT", platform::Sharing::kDenyNone);
    ASSERT_TRUE(file.ok()) << dosDirectory;
    EXPECT_TRUE(node.fs.FileBytes(MemoryNode::In(hostDirectory, "probe.dat")).has_value()) << dosDirectory;
  }
}

// A role's node: the member 5 or the co-ordinator with a table naming it.
TEST(NodeWorld, PacketRolesRunAsTheirNode) {
  for (const inbound_test::PacketRole& role : inbound_test::kPacketRoles) {
    inbound_test::RoleWorld world(role);
    EXPECT_EQ(world.settings.coordinatorMode, role.coordinator) << role.name;
    EXPECT_EQ(world.config.ownNode, role.coordinator ? kCoordinatorNode : kOtherMemberNode) << role.name;
    // Only the co-ordinator's world holds the compiled node table; a member's must lack it.
    EXPECT_EQ(world.Home("veldnode.dat").has_value(), role.coordinator) << role.name;
    EXPECT_EQ(world.PacketPath(), std::string("/bbs/inbound/") + role.packet);
  }
}

}  // namespace
}  // namespace tarnwick::support
