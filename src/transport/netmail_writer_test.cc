/*
 * Checks the netmail writer and the functions that read its messages back. Expected files are
 * assembled here by hand, so the encoder is compared with an independent copy of the layout and
 * not with itself. Cases build a fresh OutboundNode, which holds the test file system, log, screen
 * and run context; the message counter in that context carries over between calls on the same
 * node. The later tests go the other way, planting or writing messages and asking which of them
 * still announce a packet.
 */
#include "transport/netmail_writer.h"

#include <gtest/gtest.h>

#include "doubles/fault_injection.h"

#include <random>

#include "support/netmail_image.h"
#include "support/outbound_fixture.h"
#include "support/record_images.h"

namespace tarnwick::transport {
namespace {

using outbound_test::OutboundNode;
using support::Bytes;

// Low byte first, whatever the host's byte order: 403 is 0x0193 and gives 0x93, 0x01. Bits above
// the sixteenth are dropped.
std::string Le16(int value) { return {static_cast<char>(value & 0xFF), static_cast<char>((value >> 8) & 0xFF)}; }
// A text of exactly `width` bytes gets no NUL at all, and a longer one is cut, since resize works
// both ways.
std::string NulPadded(std::string text, std::size_t width) {
  text.resize(width, '\0');
  return text;
}

// Holds what differs between cases; names, date and the remaining words are fixed in
// ExpectedMessage. `net` and `zone` appear once because the header is expected to carry the same
// value for both ends.
struct Expected {
  std::string subject;
  int destNode, origNode, net, zone, attribute;
  std::string destination, own, flags;
};

// The message file written by hand from the stored-message layout.
std::string ExpectedMessage(const Expected& e) {
  // The texts take 36 + 36 + 72 + 20 = 164 bytes, so the subject starts at byte 72 and the date at
  // byte 144. The date is 19 characters and its NUL, which has to be added apart from the literal
  // to be part of the string.
  std::string m = NulPadded("VELDRIS IBBS", 36) + NulPadded("Veldris", 36) + NulPadded(e.subject, 72) +
                  std::string("05 Mar 01  14:07:09") + '\0';
  // Thirteen words, 26 bytes, bring the header to 190 bytes. The attribute is the twelfth word, at
  // byte 186.
  m += Le16(1) + Le16(e.destNode) + Le16(e.origNode) + Le16(0) + Le16(e.net) + Le16(e.net) + Le16(e.zone) +
       Le16(e.zone) + Le16(0) + Le16(0) + Le16(0) + Le16(e.attribute) + Le16(0);
  // Each text line starts with byte 1 and ends in line feed, then carriage return, in that order.
  // Nothing follows the last line, not even a NUL.
  m += "\x01IBBS: " + e.destination + " " + e.own + "\n\r";
  m += "\x01INTL " + e.destination + " " + e.own + "\n\r";
  m += "\x01" + e.flags + "\n\r";
  m += "\x01TID: TARNWICK 200\n\r";
  return m;
}

TEST(StoredMessageHeader, EncodeDecodeKeepsEveryByte) {
  // The fixed seed gives the same images on each run, so a failure can be repeated.
  std::mt19937 random(5);
  for (int round = 0; round < 50; ++round) {
    std::array<std::uint8_t, StoredMessageHeader::kSize> image{};
    // Arbitrary bytes, not a plausible message: fields nobody reads and bytes behind a NUL must
    // survive decoding and encoding too.
    for (auto& b : image) b = static_cast<std::uint8_t>(random());
    EXPECT_EQ(StoredMessageHeader::Decode(image).Encode(), image);
  }
}

TEST(StoredMessageHeader, SubjectTextEndsAtTheFirstNulOrAfter72Bytes) {
  StoredMessageHeader h;
  std::string full(72, 'x');
  std::copy(full.begin(), full.end(), h.subject.begin());
  EXPECT_EQ(h.SubjectText(), full);
  // Bytes 11 to 71 still hold 'x', so the text has to stop at the NUL and not merely drop padding
  // at the end.
  h.subject[10] = '\0';
  EXPECT_EQ(h.SubjectText(), std::string(10, 'x'));
}

TEST(MessageDateTime, DayMonthYearTwoBlanksTimeAndOneNul) {
  auto field = MessageDateTime({2001, 3, 5, 14, 7, 9});
  EXPECT_EQ(std::string(field.begin(), field.end()), std::string("05 Mar 01  14:07:09") + '\0');
  // Covers the other century and midnight: the year keeps two digits (1999 gives 99, 2001 gives
  // 01) and zero hours stay two digits wide.
  field = MessageDateTime({1999, 12, 31, 0, 0, 0});
  EXPECT_EQ(std::string(field.begin(), field.end()), std::string("31 Dec 99  00:00:00") + '\0');
}

// Both roles with each of the four attribute cases, the whole file byte for byte.
TEST(WriteAttachNetmail, WritesTheStoredMessageByteForByte) {
  struct Case {
    bool attach, direct;
    int attribute;
    const char* flags;
  };
  // Starting from 273, `attach` adds 2 and `direct` adds 128, so both give 403. Only `direct`
  // changes the flags line, by adding DIR.
  const Case cases[] = {{true, true, 403, "FLAGS KFS DIR"},
                        {false, true, 401, "FLAGS KFS DIR"},
                        {true, false, 275, "FLAGS KFS"},
                        {false, false, 273, "FLAGS KFS"}};
  for (bool coordinator : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::to_string(c.attribute) + (coordinator ? " co-ordinator" : " member"));
      OutboundNode n;
      if (coordinator) n.BecomeCoordinator();
      n.SetFlags(c.attach, c.direct);
      // With the counter set so, the next message is number 59, which the file name and the final
      // `current` below both depend on.
      n.context.messageNumbers = {57, 58};
      config::NodeEntry to = support::MakeNode(2, 200, 5);
      std::string packet = coordinator ? "VRO00005.012" : "VRI00007.012";
      // A member passes its own node number and no destination entry, and the message is then
      // addressed to 1:100/1. The co-ordinator passes the receiving node and its entry.
      platform::Result<Announcement> written =
          WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\DATA\\" + packet, coordinator ? 5 : 7,
                             coordinator ? &to : nullptr);
      ASSERT_TRUE(written.ok());
      Expected e;
      // The mailer opens exactly this path: the host's, not the DOS one.
      e.subject = "/bbs/data/" + outbound_test::LowerName(packet);
      // The header takes the node number as it was passed in. For a member that is its own 7,
      // although the text lines address 1:100/1.
      e.destNode = coordinator ? 5 : 7;
      e.origNode = coordinator ? 1 : 7;
      // Net and zone stay the sender's even for a packet to 2:200/5; the full destination address
      // stands only in the IBBS and INTL lines.
      e.net = 100;
      e.zone = 1;
      e.attribute = c.attribute;
      e.destination = coordinator ? "2:200/5" : "1:100/1";
      e.own = coordinator ? "1:100/1" : "1:100/7";
      e.flags = c.flags;
      EXPECT_EQ(n.Netmail("59.msg"), ExpectedMessage(e));
      // What it wrote goes back to the run, which shows and logs it.
      EXPECT_EQ(written->destination, e.destination);
      EXPECT_EQ(written->messageName, "59.MSG");
      EXPECT_TRUE(n.log.lines.empty());
      EXPECT_EQ(n.console.screen().RowText(13), "");
      EXPECT_EQ(n.context.messageNumbers.current, 59);
    }
  }
}

