/*
 * Checks the directory listings and the two scans that read them, mostly against an in-memory file
 * system whose current directory is /module. Some tests make a listing with ListDirectory, others
 * plant its text by hand, so that a scan can be judged apart from the writer. ScanInboundListing
 * is observed through its handlers, ScanMessageNumbers through the numbers it returns and the
 * working files it must clear away. The last test uses real host files instead, because it needs a
 * symbolic link and names that DOS could not hold.
 */
#include "transport/listings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "doubles/memory_file_system.h"
#include "platform/posix_file_system.h"
#include "platform/text_lines.h"
#include "transport/packet_name.h"

namespace tarnwick::transport {
namespace {

using platform::MemoryFileSystem;

// One handler call as it was made. The defaulted comparison lets a test compare whole vectors, so
// that the number, the order and the arguments of the calls are checked at once.
struct Call {
  std::string prefix;
  std::string line;
  std::size_t position;
  bool operator==(const Call&) const = default;
};

// Handlers that record every call, for the given prefixes in order.
struct Recorder {
  std::vector<Call> calls;
  // The handlers keep a pointer to this recorder, so it must outlive them and stay where it is.
  // Each one carries its own copy of the prefix, since a handler is not told which prefix matched.
  std::vector<PrefixHandler> Handlers(std::initializer_list<const char*> prefixes) {
    std::vector<PrefixHandler> handlers;
    for (const char* prefix : prefixes) {
      handlers.push_back({prefix, [this, p = std::string(prefix)](const std::string& line, std::size_t position) {
                            calls.push_back({p, line, position});
                            return platform::Status::Ok();
                          }});
    }
    return handlers;
  }
};

class ListingTest : public ::testing::Test {
 protected:
  ListingTest() {
    fs_.AddDirectory("/module");
    fs_.AddDirectory("/in");
    fs_.AddDirectory("/mail");
    // The listing names have no directory, so they are created in /module, apart from the
    // directories being listed.
    fs_.SetCurrentDirectory("/module");
  }
  // A missing file is recorded as a failure, and the test then goes on with no lines instead of
  // reading an empty optional.
  std::vector<std::string> ListingLines(const char* hostPath) {
    const auto bytes = fs_.FileBytes(hostPath);
    EXPECT_TRUE(bytes.has_value()) << hostPath;
    return platform::SplitTextLines(bytes.value_or(""));
  }

