// check's look at the configuration itself: an empty TARNWICK.CFG (and
// where the node's own one is), items A and B, and the directory check runs
// in.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "config/ftn_address.h"
#include "ctl/node_check_parts.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {
namespace {

// As much of a crontab as is read.
constexpr std::size_t kLargestSchedulerFile = 1 << 20;

// The source is a ready phrase, such as "the cron line in /etc/crontab", which the mend text puts
// in brackets after the directory.
struct ScheduledDirectory {
  std::string directory;
  std::string source;  // where it was found
};

// A directory that holds a TARNWICK.CFG with a configuration, other than
// `here`.
bool HoldsConfiguration(platform::FileSystem& fs, const std::string& directory, const std::string& here) {
  // The directory check runs in is ruled out because its own TARNWICK.CFG is the one found empty,
  // and a mend naming it would lead nowhere.
  if (directory.empty() || directory == here) return false;
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(platform::JoinDosPath(directory, config::kConfigFileName), platform::Sharing::kDenyNone,
              platform::Creation::kReadOnly);
  // A file that is absent or cannot be opened counts as no configuration, so the search goes on to
  // the next candidate instead of ending the check.
  if (!opened.ok()) return false;
  // The length is taken before the close and judged after it, so the file is closed whether or not
  // the length could be had.
  platform::Result<std::uint64_t> length = (*opened)->Length();
  (void)(*opened)->Close();
  // Only the length is weighed, the content is not parsed: an empty file left behind by a run must
  // not pass for the node's configuration.
  return length.ok() && *length >= config::kShortestConfigFile;
}

// The directory a "cd DIR" of a line that starts tarnwick changes into.
std::optional<std::string> CronDirectory(const std::string& line) {
  // The upper-case copy serves only to find the program's name in any case. The path is cut from
  // the line itself, since host paths are case-sensitive.
  const std::string upper = platform::UpperAz(line);
  if (upper.find("TARNWICK") == std::string::npos) return std::nullopt;
  const std::string trimmed(platform::TrimLeft(line));
  if (trimmed.empty() || trimmed[0] == '#') return std::nullopt;
  std::size_t at = 0;
  // For "0 3 * * * cd /srv/fido && tarnwick" the match is at 10, the path starts at 13 and ends
  // before the blank at 22, which gives /srv/fido.
  while ((at = line.find("cd ", at)) != std::string::npos) {
    // The "cd " must open the line or follow a blank, a tab, a semicolon or an opening bracket, so
    // that the end of a longer word such as "abcd " is not taken for the command.
    if (at == 0 || line[at - 1] == ' ' || line[at - 1] == '\t' || line[at - 1] == ';' || line[at - 1] == '(') {
      std::size_t start = line.find_first_not_of(" \t", at + 3);
      if (start == std::string::npos) return std::nullopt;
      std::size_t end = line.find_first_of(" \t;&|)", start);
      std::string directory = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
      // Two characters are the least for a quoted path: a lone quote is its own front and back,
      // and size() - 2 would wrap around.
      if (directory.size() >= 2 && (directory.front() == '"' || directory.front() == '\'') &&
          directory.back() == directory.front()) {
        directory = directory.substr(1, directory.size() - 2);
      }
      // Only an absolute path is of use, as a relative one depends on where cron starts the line.
      // Otherwise the search moves on to a later "cd " in the same line.
      if (!directory.empty() && directory[0] == '/') return directory;
    }
    at += 3;
  }
  return std::nullopt;
}

// Gives -1 for a character that is no hex digit; UnescapeUnitPath tests for that before it
// combines two digits.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// systemd-escape --path, undone: "srv-fido-module" is /srv/fido/module.
std::string UnescapeUnitPath(const std::string& instance) {
  std::string path = "/";
  for (std::size_t i = 0; i < instance.size(); ++i) {
    // A plain dash stands for a slash, and a dash that belongs to a name is written \x2d. So
    // "srv-my\x2dnode" becomes /srv/my-node, 2 * 16 + 13 being 45, the code of the dash.
    if (instance[i] == '-') {
      path += '/';
    } else if (instance[i] == '\\' && i + 3 < instance.size() && instance[i + 1] == 'x' &&
               HexDigit(instance[i + 2]) >= 0 && HexDigit(instance[i + 3]) >= 0) {
      path += static_cast<char>(HexDigit(instance[i + 2]) * 16 + HexDigit(instance[i + 3]));
      // Together with the loop's own step this passes all four characters of the escape.
      i += 3;
    } else {
      path += instance[i];
    }
  }
  return path;
}

// The module directory that a cron line or a timer of this host starts
// runs in, when it holds a configuration and is not `here`.
std::optional<ScheduledDirectory> FindScheduledDirectory(CheckState& state, const std::string& here) {
  // The order decides which directory is named, because the first hit ends the search: the
  // caller's crontab, that of --user, the system's cron files, then the units.
  std::vector<std::string> crontabs;
  platform::Result<std::optional<platform::Account>> caller = state.host.OfUid(state.host.CallerUid());
  if (caller.ok() && *caller) crontabs.push_back("/var/spool/cron/crontabs/" + (*caller)->name);
  if (state.options.user) crontabs.push_back("/var/spool/cron/crontabs/" + *state.options.user);
  crontabs.push_back("/etc/crontab");
  for (const std::string& name : state.host.NamesIn("/etc/cron.d")) crontabs.push_back("/etc/cron.d/" + name);
  for (const std::string& path : crontabs) {
    platform::Result<std::optional<FileHead>> text = ReadHeadIfPresent(state.fs, path, kLargestSchedulerFile);
    // A crontab that is missing or may not be read is passed over, as the search only improves the
    // mend text and must not make the check fail.
    if (!text.ok() || !*text) continue;
    for (const std::string& line : platform::SplitTextLines((*text)->bytes)) {
      std::optional<std::string> directory = CronDirectory(line);
      if (directory && HoldsConfiguration(state.fs, *directory, here)) {
        return ScheduledDirectory{*directory, "the cron line in " + path};
      }
    }
  }
  for (const char* wants : {"/etc/systemd/system/timers.target.wants", "/etc/systemd/system/multi-user.target.wants"}) {
    for (const std::string& name : state.host.NamesIn(wants)) {
      const std::size_t at = name.find('@');
      const std::size_t dot = name.rfind('.');
      // The rfind from position 0 is a prefix test. The instance lies between the first @ and the
      // last dot, so it may hold dots itself: "tarnwick-run@srv-fido.timer" has them at 12 and 21
      // and yields the 8 characters "srv-fido".
      if (name.rfind("tarnwick-", 0) != 0 || at == std::string::npos || dot == std::string::npos || dot < at) {
        continue;
      }
      const std::string directory = UnescapeUnitPath(name.substr(at + 1, dot - at - 1));
      if (HoldsConfiguration(state.fs, directory, here)) return ScheduledDirectory{directory, "the unit " + name};
    }
  }
  return std::nullopt;
}

}  // namespace

