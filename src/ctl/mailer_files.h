// What tarnwickctl reads of the mailers' configurations: binkd.conf and
// crashmail.prefs as the sysop writes them (and examples/ shows them).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file_system.h"
#include "platform/status.h"
#include "transport/mailer_outbound.h"

namespace tarnwick::ctl {

// zone:net/node[.point][@domain], each number plain digits.
struct MailerAddress {
  int zone = 0;
  int net = 0;
  int node = 0;
  int point = 0;
  std::string domain;
  std::string Text() const;  // zone:net/node (and .point when not 0)
};
std::optional<MailerAddress> ParseMailerAddress(std::string_view text);

// The words of a configuration line: blanks separate, "..." keeps blanks
// together (the quotes removed); a word beginning with `comment` ends the line.
std::vector<std::string> ConfigWords(std::string_view line, char comment);

struct BinkdNode {
  MailerAddress address;
  std::string host;      // "-" when the node is never called
  std::string password;  // empty or "-": none
  int line = 0;
};

// "domain NAME OUTBOUND ZONE": where binkd keeps what it sends to the
// domain's nodes (OUTBOUND for ZONE, OUTBOUND.zzz for any other zone).
// "domain NAME alias-for OTHER" lines are no domain of their own.
struct BinkdDomain {
  std::string name;
  std::string outbound;
  int zone = 0;
};

struct BinkdConfig {
  std::vector<BinkdDomain> domains;             // "domain", in the file's order
  std::vector<MailerAddress> addresses;         // "address"
  std::optional<std::string> inbound;           // "inbound": password-checked sessions
  std::optional<std::string> inboundNonsecure;  // "inbound-nonsecure"
  std::vector<BinkdNode> nodes;                 // "node"
  std::vector<std::string> unreadable;          // "node" lines whose address is no address
};
BinkdConfig ParseBinkdConfig(std::string_view text);
// The domain binkd keeps `address`'s outbound in: the one its domain names,
// else the first (binkd's default domain for addresses without one).
const BinkdDomain* OutboundDomainOf(const BinkdConfig& config, const MailerAddress& address);

// The binkd.conf whose outbound the readers of what the mailer holds go
// by: the one given (kNoBinkdConfig: none), else Debian's when it is there.
// Its "include" lines are followed.
struct BinkdOutbound {
  std::string config;   // the binkd.conf read ("" when none is read)
  std::string problem;  // why no outbound is known: it cannot be read, or has no domain line
  BinkdConfig binkd;
  bool known() const { return !config.empty() && problem.empty(); }
};
platform::Result<BinkdOutbound> ReadBinkdOutbound(platform::FileSystem& fs, const std::optional<std::string>& given);
// What the mailer holds for the node at `address` (zone:net/node[.point]),
// read only; none when no outbound is known or `address` is no address.
platform::Result<std::optional<transport::MailerOutbound>> ReadAtMailer(platform::FileSystem& fs,
                                                                        const BinkdOutbound& outbound,
                                                                        std::string_view address);

struct CrashmailArea {
  std::string tag;
  std::string aka;
  std::string type;  // MSG, JAM, ...
  std::string path;
  int line = 0;
};

struct CrashmailRoute {
  std::string pattern;  // the nodes it covers: zone:net/node.point, "*" for any part
  std::string via;
  int line = 0;
};

struct CrashmailConfig {
  std::vector<CrashmailArea> netmailAreas;  // "NETMAIL"
  std::optional<std::string> packetDir;     // "PACKETDIR"
  std::optional<std::string> outbound;      // "OUTBOUND"
  std::optional<std::string> inbound;       // "INBOUND"
  std::vector<CrashmailRoute> routes;       // "ROUTE"
};
CrashmailConfig ParseCrashmailConfig(std::string_view text);

// Whether a ROUTE pattern covers the address ("1:100/5.0", "1:100/*.*",
// "*:*/*.*", "*"); a pattern without its point stands for point 0, one
// that ends in "*" for everything behind it.
bool RoutePatternCovers(std::string_view pattern, const MailerAddress& address);

}  // namespace tarnwick::ctl