  MemoryFileSystem fs_;
};

TEST_F(ListingTest, WideFormatPutsFiveNamesInSixteenCharacterColumns) {
  // Seven names, so one full line of five and a second line of two. They are given unsorted and in
  // mixed case; the listing is expected sorted and in upper case.
  const char* names[] = {"vro00007.001", "A.B", "VRG00007.002", "readme.txt", "x", "12345678.123", "Z.Z"};
  for (const char* name : names) fs_.AddFile(std::string("/in/") + name, "data");
  fs_.AddDirectory("/in/VRO00007.009");  // a directory is no file
  ASSERT_TRUE(ListDirectory(fs_, "/in", "*.*", kInboundListingFileName).ok());

  const auto bytes = fs_.FileBytes("/module/dir-inb.dat").value_or("");
  EXPECT_NE(bytes.find("\r\n"), std::string::npos);
  std::vector<std::string> fileLines;
  for (const std::string& line : platform::SplitTextLines(bytes)) {
    // File lines start with a name in the first column; the lines around them are empty or start
    // with a blank.
    if (!line.empty() && line[0] != ' ') fileLines.push_back(line);
  }
  ASSERT_EQ(fileLines.size(), 2u);
  // 12345678.123 takes 12 characters and 4 blanks follow, while A.B takes 3 and needs 13. The
  // fifth name ends the line without padding.
  EXPECT_EQ(fileLines[0], "12345678.123    A.B             README.TXT      VRG00007.002    VRO00007.001");
  EXPECT_EQ(fileLines[1], "X               Z.Z");
  const auto lines = platform::SplitTextLines(bytes);
  // The scan skips lines that start with a blank, so the listing's own heading and closing lines
  // can never be taken for names.
  EXPECT_EQ(lines.front()[0], ' ');
  EXPECT_EQ(lines.back()[0], ' ');
}

TEST_F(ListingTest, PatternByExtension) {
  // The extension must be the whole of MSG in either case: "msg" has no extension and 4.MS a
  // shorter one, so both stay out.
  for (const char* name : {"1.msg", "2.MSG", "3.txt", "msg", "4.MS"}) fs_.AddFile(std::string("/mail/") + name, "");
  ASSERT_TRUE(ListDirectory(fs_, "/mail", "*.MSG", kNetmailListingFileName).ok());
  std::vector<std::string> fileLines;
  for (const std::string& line : ListingLines("/module/dir-msg.dat")) {
    if (!line.empty() && line[0] != ' ') fileLines.push_back(line);
  }
  EXPECT_EQ(fileLines, (std::vector<std::string>{"1.MSG           2.MSG"}));
}

// An empty directory still gives a listing, just one without file lines, so a scan after it finds
// a file to read. A directory that does not exist is an error instead.
TEST_F(ListingTest, EmptyOrMissingDirectory) {
  ASSERT_TRUE(ListDirectory(fs_, "/in", "*.*", kInboundListingFileName).ok());
  for (const std::string& line : ListingLines("/module/dir-inb.dat")) {
    EXPECT_TRUE(line.empty() || line[0] == ' ') << line;
  }
  EXPECT_FALSE(ListDirectory(fs_, "/nowhere", "*.*", kInboundListingFileName).ok());
}

TEST_F(ListingTest, ScanTestsEveryPositionForEachPrefixInOrder) {
  // The lines starting with a blank hold VRO or VRG on purpose and must give no call. "VR" is
  // shorter than either prefix, which tests the end of a line.
  fs_.AddFile("/module/dir-inb.dat",
              " Volume in drive C has no label\r\n"
              " Directory of C:\\VRO00007\\VRG\r\n"
              "\r\n"
              "VRO00007.001    VRG00007.002    README.TXT      XVRO0007.003    VRI00001.001\r\n"
              "vro00007.004    vrgvro.1   \r\n"
              "VR\r\n"
              "        7 file(s)   VRO\r\n");
  Recorder recorder;
  const auto handlers = recorder.Handlers({"VRO", "VRG"});
  ASSERT_TRUE(ScanInboundListing(fs_, handlers).ok());
  const std::string first = "VRO00007.001    VRG00007.002    README.TXT      XVRO0007.003    VRI00001.001";
  const std::string second = "VRO00007.004    VRGVRO.1";
  // Positions come before prefixes: on the first line VRG at 17 is reported before VRO at 50. That
  // second VRO lies inside XVRO0007.003, whose column starts at 49. On the second line VRG starts
  // at 17 and the VRO behind it at 20. VRI00001.001 has no handler and gives no call.
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"VRO", first, 1},
                                               {"VRG", first, 17},
                                               {"VRO", first, 50},
                                               {"VRO", second, 1},
                                               {"VRG", second, 17},
                                               {"VRO", second, 20}}));
  EXPECT_EQ(fs_.FileBytes("/module/dir-inb.dat"), std::nullopt);
  EXPECT_EQ(fs_.openFileCount(), 0);
}

TEST_F(ListingTest, PrefixesAtTheSamePositionComeInTheGivenOrder) {
  fs_.AddFile("/module/dir-inb.dat", "VRO00007.001\r\n");
  Recorder recorder;
  // VR0 ends in a zero, not the letter O, and does not match. VRO is given twice and is called
  // twice: equal prefixes are not merged.
  const auto handlers = recorder.Handlers({"VRO", "VR0", "VRO"});
  ASSERT_TRUE(ScanInboundListing(fs_, handlers).ok());
  EXPECT_EQ(recorder.calls, (std::vector<Call>{{"VRO", "VRO00007.001", 1}, {"VRO", "VRO00007.001", 1}}));
}

