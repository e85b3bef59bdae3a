// check's look at the mailers' configurations: binkd.conf (where it puts
// what sessions bring, this node's address, a password-checked link to
// every node this one sends to) and crashmail.prefs (the NETMAIL area the
// announcements are written into, its directories, a route to every node).
#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "ctl/node_check_parts.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {
namespace {

// A directory named in a mailer's file, as the host has it.
platform::Result<std::optional<std::string>> MailerDirectory(CheckState& state, const std::string& path) {
  // Goes through HostDirectory as the item directories do, so the two results can be compared as
  // strings. Nothing is returned when there is no such directory.
  return HostDirectory(state.fs, path);
}

// The text of a mailer's file; nothing, with the problem in the report,
// when it cannot be read.
platform::Result<std::optional<std::string>> ReadMailerFile(CheckState& state, const std::string& path,
                                                            const char* what) {
  // Three outcomes are told apart: text that was read, a file that is not there (Ok but empty),
  // and a read that failed.
  platform::Result<std::optional<std::string>> text = ReadIfPresent(state.fs, path);
  if (text.ok() && text->has_value()) return text;
  // Lack of permission needs another user, not another path, so it gets its own mend.
  const bool denied = !text.ok() && text.status().errorNumber() == EACCES;
  state.Problem(std::string(what) + "-unreadable", std::string("cannot read ") + path,
                text.ok() ? "there is no such file" : text.status().ToString(),
                denied ? "run tarnwickctl as the mailer's user or as root (the file is kept readable by the "
                         "mailer alone)"
                       : std::string("give the path of the ") + what + " file the mailer runs with");
  // Ok with no text: the problem is in the report, and the caller just ends its own check while
  // the others carry on.
  return std::optional<std::string>();
}

// The point counts too. Own address and route-to address are stored with point 0, so a line for
// 1:100/5.1 does not serve for 1:100/5.
bool SameNode(const MailerAddress& a, const MailerAddress& b) {
  return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

// An include nested deeper than this is a loop.
constexpr int kIncludeDepth = 8;

// binkd.conf with the files its "include" lines name put in their place,
// as binkd reads it.
platform::Result<std::optional<std::string>> ReadBinkdConfig(CheckState& state, const std::string& path, int depth) {
  // ReadMailerFile has already reported a file it could not read, so at each level of nesting the
  // empty result is simply handed up.
  TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadMailerFile(state, path, "binkd"));
  if (!text) return text;
  std::string expanded;
  for (const std::string& line : platform::SplitTextLines(*text)) {
    std::vector<std::string> words = ConfigWords(line, '#');
    // Only a line of exactly two words is taken as an include; anything else stays in the text for
    // ParseBinkdConfig.
    if (words.size() == 2 && platform::UpperAz(words[0]) == "INCLUDE") {
      // The main file is read at depth 0, so files down to depth 8 are read and an include found
      // in one of those is refused. This is also what ends the recursion when a file includes
      // itself.
      if (depth >= kIncludeDepth) {
        state.Problem("binkd-include", path + ": include " + words[1] + " nested too deep",
                      "binkd stops at an include that includes itself", "remove the loop of include lines");
        // Gives up the whole configuration and not just this line, since half of it would bring
        // false reports of missing nodes or directories.
        return std::optional<std::string>();
      }
      // The name is used as it is written; it is not joined to the directory of the file that
      // includes it.
      TW_ASSIGN_OR_RETURN(std::optional<std::string> included, ReadBinkdConfig(state, words[1], depth + 1));
      if (!included) return included;
      // Put in at the place of the include line, so the order of settings is kept. The included
      // text needs no newline added, as each line copied below ends with one.
      expanded += *included;
      continue;
    }
    expanded += line;
    expanded += '\n';
  }
  return std::optional<std::string>(std::move(expanded));
}

// binkd's two inbound directories against item G. Each problem is named,
// not only the first.
platform::Status CheckBinkdInbound(CheckState& state, const std::string& path, const BinkdConfig& binkd) {
  const CheckedDirectory& inbound = state.directories.Of(&config::ConfigRecord::inboundDir);
  if (!binkd.inbound) {
    state.Problem("binkd-inbound-missing", path + " has no inbound line",
                  "binkd then puts what password-checked sessions bring somewhere TARNWICK does not look",
                  "add 'inbound " + (inbound.host ? *inbound.host : std::string("<item G>")) + "'");
    // The remaining tests all compare against binkd's inbound, so there is nothing more to do
    // without it.
    return platform::Status::Ok();
  }
  // CheckDirectories has named an unset or missing item G already.
  if (!inbound.host) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::optional<std::string> secure, MailerDirectory(state, *binkd.inbound));
  // Stays empty both when there is no inbound-nonsecure line and when its directory does not
  // exist; neither can be the same as item G.
  std::optional<std::string> nonsecure;
  if (binkd.inboundNonsecure) {
    TW_ASSIGN_OR_RETURN(nonsecure, MailerDirectory(state, *binkd.inboundNonsecure));
  }
  // Both must exist, otherwise two missing directories would count as the same one.
  const bool shared = nonsecure && secure && *nonsecure == *secure;
  if (shared) {
    state.Problem("binkd-inbound-shared", "binkd's inbound and inbound-nonsecure are the same directory " + *secure,
                  "files from sessions without a password land where TARNWICK takes packets, and a "
                  "packet's name is the only sign of its sender",
                  "give inbound-nonsecure a directory of its own");
  }
  // With a shared directory the advice to move item G to binkd's inbound would change nothing, so
  // that case is left to the problem above. If item G is that shared directory, neither branch
  // reports; if it is another one, the branch below does.
  if (!shared && nonsecure && *nonsecure == *inbound.host) {
    state.Problem("binkd-inbound-nonsecure", inbound.Name() + " " + *inbound.host + " is binkd's inbound-nonsecure",
                  "anyone who can reach the port could put entries into the list, since a "
                  "packet's name is the only sign of its sender",
                  "set item G to binkd's inbound " + *binkd.inbound);
  } else if (!secure || *secure != *inbound.host) {
    // Also reached when binkd's inbound does not exist on the host, as it then cannot be item G.
    state.Problem("binkd-inbound", inbound.Name() + " " + *inbound.host + " is not binkd's inbound " + *binkd.inbound,
                  "binkd leaves received packets there and TARNWICK looks for them in item G only",
                  "set item G to " + *binkd.inbound + ", or binkd's inbound to " + *inbound.host);
  }
  return platform::Status::Ok();
}

