/*
 * Checks how packet names are made, matched and taken apart, and how the sequence counter moves on
 * disk. The name tests call plain text functions and need no files. The counter tests run on an
 * in-memory file system: they store two counter bytes, ask for the next number and compare the
 * bytes left behind. Numbers come from NextPacketSequence, which opens and closes the file per
 * call, or from PacketCounter, which keeps it open between calls.
 */
#include "transport/packet_name.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/memory_file_system.h"

namespace tarnwick::transport {
namespace {

using platform::MemoryFileSystem;

TEST(PacketName, MakeWritesTheNodeOverTheRightEndOfItsField) {
  struct Case {
    const char* prefix;
    std::int16_t node;
    const char* sequence;
    const char* name;
  } cases[] = {
      {"VRO", 7, "012", "VRO00007.012"},     {"VRG", 123, "345", "VRG00123.345"},
      {"VRI", 0, "001", "VRI00000.001"},     {"VRO", 32767, "999", "VRO32767.999"},
      {"VRO", -1, "001", "VRO000-1.001"},    {"VRO", -32768, "001", "VR-32768.001"},
      {"VRI", -1234, "010", "VRI-1234.010"},
  };
  // The number's text starts at 8 minus its length: 7 starts at index 7, -1234 at index 3 and
  // fills the field, and -32768 at index 2, one character into the prefix.
  for (const Case& c : cases) {
    EXPECT_EQ(MakePacketName(c.prefix, c.node, c.sequence), c.name);
    // The data directory check sizes every packet path by this length.
    EXPECT_EQ(MakePacketName(c.prefix, c.node, c.sequence).size(), kPacketNameLength) << c.name;
  }
}

TEST(PacketName, IsPacketForComparesPrefixAndNodeField) {
  EXPECT_TRUE(IsPacketFor("VRO00007.999", "VRO", 7));
  EXPECT_TRUE(IsPacketFor("VRO00007.001", "VRO", 7));
  // Eight characters are enough, since the dot and the sequence are not compared.
  EXPECT_TRUE(IsPacketFor("VRO00007", "VRO", 7));
  EXPECT_FALSE(IsPacketFor("VRO00017.001", "VRO", 7));
  EXPECT_FALSE(IsPacketFor("VRG00007.001", "VRO", 7));
  EXPECT_FALSE(IsPacketFor("VRO0000", "VRO", 7));       // shorter than 8
  EXPECT_FALSE(IsPacketFor("vro00007.001", "VRO", 7));  // exact, as found in an upper-cased line
  EXPECT_TRUE(IsPacketFor("VR-32768.001", "VRO", -32768));
  EXPECT_TRUE(IsPacketFor("VR-32768.001", "VRI", -32768));  // the third letter is covered
  EXPECT_TRUE(IsPacketFor("VRO000-1.002", "VRO", -1));
}

// Every name MakePacketName gives is read back to its parts, and nothing
// else is one: prune removes only what the parser calls a packet.
TEST(PacketName, ParseTakesApartWhatMakeGivesAndNothingElse) {
  for (const char* prefix : {kPrefixToMember, kPrefixToCoordinator, kPrefixCategories}) {
    // -32768 is not in this list: its name begins with "VR-", which matches none of the three
    // prefixes, so the parser returns nothing for it.
    for (std::int16_t node : {std::int16_t{0}, std::int16_t{7}, std::int16_t{123}, std::int16_t{32767},
                              std::int16_t{-1}, std::int16_t{-1234}}) {
      const std::string name = MakePacketName(prefix, node, "042");
      const std::optional<PacketName> parsed = ParsePacketName(name);
      ASSERT_TRUE(parsed.has_value()) << name;
      EXPECT_EQ(parsed->prefix, prefix) << name;
      EXPECT_EQ(parsed->node, node) << name;
      EXPECT_EQ(parsed->sequence, 42) << name;
    }
  }
  // Some of these fail only late in the parser. "VRO-0007.012" and "VRO00-07.012" both read as
  // node -7, but that node's name is "VRO000-7.012", so the comparison with the rebuilt name
  // refuses them. "VRO99999.001" has five good digits but exceeds 32767.
  for (const char* other : {"VRO00007.01", "VRO00007.0123", "VRO00007_012", "VRX00007.012", "vro00007.012",
                            "VRO0000A.012", "VRO-0007.012", "VRO00-07.012", "VRO00007.01A", "VRO0000 .012",
                            "VRO00007.+12", "VRO99999.001", "VRIABCDE.001", "README.TXT", ""}) {
    EXPECT_FALSE(ParsePacketName(other).has_value()) << other;
  }
}

TEST(PacketName, SequenceTextHasThreeDigits) {
  EXPECT_EQ(SequenceText(1), "001");
  EXPECT_EQ(SequenceText(7), "007");
  EXPECT_EQ(SequenceText(42), "042");
  EXPECT_EQ(SequenceText(999), "999");
}

// The counter is opened by bare name, so the current directory must be set before a number is
// asked for.
class SequenceTest : public ::testing::Test {
 protected:
  SequenceTest() {
    fs_.AddDirectory("/module");
    fs_.SetCurrentDirectory("/module");
  }
  void Store(std::int16_t value) {
    // Going through the unsigned type gives a negative value its two's complement bytes, low byte
    // first: -5 is stored as FB FF.
    const auto v = static_cast<std::uint16_t>(value);
    fs_.AddFile("/module/packet.ctl", std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)});
  }
  std::string Next() {
    auto text = NextPacketSequence(fs_);
    EXPECT_TRUE(text.ok()) << text.status().ToString();
    return text.ok() ? *text : "";
  }
  std::optional<std::string> Stored() { return fs_.FileBytes("/module/packet.ctl"); }