TEST(WriteAttachNetmail, NumbersFollowOnAndSkipAMessageThatExists) {
  OutboundNode n;
  n.fs.AddFile("/bbs/netmail/60.msg", "someone else's message");
  n.context.messageNumbers = {57, 58};
  // Declared outside the loop so that the result of the third call can be checked after it.
  platform::Result<Announcement> written = Announcement{};
  for (int i = 0; i < 3; ++i) {
    written = WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr);
    ASSERT_TRUE(written.ok());
  }
  EXPECT_EQ(n.Netmail("60.msg"), "someone else's message");
  // Three calls starting after 58 take 59, then 61 because 60 exists, then 62.
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"59.msg", "60.msg", "61.msg", "62.msg"}));
  EXPECT_EQ(n.context.messageNumbers.current, 62);
  EXPECT_EQ(written->messageName, "62.MSG");
  EXPECT_EQ(written->destination, "1:100/1");
  // A file of another case is the same DOS name and is left alone too.
  n.fs.AddFile("/bbs/netmail/63.MSG", "upper");
  ASSERT_TRUE(
      WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr).ok());
  EXPECT_EQ(n.Netmail("63.MSG"), "upper");
  EXPECT_TRUE(n.Netmail("64.msg").has_value());
}

// Eight digits are all a message file name holds: past them the writer
// refuses, and the caller keeps what it meant to send.
TEST(WriteAttachNetmail, NoNumberBeyondEightDigits) {
  OutboundNode n;
  n.context.messageNumbers = {99999997, 99999998};
  platform::Result<Announcement> last =
      WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr);
  ASSERT_TRUE(last.ok());
  EXPECT_EQ(last->messageName, "99999999.MSG");
  EXPECT_TRUE(n.Netmail("99999999.msg").has_value());
  // The number after 99999999 would need nine digits. The refusal must leave the counter and the
  // directory as the first call left them.
  platform::Status s =
      WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr).status();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.reason().find("no message number is left"), std::string::npos) << s.ToString();
  EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"99999999.msg"}));
  EXPECT_EQ(n.context.messageNumbers.current, 99999999);
}

