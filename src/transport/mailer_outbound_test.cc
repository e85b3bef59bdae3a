#include "transport/mailer_outbound.h"

#include <gtest/gtest.h>

#include <string>

#include "doubles/memory_file_system.h"

namespace tarnwick::transport {
namespace {

using platform::MemoryFileSystem;

constexpr std::int64_t kSecond = 1'000'000'000;

// binkd's .try as it writes one after "Connection refused" (two bytes of
// tries that reached the node, two of those that did not, the text).
std::string TryFile(unsigned connected, unsigned unreached, const std::string& reason) {
  std::string bytes;
  bytes += static_cast<char>(connected & 0xFF);
  bytes += static_cast<char>(connected >> 8);
  bytes += static_cast<char>(unreached & 0xFF);
  bytes += static_cast<char>(unreached >> 8);
  bytes += static_cast<char>(reason.size());
  return bytes + reason;
}

TEST(MailerOutbound, FlowFileBaseNamesZonesNodesAndPointsInHex) {
  const MailerOutboundPlace place{"/srv/fido/outbound/", 1};
  struct Case {
    OutboundAddress address;
    const char* directory;
    const char* base;
  } cases[] = {
      {{1, 100, 5, 0}, "/srv/fido/outbound", "00640005"},
      {{1, 0xABCD, 0x1234, 0}, "/srv/fido/outbound", "abcd1234"},
      {{2, 100, 5, 0}, "/srv/fido/outbound.002", "00640005"},
      {{1, 100, 5, 3}, "/srv/fido/outbound/00640005.pnt", "00000003"},
      {{21, 1, 2, 0}, "/srv/fido/outbound.015", "00010002"},
  };
  for (const Case& c : cases) {
    const FlowFileBase base = FlowFileBaseOf(place, c.address);
    EXPECT_EQ(base.directory, c.directory);
    EXPECT_EQ(base.base, c.base);
  }
}

TEST(MailerOutbound, FlowFileLinesNameWhatIsStillToSend) {
  EXPECT_EQ(FlowFileNames("^/srv/fido/c/data/vro00005.001\r\n#/srv/a.pkt\n~/srv/sent.pkt\n\n; note\n/srv/plain\n"),
            (std::vector<std::string>{"/srv/fido/c/data/vro00005.001", "/srv/a.pkt", "/srv/plain"}));
  EXPECT_TRUE(FlowFileNames("").empty());  // binkd -P leaves an empty .dlo: a poll, no file
}

TEST(MailerOutbound, TryFileAsBinkdWritesIt) {
  // Written by binkd 1.1a after two calls to a port nothing listened on.
  const std::optional<FailedCalls> calls = DecodeTryFile(TryFile(0, 2, "Connection refused"));
  ASSERT_TRUE(calls);
  EXPECT_EQ(calls->connected, 0u);
  EXPECT_EQ(calls->unreached, 2u);
  EXPECT_EQ(calls->reason, "Connection refused");
  EXPECT_EQ(DecodeTryFile(TryFile(258, 0, "")).value().connected, 258u);
  EXPECT_FALSE(DecodeTryFile("\1\0"));                        // cut short
  EXPECT_FALSE(DecodeTryFile(std::string("\0\0\1\0\x20oops", 9)));  // text shorter than its length
}

// A co-ordinator's outbound after the mailer at 1:100/5 was unreachable a
// day: two packets named in the crash flow file (one of them gone), one sent
// already, a netmail packet, binkd's record of the failed call and a hold.
TEST(MailerOutbound, ReadsWhatWaitsForTheNode) {
  MemoryFileSystem fs;
  const std::int64_t now = fs.now();
  fs.AddFile("/srv/fido/c/data/vro00005.001", std::string(300, 'x'));
  fs.SetModified("/srv/fido/c/data/vro00005.001", now - 86400 * kSecond);
  fs.AddFile("/srv/fido/c/data/VRG00005.002", std::string(40, 'y'));
  fs.SetModified("/srv/fido/c/data/VRG00005.002", now - 3600 * kSecond);
  fs.AddFile("/srv/fido/outbound/00640005.clo",
             "^/srv/fido/c/data/vro00005.001\n~/srv/fido/c/data/vro00005.000\n"
             "^/srv/fido/c/data/VRG00005.002\n^/srv/fido/c/data/vro00005.003\n");
  fs.AddFile("/srv/fido/outbound/00640005.out", std::string(120, 'n'));
  fs.AddFile("/srv/fido/outbound/00640005.try", TryFile(0, 1, "Connection refused"));
  fs.SetModified("/srv/fido/outbound/00640005.try", now - 600 * kSecond);
  fs.AddFile("/srv/fido/outbound/00640005.hld", "1798917087");
  // Another node's and another zone's files are not this node's.
  fs.AddFile("/srv/fido/outbound/00640007.flo", "/srv/fido/c/data/vro00007.001\n");
  fs.AddFile("/srv/fido/outbound.002/00640005.flo", "/srv/fido/c/data/vro00005.001\n");

  const auto read = ReadMailerOutbound(fs, {"/srv/fido/outbound", 1}, {1, 100, 5, 0});
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  const MailerOutbound& outbound = *read;
  EXPECT_TRUE(outbound.outboundPresent);
  ASSERT_EQ(outbound.files.size(), 4u);
  EXPECT_EQ(outbound.files[0].path, "/srv/fido/c/data/vro00005.001");
  EXPECT_EQ(outbound.files[0].flavour, 'c');
  EXPECT_TRUE(outbound.files[0].present);
  EXPECT_EQ(outbound.files[0].length, 300u);
  EXPECT_EQ(outbound.files[0].flowFile, "/srv/fido/outbound/00640005.CLO");
  EXPECT_FALSE(outbound.files[2].present);  // named, not there: nothing to send
  EXPECT_TRUE(outbound.files[3].netmailPacket);
  EXPECT_EQ(outbound.Waiting(), 2u);
  EXPECT_EQ(outbound.OldestWaiting(), now / kSecond - 86400);
  ASSERT_TRUE(outbound.failed);
  EXPECT_EQ(outbound.failed->reason, "Connection refused");
  EXPECT_EQ(outbound.failed->unreached, 1u);
  EXPECT_EQ(outbound.failed->at, now / kSecond - 600);
  EXPECT_EQ(outbound.heldUntil, 1798917087);
  EXPECT_FALSE(outbound.busy);
}

TEST(MailerOutbound, NoOutboundHoldsNothingAndNothingIsCreated) {
  MemoryFileSystem fs;
  fs.AddDirectory("/srv/fido");
  for (const OutboundAddress& address : {OutboundAddress{1, 100, 5, 0}, OutboundAddress{1, 100, 5, 2},
                                         OutboundAddress{3, 100, 5, 0}}) {
    const auto read = ReadMailerOutbound(fs, {"/srv/fido/outbound", 1}, address);
    ASSERT_TRUE(read.ok()) << read.status().ToString();
    EXPECT_FALSE(read->outboundPresent);
    EXPECT_EQ(read->Waiting(), 0u);
    EXPECT_FALSE(read->OldestWaiting());
  }
  EXPECT_TRUE(fs.HostFiles().empty());
  EXPECT_EQ(fs.HostDirectories(), (std::vector<std::string>{"/", "/srv", "/srv/fido"}));
}

TEST(MailerOutbound, PointsUpperCaseNamesAndBusyFlags) {
  MemoryFileSystem fs;
  fs.AddFile("/o/00640005.PNT/00000002.HLO", "/p/a.pkt\n");
  fs.AddFile("/p/a.pkt", "12345");
  fs.AddFile("/o/00640005.PNT/00000002.BSY", "");
  const auto read = ReadMailerOutbound(fs, {"/o", 1}, {1, 100, 5, 2});
  ASSERT_TRUE(read.ok()) << read.status().ToString();
  EXPECT_EQ(read->Waiting(), 1u);
  EXPECT_EQ(read->files.at(0).flavour, 'h');
  EXPECT_TRUE(read->busy);
}

}  // namespace
}  // namespace tarnwick::transport
