/*
 * Runs the reading and saving of the setup's settings against a file system in memory. Files are
 * byte images patched at literal offsets, so the tests pin where a field lies in the record as
 * well as what it holds. The reading tests go from no file through a short one to a full one. The
 * saving tests cover edits, an untouched round trip, cutting, a refused address and a failed
 * write, and look at both the file and the record in memory.
 */
#include "config/setup_settings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "doubles/memory_file_system.h"
#include "support/record_images.h"

namespace tarnwick::config {
namespace {

using support::ConfigImage;
using support::DefaultConfigImage;
using support::ExpectSameBytes;

// The configuration is found under this lower-case name on the host, so a file added under it is
// the one the code reads.
constexpr char kConfigHostPath[] = "/tarnwick.cfg";

TEST(ReadSetupSettings, TakesTheDefaultsWithoutAConfiguration) {
  // Two ways of having no configuration: the empty string adds no file at all, and "x" adds one of
  // a single byte, which is below the 2 bytes needed to count as a record.
  for (const char* contents : {"", "x"}) {
    platform::MemoryFileSystem fs;
    if (*contents != '\0') fs.AddFile(kConfigHostPath, contents);
    SetupSettings settings;
    ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
    EXPECT_EQ(settings.ownAddress, "0:0/0");
    EXPECT_EQ(settings.routeAddress, "0:0/0");
    EXPECT_EQ(settings.listDir, "C:\\VELDRIS");
    EXPECT_EQ(settings.moduleDir, "C:\\VELDRIS\\IBBS");
    EXPECT_EQ(settings.dataDir, "C:\\VELDRIS\\IBBS\\DATA");
    EXPECT_EQ(settings.netmailDir, "C:\\FD\\NETMAIL");
    EXPECT_EQ(settings.inboundDir, "C:\\FD\\FILE");
    EXPECT_EQ(settings.logDir, "C:\\VELDRIS\\IBBS\\LOG");
    EXPECT_EQ(settings.sysopName, "Full SysOp Name");
    EXPECT_EQ(settings.bbsName, "BBS Name");
    EXPECT_EQ(settings.attachFlag, 0);
    EXPECT_EQ(settings.directFlag, 0);
    EXPECT_EQ(settings.coordinatorFlag, 0);
    // The record in memory stays as it was: 510 zero bytes.
    EXPECT_EQ(settings.record.Encode(), ConfigRecord().Encode());
  }
}

TEST(ReadSetupSettings, KeepsTheFieldsWholeWithTheirTrailingBlanks) {
  platform::MemoryFileSystem fs;
  ConfigImage image = DefaultConfigImage();
  // Bytes 430 to 433 are attachFlag, reserved, directFlag and coordinatorFlag. Their four values
  // differ, so two fields swapped in decoding would show.
  image.Text(0, 35, "2:250/10").Byte(430, 5).Byte(431, 0x77).Byte(432, 1).Byte(433, 0);
  fs.AddFile(kConfigHostPath, image.bytes());
  SetupSettings settings;
  ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
  // The 8 characters of the address and 27 blanks make up the field's full 35 bytes.
  EXPECT_EQ(settings.ownAddress, "2:250/10" + std::string(27, ' '));
  EXPECT_EQ(settings.listDir, "C:\\VELDRIS" + std::string(50, ' '));
  EXPECT_EQ(settings.attachFlag, 5);
  EXPECT_EQ(settings.directFlag, 1);
  EXPECT_EQ(settings.coordinatorFlag, 0);
  EXPECT_EQ(settings.record.reserved, 0x77);
}

TEST(ReadSetupSettings, ReadsAShortFileAsFarAsItGoes) {
  platform::MemoryFileSystem fs;
  // The cut at byte 100 falls inside listDir, which starts at byte 70: 30 of its bytes come from
  // the file (10 of text, 20 blanks) and the other 30 read as zeros. The fields after it are zeros
  // throughout.
  fs.AddFile(kConfigHostPath, DefaultConfigImage().bytes().substr(0, 100));
  SetupSettings settings;
  ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
  EXPECT_EQ(settings.ownAddress, "0:0/0" + std::string(30, ' '));
  EXPECT_EQ(settings.listDir, "C:\\VELDRIS" + std::string(20, ' ') + std::string(30, '\0'));
  EXPECT_EQ(settings.moduleDir, std::string(60, '\0'));
  EXPECT_EQ(settings.bbsName, std::string(35, '\0'));
}

TEST(SaveSetupSettings, WritesTheDefaultsAndEditsWhenThereWasNoFile) {
  platform::MemoryFileSystem fs;
  SetupSettings settings;
  ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
  settings.ownAddress = "2:250/10";
  settings.inboundDir = "C:\\FD\\IN";
  settings.coordinatorFlag = 5;
  auto saved = SaveSetupSettings(fs, settings);
  ASSERT_TRUE(saved.ok()) << saved.status().ToString();
  EXPECT_EQ(*saved, SaveOutcome::kSaved);

  ConfigImage expected = DefaultConfigImage();
  // Besides the three edited fields, the numbers at 434, 436 and 438 must follow the new address
  // 2:250/10. A difference anywhere else fails the comparison.
  expected.Text(0, 35, "2:250/10").Text(310, 60, "C:\\FD\\IN").Byte(433, 5).Le16(434, 2).Le16(436, 250).Le16(438, 10);
  auto bytes = fs.FileBytes(kConfigHostPath);
  ASSERT_TRUE(bytes.has_value());
  ExpectSameBytes(*bytes, expected.bytes());
}

TEST(SaveSetupSettings, WritesBackWhatItReadUntouched) {
  platform::MemoryFileSystem fs;
  ConfigImage image = DefaultConfigImage();
  // The node 3.5 is stored as 4, not 3. The image must hold that 4 already, or saving it untouched
  // would change the file.
  image.Text(0, 35, "1:2/3.5").Le16(434, 1).Le16(436, 2).Le16(438, 4);
  image.Byte(430, 5).Byte(431, 0xA5).Byte(432, 1).Byte(433, 0);
  fs.AddFile(kConfigHostPath, image.bytes());
  SetupSettings settings;
  ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
  auto saved = SaveSetupSettings(fs, settings);
  ASSERT_TRUE(saved.ok());
  ExpectSameBytes(*fs.FileBytes(kConfigHostPath), image.bytes());
}

TEST(SaveSetupSettings, DerivesTheOwnNumbersAndCutsLongTexts) {
  platform::MemoryFileSystem fs;
  SetupSettings settings;
  TakeDefaultSettings(settings);
  // Leading blanks and trailing words do not stop the parse, and 32767 and -32768 are the two ends
  // of the range still accepted.
  settings.ownAddress = "  -7:32767/-32768 and more text beyond the field's width";
  settings.netmailDir = std::string(70, 'N');
  settings.sysopName = "john smith";
  ASSERT_TRUE(SaveSetupSettings(fs, settings).ok());
  const std::string bytes = *fs.FileBytes(kConfigHostPath);
  EXPECT_EQ(bytes.substr(0, 35), settings.ownAddress.substr(0, 35));
  EXPECT_EQ(bytes.substr(250, 60), std::string(60, 'N'));
  // Byte 310 is the first of inboundDir; finding its "C" there shows that the 70 letters did not
  // run past the 60 of netmailDir.
  EXPECT_EQ(bytes.substr(310, 1), "C");
  EXPECT_EQ(bytes.substr(440, 35), "john smith" + std::string(25, ' '));
  // Three little-endian words: FFF9 is -7, 7FFF is 32767 and 8000 is -32768. The length 6 is given
  // because the text holds a zero byte, which would otherwise end it.
  EXPECT_EQ(bytes.substr(434, 6), std::string("\xF9\xFF\xFF\x7F\x00\x80", 6));
  EXPECT_EQ(settings.record.ownNet, 32767);
}

TEST(SaveSetupSettings, WritesNothingForAnOwnAddressOutOfRange) {
  // Without a file: none is created.
  {
    platform::MemoryFileSystem fs;
    SetupSettings settings;
    TakeDefaultSettings(settings);
    settings.ownAddress = "2:250/40000";
    auto saved = SaveSetupSettings(fs, settings);
    // The refusal is an outcome, so the result itself is ok; only a file failure makes it an
    // error.
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, SaveOutcome::kOwnAddressOutOfRange);
    EXPECT_FALSE(fs.FileBytes(kConfigHostPath).has_value());
    EXPECT_EQ(settings.ownAddress, "2:250/40000");
  }
  // Over a saved configuration: it stays byte for byte, and so does the
  // record in memory.
  {
    platform::MemoryFileSystem fs;
    const std::string before = DefaultConfigImage().Byte(431, 9).bytes();
    fs.AddFile(kConfigHostPath, before);
    SetupSettings settings;
    ASSERT_TRUE(ReadSetupSettings(fs, settings).ok());
    const auto recordBefore = settings.record.Encode();
    settings.ownAddress = "-40000:1/1";
    // A second edit, valid in itself, must not reach the file either, yet it stays in the settings
    // for the user to go on with.
    settings.bbsName = "Edited";
    auto saved = SaveSetupSettings(fs, settings);
    ASSERT_TRUE(saved.ok());
    EXPECT_EQ(*saved, SaveOutcome::kOwnAddressOutOfRange);
    EXPECT_EQ(*fs.FileBytes(kConfigHostPath), before);
    EXPECT_EQ(settings.record.Encode(), recordBefore);
    EXPECT_EQ(settings.bbsName, "Edited");
  }
}

TEST(SaveSetupSettings, PassesAFailedWriteUp) {
  platform::MemoryFileSystem fs;
  SetupSettings settings;
  TakeDefaultSettings(settings);
  // The address is valid here, so the save gets as far as the write, and the error number has to
  // come back unchanged.
  fs.FailNext(platform::FileOperation::kWrite, ENOSPC);
  auto saved = SaveSetupSettings(fs, settings);
  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.status().errorNumber(), ENOSPC);
  // The record in memory is only what was written.
  EXPECT_EQ(settings.record.Encode(), ConfigRecord().Encode());
}

}  // namespace
}  // namespace tarnwick::config
