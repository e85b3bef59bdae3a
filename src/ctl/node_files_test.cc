// Reading a file's lines from its end, a piece at a time.
#include "ctl/node_files.h"

#include <memory>

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"

namespace tarnwick::ctl {
namespace {

// Collects what Next gives until it gives nothing. EXPECT_TRUE does not end the function, so a
// failed read has to leave the loop by itself before the result is used.
std::vector<std::string> LinesBackward(const std::string& bytes) {
  platform::MemoryFileSystem fs;
  fs.AddFile("/LOG", bytes);
  auto file = fs.Open("\\LOG", platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  EXPECT_TRUE(file.ok());
  BackwardLines lines(**file, bytes.size());
  std::vector<std::string> got;
  for (;;) {
    platform::Result<std::optional<std::string>> line = lines.Next();
    EXPECT_TRUE(line.ok());
    if (!line.ok() || !*line) break;
    got.push_back(**line);
  }
  return got;
}

TEST(BackwardLines, GivesEveryLineFromTheLastToTheFirst) {
  // At 65553 bytes this is longer than kLongestLine, yet it comes back whole: after the first
  // piece pending_ holds 65529 bytes of it, too few for the cut.
  const std::string longLine(BackwardLines::kPieceBytes + 17, 'x');  // across two pieces
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one line", "one\r\n", {"one"}},
      {"no end of line", "one\r\ntwo", {"two", "one"}},
      {"empty lines kept", "\r\none\r\n\r\ntwo\r\n", {"two", "", "one", ""}},
      {"LF alone", "a\nb\n", {"b", "a"}},
      {"a line across pieces", "first\r\n" + longLine + "\r\nlast\r\n", {"last", longLine, "first"}},
      {"a piece boundary at a line end",
       std::string(BackwardLines::kPieceBytes - 2, 'y') + "\r\n" + "z\r\n",
       {"z", std::string(BackwardLines::kPieceBytes - 2, 'y')}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LinesBackward(c.bytes), c.lines) << c.name;
  }
}

TEST(BackwardLines, LineLongerThanTheLimitIsCutToItsEnd) {
  const std::string huge(3 * BackwardLines::kLongestLine, 'h');
  const std::vector<std::string> lines = LinesBackward("before\r\n" + huge + "tail\r\n");
  ASSERT_EQ(lines.size(), 2u);
  // The limit is applied before the next piece is put in front, so a line can exceed kLongestLine
  // by up to one piece; here it is 65541 bytes.
  EXPECT_LE(lines[0].size(), BackwardLines::kLongestLine + BackwardLines::kPieceBytes);
  EXPECT_TRUE(lines[0].ends_with("tail"));
  // The cut happens only while pending_ holds no '\n', so the line before the long one is not
  // touched.
  EXPECT_EQ(lines[1], "before");
}

}  // namespace
}  // namespace tarnwick::ctl
