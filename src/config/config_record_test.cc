/*
 * Checks the record layout against an image built by hand from literal offsets, so that a mistake
 * in the codec's own offset table cannot hide behind a matching mistake in the test. Further tests
 * cover records built in memory, random images, and the settings and directories derived from a
 * record. The hand-made image is shared by the decoding test and the trimming test, so changing a
 * value in it affects both.
 */
#include "config/config_record.h"

#include <array>
#include <cstdint>
#include <random>
#include <string>

#include <gtest/gtest.h>

namespace tarnwick::config {
namespace {

using Image = std::array<std::uint8_t, ConfigRecord::kSize>;

// Writes the characters alone, without terminator or padding, and does not check the end of the
// image: the text must fit its field, or it runs into the next one.
void Place(Image& image, std::size_t offset, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) image[offset + i] = static_cast<std::uint8_t>(text[i]);
}

// A record laid out by hand, byte by byte, as the setup writes it.
Image HandWrittenImage() {
  Image image;
  // Blanks pad the text fields, but they also put 0x20 into the flags and numbers, so each byte
  // from 430 to 439 has to be set explicitly below.
  image.fill(' ');
  Place(image, 0, "2:250/10");
  Place(image, 35, "2:250/1");
  Place(image, 70, "C:\\VELDRIS");
  Place(image, 130, "C:\\VELDRIS\\IBBS");
  Place(image, 190, "C:\\VELDRIS\\IBBS\\DATA");
  Place(image, 250, "C:\\FD\\NETMAIL");
  Place(image, 310, "C:\\FD\\FILE");
  Place(image, 370, "C:\\VELDRIS\\IBBS\\LOG");
  image[430] = 5;
  // Neither blank nor zero, so a codec that drops or resets the reserved byte fails the round
  // trip.
  image[431] = 0xA7;
  image[432] = 1;
  image[433] = 0;
  image[434] = 0x02;  // zone 2
  image[435] = 0x00;
  // 250 has the top bit of its low byte set; a decoder that sign-extended that byte alone would
  // give -6.
  image[436] = 0xFA;  // net 250
  image[437] = 0x00;
  // Low byte first, FE FF is 0xFFFE, which is -2 as a signed 16-bit number.
  image[438] = 0xFE;  // node -2
  image[439] = 0xFF;
  Place(image, 440, "Full SysOp Name");
  Place(image, 475, "BBS Name");
  return image;
}

TEST(ConfigRecord, DecodesEveryFieldAtItsOffset) {
  const Image image = HandWrittenImage();
  ConfigRecord r = ConfigRecord::Decode(image);
  // Compared at full width, 8 characters and 27 blanks making 35, to show that decoding keeps the
  // padding.
  EXPECT_EQ(platform::FieldText(r.ownAddress), "2:250/10" + std::string(27, ' '));
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.routeAddress)), "2:250/1");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.listDir)), "C:\\VELDRIS");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.moduleDir)), "C:\\VELDRIS\\IBBS");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.dataDir)), "C:\\VELDRIS\\IBBS\\DATA");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.netmailDir)), "C:\\FD\\NETMAIL");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.inboundDir)), "C:\\FD\\FILE");
  EXPECT_EQ(platform::TrimRight(platform::FieldText(r.logDir)), "C:\\VELDRIS\\IBBS\\LOG");
  EXPECT_EQ(r.attachFlag, 5);
  EXPECT_EQ(r.reserved, 0xA7);
  EXPECT_EQ(r.directFlag, 1);
  EXPECT_EQ(r.coordinatorFlag, 0);
  EXPECT_EQ(r.ownZone, 2);
  EXPECT_EQ(r.ownNet, 250);
  EXPECT_EQ(r.ownNode, -2);
  EXPECT_EQ(platform::FieldText(r.sysopName), "Full SysOp Name" + std::string(20, ' '));
  EXPECT_EQ(platform::FieldText(r.bbsName), "BBS Name" + std::string(27, ' '));
  EXPECT_EQ(r.Encode(), image);
}

TEST(ConfigRecord, EncodesFieldsBuiltInMemory) {
  ConfigRecord r;
  EXPECT_EQ(r.Encode(), Image{}) << "a new record is 510 zero bytes";
  platform::SetText(r.logDir, "/srv/bbs/log");
  r.coordinatorFlag = kFlagOn;
  r.ownNode = 300;
  // Uncut, the text would run from 475 to 525, past the end of the record.
  platform::SetText(r.bbsName, std::string(50, 'X'));  // cut at 35
  const Image bytes = r.Encode();
  EXPECT_EQ(std::string(bytes.begin() + 370, bytes.begin() + 430), "/srv/bbs/log" + std::string(48, ' '));
  EXPECT_EQ(bytes[433], 5);
  // 300 is 0x012C, stored as 2C and then 01.
  EXPECT_EQ(bytes[438], 0x2C);
  EXPECT_EQ(bytes[439], 0x01);
  EXPECT_EQ(std::string(bytes.begin() + 475, bytes.end()), std::string(35, 'X'));
  // Byte 369 is the last of inboundDir, directly before logDir at 370.
  EXPECT_EQ(bytes[369], 0) << "the field before stays zero";
}

