/*
 * Checks the splitting of text held in memory, case by case, and then the same path from a file.
 * The cases cover both line ends, a missing last one, lone and doubled CRs, and byte 26 with the
 * stop flag on and off.
 */
#include "platform/text_lines.h"

#include <gtest/gtest.h>

#include "doubles/memory_file_system.h"

namespace tarnwick::platform {
namespace {

using Lines = std::vector<std::string>;

TEST(TextLines, SplitsAtCrLfAndLf) {
  struct Case {
    std::string text;
    bool stop;
    Lines lines;
  };
  const Case cases[] = {
      {"", false, {}},
      {"\r\n", false, {""}},
      {"1:2/3\r\nBoard One\r\n", false, {"1:2/3", "Board One"}},
      {"a\nb\n", false, {"a", "b"}},
      {"a\r\nb", false, {"a", "b"}},  // last line without a line end
      {"a\n\nb\n", false, {"a", "", "b"}},
      {"a\rb\n", false, {"a\rb"}},  // a lone CR is no line end
      {"a\r\r\n", false, {"a\r"}},
      {"a\r\nb\r\n\x1A", true, {"a", "b"}},
      {"a\r\nb\x1A\r\nc\r\n", true, {"a", "b"}},
      {"a\x1A\r\nb", false, {"a\x1A", "b"}},
  };
  for (const Case& c : cases) EXPECT_EQ(SplitTextLines(c.text, c.stop), c.lines) << c.text;
}

TEST(TextLines, ReadsAWholeFile) {
  MemoryFileSystem fs;
  std::string big(10000, 'x');
  fs.AddFile("/VELDNODE.LST", "1:2/3\r\nOne\r\n" + big + "\n\x1A");
  Result<std::unique_ptr<File>> file = fs.Open("VELDNODE.LST", Sharing::kCompatibility);
  ASSERT_TRUE(file.ok());
  Result<Lines> lines = ReadTextLines(**file, true);
  ASSERT_TRUE(lines.ok());
  EXPECT_EQ(*lines, (Lines{"1:2/3", "One", big}));
  // ReadAll keeps what the splitting drops: 7 and 5 bytes for the first two lines with their CR
  // LF, and 2 for the last LF and byte 26.
  EXPECT_EQ(ReadAll(**file)->size(), 12 + big.size() + 2);
}

}  // namespace
}  // namespace tarnwick::platform