TEST(WriteAttachNetmail, RefusesAPathLongerThanTheSubject) {
  OutboundNode n;
  // The whole path would be 77 bytes, five more than the subject field holds. Cutting it would
  // name a file that does not exist, so the writer must refuse.
  std::string dir = "/bbs/" + std::string(59, 'd');  // 64 + 1 + 12 > 72
  n.fs.AddDirectory(dir);
  platform::Status s =
      WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), dir + "/VRI00007.001", 7, nullptr).status();
  EXPECT_FALSE(s.ok());
  EXPECT_NE(s.ToString().find("72"), std::string::npos) << s.ToString();
  EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty());
  EXPECT_TRUE(n.log.lines.empty());
  // A refused path uses up no number.
  EXPECT_EQ(n.context.messageNumbers.current, 0);
}

TEST(WriteAttachNetmail, ASubjectOfExactly72BytesHasNoNul) {
  OutboundNode n;
  std::string dir = "/bbs/" + std::string(54, 'd');  // 59 + 1 + 12 == 72
  n.fs.AddDirectory(dir);
  ASSERT_TRUE(WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), dir + "/VRI00007.001", 7, nullptr).ok());
  std::string message = *n.Netmail("1.msg");
  // Byte 72 is where the subject begins, behind the two 36-byte names. The packet name is expected
  // in lower case, as the host spells it.
  EXPECT_EQ(message.substr(72, 72), dir + "/vri00007.001");
  // The date follows directly at byte 144, which shows that no terminating NUL spilled over into
  // it.
  EXPECT_EQ(message.substr(144, 2), "05");
}

TEST(WriteAttachNetmail, AFailedWriteIsReportedAndLogsNothing) {
  for (bool namelessFiles : {true, false}) {
    // One fault for each stage of writing a message. Where files have no name until whole, the
    // naming step is a link, and a kRename fault is expected to stop that as well.
    for (platform::FileOperation failing : {platform::FileOperation::kOpen, platform::FileOperation::kWrite,
                                            platform::FileOperation::kSync, platform::FileOperation::kRename}) {
      OutboundNode n;
      n.fs.SetNamelessFilesAvailable(namelessFiles);
      n.fs.FailNext(failing, 28 /* ENOSPC */);
      EXPECT_FALSE(
          WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr).ok());
      EXPECT_TRUE(n.log.lines.empty());
      // No message cut short is left for the mailer, nor the working file.
      EXPECT_TRUE(n.FilesIn("/bbs/netmail").empty()) << namelessFiles << " " << static_cast<int>(failing);
      // The counter moves only once a message stands under its name, so a later attempt can use
      // the same number.
      EXPECT_EQ(n.context.messageNumbers.current, 0);
      // The error paths must close the file they had open.
      EXPECT_EQ(n.fs.openFileCount(), 0);
    }
  }
}

// What a killed run left under the working name is only a working copy,
// written afresh where messages are written under that name. Where they
// are files of no name until whole, it is left alone: another installation
// that shares the directory and has no such files may be writing in it.
TEST(WriteAttachNetmail, AWorkingFileLeftByAKilledRunIsOnlyAWorkingCopy) {
  for (bool namelessFiles : {false, true}) {
    OutboundNode n;
    n.fs.SetNamelessFilesAvailable(namelessFiles);
    // Far longer than the message, which is under 300 bytes: if the old content were not cut off
    // first, its tail would show in 1.msg.
    n.fs.AddFile("/bbs/netmail/~msg.$$$", std::string(1000, 'x'));
    // A second node without the leftover supplies the bytes to compare with.
    OutboundNode clean;
    ASSERT_TRUE(
        WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr).ok());
    ASSERT_TRUE(
        WriteAttachNetmail(clean.context.Mailer(), clean.context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr)
            .ok());
    EXPECT_EQ(n.Netmail("1.msg"), clean.Netmail("1.msg"));
    const std::vector<std::string> left =
        namelessFiles ? std::vector<std::string>{"1.msg", "~msg.$$$"} : std::vector<std::string>{"1.msg"};
    EXPECT_EQ(n.FilesIn("/bbs/netmail"), left);
    if (namelessFiles) {
      EXPECT_EQ(n.fs.FileBytes("/bbs/netmail/~msg.$$$"), std::string(1000, 'x'));
    }
  }
}

