// The shared test helpers themselves: a fault here would hide faults elsewhere.
#include <gtest/gtest.h>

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
  EXPECT_EQ(settings.paths.logDir, scratch.Path("log").string());
  for (const char* d : kTestDirectories) EXPECT_TRUE(std::filesystem::is_directory(scratch.Path(d))) << d;
}

}  // namespace
}  // namespace tarnwick::support
