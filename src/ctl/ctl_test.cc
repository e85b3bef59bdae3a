// The command line of tarnwickctl, in-process: what each word does and the
// exit statuses.
#include "ctl/ctl.h"

#include <sstream>

#include <gtest/gtest.h>

#include "ctl/ctl_fixture.h"

namespace tarnwick::ctl {
namespace {

using testing::Node;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

Outcome RunWith(Node& node, const std::vector<std::string>& args) {
  std::ostringstream out, err;
  int status = RunCtl(args, node.fs, node.host, out, err);
  return {status, out.str(), err.str()};
}

TEST(Ctl, ExitStatusesOfTheCommandLine) {
  struct Case {
    std::vector<std::string> args;
    int status;
  };
  const Case cases[] = {
      {{}, kExitUsage},
      {{"--json"}, kExitUsage},
      {{"frobnicate"}, kExitUsage},
      {{"check", "extra"}, kExitUsage},
      {{"check", "--binkd"}, kExitUsage},
      {{"check", "--key", "x"}, kExitUsage},
      {{"status", "--as", "nodes"}, kExitUsage},
      {{"show"}, kExitUsage},
      {{"show", "a", "b"}, kExitUsage},
      {{"show", "readme.txt"}, kExitUsage},
      {{"show", "--as", "bogus", "VELDRIS.DAT"}, kExitUsage},
      {{"add-entry"}, kExitUsage},
      {{"add-entry", "--key", "K", "--field", "textA"}, kExitUsage},
      {{"check"}, kExitWell},
      {{"check", "--binkd=/srv/fido/binkd.conf", "--crashmail", "/srv/fido/crashmail.prefs"}, kExitWell},
      {{"check", "--binkd", "/srv/fido/none.conf"}, kExitProblem},
      {{"status"}, kExitWell},
      {{"show", "/srv/fido/list/VELDRIS.DAT"}, kExitProblem},  // no such file
      {{"show", "--as", "config", "tarnwick.cfg"}, kExitWell},
      {{"add-entry", "--key", "K", "--field", "wordF=9"}, kExitWell},
  };
  for (const Case& c : cases) {
    Node node(false);
    node.Write();
    Outcome outcome = RunWith(node, c.args);
    std::string line;
    for (const std::string& a : c.args) line += a + " ";
    EXPECT_EQ(outcome.status, c.status) << line << "\n" << outcome.out << outcome.err;
    if (c.status == kExitUsage) {
      EXPECT_NE(outcome.err.find("usage: tarnwickctl"), std::string::npos) << line;
    }
  }
}

TEST(Ctl, JsonIsOneLineWhereverTheSwitchStands) {
  Node node(false);
  node.Write();
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--json", "status"}, std::vector<std::string>{"status", "--json"}}) {
    Outcome outcome = RunWith(node, args);
    EXPECT_EQ(outcome.status, kExitWell);
    EXPECT_EQ(outcome.out.rfind("{\"command\":\"status\",\"items\":[", 0), 0u) << outcome.out;
    EXPECT_NE(outcome.out.find("],\"ok\":true}\n"), std::string::npos) << outcome.out;
    EXPECT_EQ(outcome.out.find('\n'), outcome.out.size() - 1);
  }
}

TEST(Ctl, AFailedFileStepIsOneLineOnStandardError) {
  Node node(false);
  node.Write();
  node.fs.FailNext(platform::FileOperation::kRead, EIO);
  Outcome outcome = RunWith(node, {"status"});
  EXPECT_EQ(outcome.status, kExitProblem);
  EXPECT_EQ(outcome.err.rfind("tarnwickctl: read ", 0), 0u) << outcome.err;
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1);
}

}  // namespace
}  // namespace tarnwick::ctl