// A directory, a symbolic link (dangling or not) at a number: taken, like a
// message file; the message goes to the next free number, written whole
// first (with no name, or under a working name where the host has no such
// files).
TEST(WriteAttachNetmail, SomethingThatIsNoFileAtANumberCountsAsTaken) {
  for (bool namelessFiles : {true, false}) {
    OutboundNode n;
    n.fs.SetNamelessFilesAvailable(namelessFiles);
    n.fs.AddDirectory("/bbs/netmail/1.msg");
    // Upper case on purpose: 2.MSG must block number 2 although the writer would create 2.msg.
    n.fs.AddSymlink("/bbs/netmail/2.MSG", "/bbs/nowhere");
    n.fs.AddSymlink("/bbs/netmail/3.msg", "/bbs/data");
    // The recorder wraps the node's file system, and a run context of its own sends the writer
    // through it. The checks can still look at `n.fs` directly, and the counter starts from 0.
    platform::FaultInjectingFileSystem recording(n.fs);
    exchange::RunContext context{recording, n.display, n.clock, n.log, n.config, n.settings};
    platform::Result<Announcement> written =
        WriteAttachNetmail(context.Mailer(), context.Numbering(), "\\bbs\\data\\VRI00007.001", 7, nullptr);
    ASSERT_TRUE(written.ok());
    EXPECT_EQ(context.messageNumbers.current, 4);
    EXPECT_EQ(n.FilesIn("/bbs/netmail"), (std::vector<std::string>{"4.msg"}));
    EXPECT_EQ(written->messageName, "4.MSG");
    std::vector<std::string> steps;
    for (const platform::FileStep& step : recording.steps()) {
      steps.push_back(std::string(platform::StepOperationName(step.kind)) + " " + step.hostPath);
    }
    const std::string file = namelessFiles ? "/bbs/netmail/(new file)" : "/bbs/netmail/~msg.$$$";
    const std::string naming = namelessFiles ? "link " : "rename ";
    // The content is opened, written and synced once; only the naming is repeated. Numbers 1 to 3
    // are found taken because the link or rename itself fails, so nothing there is replaced.
    EXPECT_EQ(steps, (std::vector<std::string>{
                         "open " + file, "write " + file, "fsync " + file, naming + file + " -> /bbs/netmail/1.msg",
                         naming + file + " -> /bbs/netmail/2.msg", naming + file + " -> /bbs/netmail/3.msg",
                         naming + file + " -> /bbs/netmail/4.msg"}));
  }
}

// Whether an unsent netmail this node wrote names `subject`, to any address.
bool AnyUnsentNetmailFor(const MailerSite& site, std::string_view subject) {
  // The address asked for does not matter here, since both kToDestination and kToAnother count as
  // found.
  platform::Result<UnsentNetmail> found = FindUnsentNetmailFor(site, subject, "1:100/1");
  EXPECT_TRUE(found.ok()) << found.status().ToString();
  // EXPECT_TRUE does not end the function, so ok() is tested again before the result is
  // dereferenced.
  return found.ok() && *found != UnsentNetmail::kNone;
}