// The handler's own error comes back from the scan. Two more matches follow, one on the same line
// and one on the next, and neither may reach the handler.
TEST_F(ListingTest, AFailingHandlerStopsTheScan) {
  fs_.AddFile("/module/dir-inb.dat", "VRI00001.001    VRI00002.001\r\nVRI00003.001\r\n");
  int calls = 0;
  std::vector<PrefixHandler> handlers = {{"VRI", [&](const std::string&, std::size_t) {
                                            ++calls;
                                            return platform::Status::IoError("delete", "/in/x", EACCES);
                                          }}};
  const platform::Status status = ScanInboundListing(fs_, handlers);
  EXPECT_EQ(status.errorNumber(), EACCES);
  EXPECT_EQ(calls, 1);
}

TEST_F(ListingTest, MissingListingIsAnError) {
  Recorder recorder;
  EXPECT_TRUE(ScanInboundListing(fs_, recorder.Handlers({"VRI"})).IsNotFound());
}

// Positions count from 1, as a handler receives them. From 2, XVRO0007.003 has only 11 characters
// left, and these are returned. Position 4 of "ABC" is past the end and 0 is before the start;
// both give an empty name instead of reading outside the line.
TEST(FoundName, TwelveCharactersFromThePosition) {
  EXPECT_EQ(FoundName("VRO00007.001    VRG00007.002", 1), "VRO00007.001");
  EXPECT_EQ(FoundName("VRO00007.001    VRG00007.002", 17), "VRG00007.002");
  EXPECT_EQ(FoundName("A.B             VRO1", 17), "VRO1");
  EXPECT_EQ(FoundName("VRO00007.1      X", 1), "VRO00007.1");
  EXPECT_EQ(FoundName("XVRO0007.003", 2), "VRO0007.003");
  EXPECT_EQ(FoundName("ABC", 4), "");
  EXPECT_EQ(FoundName("ABC", 0), "");
}

// The handler of an inbound run: takes the found name and opens the packet.
TEST_F(ListingTest, ListingThenScanFindsThePacketsForThisNode) {
  fs_.AddFile("/in/vro00007.001", "1");
  fs_.AddFile("/in/VRG00007.002", "2");
  fs_.AddFile("/in/vro00017.003", "3");
  fs_.AddFile("/in/vro00007.004", "4");
  ASSERT_TRUE(ListDirectory(fs_, "/in", "*.*", kInboundListingFileName).ok());
  std::vector<std::string> found;
  std::vector<PrefixHandler> handlers;
  for (const char* prefix : {"VRO", "VRG"}) {
    handlers.push_back({prefix, [&, p = std::string(prefix)](const std::string& line, std::size_t position) {
                          const std::string name = FoundName(line, position);
                          // A matching prefix does not yet tell whose packet it is: vro00017.003
                          // reaches the VRO handler too and is dropped here, being for node 17.
                          if (IsPacketFor(name, p, 7)) found.push_back(name);
                          return platform::Status::Ok();
                        }});
  }
  ASSERT_TRUE(ScanInboundListing(fs_, handlers).ok());
  // The order is that of the listing, not of the handlers: VRG comes first although its handler
  // was added last.
  EXPECT_EQ(found, (std::vector<std::string>{"VRG00007.002", "VRO00007.001", "VRO00007.004"}));
}

class MessageNumbersTest : public ListingTest {
 protected:
  // Takes the numbers by value and returns them updated, so a test that scans twice must pass the
  // result back in. The blanks after /mail stand for a padded directory field of the
  // configuration. Both working files must be gone after each successful scan.
  MessageNumbers Scan(MessageNumbers numbers = {}) {
    const platform::Status status = ScanMessageNumbers(fs_, "/mail   ", numbers);
    EXPECT_TRUE(status.ok()) << status.ToString();
    EXPECT_EQ(fs_.FileBytes("/module/dir-msg.dat"), std::nullopt);
    EXPECT_EQ(fs_.FileBytes("/module/dir-msg.tmp"), std::nullopt);
    return numbers;
  }
  void AddMessages(int first, int last) {
    for (int n = first; n <= last; ++n) fs_.AddFile("/mail/" + std::to_string(n) + ".msg", "m");
  }
};