// TARNWICK.CFG of fewer than 2 bytes: no configuration was ever saved
// here. An exchange run started in a directory without one makes it empty
// (and nothing else): the node's own configuration is elsewhere, and a
// setup here would make a second node. The mend names the module
// directory that a cron line or a timer of this host starts runs in.
platform::Status CheckEmptyConfiguration(CheckState& state, const NodeConfig& config) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(state.fs, "."));
  // Without a host path for the current directory the report still needs a name for it, and "."
  // serves.
  const std::string here = current.value_or(".");
  std::optional<ScheduledDirectory> scheduled = FindScheduledDirectory(state, here);
  std::string mend;
  if (scheduled) {
    mend = "the module directory " + scheduled->directory + " (" + scheduled->source +
           ") holds the configuration: start every run there (cd " + scheduled->directory +
           " && tarnwick ...), then delete the empty tarnwick.cfg here";
  } else {
    mend =
        "start every run in the node's module directory (cd <module directory> && tarnwick ..., in the cron "
        "line or the unit too), then delete the empty tarnwick.cfg here";
  }
  state.Problem("config-empty",
                "TARNWICK.CFG in " + here + " holds " + std::to_string(config.length) +
                    " byte(s): no configuration was saved in this directory",
                "an exchange run started in a directory without TARNWICK.CFG leaves such an empty file behind", mend);
  return platform::Status::Ok();
}

