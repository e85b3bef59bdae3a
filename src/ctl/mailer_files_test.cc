/*
 * Feeds short configuration texts and addresses to the mailer parsers and compares the fields that
 * come back. The texts are string literals, so nothing here opens a file. ASSERT_EQ on a vector's
 * size comes before the vector is indexed, because it ends the test at once where EXPECT_EQ would
 * go on and index past the end.
 */
#include "ctl/mailer_files.h"

#include <gtest/gtest.h>

namespace tarnwick::ctl {
namespace {

// Text() leaves the domain out, so the domain is compared by itself.
TEST(MailerAddress, ReadsFourDimensionsAndTheDomain) {
  auto a = ParseMailerAddress("1:100/5.2@fidonet");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->Text(), "1:100/5.2");
  EXPECT_EQ(a->domain, "fidonet");
  EXPECT_EQ(ParseMailerAddress("2:250/10")->Text(), "2:250/10");
  // In order: nothing at all, no zone, no node, a letter for the net, a dot with no point behind
  // it, and an empty net.
  for (const char* bad : {"", "100/5", "1:100", "1:x/5", "1:100/5.", "1:/5"}) {
    EXPECT_FALSE(ParseMailerAddress(bad)) << bad;
  }
}

TEST(ConfigWords, KeepsQuotedBlanksAndStopsAtAComment) {
  EXPECT_EQ(ConfigWords("NETMAIL \"NET MAIL\" 1:1/1.0 MSG \"/a b\" ; note", ';'),
            (std::vector<std::string>{"NETMAIL", "NET MAIL", "1:1/1.0", "MSG", "/a b"}));
  EXPECT_EQ(ConfigWords("  # all comment", '#'), std::vector<std::string>{});
}

TEST(Binkd, ReadsNodeLinesPastTheirSwitches) {
  // The inbound line ends in CR LF, and the CR must not become part of the path. The quoted
  // argument of -pipe must not be taken for the host, so the node's host is "-".
  BinkdConfig c = ParseBinkdConfig(
      "address 1:100/5@fidonet 2:5/5@othernet\n"
      "inbound /srv/in\r\n"
      "inbound-nonsecure /srv/insecure\n"
      "# node 1:100/9@fidonet - commented\n"
      "node 1:100/1@fidonet -md -nr host.example:24554 secret\n"
      "node 1:100/7@fidonet -pipe \"ssh x\" - other c\n"
      "node 1:100/8\n"
      "node garbage -\n");
  ASSERT_EQ(c.addresses.size(), 2u);
  EXPECT_EQ(c.inbound, "/srv/in");
  EXPECT_EQ(c.inboundNonsecure, "/srv/insecure");
  ASSERT_EQ(c.nodes.size(), 3u);
  EXPECT_EQ(c.nodes[0].address.Text(), "1:100/1");
  EXPECT_EQ(c.nodes[0].host, "host.example:24554");
  EXPECT_EQ(c.nodes[0].password, "secret");
  EXPECT_EQ(c.nodes[0].line, 5);
  EXPECT_EQ(c.nodes[1].host, "-");
  EXPECT_EQ(c.nodes[1].password, "other");
  EXPECT_EQ(c.nodes[2].password, "");
  EXPECT_EQ(c.unreadable.size(), 1u);
}

TEST(Binkd, DomainsSayWhereEachZonesOutboundIs) {
  BinkdConfig c = ParseBinkdConfig(
      "domain fidonet /srv/fido/outbound 1\n"
      "domain fido alias-for fidonet\n"
      "domain othernet \"/srv/other out\" 5\n");
  // Three lines give two domains, as the alias-for line adds none.
  ASSERT_EQ(c.domains.size(), 2u);
  EXPECT_EQ(c.domains[0].outbound, "/srv/fido/outbound");
  EXPECT_EQ(c.domains[0].zone, 1);
  EXPECT_EQ(c.domains[1].outbound, "/srv/other out");
  EXPECT_EQ(OutboundDomainOf(c, *ParseMailerAddress("5:1/2@othernet"))->name, "othernet");
  EXPECT_EQ(OutboundDomainOf(c, *ParseMailerAddress("1:100/2"))->name, "fidonet");  // no domain: the first
  EXPECT_EQ(OutboundDomainOf(ParseBinkdConfig("address 1:1/1\n"), *ParseMailerAddress("1:1/2")), nullptr);
}

TEST(Crashmail, ReadsAreasDirectoriesAndRoutes) {
  CrashmailConfig c = ParseCrashmailConfig(
      "; a comment\n"
      "PACKETDIR \"/srv/packets\"\n"
      "OUTBOUND \"/srv/out\"\n"
      "ROUTE \"1:100/1.0\" \"1:100/1.0\" 1:100/5.0\n"
      "netmail \"NETMAIL\" 1:100/5.0 MSG \"/srv/netmail\"\n");
  EXPECT_EQ(c.packetDir, "/srv/packets");
  EXPECT_EQ(c.outbound, "/srv/out");
  ASSERT_EQ(c.routes.size(), 1u);
  EXPECT_EQ(c.routes[0].pattern, "1:100/1.0");
  ASSERT_EQ(c.netmailAreas.size(), 1u);
  EXPECT_EQ(c.netmailAreas[0].type, "MSG");
  EXPECT_EQ(c.netmailAreas[0].path, "/srv/netmail");
}

TEST(RoutePattern, CoversByEachPiece) {
  const MailerAddress node{1, 100, 5, 0, ""};
  const MailerAddress point{1, 100, 5, 3, ""};
  struct Case {
    const char* pattern;
    bool node;
    bool point;
  };
  const Case cases[] = {
      {"1:100/5.0", true, false},  {"1:100/5", true, false},  {"1:100/5.*", true, true}, {"1:100/*.*", true, true},
      {"1:100/*", true, true},     {"1:*", true, true},       {"*:*/*.*", true, true},   {"*", true, true},
      {"1:100/6.0", false, false}, {"2:*/*.*", false, false}, {"1:101/*", false, false}, {"junk", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(RoutePatternCovers(c.pattern, node), c.node) << c.pattern;
    EXPECT_EQ(RoutePatternCovers(c.pattern, point), c.point) << c.pattern;
  }
}

}  // namespace
}  // namespace tarnwick::ctl
