// The built tarnwickctl in a scratch node, as a sysop runs it: it changes
// and creates nothing but with add-entry, its exit status tells the
// outcome, and it sees what the built tarnwick leaves waiting.
#include <sys/stat.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

support::ProcessResult Ctl(const std::vector<std::string>& args, const fs::path& directory) {
  support::ProcessOptions options;
  options.workingDirectory = directory;
  return support::RunProcess(TARNWICK_CTL_BINARY, args, options);
}

// Every file below `root`: its bytes and its modification time.
std::map<std::string, std::pair<std::string, long long>> Snapshot(const fs::path& root) {
  std::map<std::string, std::pair<std::string, long long>> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    struct stat info {};
    ::lstat(entry.path().c_str(), &info);
    files[entry.path().string()] = {entry.is_regular_file() ? support::ReadHostFile(entry.path()).value_or("") : "",
                                    static_cast<long long>(info.st_mtim.tv_sec) * 1000000000LL + info.st_mtim.tv_nsec};
  }
  return files;
}

class CtlBinary : public ::testing::Test {
 protected:
  void SetUp() override {
    support::WriteTestConfig(scratch_.path());
    scratch_.WriteFile("veldris/VELDRIS.DAT", support::EntryFile({"One", "Two"}));
  }
  support::ScratchDir scratch_;
};

TEST_F(CtlBinary, LooksWithoutChangingOrCreatingAFile) {
  scratch_.WriteFile("veldris/VELDRIS.IBT", support::EntryFile({"Two"}));
  const auto before = Snapshot(scratch_.path());
  const std::vector<std::vector<std::string>> looks = {{"check"},
                                                       {"--json", "check"},
                                                       {"status"},
                                                       {"--json", "status"},
                                                       {"show", "veldris/VELDRIS.DAT"},
                                                       {"show", "tarnwick.cfg"},
                                                       {"show", "--as", "nodes", "veldris/VELDRIS.DAT"},
                                                       {"show", "VELDNODE.DAT"},
                                                       {"check", "--binkd", "missing.conf"},
                                                       {"network"},
                                                       {"--json", "network", "--days", "3"}};
  for (const auto& args : looks) {
    support::ProcessResult r = Ctl(args, scratch_.path());
    EXPECT_TRUE(r.exitStatus == 0 || r.exitStatus == 1) << args[0] << ": " << r.err;
  }
  EXPECT_EQ(Snapshot(scratch_.path()), before);
}

TEST_F(CtlBinary, ExitStatusSaysWhetherAllIsWell) {
  support::ProcessResult well = Ctl({"check"}, scratch_.path());
  EXPECT_EQ(well.exitStatus, 0) << well.out << well.err;
  EXPECT_NE(well.out.find("all well: member 1:100/2"), std::string::npos) << well.out;

  fs::remove_all(scratch_.Path("log"));
  support::ProcessResult broken = Ctl({"--json", "check"}, scratch_.path());
  EXPECT_EQ(broken.exitStatus, 1);
  EXPECT_EQ(broken.out.rfind("{\"command\":\"check\",\"items\":[", 0), 0u) << broken.out;
  EXPECT_NE(broken.out.find("],\"ok\":false}\n"), std::string::npos) << broken.out;
  EXPECT_NE(broken.out.find("\"code\":\"directory-missing\""), std::string::npos) << broken.out;

  for (const std::vector<std::string>& args :
       std::vector<std::vector<std::string>>{{}, {"frobnicate"}, {"show"}, {"check", "--key", "x"}, {"add-entry"}}) {
    support::ProcessResult usage = Ctl(args, scratch_.path());
    EXPECT_EQ(usage.exitStatus, 2) << (args.empty() ? "" : args[0]);
    EXPECT_NE(usage.err.find("usage: tarnwickctl"), std::string::npos);
  }
}

TEST_F(CtlBinary, AddEntryWritesAndSaysSo) {
  support::ProcessResult added = Ctl({"add-entry", "--key", "Fresh Board", "--field", "textA=Fresh"}, scratch_.path());
  EXPECT_EQ(added.exitStatus, 0) << added.err << added.out;
  EXPECT_NE(added.out.find("wrote entry FRESH BOARD as record 3 at the end of"), std::string::npos) << added.out;
  EXPECT_EQ(support::KeysOf(*scratch_.ReadFile("veldris/VELDRIS.DAT")),
            (std::vector<std::string>{"One", "Two", "Fresh Board"}));
  EXPECT_EQ(support::KeysOf(*scratch_.ReadFile("veldris/veldris.ibt")), std::vector<std::string>{"Fresh Board"});

  support::ProcessResult again = Ctl({"add-entry", "--key", "fresh board"}, scratch_.path());
  EXPECT_EQ(again.exitStatus, 1);
  EXPECT_NE(again.out.find("nothing written"), std::string::npos);
}

TEST_F(CtlBinary, StatusSeesWhatAnOutboundRunLeftForTheMailer) {
  ASSERT_EQ(Ctl({"add-entry", "--key", "Waiting Board"}, scratch_.path()).exitStatus, 0);
  support::ProcessResult run = support::RunTarnwick({"-IBBSOUT"}, scratch_.path(), "x");
  ASSERT_EQ(run.exitStatus, 0) << run.err;
  support::ProcessResult status = Ctl({"status"}, scratch_.path());
  EXPECT_EQ(status.exitStatus, 0) << status.err;
  EXPECT_NE(status.out.find("outbound VRI00002.001: 1 entry, netmail 2.MSG unsent"), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("last OUTBOUND run: "), std::string::npos) << status.out;
  EXPECT_NE(status.out.find("PACKET.CTL: last packet number 1, the next is 002"), std::string::npos) << status.out;
  support::ProcessResult shown = Ctl({"show", "data/vri00002.001"}, scratch_.path());
  EXPECT_NE(shown.out.find("#1 key \"Waiting Board\""), std::string::npos) << shown.out;
}

}  // namespace
}  // namespace tarnwick
