// The check of a traced run's flush order, on traces written out by hand in
// strace's form: each rule, broken and kept.
#include "support/flush_trace.h"

#include <gtest/gtest.h>

namespace tarnwick::support {
namespace {

// One row of the table: a whole trace in a single string, each call on its own line, with the
// exact count of broken rules it has to yield. A count of 0 marks a trace that keeps the rules.
struct TraceCase {
  // Printed when the count is wrong, since every row runs inside the one test and a failure would
  // not tell which row it came from.
  const char* what;
  // The leading number is the process that made the call, and the path in angle brackets after a
  // descriptor, as in 3</n/copy>, ties a write or flush to its file. The interrupted write relies
  // on both: a line of process 2 stands between the two halves of process 1's call.
  const char* trace;
  // No row breaks more than one rule, and none breaks it twice, so a 1 belongs to the single fault
  // that the row's text names. Keep new rows that narrow, because the count is all that is
  // compared.
  std::size_t violations;
};

// /n is the node; /n/old was there before the run.
const TraceCase kCases[] = {
    {"a copy flushed before its source goes",
     "1 openat(AT_FDCWD</n>, \"/n/copy\", O_RDWR|O_CREAT, 0666) = 3</n/copy>\n"
     "1 pwrite64(3</n/copy>, \"\"..., 450, 0) = 450\n"
     "1 fsync(3</n/copy>) = 0\n"
     "1 fsync(4</n>) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     0},
    {"a copy not flushed before its source goes",
     "1 openat(AT_FDCWD</n>, \"/n/copy\", O_RDWR|O_CREAT, 0666) = 3</n/copy>\n"
     "1 pwrite64(3</n/copy>, \"\"..., 450, 0) = 450\n"
     "1 fsync(4</n>) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     1},
    {"written again after its flush",
     "1 openat(AT_FDCWD</n>, \"/n/old\", O_RDWR) = 3</n/old>\n"
     "1 pwrite64(3</n/old>, \"\"..., 450, 0) = 450\n"
     "1 fsync(3</n/old>) = 0\n"
     "1 pwrite64(3</n/old>, \"\"..., 450, 450) = 450\n"
     "1 rename(\"/n/old\", \"/n/new\") = 0\n",
     1},
    {"a new name whose directory was not flushed",
     "1 openat(AT_FDCWD</n>, \"/n/copy\", O_RDWR|O_CREAT, 0666) = 3</n/copy>\n"
     "1 pwrite64(3</n/copy>, \"\"..., 450, 0) = 450\n"
     "1 fsync(3</n/copy>) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     1},
    {"a file with no name, linked, its directory flushed by syncfs",
     "1 openat(AT_FDCWD</n>, \"/n/d\", O_RDWR|O_TMPFILE, 0666) = 3</n/d/#12 (deleted)>\n"
     "1 pwrite64(3</n/d/#12 (deleted)>, \"\"..., 450, 0) = 450\n"
     "1 linkat(AT_FDCWD</n>, \"/proc/self/fd/3\", AT_FDCWD</n>, \"/n/d/pkt\", AT_SYMLINK_FOLLOW) = 0\n"
     "1 syncfs(5</n/d>) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     0},
    {"a file with no name, linked, never flushed",
     "1 openat(AT_FDCWD</n>, \"/n/d\", O_RDWR|O_TMPFILE, 0666) = 3</n/d/#12 (deleted)>\n"
     "1 pwrite64(3</n/d/#12 (deleted)>, \"\"..., 450, 0) = 450\n"
     "1 linkat(AT_FDCWD</n>, \"/proc/self/fd/3\", AT_FDCWD</n>, \"/n/d/pkt\", AT_SYMLINK_FOLLOW) = 0\n"
     "1 fsync(5</n/d>) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     1},
    {"the log and a file at its own deletion pass",
     "1 openat(AT_FDCWD</n>, \"/n/tarnwick.log\", O_RDWR) = 3</n/tarnwick.log>\n"
     "1 pwrite64(3</n/tarnwick.log>, \"\"..., 60, 0) = 60\n"
     "1 openat(AT_FDCWD</n>, \"/n/old\", O_RDWR) = 4</n/old>\n"
     "1 pwrite64(4</n/old>, \"\"..., 60, 0) = 60\n"
     "1 unlink(\"/n/old\") = 0\n",
     0},
    {"an interrupted write put back together",
     "1 openat(AT_FDCWD</n>, \"/n/old\", O_RDWR) = 3</n/old>\n"
     "1   pwrite64(3</n/old>, \"\"..., 60, 0 <unfinished ...>\n"
     "2 close(9</x>) = 0\n"
     "1 <... pwrite64 resumed>) = 60\n"
     "1 unlinkat(7</n>, \"other\", 0) = 0\n",
     1},
    {"a note emptied after its flush",
     "1 openat(AT_FDCWD</n>, \"/n/note\", O_RDWR) = 3</n/note>\n"
     "1 pwrite64(3</n/note>, \"\"..., 60, 0) = 60\n"
     "1 fsync(3</n/note>) = 0\n"
     "1 ftruncate(3</n/note>, 0) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     0},
    {"a note written and not flushed",
     "1 openat(AT_FDCWD</n>, \"/n/note\", O_RDWR) = 3</n/note>\n"
     "1 pwrite64(3</n/note>, \"\"..., 60, 0) = 60\n"
     "1 ftruncate(3</n/note>, 0) = 0\n"
     "1 unlink(\"/n/old\") = 0\n",
     1},
    {"a failed delete is no step",
     "1 openat(AT_FDCWD</n>, \"/n/old\", O_RDWR) = 3</n/old>\n"
     "1 pwrite64(3</n/old>, \"\"..., 60, 0) = 60\n"
     "1 unlink(\"/n/gone\") = -1 ENOENT (No such file or directory)\n",
     0},
};

TEST(CheckFlushOrder, FindsEachBrokenRule) {
  // /n/copy and /n/d/pkt are absent from the existing files, so making them creates names whose
  // directory needs a flush. /n/note is absent too, but its traces open it without O_CREAT and so
  // make no name. The note may be emptied freely, yet its earlier write still has to be flushed.
  const FlushTraceRules rules{std::string("/n"), std::string("/n"), {"/n/old", "/n/other", "/n/tarnwick.log"},
                              {"tarnwick.log"}, {"note"}};
  for (const TraceCase& c : kCases) {
    const std::vector<std::string> found = CheckFlushOrder(c.trace, rules);
    // EXPECT lets the remaining rows run after a mismatch. The first text found is added only when
    // there is one, as front() on an empty vector is undefined.
    EXPECT_EQ(found.size(), c.violations) << c.what << (found.empty() ? "" : ": " + found.front());
  }
}

}  // namespace
}  // namespace tarnwick::support