TEST_F(MessageNumbersTest, EmptyNetmailDirectory) {
  const MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.highest, 0);
  EXPECT_EQ(numbers.current, 1);
  EXPECT_EQ(fs_.FileBytes("/mail/0.msg"), std::nullopt);  // no marker is left behind
}

TEST_F(MessageNumbersTest, OneToFiftySeven) {
  // Fifty-seven names make eleven full lines of five and a last line of two.
  AddMessages(1, 57);
  const MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.highest, 57);
  EXPECT_EQ(numbers.current, 58);
}

// A last file line of fewer than five names still yields whole numbers.
TEST_F(MessageNumbersTest, EveryNameYieldsItsWholeNumber) {
  AddMessages(1, 57);
  // In text order 123.MSG falls between 12.MSG and 13.MSG, and 9.MSG comes last, so the highest
  // number cannot be read off the end of the listing.
  fs_.AddFile("/mail/123.msg", "m");
  const MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.highest, 123);
  EXPECT_EQ(numbers.current, 124);  // the writer adds 1: the next message is 125
}

TEST_F(MessageNumbersTest, OnlyLeadingDigitsCount) {
  // X99.MSG would give 99 if digits behind a letter counted, and 7.TXT is outside the pattern.
  // 00042.MSG counts as 42 in spite of its zeros, above anything 12ABC.MSG could give.
  for (const char* name : {"12ABC.MSG", "X99.MSG", "7.TXT", "0.MSG", "00042.MSG"}) {
    fs_.AddFile(std::string("/mail/") + name, "m");
  }
  EXPECT_EQ(Scan().highest, 42);
  EXPECT_EQ(fs_.FileBytes("/mail/0.MSG"), "m");  // the directory's own 0.MSG is kept
}

TEST_F(MessageNumbersTest, HighestNeverDecreasesInARun) {
  AddMessages(1, 10);
  MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.current, 11);
  numbers.current = 13;  // two messages written, 12 and 13
  AddMessages(12, 13);
  numbers = Scan(numbers);
  EXPECT_EQ(numbers.highest, 13);
  EXPECT_EQ(numbers.current, 14);
  // Number 11 was never written, so one of these deletions finds no file; the results are ignored
  // for that reason.
  for (int n = 1; n <= 13; ++n) (void)fs_.Delete("/mail/" + std::to_string(n) + ".msg");
  numbers = Scan(numbers);
  // The directory is empty now, but the 13 passed in still wins the maximum, so numbers used
  // earlier in the run are not given out again.
  EXPECT_EQ(numbers.highest, 13);
  EXPECT_EQ(numbers.current, 14);
}

TEST_F(MessageNumbersTest, LeftoverWorkingFileJoinsTheScan) {
  AddMessages(1, 3);
  // An interrupted run left two records and a fragment of a third.
  fs_.AddFile("/module/dir-msg.tmp", "500.MSG     12.MSG      9");
  fs_.AddFile("/module/dir-msg.dat", "stale listing\r\n");
  const MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.highest, 500);
  EXPECT_EQ(numbers.current, 501);
}

TEST_F(MessageNumbersTest, DamagedWorkingFileCannotOverflowTheNumbers) {
  // Twelve digits fill a whole record and go far beyond the 2147483647 that a 32-bit number holds.
  // The record must be passed over, leaving 5 from the directory as the highest.
  fs_.AddFile("/module/dir-msg.tmp", "999999999999");
  AddMessages(5, 5);
  const MessageNumbers numbers = Scan();
  EXPECT_EQ(numbers.highest, 5);
  EXPECT_EQ(numbers.current, 6);
}

TEST_F(MessageNumbersTest, MissingNetmailDirectoryIsAnError) {
  MessageNumbers numbers;
  const platform::Status status = ScanMessageNumbers(fs_, "/nomail", numbers);
  EXPECT_FALSE(status.ok());
  // A failed scan leaves the caller's numbers alone: an empty directory would have given 1 here.
  EXPECT_EQ(numbers.current, 0);
}

