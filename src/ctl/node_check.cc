#include "ctl/node_check.h"

#include <array>
#include <cerrno>
#include <vector>

#include "config/config_record.h"
#include "config/ftn_address.h"
#include "config/node_list.h"
#include "ctl/mailer_files.h"
#include "ctl/node_files.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"
#include "transport/mailer_convention.h"
#include "transport/packet_builder.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using platform::FixedText;

struct Directory {
  char letter;
  const char* screenName;  // as the configuration menu shows it
  const FixedText<60>* field;
  std::optional<std::string> host;  // resolved, when it exists
};

class Checker {
 public:
  Checker(platform::FileSystem& fs, const CheckOptions& options) : fs_(fs), options_(options) {}

  platform::Result<Report> Run() {
    TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs_));
    if (!config.present) {
      Problem("config-missing", "TARNWICK.CFG is not in this directory",
              "every run takes its settings from TARNWICK.CFG in the directory it starts in and "
              "ends at once with the configuration message without it",
              "change into the module directory first, or run tarnwick -SETUP here and save with Q");
      return Finish();
    }
    if (!config.usable) {
      Problem("config-empty", "TARNWICK.CFG holds " + std::to_string(config.length) + " byte(s)",
              "a run takes it for no configuration and ends with the configuration message",
              "run tarnwick -SETUP here, set every item and save with Q");
      return Finish();
    }
    record_ = config.record;
    coordinator_ = config.coordinator();
    if (config.length < config::ConfigRecord::kSize) {
      Problem("config-short", "TARNWICK.CFG holds " + std::to_string(config.length) + " of its 510 bytes",
              "the settings beyond byte " + std::to_string(config.length) + " read as zero",
              "run tarnwick -SETUP, check every item and save with Q");
    }
    CheckAddresses();
    TW_RETURN_IF_ERROR(CheckDirectories());
    TW_RETURN_IF_ERROR(CheckModuleDirectory());
    TW_RETURN_IF_ERROR(CheckLeases());
    if (coordinator_) {
      TW_RETURN_IF_ERROR(CheckNodeTable());
      TW_RETURN_IF_ERROR(CheckCategoryTable());
    }
    if (options_.binkdConfig) TW_RETURN_IF_ERROR(CheckBinkd(*options_.binkdConfig));
    if (options_.crashmailConfig) TW_RETURN_IF_ERROR(CheckCrashmail(*options_.crashmailConfig));
    return Finish();
  }

 private:
  void Problem(std::string code, std::string what, std::string why, std::string mend) {
    report_.ok = false;
    ++problems_;
    report_.Add("problem", "problem: " + what + ": " + why + "; " + mend)
        .Add("code", code)
        .Add("what", what)
        .Add("why", why)
        .Add("mend", mend);
  }

  platform::Result<Report> Finish() {
    std::string role = coordinator_ ? "co-ordinator" : "member";
    std::string read = "TARNWICK.CFG";
    if (options_.binkdConfig) read += ", " + *options_.binkdConfig;
    if (options_.crashmailConfig) read += ", " + *options_.crashmailConfig;
    std::string text = problems_ == 0 ? "all well: " + role + " " + ownText_ + " (read " + read + ")"
                                      : std::to_string(problems_) + " problem(s) found (read " + read + ")";
    report_.Add("summary", text).Add("problems", static_cast<std::int64_t>(problems_)).Add("role", role);
    return std::move(report_);
  }

  void CheckAddresses() {
    ownText_ = std::string(platform::TrimRight(std::string_view(record_.ownAddress.data(), 35)));
    // The setup's own test of an address before it saves one.
    if (config::CheckAddressForm(ownText_) != config::AddressForm::kUsable || !config::ParseFtnAddress(ownText_).ok()) {
      Problem("own-address", "item A (Your Network Address) \"" + ownText_ + "\" is no zone:net/node address",
              "packet names, netmails and the node table are matched by its node number",
              "set item A to this node's address, for example 1:100/5, in tarnwick -SETUP");
    } else {
      config::FtnAddress own = *config::ParseFtnAddress(ownText_);
      if (own.zone != record_.ownZone || own.net != record_.ownNet || own.node != record_.ownNode) {
        Problem("own-numbers",
                "the numbers stored with item A (" + std::to_string(record_.ownZone) + ":" +
                    std::to_string(record_.ownNet) + "/" + std::to_string(record_.ownNode) +
                    ") are not those of its text \"" + ownText_ + "\"",
                "the runs name packets and netmails by the stored numbers",
                "open the configuration menu of tarnwick -SETUP and save with Q");
      }
      ownAddress_ = MailerAddress{own.zone, own.net, own.node, 0, ""};
    }
    if (coordinator_) return;
    std::string route(platform::TrimRight(std::string_view(record_.routeAddress.data(), 35)));
    if (config::CheckAddressForm(route) != config::AddressForm::kUsable || !config::ParseFtnAddress(route).ok()) {
      Problem("route-address", "item B (Route To Address) \"" + route + "\" is no zone:net/node address",
              "a member sends its packets to the co-ordinator at this address",
              "set item B to the co-ordinator's address in tarnwick -SETUP");
      return;
    }
    config::FtnAddress to = *config::ParseFtnAddress(route);
    if (ownAddress_ && to.zone == ownAddress_->zone && to.net == ownAddress_->net && to.node == ownAddress_->node) {
      Problem("route-self", "item B (Route To Address) is this node's own address " + route,
              "a member's packets must go to its co-ordinator",
              "set item B to the co-ordinator's address, or K (Co Ordinator) to YES at the co-ordinator");
      return;
    }
    destinations_.push_back(MailerAddress{to.zone, to.net, to.node, 0, ""});
  }

  platform::Status CheckDirectories() {
    directories_ = {
        Directory{'C', "VELDRIS Path", &record_.listDir, {}}, Directory{'D', "IBBS Path", &record_.moduleDir, {}},
        Directory{'E', "Data Path", &record_.dataDir, {}},    Directory{'F', "*.MSG Path", &record_.netmailDir, {}},
        Directory{'G', "File Path", &record_.inboundDir, {}}, Directory{'H', "Logs Path", &record_.logDir, {}},
    };
    for (Directory& d : directories_) {
      const std::string item = std::string("item ") + d.letter + " (" + d.screenName + ")";
      const std::string text = DirectoryText(*d.field);
      if (text.empty()) {
        Problem("directory-unset", item + " is empty",
                "an empty path is the root directory, where the runs would put their files",
                std::string("set item ") + d.letter + " in tarnwick -SETUP");
        continue;
      }
      TW_ASSIGN_OR_RETURN(d.host, HostDirectory(fs_, text));
      if (!d.host) {
        Problem("directory-missing", item + " " + text + " does not exist",
                "TARNWICK never creates a directory, and a run stops at its first file step there",
                "create it (mkdir -p) or correct item " + std::string(1, d.letter) + " in tarnwick -SETUP");
        continue;
      }
      TW_ASSIGN_OR_RETURN(bool writable, fs_.IsWritableDirectory(text));
      if (!writable) {
        Problem("directory-read-only", item + " " + *d.host + " cannot be written",
                "the runs create, write and delete files there",
                "give the user that runs tarnwick write permission (chown or chmod)");
      }
      if (d.host->find_first_of(" ,") != std::string::npos) {
        Problem("directory-blank-comma", item + " " + *d.host + " holds a blank or a comma",
                "crashmail splits a netmail subject at blanks and commas, so a packet path there is "
                "opened wrongly",
                "use a directory whose path has neither");
      }
    }
    const Directory& data = directories_[2];
    if (!data.host) return platform::Status::Ok();
    if (data.host->find_first_of(" ,") == std::string::npos) {
      platform::Status subject =
          transport::AttachNetmailConvention().CheckDataDirectory(fs_, config::DirectoryText(record_.dataDir));
      if (!subject.ok()) {
        Problem("data-subject", "item E (Data Path) " + *data.host + ": " + subject.reason(),
                "the netmail's 72-byte subject must hold a packet's whole path",
                "use a data directory of at most " +
                    std::to_string(transport::kSubjectSize - 1 - transport::kPacketNameLength) + " characters");
      }
    }
    for (const Directory& other : directories_) {
      if (other.letter == 'E' || !other.host || *other.host != *data.host) continue;
      Problem("data-shared",
              "item E (Data Path) is the same directory as item " + std::string(1, other.letter) + " (" +
                  other.screenName + "): " + *data.host,
              "outbound packets would be taken for received ones or mixed with the other files",
              "give the data directory one of its own, e.g. /srv/fido/data");
    }
    return platform::Status::Ok();
  }

  // The runs write the list only while they hold a write lease on it (no
  // door has it open); where none can be had they write beside the door by
  // the lock-free rules and keep every packet until a later run has read its
  // entries back. A read lease is asked for only: nothing is changed.
  platform::Status CheckLeases() {
    const Directory& list = directories_[0];
    if (!list.host) return platform::Status::Ok();
    for (const char* name : {listdata::kListFileName, listdata::kQueueFileName}) {
      const std::string path = platform::JoinDosPath(DirectoryText(record_.listDir), name);
      TW_ASSIGN_OR_RETURN(bool present, fs_.Exists(path));
      if (!present) continue;
      TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                          fs_.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly));
      TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file->TakeLease(platform::LeaseKind::kRead));
      TW_RETURN_IF_ERROR(file->ReleaseLease());
      TW_RETURN_IF_ERROR(file->Close());
      if (lease != platform::LeaseAnswer::kUnavailable) continue;
      Problem("lease-unavailable", std::string("no lease can be taken on ") + name + " in " + *list.host,
              "the runs then cannot tell whether the list door has the file open: they write beside it with "
              "the lock-free rules and keep each packet until a later run has read its entries back",
              "run tarnwick as the owner of the list files, or give its service AmbientCapabilities=CAP_LEASE; "
              "on a FUSE or network file system (bindfs, NFS, CIFS) no lease is trusted: keep the list on a "
              "local disk");
      break;
    }
    return platform::Status::Ok();
  }

  platform::Status CheckModuleDirectory() {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(fs_, "."));
    const Directory& module = directories_[1];
    if (!current || !module.host || *current == *module.host) return platform::Status::Ok();
    Problem("module-directory", "this directory " + *current + " is not item D (IBBS Path) " + *module.host,
            "a run takes TARNWICK.CFG, PACKET.CTL and VELDNODE.DAT from the directory it starts in, "
            "and the setup compiles the node table into item D",
            "start every run in " + *module.host + " (cd " + *module.host +
                " && tarnwick ...), or set item D to this directory");
    return platform::Status::Ok();
  }

  platform::Status CheckNodeTable() {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> bytes, ReadIfPresent(fs_, config::kNodeTableFileName));
    if (!bytes) {
      Problem("node-table-missing", "VELDNODE.DAT is not in this directory",
              "the co-ordinator exchanges only with the nodes of its compiled node table",
              "put VELDNODE.LST into the module directory and compile it with N in tarnwick -SETUP");
      return platform::Status::Ok();
    }
    NodeTable table = DecodeNodeTable(*bytes);
    if (table.partBytes != 0) {
      Problem("node-table-part",
              "VELDNODE.DAT ends in a part record of " + std::to_string(table.partBytes) + " byte(s)",
              "the node list compiler writes whole 41-byte records only, so the file was cut or "
              "written by something else",
              "compile VELDNODE.LST again with N in tarnwick -SETUP");
    }
    for (const config::NodeEntry& entry : table.entries) {
      if (ownAddress_ && entry.node == ownAddress_->node) continue;
      destinations_.push_back(MailerAddress{entry.zone, entry.net, entry.node, 0, ""});
    }
    if (destinations_.empty()) {
      Problem("node-table-no-others",
              "VELDNODE.DAT lists no node but this one (" + std::to_string(table.entries.size()) + " entries)",
              "the co-ordinator sends to and takes from the nodes of its table only",
              "list every member in VELDNODE.LST (address line, board name line) and compile it with N");
    }
    return CheckNodeListCompiled(table);
  }

  // VELDNODE.LST of the module directory compiled as the setup's N would,
  // compared with the table: a list edited since gives another table.
  platform::Status CheckNodeListCompiled(const NodeTable& table) {
    const Directory& module = directories_[1];
    if (!module.host) return platform::Status::Ok();
    TW_ASSIGN_OR_RETURN(
        std::optional<std::string> text,
        ReadIfPresent(fs_, platform::JoinDosPath(DirectoryText(record_.moduleDir), config::kNodeListFileName)));
    if (!text || text->size() < 2) return platform::Status::Ok();
    std::vector<std::string> lines = platform::SplitTextLines(*text, /*stopAtEndOfFileMark=*/true);
    while (!lines.empty() && platform::TrimRight(lines.back()).empty()) lines.pop_back();
    std::vector<std::array<std::uint8_t, config::NodeEntry::kSize>> compiled;
    for (std::size_t i = 0; i < lines.size(); i += 2) {
      const std::string address(platform::TrimRight(lines[i]));
      if (i + 1 >= lines.size() || !config::HasFullAddressForm(address) || !config::ParseFtnAddress(address).ok()) {
        Problem("node-list-line",
                "VELDNODE.LST line " + std::to_string(i + 1) + " \"" + address +
                    "\" is not an address line followed by a board name line",
                "the node list compiler refuses the whole list and keeps the old table",
                "write the list as pairs of lines: zone:net/node, then the board name");
        return platform::Status::Ok();
      }
      config::FtnAddress parsed = *config::ParseFtnAddress(address);
      config::NodeEntry entry;
      entry.zone = parsed.zone;
      entry.net = parsed.net;
      entry.node = parsed.node;
      platform::SetText(entry.bbsName, platform::TrimRight(lines[i + 1]));
      compiled.push_back(entry.Encode());
    }
    bool same = compiled.size() == table.entries.size();
    for (std::size_t i = 0; same && i < compiled.size(); ++i) same = compiled[i] == table.entries[i].Encode();
    if (!same) {
      Problem("node-table-stale",
              "VELDNODE.DAT (" + std::to_string(table.entries.size()) + " entries) is not what VELDNODE.LST (" +
                  std::to_string(compiled.size()) + " entries) compiles to",
              "the runs use the compiled table, so changes to the list have no effect yet",
              "compile VELDNODE.LST again with N in tarnwick -SETUP");
    }
    return platform::Status::Ok();
  }

  platform::Status CheckCategoryTable() {
    const Directory& list = directories_[0];
    if (!list.host) return platform::Status::Ok();
    TW_ASSIGN_OR_RETURN(
        std::optional<std::string> bytes,
        ReadIfPresent(fs_, platform::JoinDosPath(DirectoryText(record_.listDir), listdata::kCategoryFileName)));
    if (!bytes) {
      Problem("categories-missing", "VELDRIS.GRP is not in item C (VELDRIS Path) " + *list.host,
              "the co-ordinator sends its 40 categories to every node, and would send zero bytes",
              "install the list door there and set up its categories");
    } else if (bytes->size() < listdata::kCategoryTableBytes) {
      Problem("categories-short",
              "VELDRIS.GRP holds " + std::to_string(bytes->size()) + " of the 1480 bytes of 40 categories",
              "the members would get the missing categories as zero bytes",
              "let the list door write all 40 categories");
    }
    return platform::Status::Ok();
  }

  // A directory named in a mailer's file, as the host has it.
  platform::Result<std::optional<std::string>> MailerDirectory(const std::string& path) {
    return HostDirectory(fs_, path);
  }

  platform::Result<std::optional<std::string>> ReadMailerFile(const std::string& path, const char* what) {
    platform::Result<std::optional<std::string>> text = ReadIfPresent(fs_, path);
    if (text.ok() && text->has_value()) return text;
    const bool denied = !text.ok() && text.status().errorNumber() == EACCES;
    Problem(std::string(what) + "-unreadable", std::string("cannot read ") + path,
            text.ok() ? "there is no such file" : text.status().ToString(),
            denied ? "run tarnwickctl as the mailer's user or as root (the file is kept readable by the "
                     "mailer alone)"
                   : std::string("give the path of the ") + what + " file the mailer runs with");
    return std::optional<std::string>();
  }

  static bool SameNode(const MailerAddress& a, const MailerAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
  }

  // binkd.conf with the files its "include" lines name put in their place,
  // as binkd reads it; an include nested deeper than kIncludeDepth is a loop.
  static constexpr int kIncludeDepth = 8;
  platform::Result<std::optional<std::string>> ReadBinkdConfig(const std::string& path, int depth) {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadMailerFile(path, "binkd"));
    if (!text) return text;
    std::string expanded;
    for (const std::string& line : platform::SplitTextLines(*text)) {
      std::vector<std::string> words = ConfigWords(line, '#');
      if (words.size() == 2 && platform::UpperAz(words[0]) == "INCLUDE") {
        if (depth >= kIncludeDepth) {
          Problem("binkd-include", path + ": include " + words[1] + " nested too deep",
                  "binkd stops at an include that includes itself", "remove the loop of include lines");
          return std::optional<std::string>();
        }
        TW_ASSIGN_OR_RETURN(std::optional<std::string> included, ReadBinkdConfig(words[1], depth + 1));
        if (!included) return included;
        expanded += *included;
        continue;
      }
      expanded += line;
      expanded += '\n';
    }
    return std::optional<std::string>(std::move(expanded));
  }

  platform::Status CheckBinkd(const std::string& path) {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadBinkdConfig(path, 0));
    if (!text) return platform::Status::Ok();
    BinkdConfig binkd = ParseBinkdConfig(*text);
    const Directory& inbound = directories_[4];
    if (!binkd.inbound) {
      Problem("binkd-inbound-missing", path + " has no inbound line",
              "binkd then puts what password-checked sessions bring somewhere TARNWICK does not look",
              "add 'inbound " + (inbound.host ? *inbound.host : std::string("<item G>")) + "'");
    } else if (inbound.host) {
      TW_ASSIGN_OR_RETURN(std::optional<std::string> secure, MailerDirectory(*binkd.inbound));
      std::optional<std::string> nonsecure;
      if (binkd.inboundNonsecure) {
        TW_ASSIGN_OR_RETURN(nonsecure, MailerDirectory(*binkd.inboundNonsecure));
      }
      if (nonsecure && secure && *nonsecure == *secure) {
        Problem("binkd-inbound-shared", "binkd's inbound and inbound-nonsecure are the same directory " + *secure,
                "files from sessions without a password land where TARNWICK takes packets, and a "
                "packet's name is the only sign of its sender",
                "give inbound-nonsecure a directory of its own");
      } else if (nonsecure && *nonsecure == *inbound.host) {
        Problem("binkd-inbound-nonsecure", "item G (File Path) " + *inbound.host + " is binkd's inbound-nonsecure",
                "anyone who can reach the port could put entries into the list, since a packet's "
                "name is the only sign of its sender",
                "set item G to binkd's inbound " + *binkd.inbound);
      } else if (!secure || *secure != *inbound.host) {
        Problem("binkd-inbound", "item G (File Path) " + *inbound.host + " is not binkd's inbound " + *binkd.inbound,
                "binkd leaves received packets there and TARNWICK looks for them in item G only",
                "set item G to " + *binkd.inbound + ", or binkd's inbound to " + *inbound.host);
      }
    }
    if (ownAddress_) {
      bool listed = false;
      for (const MailerAddress& a : binkd.addresses) listed = listed || SameNode(a, *ownAddress_);
      if (!listed) {
        Problem("binkd-address", path + " does not give this node's address " + ownAddress_->Text(),
                "the other end checks the address with the password of the link",
                "add " + ownAddress_->Text() + " to binkd's address line");
      }
    }
    for (const MailerAddress& destination : destinations_) {
      const BinkdNode* found = nullptr;
      for (const BinkdNode& node : binkd.nodes) {
        if (SameNode(node.address, destination)) found = &node;
      }
      const std::string whom = coordinator_ ? "a node of VELDNODE.DAT" : "the route-to address (item B)";
      if (found == nullptr) {
        Problem("binkd-node", path + " has no node line for " + destination.Text() + ", " + whom,
                "without a password for the link the files come in through the non-secure inbound, "
                "where TARNWICK never looks",
                "add 'node " + destination.Text() + "@<domain> <host or -> <password>'");
      } else if (found->password.empty() || found->password == "-") {
        Problem("binkd-password", path + ": the node line for " + destination.Text() + " has no password",
                "sessions of the link are not password-checked, so its files go to the non-secure "
                "inbound, where TARNWICK never looks",
                "give the link a long random password, the same on both ends");
      }
    }
    return platform::Status::Ok();
  }

  platform::Status CheckCrashmail(const std::string& path) {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadMailerFile(path, "crashmail"));
    if (!text) return platform::Status::Ok();
    CrashmailConfig crashmail = ParseCrashmailConfig(*text);
    const Directory& netmail = directories_[3];
    const Directory& data = directories_[2];
    if (crashmail.netmailAreas.empty()) {
      Problem(
          "crashmail-netmail-missing", path + " has no NETMAIL area",
          "crashmail exports TARNWICK's file-attach netmails from its NETMAIL area only",
          "add 'NETMAIL \"NETMAIL\" <aka> MSG \"" + (netmail.host ? *netmail.host : std::string("<item F>")) + "\"'");
    } else if (netmail.host) {
      const CrashmailArea* ours = nullptr;
      for (const CrashmailArea& area : crashmail.netmailAreas) {
        if (area.path.empty()) continue;
        TW_ASSIGN_OR_RETURN(std::optional<std::string> host, MailerDirectory(area.path));
        if (host && *host == *netmail.host) ours = &area;
      }
      if (ours == nullptr) {
        const CrashmailArea& first = crashmail.netmailAreas.front();
        Problem("crashmail-netmail-path",
                "crashmail's NETMAIL area is " + (first.path.empty() ? std::string("not given") : first.path) +
                    ", not item F (*.MSG Path) " + *netmail.host,
                "crashmail never sees the netmails that announce the packets, so none is sent",
                "set the NETMAIL area's path to " + *netmail.host);
      } else if (platform::UpperAz(ours->type) != "MSG") {
        Problem(
            "crashmail-netmail-type",
            path + " line " + std::to_string(ours->line) + ": the NETMAIL area is of type " + ours->type + ", not MSG",
            "TARNWICK writes *.msg files, which only an area of type MSG reads", "write MSG as the area's type");
      }
    }
    if (data.host) {
      struct MailerDirectorySetting {
        const char* keyword;
        const char* code;
        const char* why;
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
        TW_ASSIGN_OR_RETURN(std::optional<std::string> host, MailerDirectory(**setting.value));
        if (host && *host == *data.host) {
          Problem(setting.code, std::string("crashmail's ") + setting.keyword + " is item E (Data Path) " + *data.host,
                  setting.why, std::string("give ") + setting.keyword + " a directory of its own");
        }
      }
    }
    for (const MailerAddress& destination : destinations_) {
      bool covered = false;
      for (const CrashmailRoute& route : crashmail.routes) {
        covered = covered || RoutePatternCovers(route.pattern, destination);
      }
      if (!covered) {
        Problem("crashmail-route", path + " has no ROUTE line for " + destination.Text(),
                "crashmail leaves a netmail it cannot route unsent, so the packet waits for ever",
                "add 'ROUTE \"" + destination.Text() + ".0\" \"" + destination.Text() + ".0\" <aka>'" +
                    (coordinator_ ? "" : " or 'ROUTE \"*:*/*.*\" \"" + destination.Text() + ".0\" <aka>'"));
      }
    }
    return platform::Status::Ok();
  }

  platform::FileSystem& fs_;
  const CheckOptions& options_;
  Report report_{"check", true, {}, {}};
  int problems_ = 0;
  config::ConfigRecord record_;
  bool coordinator_ = false;
  std::string ownText_;
  std::optional<MailerAddress> ownAddress_;
  std::vector<MailerAddress> destinations_;
  std::vector<Directory> directories_;
};

}  // namespace

platform::Result<Report> CheckNode(platform::FileSystem& fs, const CheckOptions& options) {
  Checker checker(fs, options);
  return checker.Run();
}

}  // namespace tarnwick::ctl
