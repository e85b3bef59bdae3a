// tarnwickctl's writes as the kernel saw them: add-entry and set-category
// traced with strace on a scratch node. Each file they write is flushed
// after its last write, and before the report that says it was written
// goes out: a sysop who reads "wrote ..." and then loses power keeps it.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/posix_process.h"
#include "support/record_images.h"
#include "support/scratch_dir.h"
#include "support/test_config.h"

namespace tarnwick {
namespace {

namespace fs = std::filesystem;

constexpr char kStrace[] = "/usr/bin/strace";
constexpr char kTracedCalls[] =
    "trace=write,pwrite64,writev,pwritev,pwritev2,ftruncate,fallocate,fsync,fdatasync,syncfs,sync";

struct Step {
  std::string call;
  std::string path;  // what -y names behind the descriptor ("" for sync)
  int descriptor = -1;
};

// "1234 pwrite64(3</x/veldris.dat>, ..." gives {"pwrite64", "/x/veldris.dat"};
// a step that failed, or a line of another form, gives nothing.
std::optional<Step> ParseStep(std::string_view line) {
  std::size_t at = line.find(' ');
  if (at == std::string_view::npos) return std::nullopt;
  line.remove_prefix(at + 1);
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos || line.find("= -1") != std::string_view::npos) return std::nullopt;
  Step step{std::string(line.substr(0, open)), "", -1};
  const std::size_t left = line.find('<', open);
  if (left != std::string_view::npos && left > open + 1) {
    const std::string_view digits = line.substr(open + 1, left - open - 1);
    if (digits.find_first_not_of("0123456789") == std::string_view::npos) step.descriptor = std::stoi(std::string(digits));
  }
  const std::size_t right = line.find('>', left);
  if (left != std::string_view::npos && right != std::string_view::npos && left < line.find(',', open)) {
    step.path = std::string(line.substr(left + 1, right - left - 1));
  }
  return step;
}

// One text for each file below `root` written and not flushed after its
// last write, or flushed only after the report went to standard output.
std::vector<std::string> UnflushedWrites(const std::string& trace, const std::string& root) {
  std::map<std::string, std::size_t> lastWrite;
  std::map<std::string, std::size_t> lastFlush;
  std::size_t lastFlushAll = 0;
  std::size_t firstReport = 0;
  std::size_t number = 0;
  std::size_t start = 0;
  while (start < trace.size()) {
    const std::size_t end = std::min(trace.find('\n', start), trace.size());
    const std::optional<Step> step = ParseStep(std::string_view(trace).substr(start, end - start));
    start = end + 1;
    ++number;
    if (!step) continue;
    const bool write = step->call != "fsync" && step->call != "fdatasync" && step->call != "syncfs" &&
                       step->call != "sync";
    if (step->call == "sync" || step->call == "syncfs") {
      lastFlushAll = number;
    } else if (step->descriptor == 1) {
      // Standard output: the report. (A sanitizer's runtime writes to pipes of its own.)
      if (write && firstReport == 0) firstReport = number;
    } else if (step->path.rfind(root + "/", 0) == 0) {
      (write ? lastWrite : lastFlush)[step->path] = number;
    }
  }
  std::vector<std::string> problems;
  for (const auto& [path, written] : lastWrite) {
    const std::size_t flushed = std::max(lastFlush.count(path) ? lastFlush[path] : 0, lastFlushAll);
    if (flushed < written) {
      problems.push_back(path + ": written (trace line " + std::to_string(written) + ") and never flushed after");
    } else if (firstReport != 0 && firstReport < flushed) {
      problems.push_back(path + ": the report went out (line " + std::to_string(firstReport) +
                         ") before the flush (line " + std::to_string(flushed) + ")");
    }
  }
  if (lastWrite.empty()) problems.push_back("nothing below " + root + " was written");
  return problems;
}

class CtlFlush : public ::testing::TestWithParam<std::vector<std::string>> {
 protected:
  void SetUp() override {
    root_ = fs::canonical(scratch_.path()).string();
    support::WriteTestConfig(root_);
    support::WriteHostFile(root_ + "/veldris/veldris.dat", support::EntryFile({"ECHO"}));
    support::WriteHostFile(root_ + "/veldris/veldris.ibt", support::EntryFile({"ECHO"}));
  }
  support::ScratchDir scratch_;
  std::string root_;
};

TEST_P(CtlFlush, EveryFileWrittenIsFlushedBeforeTheReportSaysSo) {
  ASSERT_TRUE(fs::exists(kStrace)) << "strace is not installed (scripts/packages.sh installs it)";
  const std::string traceFile = root_ + ".strace";
  std::vector<std::string> args = {"-f", "-qq", "-y", "-s", "0", "-e", kTracedCalls, "-o", traceFile,
                                   TARNWICK_CTL_BINARY};
  args.insert(args.end(), GetParam().begin(), GetParam().end());
  support::ProcessOptions options;
  options.workingDirectory = root_;
  options.environment = {"ASAN_OPTIONS=detect_leaks=0"};  // no leak check under ptrace
  const support::ProcessResult result = support::RunProcess(kStrace, args, options);
  ASSERT_EQ(result.exitStatus, 0) << result.out << result.err;
  EXPECT_NE(result.out.find("wrote"), std::string::npos) << result.out;
  const std::string trace = support::ReadHostFile(traceFile).value_or("");
  for (const std::string& problem : UnflushedWrites(trace, root_)) ADD_FAILURE() << problem << "\n" << trace;
  fs::remove(traceFile);
}

INSTANTIATE_TEST_SUITE_P(Writes, CtlFlush,
                         ::testing::Values(std::vector<std::string>{"add-entry", "--key", "NEW ONE"},
                                           std::vector<std::string>{"set-category", "3", "Fishing"},
                                           std::vector<std::string>{"set-category", "40", "Last"}),
                         [](const ::testing::TestParamInfo<std::vector<std::string>>& param) {
                           return param.param[0] == "add-entry" ? std::string("add_entry")
                                                                : "set_category_" + param.param[1];
                         });

}  // namespace
}  // namespace tarnwick