// This node's address, and a node line with a password for every node it
// sends to.
void CheckBinkdLinks(CheckState& state, const std::string& path, const BinkdConfig& binkd) {
  // Unset when item A is no usable address, which CheckAddresses has reported; there is nothing to
  // look for then.
  if (state.ownAddress) {
    bool listed = false;
    for (const MailerAddress& a : binkd.addresses) listed = listed || SameNode(a, *state.ownAddress);
    if (!listed) {
      state.Problem("binkd-address", path + " does not give this node's address " + state.ownAddress->Text(),
                    "the other end checks the address with the password of the link",
                    "add " + state.ownAddress->Text() + " to binkd's address line");
    }
  }
  // For a member this is at most the route-to address added by CheckAddresses. With no
  // destinations there is nothing to check, and no problem is reported.
  for (const MailerAddress& destination : state.destinations) {
    const BinkdNode* found = nullptr;
    for (const BinkdNode& node : binkd.nodes) {
      // The search does not stop at the first match, so of several lines for one node the last is
      // the one whose password is tested.
      if (SameNode(node.address, destination)) found = &node;
    }
    const std::string whom = state.coordinator ? "a node of VELDNODE.DAT" : "the route-to address (item B)";
    if (found == nullptr) {
      // A lone "-" in the password's place counts as no password, the same as an empty one.
      state.Problem("binkd-node", path + " has no node line for " + destination.Text() + ", " + whom,
                    "without a password for the link the files come in through the non-secure inbound, "
                    "where TARNWICK never looks",
                    "add 'node " + destination.Text() + "@<domain> <host or -> <password>'");
    } else if (found->password.empty() || found->password == "-") {
      state.Problem("binkd-password", path + ": the node line for " + destination.Text() + " has no password",
                    "sessions of the link are not password-checked, so its files go to the non-secure "
                    "inbound, where TARNWICK never looks",
                    "give the link a long random password, the same on both ends");
    }
  }
}

// The NETMAIL area the announcements are written into: item F, of type MSG.
platform::Status CheckCrashmailNetmail(CheckState& state, const std::string& path, const CrashmailConfig& crashmail) {
  const CheckedDirectory& netmail = state.directories.Of(&config::ConfigRecord::netmailDir);
  if (crashmail.netmailAreas.empty()) {
    state.Problem(
        "crashmail-netmail-missing", path + " has no NETMAIL area",
        "crashmail exports TARNWICK's file-attach netmails from its NETMAIL area only",
        "add 'NETMAIL \"NETMAIL\" <aka> MSG \"" + (netmail.host ? *netmail.host : std::string("<item F>")) + "\"'");
    return platform::Status::Ok();
  }
  if (!netmail.host) return platform::Status::Ok();
  const CrashmailArea* ours = nullptr;
  for (const CrashmailArea& area : crashmail.netmailAreas) {
    // An area without a path cannot be item F, and an empty path must not go to MailerDirectory,
    // where it would not stand for "not given".
    if (area.path.empty()) continue;
    TW_ASSIGN_OR_RETURN(std::optional<std::string> host, MailerDirectory(state, area.path));
    // Compared as host directories, so a different spelling of the path in crashmail.prefs still
    // matches item F.
    if (host && *host == *netmail.host) ours = &area;
  }
  if (ours == nullptr) {
    // There is at least one area here, as the empty list was dealt with above. The first one
    // stands for all in the message, even when several are configured.
    const CrashmailArea& first = crashmail.netmailAreas.front();
    state.Problem("crashmail-netmail-path",
                  "crashmail's NETMAIL area is " + (first.path.empty() ? std::string("not given") : first.path) +
                      ", not " + netmail.Name() + " " + *netmail.host,
                  "crashmail never sees the netmails that announce the packets, so none is sent",
                  "set the NETMAIL area's path to " + *netmail.host);
  } else if (platform::UpperAz(ours->type) != "MSG") {
    // The type is looked at only for the area that matches item F; other NETMAIL areas may be of
    // another type. Upper and lower case are treated alike.
    state.Problem(
        "crashmail-netmail-type",
        path + " line " + std::to_string(ours->line) + ": the NETMAIL area is of type " + ours->type + ", not MSG",
        "TARNWICK writes *.msg files, which only an area of type MSG reads", "write MSG as the area's type");
  }
  return platform::Status::Ok();
}