TEST(ConfigRecord, EncodeOfDecodeKeepsArbitraryImages) {
  // The fixed seed makes a failing round repeatable. Random bytes include control characters and
  // odd flag values, which the codec must carry unchanged rather than tidy up.
  std::mt19937 random(20000315);
  std::uniform_int_distribution<int> byte(0, 255);
  for (int round = 0; round < 200; ++round) {
    Image image;
    for (auto& b : image) b = static_cast<std::uint8_t>(byte(random));
    ASSERT_EQ(ConfigRecord::Decode(image).Encode(), image) << "round " << round;
  }
}

TEST(RunSettings, CoordinatorModeOnlyForByteFive) {
  struct Case {
    std::uint8_t flag;
    bool coordinator;
  };
  // The neighbours 4 and 6 rule out a range test, 1 and 255 a test for nonzero, and 0x85 a test
  // that looks only at the low bits.
  for (const Case& c : {Case{5, true}, Case{0, false}, Case{1, false}, Case{4, false}, Case{6, false},
                        Case{0x85, false}, Case{255, false}}) {
    ConfigRecord r;
    r.coordinatorFlag = c.flag;
    EXPECT_EQ(DeriveRunSettings(r).coordinatorMode, c.coordinator) << "flag " << int(c.flag);
  }
}

TEST(RunSettings, TextsLoseTrailingBlanksOnly) {
  ConfigRecord r = ConfigRecord::Decode(HandWrittenImage());
  // The leading and the inner blank must both survive; only the padding that fills the field to 35
  // goes.
  platform::SetText(r.routeAddress, " 2:250/1 x");
  platform::SetText(r.logDir, std::string(60, ' '));
  RunSettings s = DeriveRunSettings(r);
  EXPECT_EQ(s.ownAddress, "2:250/10");
  EXPECT_EQ(s.routeAddress, " 2:250/1 x");
  EXPECT_EQ(s.paths.logDir, "") << "a log directory of blanks puts the log in the root";
  EXPECT_FALSE(s.coordinatorMode);
}

// The blanks around a directory are no part of its name; those inside are.
TEST(RunPaths, EveryDirectoryLosesTheBlanksAroundIt) {
  struct Case {
    std::string typed;
    std::string directory;
  };
  // The third case keeps the blank inside "my bbs" while losing those at both ends; the last shows
  // that nothing but blanks gives an empty name.
  const Case cases[] = {{"C:\\FD\\NETMAIL", "C:\\FD\\NETMAIL"},
                        {" C:\\FD\\NETMAIL   ", "C:\\FD\\NETMAIL"},
                        {"   /srv/my bbs/mail ", "/srv/my bbs/mail"},
                        {std::string(60, ' '), ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.typed);
    ConfigRecord r;
    for (platform::FixedText<60>* field :
         {&r.listDir, &r.moduleDir, &r.dataDir, &r.netmailDir, &r.inboundDir, &r.logDir}) {
      platform::SetText(*field, c.typed);
    }
    // Going through DeriveRunSettings also proves that it passes on the paths from DeriveRunPaths.
    const RunPaths paths = DeriveRunSettings(r).paths;
    for (const std::string& derived :
         {paths.listDir, paths.moduleDir, paths.dataDir, paths.netmailDir, paths.inboundDir, paths.logDir}) {
      EXPECT_EQ(derived, c.directory);
    }
  }
}

// Items C to H name the fields the record stores at their offsets, in the
// menu's order, each field once.
TEST(DirectoryItems, NameEachDirectoryFieldAtItsOffset) {
  const auto& items = DirectoryItems();
  for (std::size_t i = 0; i < items.size(); ++i) {
    SCOPED_TRACE(items[i].label);
    EXPECT_EQ(items[i].letter, static_cast<char>('C' + i));
    ConfigRecord r;
    // One letter is stored through the item's member pointer in an otherwise zero record, so the
    // encoded bytes show which field the pointer really names.
    platform::SetText(r.*items[i].field, "X");
    const auto bytes = r.Encode();
    // Item E, for example, has index 2 and so starts at 70 + 120 = 190.
    const std::size_t offset = 70 + 60 * i;
    for (std::size_t at = 70; at < 430; ++at) {
      const bool inField = at >= offset && at < offset + 60;
      // Inside the field stand the X and 59 blanks of padding; the other directory bytes must
      // still be zero, so a pointer to the wrong field fails in two places.
      EXPECT_EQ(bytes[at], inField ? (at == offset ? 'X' : ' ') : 0) << "byte " << at;
    }
  }
}

}  // namespace
}  // namespace tarnwick::config