// The host's error number must come through unchanged. The second scan starts with whatever the
// first, failed one left in /module.
TEST_F(MessageNumbersTest, ErrorsOnTheWorkingFilesAreReported) {
  AddMessages(1, 3);
  MessageNumbers numbers;
  fs_.FailNext(platform::FileOperation::kDelete, EACCES);
  EXPECT_EQ(ScanMessageNumbers(fs_, "/mail", numbers).errorNumber(), EACCES);
  fs_.FailNext(platform::FileOperation::kWrite, ENOSPC, 2);
  EXPECT_EQ(ScanMessageNumbers(fs_, "/mail", numbers).errorNumber(), ENOSPC);
}

// Host files that are not plain 8.3 files never reach a listing, so no
// handler can be led to open them.
TEST(HostileInboundNames, AreNeverListedNorOpened) {
  namespace stdfs = std::filesystem;
  // The random suffix keeps test runs on the same host out of each other's files.
  const stdfs::path top = stdfs::temp_directory_path() / ("tarnwick-listing-" + std::to_string(std::random_device()()));
  stdfs::create_directories(top / "module");
  stdfs::create_directories(top / "in");
  stdfs::create_directories(top / "outside");
  auto write = [](const stdfs::path& path) { std::ofstream(path) << "packet"; };
  write(top / "in" / "vro00007.001");
  write(top / "in" / "VRO00007.002");
  // From here on each name breaks the 8.3 form in its own way: a blank at the end or inside,
  // leading dots, a backslash, nine characters before the dot, four behind it, a line feed, 200
  // characters.
  write(top / "in" / "VRO00007.003 ");
  write(top / "in" / "VRO 0007.004");
  write(top / "in" / "..VRO00007.005");
  write(top / "in" / "x\\VRO00007.006");
  write(top / "in" / "VRO000077.007");
  write(top / "in" / "VRO00007.0008");
  // Copied into the listing as it is, the line feed would start a new line with VRO00007.009 at
  // position 1, which looks like a proper packet name.
  write(top / "in" / "x\nVRO00007.009");
  write(top / "in" / std::string(200, 'V'));
  write(top / "outside" / "secret");
  // This name is well formed, so the listing must go by the kind of file: following the link would
  // open a file outside the inbound directory. The same holds for the directory made next.
  stdfs::create_symlink(top / "outside" / "secret", top / "in" / "VRO00007.010");
  stdfs::create_directory(top / "in" / "VRO00007.011");
  write(top / "in" / "VRO00007.011" / "inner");

  platform::PosixFileSystem fs((top / "module").string());
  ASSERT_TRUE(ListDirectory(fs, (top / "in").string(), "*.*", kInboundListingFileName).ok());
  std::vector<std::string> opened;
  std::vector<PrefixHandler> handlers = {
      {"VRO", [&](const std::string& line, std::size_t position) -> platform::Status {
         const std::string name = FoundName(line, position);
         // Answering Ok for a name that is not wanted lets the scan go on; an error would end it.
         if (!IsPacketFor(name, "VRO", 7)) return platform::Status::Ok();
         auto packet = fs.Open(platform::JoinDosPath((top / "in").string(), name), platform::Sharing::kCompatibility,
                               platform::Creation::kMustExist);
         // A listed name with no file behind it would fail to open and end the scan, so the Ok
         // status checked below also covers this.
         if (!packet.ok()) return packet.status();
         opened.push_back(name);
         return (*packet)->Close();
       }}};
  const platform::Status status = ScanInboundListing(fs, handlers);
  EXPECT_TRUE(status.ok()) << status.ToString();
  // The first file is in lower case on the host and is opened by its upper-case listing name, so
  // the lookup has to ignore case.
  EXPECT_EQ(opened, (std::vector<std::string>{"VRO00007.001", "VRO00007.002"}));
  EXPECT_FALSE(stdfs::exists(top / "module" / "dir-inb.dat"));
  stdfs::remove_all(top);
}

}  // namespace
}  // namespace tarnwick::transport