// crashmail's own directories, never the data directory.
platform::Status CheckCrashmailDirectories(CheckState& state, const CrashmailConfig& crashmail) {
  const CheckedDirectory& data = state.directories.Of(&config::ConfigRecord::dataDir);
  // Both settings are compared with the data directory, so an unset or missing one leaves nothing
  // to do; CheckDirectories has reported it.
  if (!data.host) return platform::Status::Ok();
  struct MailerDirectorySetting {
    const char* keyword;
    const char* code;
    const char* why;
    // Points into the caller's CrashmailConfig, which must outlive the table; the optional tells a
    // setting that is absent from one that is given.
    const std::optional<std::string>* value;
  };
  const MailerDirectorySetting settings[] = {
      {"PACKETDIR", "crashmail-packetdir",
       "crashmail copies each attached packet into PACKETDIR, and a file copied onto itself "
       "ends up empty",
       &crashmail.packetDir},
      {"OUTBOUND", "crashmail-outbound",
       "crashmail's flow files and packets would mix with TARNWICK's outbound packets", &crashmail.outbound},
  };
  for (const MailerDirectorySetting& setting : settings) {
    if (!*setting.value) continue;
    // The first star follows the table's pointer, the second takes the path out of the optional,
    // which the line above has shown to be set.
    TW_ASSIGN_OR_RETURN(std::optional<std::string> host, MailerDirectory(state, **setting.value));
    // A directory that does not exist gives no host path and is not reported here.
    if (host && *host == *data.host) {
      state.Problem(setting.code,
                    std::string("crashmail's ") + setting.keyword + " is " + data.Name() + " " + *data.host,
                    setting.why, std::string("give ") + setting.keyword + " a directory of its own");
    }
  }
  return platform::Status::Ok();
}

// A ROUTE line for every node this one sends to.
void CheckCrashmailRoutes(CheckState& state, const std::string& path, const CrashmailConfig& crashmail) {
  for (const MailerAddress& destination : state.destinations) {
    bool covered = false;
    for (const CrashmailRoute& route : crashmail.routes) {
      // One covering pattern is enough, wherever its line stands; the order of the ROUTE lines is
      // not judged.
      covered = covered || RoutePatternCovers(route.pattern, destination);
    }
    if (!covered) {
      state.Problem("crashmail-route", path + " has no ROUTE line for " + destination.Text(),
                    "crashmail leaves a netmail it cannot route unsent, so the packet waits for ever",
                    "add 'ROUTE \"" + destination.Text() + ".0\" \"" + destination.Text() + ".0\" <aka>'" +
                        (state.coordinator ? "" : " or 'ROUTE \"*:*/*.*\" \"" + destination.Text() + ".0\" <aka>'"));
    }
  }
}

}  // namespace

// Run this after CheckDirectories and CheckAddresses, whose results it compares with: item G's
// host path, the own address and the destinations.
platform::Status CheckBinkd(CheckState& state, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadBinkdConfig(state, path, 0));
  if (!text) return platform::Status::Ok();
  const BinkdConfig binkd = ParseBinkdConfig(*text);
  // Only an error of the file system ends the check here. Problems found with the inbound
  // directories come back as Ok, so the links are still looked at.
  TW_RETURN_IF_ERROR(CheckBinkdInbound(state, path, binkd));
  CheckBinkdLinks(state, path, binkd);
  return platform::Status::Ok();
}

// Needs the host paths of items C to H and the destinations, as CheckBinkd does. Only this one
// file is read; no include lines are followed.
platform::Status CheckCrashmail(CheckState& state, const std::string& path) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadMailerFile(state, path, "crashmail"));
  if (!text) return platform::Status::Ok();
  const CrashmailConfig crashmail = ParseCrashmailConfig(*text);
  TW_RETURN_IF_ERROR(CheckCrashmailNetmail(state, path, crashmail));
  TW_RETURN_IF_ERROR(CheckCrashmailDirectories(state, crashmail));
  // Reached even when the NETMAIL area or a directory was found wrong, so that one run of check
  // names the missing routes as well.
  CheckCrashmailRoutes(state, path, crashmail);
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl
