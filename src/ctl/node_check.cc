#include "ctl/node_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>
#include <vector>

#include "config/config_file.h"
#include "config/config_record.h"
#include "config/ftn_address.h"
#include "config/node_list.h"
#include "ctl/mailer_files.h"
#include "ctl/node_files.h"
#include "exchange/outbound_coordinator.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"
#include "run/activity_log.h"
#include "run/run_flow.h"
#include "transport/listings.h"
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
  Checker(platform::FileSystem& fs, platform::HostLookup& host, const CheckOptions& options)
      : fs_(fs), host_(host), options_(options) {}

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
      TW_RETURN_IF_ERROR(EmptyConfiguration(config));
      return Finish();
    }
    record_ = config.record;
    coordinator_ = config.coordinator();
    if (std::optional<config::ConfigProblem> problem =
            config::FindConfigProblem(config.head, config::ConfigUse::kEveryItem)) {
      // What follows would read directories of zero bytes: nothing more is checked.
      Problem(problem->code, problem->what, problem->why, problem->mend);
      return Finish();
    }
    CheckAddresses();
    TW_RETURN_IF_ERROR(CheckDirectories());
    TW_RETURN_IF_ERROR(CheckModuleDirectory());
    TW_RETURN_IF_ERROR(CheckUser());
    TW_RETURN_IF_ERROR(CheckLeases());
    if (coordinator_) {
      TW_RETURN_IF_ERROR(CheckNodeTable());
      TW_RETURN_IF_ERROR(CheckCategoryTable());
    }
    binkdConfig_ = options_.binkdConfig;
    if (binkdConfig_ && *binkdConfig_ == kNoBinkdConfig) {
      binkdConfig_.reset();
    } else if (!binkdConfig_) {
      platform::Result<bool> debian = fs_.Exists(kDebianBinkdConfig);
      if (debian.ok() && *debian) binkdConfig_ = kDebianBinkdConfig;
    }
    if (binkdConfig_) TW_RETURN_IF_ERROR(CheckBinkd(*binkdConfig_));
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
    if (binkdConfig_) read += ", " + *binkdConfig_;
    if (options_.crashmailConfig) read += ", " + *options_.crashmailConfig;
    if (checkedUser_) read += "; checked for user " + *checkedUser_;
    std::string text = problems_ == 0 ? "all well: " + role + " " + ownText_ + " (read " + read + ")"
                                      : std::to_string(problems_) + " problem(s) found (read " + read + ")";
    report_.Add("summary", text).Add("problems", static_cast<std::int64_t>(problems_)).Add("role", role);
    return std::move(report_);
  }

  void CheckAddresses() {
    ownText_ = platform::TrimmedText(record_.ownAddress);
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
    const std::string route = platform::TrimmedText(record_.routeAddress);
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
    directories_.clear();
    for (const config::DirectoryItem& item : config::DirectoryItems()) {
      directories_.push_back(Directory{item.letter, item.label, &(record_.*item.field), {}});
    }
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

  // TARNWICK.CFG of fewer than 2 bytes: no configuration was ever saved
  // here. An exchange run started in a directory without one makes it empty
  // (and TARNWICK.LCK): the node's own configuration is elsewhere, and a
  // setup here would make a second node. The mend names the module
  // directory that a cron line or a timer of this host starts runs in.
  platform::Status EmptyConfiguration(const NodeConfig& config) {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(fs_, "."));
    const std::string here = current.value_or(".");
    std::optional<ScheduledDirectory> scheduled = FindScheduledDirectory(here);
    std::string mend;
    if (scheduled) {
      mend = "the module directory " + scheduled->directory + " (" + scheduled->source +
             ") holds the configuration: start every run there (cd " + scheduled->directory +
             " && tarnwick ...), then delete the empty TARNWICK.CFG and TARNWICK.LCK here";
    } else {
      mend =
          "start every run in the node's module directory (cd <module directory> && tarnwick ..., in the cron "
          "line or the unit too), then delete the empty TARNWICK.CFG and TARNWICK.LCK here";
    }
    Problem("config-empty",
            "TARNWICK.CFG in " + here + " holds " + std::to_string(config.length) +
                " byte(s): no configuration was saved in this directory",
            "an exchange run started in a directory without TARNWICK.CFG leaves such an empty file behind", mend);
    return platform::Status::Ok();
  }

  struct ScheduledDirectory {
    std::string directory;
    std::string source;  // where it was found
  };

  // A directory that holds a TARNWICK.CFG with a configuration, other than
  // `here`.
  bool HoldsConfiguration(const std::string& directory, const std::string& here) {
    if (directory.empty() || directory == here) return false;
    platform::Result<std::unique_ptr<platform::File>> opened =
        fs_.Open(platform::JoinDosPath(directory, config::kConfigFileName), platform::Sharing::kDenyNone,
                 platform::Creation::kReadOnly);
    if (!opened.ok()) return false;
    platform::Result<std::uint64_t> length = (*opened)->Length();
    (void)(*opened)->Close();
    return length.ok() && *length >= config::kShortestConfigFile;
  }

  // The directory a "cd DIR" of a line that starts tarnwick changes into.
  static std::optional<std::string> CronDirectory(const std::string& line) {
    const std::string upper = platform::UpperAz(line);
    if (upper.find("TARNWICK") == std::string::npos) return std::nullopt;
    const std::string trimmed(platform::TrimLeft(line));
    if (trimmed.empty() || trimmed[0] == '#') return std::nullopt;
    std::size_t at = 0;
    while ((at = line.find("cd ", at)) != std::string::npos) {
      if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == ';' || line[at - 1] == '(') {
        std::size_t start = line.find_first_not_of(" \t", at + 3);
        if (start == std::string::npos) return std::nullopt;
        std::size_t end = line.find_first_of(" \t;&|)", start);
        std::string directory = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (directory.size() >= 2 && (directory.front() == '"' || directory.front() == '\'') &&
            directory.back() == directory.front()) {
          directory = directory.substr(1, directory.size() - 2);
        }
        if (!directory.empty() && directory[0] == '/') return directory;
      }
      at += 3;
    }
    return std::nullopt;
  }

  static int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // systemd-escape --path, undone: "srv-fido-module" is /srv/fido/module.
  static std::string UnescapeUnitPath(const std::string& instance) {
    std::string path = "/";
    for (std::size_t i = 0; i < instance.size(); ++i) {
      if (instance[i] == '-') {
        path += '/';
      } else if (instance[i] == '\\' && i + 3 < instance.size() && instance[i + 1] == 'x' &&
                 HexDigit(instance[i + 2]) >= 0 && HexDigit(instance[i + 3]) >= 0) {
        path += static_cast<char>(HexDigit(instance[i + 2]) * 16 + HexDigit(instance[i + 3]));
        i += 3;
      } else {
        path += instance[i];
      }
    }
    return path;
  }

  std::optional<ScheduledDirectory> FindScheduledDirectory(const std::string& here) {
    std::vector<std::string> crontabs;
    platform::Result<std::optional<platform::Account>> caller = host_.OfUid(host_.CallerUid());
    if (caller.ok() && *caller) crontabs.push_back("/var/spool/cron/crontabs/" + (*caller)->name);
    if (options_.user) crontabs.push_back("/var/spool/cron/crontabs/" + *options_.user);
    crontabs.push_back("/etc/crontab");
    for (const std::string& name : host_.NamesIn("/etc/cron.d")) crontabs.push_back("/etc/cron.d/" + name);
    for (const std::string& path : crontabs) {
      platform::Result<std::optional<FileHead>> text = ReadHeadIfPresent(fs_, path, kLargestSchedulerFile);
      if (!text.ok() || !*text) continue;
      for (const std::string& line : platform::SplitTextLines((*text)->bytes)) {
        std::optional<std::string> directory = CronDirectory(line);
        if (directory && HoldsConfiguration(*directory, here)) {
          return ScheduledDirectory{*directory, "the cron line in " + path};
        }
      }
    }
    for (const char* wants :
         {"/etc/systemd/system/timers.target.wants", "/etc/systemd/system/multi-user.target.wants"}) {
      for (const std::string& name : host_.NamesIn(wants)) {
        const std::size_t at = name.find('@');
        const std::size_t dot = name.rfind('.');
        if (name.rfind("tarnwick-", 0) != 0 || at == std::string::npos || dot == std::string::npos || dot < at) {
          continue;
        }
        const std::string directory = UnescapeUnitPath(name.substr(at + 1, dot - at - 1));
        if (HoldsConfiguration(directory, here)) return ScheduledDirectory{directory, "the unit " + name};
      }
    }
    return std::nullopt;
  }
  static constexpr std::size_t kLargestSchedulerFile = 1 << 20;

  // The permissions of the user the exchange runs run as: every directory
  // they write, and every file there that they open for writing.
  platform::Status CheckUser() {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(fs_, "."));
    if (!current) return platform::Status::Ok();
    std::optional<platform::Account> account;
    if (options_.user) {
      TW_ASSIGN_OR_RETURN(account, host_.Named(*options_.user));
      if (!account) {
        Problem("user-unknown", "there is no user " + *options_.user + " on this host",
                "the permissions are checked for the user that runs the exchange",
                "give --user the name the cron line or the unit (User=) runs tarnwick as");
        return platform::Status::Ok();
      }
    } else {
      TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> owner, host_.OwnershipOf(*current));
      if (!owner || owner->uid == host_.CallerUid()) return platform::Status::Ok();
      TW_ASSIGN_OR_RETURN(account, host_.OfUid(owner->uid));
      if (!account) return platform::Status::Ok();
    }
    checkedUser_ = account->name;
    const std::string who = "user " + account->name;
    struct Place {
      std::string what;
      std::string host;
      std::string dos;  // for the files in it
      std::vector<std::string> files;
    };
    std::vector<Place> places;
    places.push_back(Place{
        "the module directory",
        *current,
        ".",
        {config::kConfigFileName, run::kRunLockFileName, transport::kSequenceFileName, listdata::kStagingFileName,
         transport::kInboundListingFileName, transport::kNetmailListingFileName, transport::kMessageNumbersFileName}});
    for (const Directory& d : directories_) {
      if (!d.host) continue;
      Place place{std::string("item ") + d.letter + " (" + d.screenName + ")", *d.host, DirectoryText(*d.field), {}};
      if (d.letter == 'C') {
        place.files = {listdata::kListFileName,         listdata::kQueueFileName,       listdata::kCategoryFileName,
                       exchange::kTakenOverFileName,    exchange::kCarriedOverFileName, exchange::kTakenMarkFileName,
                       exchange::kTakenMarkWorkingName, exchange::kQueueAsideFileName};
      } else if (d.letter == 'H') {
        place.files = {run::kLogFileName};
      } else if (d.letter == 'E') {
        TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_.ListFiles(place.dos));
        for (const std::string& name : names) {
          if (name.rfind(transport::kPrefixToMember, 0) == 0 || name.rfind(transport::kPrefixToCoordinator, 0) == 0 ||
              name.rfind(transport::kPrefixCategories, 0) == 0) {
            place.files.push_back(name);
          }
        }
      }
      places.push_back(std::move(place));
    }
    std::vector<std::string> seen;
    for (const Place& place : places) {
      const bool again = std::find(seen.begin(), seen.end(), place.host) != seen.end();
      seen.push_back(place.host);
      if (!again) {
        TW_ASSIGN_OR_RETURN(std::optional<std::string> blocked, UnreachableAncestor(place.host, *account));
        if (blocked) {
          Problem("user-directory", who + " cannot reach " + place.what + " " + place.host,
                  "it has no search permission on " + *blocked + ", and the exchange runs run as " + account->name,
                  "chmod o+x " + *blocked + ", or give a group of " + account->name + " search permission on it");
          continue;
        }
        TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, host_.OwnershipOf(place.host));
        if (own && !platform::Permits(*own, *account, platform::kMayWrite | platform::kMaySearch)) {
          Problem("user-directory", who + " cannot write " + place.what + " " + place.host,
                  "the exchange runs run as " + account->name + " and create, write and delete files there",
                  "chown " + account->name + " " + place.host + ", or give a group of " + account->name +
                      " write permission (chgrp, chmod g+ws)");
        }
      }
      for (const std::string& file : place.files) {
        platform::Result<std::string> path = fs_.Resolve(platform::JoinDosPath(place.dos, file));
        if (!path.ok()) continue;
        TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, host_.OwnershipOf(*path));
        if (!own || own->directory) continue;
        if (!platform::Permits(*own, *account, platform::kMayRead | platform::kMayWrite)) {
          Problem("user-file", who + " cannot write " + *path,
                  "the exchange runs run as " + account->name + " and open it for writing",
                  "chown " + account->name + " " + *path + ", or chmod g+rw it for a group of " + account->name);
        }
      }
    }
    return platform::Status::Ok();
  }

  // The first directory above `hostPath` (itself excluded) that `account`
  // may not search.
  platform::Result<std::optional<std::string>> UnreachableAncestor(const std::string& hostPath,
                                                                   const platform::Account& account) {
    std::string prefix;
    std::size_t at = 0;
    while ((at = hostPath.find('/', at + 1)) != std::string::npos) {
      prefix = hostPath.substr(0, at);
      TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, host_.OwnershipOf(prefix));
      if (own && !platform::Permits(*own, account, platform::kMaySearch)) return std::optional<std::string>(prefix);
    }
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> root, host_.OwnershipOf("/"));
    if (root && !platform::Permits(*root, account, platform::kMaySearch)) return std::optional<std::string>("/");
    return std::optional<std::string>();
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
    TW_ASSIGN_OR_RETURN(std::optional<FileHead> head,
                        ReadHeadIfPresent(fs_, config::kNodeTableFileName, kLargestNodeTable));
    if (!head) {
      Problem("node-table-missing", "VELDNODE.DAT is not in this directory",
              "the co-ordinator exchanges only with the nodes of its compiled node table",
              "put VELDNODE.LST into the module directory and compile it with N in tarnwick -SETUP");
      return platform::Status::Ok();
    }
    NodeTable table = DecodeNodeTable(head->bytes);
    table.partBytes = head->length % config::NodeEntry::kSize;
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
    const config::NodeList compiled =
        config::ParseNodeList(platform::SplitTextLines(*text, /*stopAtEndOfFileMark=*/true));
    if (compiled.problem) {
      Problem("node-list-line",
              "VELDNODE.LST line " + std::to_string(compiled.problem->line) + " \"" + compiled.problem->address +
                  "\" is not an address line followed by a board name line",
              "the node list compiler refuses the whole list and keeps the old table",
              "write the list as pairs of lines: zone:net/node, then the board name");
      return platform::Status::Ok();
    }
    bool same = compiled.entries.size() == table.entries.size();
    for (std::size_t i = 0; same && i < compiled.entries.size(); ++i) {
      same = compiled.entries[i].Encode() == table.entries[i].Encode();
    }
    if (!same) {
      Problem("node-table-stale",
              "VELDNODE.DAT (" + std::to_string(table.entries.size()) + " entries) is not what VELDNODE.LST (" +
                  std::to_string(compiled.entries.size()) + " entries) compiles to",
              "the runs use the compiled table, so changes to the list have no effect yet",
              "compile VELDNODE.LST again with N in tarnwick -SETUP");
    }
    return platform::Status::Ok();
  }

  platform::Status CheckCategoryTable() {
    const Directory& list = directories_[0];
    if (!list.host) return platform::Status::Ok();
    TW_ASSIGN_OR_RETURN(
        std::optional<FileHead> bytes,
        ReadHeadIfPresent(fs_, platform::JoinDosPath(DirectoryText(record_.listDir), listdata::kCategoryFileName), 0));
    if (!bytes) {
      Problem("categories-missing", "VELDRIS.GRP is not in item C (VELDRIS Path) " + *list.host,
              std::string("-IBBSOUT sends the members no categories and logs \"") + exchange::kNoCategoryTableMessage +
                  "\"",
              "write the 40 categories with tarnwickctl set-category N NAME, or let the list door set them up");
    } else if (bytes->length < listdata::kCategoryTableBytes) {
      Problem("categories-short",
              "VELDRIS.GRP holds " + std::to_string(bytes->length) + " of the 1480 bytes of 40 categories",
              std::string("-IBBSOUT sends the members no categories and logs \"") +
                  exchange::kShortCategoryTableMessage + "\"",
              "write the missing categories with tarnwickctl set-category N NAME, or let the list door write all "
              "40");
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
      // Each of these is named, not only the first.
      const bool shared = nonsecure && secure && *nonsecure == *secure;
      if (shared) {
        Problem("binkd-inbound-shared", "binkd's inbound and inbound-nonsecure are the same directory " + *secure,
                "files from sessions without a password land where TARNWICK takes packets, and a "
                "packet's name is the only sign of its sender",
                "give inbound-nonsecure a directory of its own");
      }
      if (!shared && nonsecure && *nonsecure == *inbound.host) {
        Problem("binkd-inbound-nonsecure", "item G (File Path) " + *inbound.host + " is binkd's inbound-nonsecure",
                "anyone who can reach the port could put entries into the list, since a "
                "packet's name is the only sign of its sender",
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
  platform::HostLookup& host_;
  const CheckOptions& options_;
  std::optional<std::string> binkdConfig_;
  std::optional<std::string> checkedUser_;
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

platform::Result<Report> CheckNode(platform::FileSystem& fs, platform::HostLookup& host, const CheckOptions& options) {
  Checker checker(fs, host, options);
  return checker.Run();
}

}  // namespace tarnwick::ctl