  MemoryFileSystem fs_;
};

TEST_F(SequenceTest, FirstUseCreatesTheCounter) {
  EXPECT_EQ(Next(), "001");
  // The explicit length keeps the zero high byte, where a plain literal would end the string.
  EXPECT_EQ(Stored(), std::string("\x01\x00", 2));
  EXPECT_EQ(Next(), "002");
  EXPECT_EQ(fs_.openFileCount(), 0);
  ASSERT_FALSE(fs_.opens().empty());
  EXPECT_EQ(fs_.opens().back().sharing, platform::Sharing::kDenyNone);
}

TEST_F(SequenceTest, StoredValues) {
  struct Case {
    std::int16_t stored;
    const char* text;
    std::int16_t after;
  } cases[] = {
      {0, "001", 1},   {-5, "001", 1},   {1, "002", 2},     {997, "998", 998},  {998, "999", 999},
      {999, "001", 1}, {1000, "001", 1}, {32767, "001", 1}, {-32768, "001", 1},
  };
  for (const Case& c : cases) {
    Store(c.stored);
    EXPECT_EQ(Next(), c.text) << c.stored;
    const auto after = static_cast<std::uint16_t>(c.after);
    EXPECT_EQ(Stored(), (std::string{static_cast<char>(after & 0xFF), static_cast<char>(after >> 8)}));
  }
}

TEST_F(SequenceTest, AShortCounterReadsAsZeroBytesAndALongerOneKeepsItsTail) {
  // The missing high byte counts as zero, so the stored value is 5 and the next is 6.
  fs_.AddFile("/module/packet.ctl", std::string("\x05", 1));
  EXPECT_EQ(Next(), "006");
  fs_.AddFile("/module/packet.ctl", std::string("\x09\x00junk", 6));
  EXPECT_EQ(Next(), "010");
  EXPECT_EQ(Stored(), std::string("\x0a\x00junk", 6));
}

TEST_F(SequenceTest, ErrorsAreReported) {
  fs_.FailNext(platform::FileOperation::kOpen, EACCES);
  auto failedOpen = NextPacketSequence(fs_);
  ASSERT_FALSE(failedOpen.ok());
  EXPECT_EQ(failedOpen.status().errorNumber(), EACCES);
  Store(5);
  // The write comes after the increment in memory, so its failure leaves 5 in the file.
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC);
  EXPECT_FALSE(NextPacketSequence(fs_).ok());
  EXPECT_EQ(Stored(), std::string("\x05\x00", 2));
}

// A run's counter: one open, every number written back as it is given, the
// file let go at the end; numbers go on from and to NextPacketSequence.
TEST_F(SequenceTest, ARunsCounterOpensTheFileOnceAndWritesEachNumberBack) {
  // Starting at 997 takes three calls across the wrap.
  Store(997);
  {
    PacketCounter counter(fs_);
    for (const char* expected : {"998", "999", "001"}) {
      auto text = counter.Next();
      ASSERT_TRUE(text.ok()) << text.status().ToString();
      EXPECT_EQ(*text, expected);
    }
    EXPECT_EQ(Stored(), std::string("\x01\x00", 2));
    EXPECT_EQ(fs_.openFileCount(), 1);
    // Close gives up the file handle, so the destructor's own Close at the end of the block finds
    // nothing to do.
    ASSERT_TRUE(counter.Close().ok());
    EXPECT_EQ(fs_.openFileCount(), 0);
  }
  EXPECT_EQ(fs_.opens().size(), 1u);
  EXPECT_EQ(Next(), "002");
  // A write that fails is reported and the counter keeps its number.
  PacketCounter counter(fs_);
  ASSERT_TRUE(counter.Next().ok());
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC);
  EXPECT_FALSE(counter.Next().ok());
  // The first Next stored 3; the failed one would have stored 4.
  EXPECT_EQ(Stored(), std::string("\x03\x00", 2));
}

}  // namespace
}  // namespace tarnwick::transport