TEST(FindUnsentNetmailFor, OnlyAnUnsentMessageNamingThePacketCounts) {
  OutboundNode n;
  // As this node (1:100/7) writes it.
  auto message = [](std::string subject, std::uint16_t attribute) {
    support::OwnNetmail netmail{subject};
    netmail.attribute = attribute;
    return netmail.Bytes();
  };
  n.fs.AddFile("/bbs/netmail/3.msg", message("/bbs/data/vri00007.001", 403 | kAttributeSent));
  n.fs.AddFile("/bbs/netmail/4.msg", message("/bbs/data/vri00007.002", 403));
  // Shorter than a header: such a file must be passed over without failing the whole search.
  n.fs.AddFile("/bbs/netmail/5.msg", "short");
  n.fs.AddFile("/bbs/netmail/note.txt", message("/bbs/data/vri00007.003", 403));
  EXPECT_FALSE(AnyUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vri00007.001"));
  EXPECT_TRUE(AnyUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vri00007.002"));
  // The message in note.txt would match by content, but only files named as messages are searched.
  EXPECT_FALSE(AnyUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vri00007.003"));
  // The subject must match as a whole; this is the start of the subject in 4.msg, which is unsent.
  EXPECT_FALSE(AnyUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vri00007.00"));
}

TEST(FindUnsentNetmailFor, TellsTheDestinationTheWaitingPacketGoesTo) {
  // As this node (1:100/7) writes them: to 1:100/1, and to 2:200/5.
  auto message = [](std::string subject, std::string destination, std::uint16_t attribute) {
    support::OwnNetmail netmail{subject, destination};
    netmail.attribute = attribute;
    return netmail.Bytes();
  };
  struct Case {
    const char* what;
    std::vector<std::string> messages;  // subject|destination|sent
    std::string asked;
    UnsentNetmail expected;
  };
  // One unsent message to another address outweighs one to the address asked, and sent ones do not
  // count. 1:100/11 guards against comparing only the beginning of an address, and 1:200/1 against
  // comparing only the node.
  const Case cases[] = {
      {"none names it", {}, "1:100/1", UnsentNetmail::kNone},
      {"one to the address asked", {"a|1:100/1|0"}, "1:100/1", UnsentNetmail::kToDestination},
      {"one to another address", {"a|1:100/11|0"}, "1:100/1", UnsentNetmail::kToAnother},
      {"same node in another net", {"a|1:200/1|0"}, "1:100/1", UnsentNetmail::kToAnother},
      {"another's sent already", {"a|1:200/1|1", "a|1:100/1|0"}, "1:100/1", UnsentNetmail::kToDestination},
      {"one to each", {"a|1:100/1|0", "a|2:200/5|0"}, "1:100/1", UnsentNetmail::kToAnother},
      {"another packet's", {"b|2:200/5|0"}, "1:100/1", UnsentNetmail::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutboundNode n;
    int number = 1;
    for (const std::string& described : c.messages) {
      const std::string subject = "/bbs/data/vro00001.00" + described.substr(0, 1);
      // The address lies between the two bars: in "a|1:100/11|0" the last bar is at index 10, so 8
      // characters are taken from index 2.
      const std::string destination = described.substr(2, described.rfind('|') - 2);
      const std::uint16_t attribute = described.back() == '1' ? (403 | kAttributeSent) : 403;
      n.fs.AddFile("/bbs/netmail/" + std::to_string(number++) + ".msg", message(subject, destination, attribute));
    }
    // The question is always about packet "a", so a message described with "b" must have no
    // effect.
    platform::Result<UnsentNetmail> found = FindUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vro00001.00a", c.asked);
    ASSERT_TRUE(found.ok());
    EXPECT_EQ(*found, c.expected);
  }
}

// The announcement the writer makes is one the test knows for its own.
TEST(IsOwnAnnouncement, KnowsWhatWriteAttachNetmailWrites) {
  for (bool coordinator : {false, true}) {
    OutboundNode n;
    if (coordinator) n.BecomeCoordinator();
    config::NodeEntry destination;
    destination.zone = 2;
    destination.net = 200;
    destination.node = 5;
    ASSERT_TRUE(
        WriteAttachNetmail(n.context.Mailer(), n.context.Numbering(), "C:\\BBS\\DATA\\VRO00005.001", 5, &destination)
            .ok());
    const std::string message = *n.Netmail("1.msg");
    std::array<std::uint8_t, StoredMessageHeader::kSize> header{};
    // The file comes back as characters while Decode takes unsigned bytes, so the header is copied
    // out; what follows it is passed on as the message text.
    std::copy_n(message.begin(), header.size(), header.begin());
    EXPECT_TRUE(IsOwnAnnouncement(n.context.Mailer().identity, StoredMessageHeader::Decode(header),
                                  std::string_view(message).substr(StoredMessageHeader::kSize)))
        << coordinator;
    n.fs.AddFile("/bbs/data/vro00005.001", "x");
    // The same message must also be found by the directory search, which ties the writer's subject
    // spelling to the path the search is asked for.
    EXPECT_TRUE(AnyUnsentNetmailFor(n.context.Mailer(), "/bbs/data/vro00005.001")) << coordinator;
  }
}

}  // namespace
}  // namespace tarnwick::transport