// Relies on the record and the coordinator flag that CheckConfigurationFile has stored. Leaves the
// own address and, for a member, the destination in the state for later use.
void CheckAddresses(CheckState& state) {
  state.ownText = platform::TrimmedText(state.record.ownAddress);
  // The setup's own test of an address before it saves one.
  if (config::CheckAddressForm(state.ownText) != config::AddressForm::kUsable ||
      !config::ParseFtnAddress(state.ownText).ok()) {
    state.Problem("own-address", "item A (Your Network Address) \"" + state.ownText + "\" is no zone:net/node address",
                  "packet names, netmails and the node table are matched by its node number",
                  "set item A to this node's address, for example 1:100/5, in tarnwick -SETUP");
  } else {
    config::FtnAddress own = *config::ParseFtnAddress(state.ownText);
    // The address is stored twice, as text and as numbers. With the text 1:100/5 and the stored
    // numbers 1:100/6 the two disagree, and this reports it.
    if (own.zone != state.record.ownZone || own.net != state.record.ownNet || own.node != state.record.ownNode) {
      state.Problem("own-numbers",
                    "the numbers stored with item A (" + std::to_string(state.record.ownZone) + ":" +
                        std::to_string(state.record.ownNet) + "/" + std::to_string(state.record.ownNode) +
                        ") are not those of its text \"" + state.ownText + "\"",
                    "the runs name packets and netmails by the stored numbers",
                    "open the configuration menu of tarnwick -SETUP and save with Q");
    }
    // Taken from the text, even when the stored numbers differ. When the text did not parse, this
    // is not reached and the comparison with item B is left out.
    state.ownAddress = MailerAddress{own.zone, own.net, own.node, 0, ""};
  }
  // Item B matters to a member only, so a co-ordinator's is not looked at and adds no destination.
  if (state.coordinator) return;
  const std::string route = platform::TrimmedText(state.record.routeAddress);
  if (config::CheckAddressForm(route) != config::AddressForm::kUsable || !config::ParseFtnAddress(route).ok()) {
    state.Problem("route-address", "item B (Route To Address) \"" + route + "\" is no zone:net/node address",
                  "a member sends its packets to the co-ordinator at this address",
                  "set item B to the co-ordinator's address in tarnwick -SETUP");
    return;
  }
  config::FtnAddress to = *config::ParseFtnAddress(route);
  // Compares the parsed numbers, not the texts, and only when the own address is known.
  if (state.ownAddress && to.zone == state.ownAddress->zone && to.net == state.ownAddress->net &&
      to.node == state.ownAddress->node) {
    state.Problem("route-self", "item B (Route To Address) is this node's own address " + route,
                  "a member's packets must go to its co-ordinator",
                  "set item B to the co-ordinator's address, or K (Co Ordinator) to YES at the co-ordinator");
    return;
  }
  // Reached only with an address that parses and is not known to be the node's own, so a bad item
  // B never becomes a destination.
  state.destinations.push_back(MailerAddress{to.zone, to.net, to.node, 0, ""});
}

// Must run after CheckDirectories, which fills in the host path of item D that is compared here.
platform::Status CheckModuleDirectory(CheckState& state) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(state.fs, "."));
  const CheckedDirectory& module = state.directories.Of(&config::ConfigRecord::moduleDir);
  // An item D without a host path is already in the report as empty or missing, so it is not named
  // a second time. Both sides are host paths from HostDirectory, not the text typed into the
  // setup.
  if (!current || !module.host || *current == *module.host) return platform::Status::Ok();
  state.Problem("module-directory", "this directory " + *current + " is not item D (IBBS Path) " + *module.host,
                "a run takes TARNWICK.CFG, PACKET.CTL and VELDNODE.DAT from the directory it starts in, "
                "and the setup compiles the node table into item D",
                "start every run in " + *module.host + " (cd " + *module.host +
                    " && tarnwick ...), or set item D to this directory");
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl
