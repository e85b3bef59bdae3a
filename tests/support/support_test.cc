// The shared test helpers themselves: a fault here would hide faults elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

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
  ProcessResult r = RunProcess("/bin/sh", {"-c", "cat; pwd; echo oops >&2; exit 3"}, options);
  EXPECT_EQ(r.exitStatus, 3);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.out, "typed text\n" + std::filesystem::canonical(scratch.path()).string() + "\n");
  EXPECT_EQ(r.err, "oops\n");
}

TEST(RunProcess, KillsAChildThatOverrunsItsTime) {
  ProcessOptions options;
  options.timeout = std::chrono::milliseconds(200);
  ProcessResult r = RunProcess("/bin/sh", {"-c", "exec sleep 30"}, options);
  EXPECT_TRUE(r.timedOut);
  EXPECT_EQ(r.exitStatus, -1);
}

// Whether a process runs (a zombie waiting for its reaper does not).
bool Alive(int pid) {
  const std::optional<std::string> stat = ReadHostFile("/proc/" + std::to_string(pid) + "/stat");
  return stat.has_value() && stat->find(") Z ") == std::string::npos;
}

TEST(RunProcess, SetsTheGivenEnvironmentOverTheTestsOwn) {
  ProcessOptions options;
  options.environment = {"HOME=/nowhere", "TARNWICK_SUPPORT_CHECK=set here"};
  ProcessResult r = RunProcess("/bin/sh", {"-c", "echo \"$HOME|$TARNWICK_SUPPORT_CHECK|${PATH:+path}\""}, options);
  EXPECT_EQ(r.out, "/nowhere|set here|path\n");
}

// A mailer that forks a session and ends must not leave the session behind.
TEST(RunProcess, EndsWhatTheChildLeftInItsProcessGroup) {
  for (bool timeout : {false, true}) {
    ProcessOptions options;
    options.ownProcessGroup = true;
    if (timeout) options.timeout = std::chrono::milliseconds(300);
    ProcessResult r = RunProcess(
        "/bin/sh", {"-c", std::string("sleep 30 >/dev/null 2>&1 & echo $!") + (timeout ? "; exec sleep 30" : "")},
        options);
    EXPECT_EQ(r.timedOut, timeout);
    const int left = std::atoi(r.out.c_str());
    ASSERT_GT(left, 0) << r.out;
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
    process.Start("/bin/sh", {"-c", "sleep 30 & echo $!; exec sleep 30"}, {}, scratch.Path("out.txt"));
    server = process.pid();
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
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(server)));
}

TEST(BackgroundProcess, TellsAnEndedChildsStatus) {
  ScratchDir scratch;
  BackgroundProcess process;
  process.Start("/bin/sh", {"-c", "echo said; exit 4"}, {}, scratch.Path("out.txt"));
  for (int look = 0; look < 500 && process.Running(); ++look) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(process.Running());
  EXPECT_EQ(process.result().exitStatus, 4);
  EXPECT_EQ(scratch.ReadFile("out.txt"), "said\n");
}

TEST(FreeLoopbackPort, GivesAPortOfTheDynamicRange) {
  const int port = FreeLoopbackPort();
  EXPECT_GT(port, 1023);
  EXPECT_LT(port, 65536);
}

TEST(ScratchDir, IsRemovedWithItsFiles) {
  std::filesystem::path kept;
  {
    ScratchDir scratch;
    kept = scratch.path();
    scratch.WriteFile("a/b/c.dat", "xyz");
    EXPECT_EQ(scratch.ReadFile("a/b/c.dat"), "xyz");
    EXPECT_EQ(FindIgnoringCase(scratch.Path("a/b"), "C.DAT"), scratch.Path("a/b/c.dat"));
    EXPECT_FALSE(FindIgnoringCase(scratch.Path("a/b"), "C.DA").has_value());
  }
  EXPECT_FALSE(std::filesystem::exists(kept));
  {
    ScratchDir scratch;
    kept = scratch.path();
    scratch.Keep();
  }
  EXPECT_TRUE(std::filesystem::is_directory(kept));
  std::filesystem::remove_all(kept);
}

TEST(TestConfig, WritesAUsableMemberConfiguration) {
  ScratchDir scratch;
  config::ConfigRecord written = WriteTestConfig(scratch.path());
  std::optional<std::string> bytes = scratch.ReadFile("tarnwick.cfg");
  ASSERT_TRUE(bytes.has_value());
  ASSERT_EQ(bytes->size(), config::ConfigRecord::kSize);
  std::array<std::uint8_t, config::ConfigRecord::kSize> image{};
  std::copy(bytes->begin(), bytes->end(), image.begin());
  EXPECT_EQ(config::ConfigRecord::Decode(image).Encode(), written.Encode());
  config::RunSettings settings = config::DeriveRunSettings(written);
  EXPECT_FALSE(settings.coordinatorMode);
  EXPECT_EQ(settings.logDir, scratch.Path("log").string());
  for (const char* d : kTestDirectories) EXPECT_TRUE(std::filesystem::is_directory(scratch.Path(d))) << d;
}

}  // namespace
}  // namespace tarnwick::support
