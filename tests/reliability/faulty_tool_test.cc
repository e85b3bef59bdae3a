// The fault-injecting build itself: it numbers the steps of a run, kills
// the process before the chosen one and fails the chosen one.
#include <csignal>
#include <string>

#include <gtest/gtest.h>

#include "reliability/faulty_run.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick::reliability {
namespace {

TEST(FaultyTool, CountsKillsAndFailsTheNumberedSteps) {
  support::ScratchDir counted;
  support::WriteTestConfig(counted.path());
  const FaultyRun whole = RunFaulty({"-IBBSIN"}, counted.path());
  ASSERT_EQ(whole.process.exitStatus, 0) << whole.process.err;
  ASSERT_GE(whole.steps.size(), 2u);
  for (std::size_t i = 0; i < whole.steps.size(); ++i) {
    EXPECT_EQ(whole.steps[i].number, static_cast<int>(i) + 1);
    EXPECT_FALSE(whole.steps[i].hostPath.empty());
  }

  // Killed before step 2: only step 1 happened, and no report was written.
  support::ScratchDir killed;
  support::WriteTestConfig(killed.path());
  const FaultyRun crash = RunFaulty({"-IBBSIN"}, killed.path(), {.crashAt = 2});
  EXPECT_EQ(crash.process.signal, SIGKILL);
  EXPECT_EQ(crash.process.exitStatus, -1);
  EXPECT_TRUE(crash.process.err.empty()) << crash.process.err;

  // Step 1 refused for a full disk: the platform's report and status 1.
  for (const char* error : {"ENOSPC", "EIO"}) {
    support::ScratchDir failed;
    support::WriteTestConfig(failed.path());
    const FaultyRun fail = RunFaulty({"-IBBSIN"}, failed.path(), {.failAt = 1, .error = error});
    EXPECT_EQ(fail.process.exitStatus, 1) << error;
    const std::string reason = std::string(error) == "ENOSPC" ? "No space left on device" : "Input/output error";
    EXPECT_NE(fail.process.err.find(reason), std::string::npos) << fail.process.err;
    const std::string firstPath =
        failed.path().string() + whole.steps[0].hostPath.substr(counted.path().string().size());
    EXPECT_NE(fail.process.err.find(firstPath), std::string::npos) << fail.process.err;
  }
}

}  // namespace
}  // namespace tarnwick::reliability
