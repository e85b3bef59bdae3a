// check's look at the directories of items C to H: each one, the data
// directory against the mailer's subject rules and the other items, the
// permissions of the user the exchange runs run as, and the leases on the
// list files.
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"
#include "ctl/node_check_parts.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "run/activity_log.h"
#include "run/run_flow.h"
#include "transport/listings.h"
#include "transport/mailer_convention.h"
#include "transport/packet_builder.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using Field = platform::FixedText<config::kDirectoryWidth> config::ConfigRecord::*;

// One directory item: set, there, writable, and a path the mailer takes
// whole in a netmail subject.
platform::Status CheckDirectory(CheckState& state, CheckedDirectory& d) {
  const std::string item = d.Name();
  const std::string letter(1, d.item->letter);
  if (d.text.empty()) {
    state.Problem("directory-unset", item + " is empty",
                  "an empty path is the root directory, where the runs would put their files",
                  "set item " + letter + " in tarnwick -SETUP");
    return platform::Status::Ok();
  }
  TW_ASSIGN_OR_RETURN(d.host, HostDirectory(state.fs, d.text));
  if (!d.host) {
    state.Problem("directory-missing", item + " " + d.text + " does not exist",
                  "TARNWICK never creates a directory, and a run stops at its first file step there",
                  "create it (mkdir -p) or correct item " + letter + " in tarnwick -SETUP");
    return platform::Status::Ok();
  }
  TW_ASSIGN_OR_RETURN(bool writable, state.fs.IsWritableDirectory(d.text));
  if (!writable) {
    state.Problem("directory-read-only", item + " " + *d.host + " cannot be written",
                  "the runs create, write and delete files there",
                  "give the user that runs tarnwick write permission (chown or chmod)");
  }
  if (transport::AttachNetmailConvention::SplitsSubject(*d.host)) {
    state.Problem("directory-blank-comma", item + " " + *d.host + " holds a blank or a comma",
                  "crashmail splits a netmail subject at blanks and commas, so a packet path there is "
                  "opened wrongly",
                  "use a directory whose path has neither");
  }
  return platform::Status::Ok();
}

// The data directory as the run's mailer convention judges it (a blank or
// a comma was named above already), and as a directory of its own.
void CheckDataDirectory(CheckState& state) {
  const CheckedDirectory& data = state.directories.Of(&config::ConfigRecord::dataDir);
  if (!data.host) return;
  if (!transport::AttachNetmailConvention::SplitsSubject(*data.host)) {
    // Asked as a run asks it: through the convention of the run's
    // configuration.
    const config::RunSettings settings = config::DeriveRunSettings(state.record);
    platform::Status subject = transport::MailerFor(transport::IdentityOf(state.record, settings))
                                   .CheckDataDirectory(state.fs, settings.paths.dataDir);
    if (!subject.ok()) {
      state.Problem(
          "data-subject", data.Name() + " " + *data.host + ": " + subject.reason(),
          "the netmail's " + std::to_string(transport::kSubjectSize) + "-byte subject must hold a packet's whole path",
          "use a data directory of at most " +
              std::to_string(transport::AttachNetmailConvention::kLongestDataDirectory) + " characters");
    }
  }
  for (const CheckedDirectory& other : state.directories.all) {
    if (&other == &data || !other.host || *other.host != *data.host) continue;
    state.Problem("data-shared", data.Name() + " is the same directory as " + other.Name() + ": " + *data.host,
                  "outbound packets would be taken for received ones or mixed with the other files",
                  "give the data directory one of its own, e.g. /srv/fido/data");
  }
}

// A directory the exchange runs write, and the files there they open for
// writing.
struct Place {
  std::string what;
  std::string host;
  std::string dos;  // for the files in it
  std::vector<std::string> files;
  std::vector<std::string> readFiles;  // files there the runs only read
};

// A uid given as digits (a unit's User= may name one).
std::optional<std::uint32_t> Uid(const std::string& text) {
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value > 0xFFFFFFFEu) return std::nullopt;  // (uid_t)-1 is no user
  return static_cast<std::uint32_t>(value);
}

// The user whose permissions are checked: --user, else the owner of the
// module directory when that is not the caller. Nothing when there is none
// to check (the problem, if any, is in the report).
platform::Result<std::optional<platform::Account>> UserToCheck(CheckState& state, const std::string& current) {
  using Account = std::optional<platform::Account>;
  if (state.options.user) {
    TW_ASSIGN_OR_RETURN(Account account, state.host.Named(*state.options.user));
    const std::optional<std::uint32_t> uid = Uid(*state.options.user);
    if (!account && uid) {
      TW_ASSIGN_OR_RETURN(account, state.host.OfUid(*uid));
      // A uid no user name is given to (a unit's DynamicUser=, a
      // container's): its own bits and the others' decide.
      if (!account) account = platform::Account{"uid " + *state.options.user, *uid, {}};
    }
    if (!account) {
      state.Problem("user-unknown", "there is no user " + *state.options.user + " on this host",
                    "the permissions are checked for the user that runs the exchange",
                    "give --user the name the cron line or the unit (User=) runs tarnwick as");
    }
    return account;
  }
  TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> owner, state.host.OwnershipOf(current));
  if (!owner || owner->uid == state.host.CallerUid()) return Account();
  return state.host.OfUid(owner->uid);
}

// The module directory and every item directory that exists, each with the
// files the runs open for writing there.
platform::Result<std::vector<Place>> PlacesTheRunsWrite(CheckState& state, const std::string& current) {
  std::vector<Place> places;
  places.push_back(Place{
      "the module directory",
      current,
      ".",
      {run::kRunLockFileName, transport::kSequenceFileName, listdata::kStagingFileName,
       transport::kInboundListingFileName, transport::kNetmailListingFileName, transport::kMessageNumbersFileName},
      // The runs only read the configuration (the setup writes it).
      {config::kConfigFileName}});
  for (const CheckedDirectory& d : state.directories.all) {
    if (!d.host) continue;
    Place place{d.Name(), *d.host, d.text, {}, {}};
    const Field field = d.item->field;
    if (field == &config::ConfigRecord::listDir) {
      place.files = {listdata::kListFileName,         listdata::kQueueFileName,       listdata::kCategoryFileName,
                     exchange::kTakenOverFileName,    exchange::kCarriedOverFileName, exchange::kTakenMarkFileName,
                     exchange::kTakenMarkWorkingName, exchange::kQueueAsideFileName};
    } else if (field == &config::ConfigRecord::logDir) {
      place.files = {run::kLogFileName};
    } else if (field == &config::ConfigRecord::dataDir) {
      TW_ASSIGN_OR_RETURN(std::vector<std::string> names, state.fs.ListFiles(place.dos));
      for (const std::string& name : names) {
        if (name.rfind(transport::kPrefixToMember, 0) == 0 || name.rfind(transport::kPrefixToCoordinator, 0) == 0 ||
            name.rfind(transport::kPrefixCategories, 0) == 0) {
          place.files.push_back(name);
        }
      }
    }
    places.push_back(std::move(place));
  }
  return places;
}

// The first directory above `hostPath` (itself excluded) that `account`
// may not search.
platform::Result<std::optional<std::string>> UnreachableAncestor(CheckState& state, const std::string& hostPath,
                                                                 const platform::Account& account) {
  std::string prefix;
  std::size_t at = 0;
  while ((at = hostPath.find('/', at + 1)) != std::string::npos) {
    prefix = hostPath.substr(0, at);
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, state.host.OwnershipOf(prefix));
    if (own && !platform::Permits(*own, account, platform::kMaySearch)) return std::optional<std::string>(prefix);
  }
  TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> root, state.host.OwnershipOf("/"));
  if (root && !platform::Permits(*root, account, platform::kMaySearch)) return std::optional<std::string>("/");
  return std::optional<std::string>();
}

// Whether `account` can reach and write the directory of `place`; false
// when it cannot reach it, so that its files are not looked at.
platform::Result<bool> CheckPlaceDirectory(CheckState& state, const Place& place, const platform::Account& account) {
  const std::string who = "user " + account.name;
  TW_ASSIGN_OR_RETURN(std::optional<std::string> blocked, UnreachableAncestor(state, place.host, account));
  if (blocked) {
    state.Problem("user-directory", who + " cannot reach " + place.what + " " + place.host,
                  "it has no search permission on " + *blocked + ", and the exchange runs run as " + account.name,
                  "chmod o+x " + *blocked + ", or give a group of " + account.name + " search permission on it");
    return false;
  }
  TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, state.host.OwnershipOf(place.host));
  if (own && !platform::Permits(*own, account, platform::kMayWrite | platform::kMaySearch)) {
    state.Problem("user-directory", who + " cannot write " + place.what + " " + place.host,
                  "the exchange runs run as " + account.name + " and create, write and delete files there",
                  "chown " + account.name + " " + place.host + ", or give a group of " + account.name +
                      " write permission (chgrp, chmod g+ws)");
  }
  return true;
}

platform::Status CheckPlaceFiles(CheckState& state, const Place& place, const platform::Account& account) {
  for (const std::string& file : place.files) {
    platform::Result<std::string> path = state.fs.Resolve(platform::JoinDosPath(place.dos, file));
    if (!path.ok()) continue;
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, state.host.OwnershipOf(*path));
    if (!own || own->directory) continue;
    if (!platform::Permits(*own, account, platform::kMayRead | platform::kMayWrite)) {
      state.Problem("user-file", "user " + account.name + " cannot write " + *path,
                    "the exchange runs run as " + account.name + " and open it for writing",
                    "chown " + account.name + " " + *path + ", or chmod g+rw it for a group of " + account.name);
    }
  }
  for (const std::string& file : place.readFiles) {
    platform::Result<std::string> path = state.fs.Resolve(platform::JoinDosPath(place.dos, file));
    if (!path.ok()) continue;
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, state.host.OwnershipOf(*path));
    if (!own || own->directory) continue;
    if (!platform::Permits(*own, account, platform::kMayRead)) {
      state.Problem("user-file-read", "user " + account.name + " cannot read " + *path,
                    "the exchange runs run as " + account.name + " and read it at their start",
                    "chmod o+r " + *path + ", or chgrp it to a group of " + account.name + " and chmod g+r it");
    }
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Status CheckDirectories(CheckState& state) {
  for (CheckedDirectory& d : state.directories.all) {
    d.text = config::DirectoryText(state.record.*d.item->field);
    TW_RETURN_IF_ERROR(CheckDirectory(state, d));
  }
  CheckDataDirectory(state);
  return platform::Status::Ok();
}

namespace {

// At most this many netmails are named one by one.
constexpr std::size_t kNetmailsNamed = 10;

// The netmails of the netmail directory the user cannot rewrite: the
// tosser, run as that user at every step, can neither mark one sent nor
// remove it, and packs it (and the packet it names) again each time. A run
// by hand as root leaves such netmails.
platform::Status CheckNetmails(CheckState& state, const platform::Account& account) {
  const CheckedDirectory& netmail = state.directories.Of(&config::ConfigRecord::netmailDir);
  if (!netmail.host) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::vector<std::string> names, state.fs.ListFiles(netmail.text));
  std::vector<std::string> stuck;
  for (const std::string& name : names) {
    if (name.size() < 5 || name.substr(name.size() - 4) != ".MSG") continue;
    platform::Result<std::string> path = state.fs.Resolve(platform::JoinDosPath(netmail.text, name));
    if (!path.ok()) continue;
    TW_ASSIGN_OR_RETURN(std::optional<platform::Ownership> own, state.host.OwnershipOf(*path));
    if (own && !own->directory && !platform::Permits(*own, account, platform::kMayRead | platform::kMayWrite)) {
      stuck.push_back(*path);
    }
  }
  for (std::size_t i = 0; i < stuck.size() && i < kNetmailsNamed; ++i) {
    state.Problem("user-netmail", "user " + account.name + " cannot rewrite the netmail " + stuck[i],
                  "the tosser, run as " + account.name +
                      ", can neither mark it sent nor remove it: it packs it again at every step, and the "
                      "packet it names goes out again each time (a run by hand as root leaves such netmails)",
                  "chown " + account.name + " " + stuck[i] + ", and run tarnwick as " + account.name + " only");
  }
  if (stuck.size() > kNetmailsNamed) {
    state.Problem("user-netmail",
                  std::to_string(stuck.size() - kNetmailsNamed) + " more netmails in " + *netmail.host +
                      " that user " + account.name + " cannot rewrite",
                  "the tosser packs each of them again at every step",
                  "chown " + account.name + " the *.MSG files of " + *netmail.host);
  }
  return platform::Status::Ok();
}

}  // namespace

// The permissions of the user the exchange runs run as: every directory
// they write, and every file there that they open for writing. A directory
// that two items share is named once.
platform::Status CheckUser(CheckState& state) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> current, HostDirectory(state.fs, "."));
  if (!current) return platform::Status::Ok();
  TW_ASSIGN_OR_RETURN(std::optional<platform::Account> account, UserToCheck(state, *current));
  if (!account) return platform::Status::Ok();
  state.checkedUser = account->name;
  TW_ASSIGN_OR_RETURN(std::vector<Place> places, PlacesTheRunsWrite(state, *current));
  std::vector<std::string> seen;
  for (const Place& place : places) {
    const bool again = std::find(seen.begin(), seen.end(), place.host) != seen.end();
    seen.push_back(place.host);
    if (!again) {
      TW_ASSIGN_OR_RETURN(bool reachable, CheckPlaceDirectory(state, place, *account));
      if (!reachable) continue;
    }
    TW_RETURN_IF_ERROR(CheckPlaceFiles(state, place, *account));
  }
  return CheckNetmails(state, *account);
}

// The runs write the list only while they hold a write lease on it (no
// door has it open); where none can be had they write beside the door by
// the lock-free rules and keep every packet until a later run has read its
// entries back. A read lease is asked for only: nothing is changed.
platform::Status CheckLeases(CheckState& state) {
  const CheckedDirectory& list = state.directories.Of(&config::ConfigRecord::listDir);
  if (!list.host) return platform::Status::Ok();
  for (const char* name : {listdata::kListFileName, listdata::kQueueFileName}) {
    const std::string path = platform::JoinDosPath(list.text, name);
    TW_ASSIGN_OR_RETURN(bool present, state.fs.Exists(path));
    if (!present) continue;
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                        state.fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly));
    TW_ASSIGN_OR_RETURN(platform::LeaseAnswer lease, file->TakeLease(platform::LeaseKind::kRead));
    TW_RETURN_IF_ERROR(file->ReleaseLease());
    TW_RETURN_IF_ERROR(file->Close());
    if (lease != platform::LeaseAnswer::kUnavailable) continue;
    state.Problem("lease-unavailable", std::string("no lease can be taken on ") + name + " in " + *list.host,
                  "the runs then cannot tell whether the list door has the file open: they write beside it with "
                  "the lock-free rules and keep each packet until a later run has read its entries back",
                  "run tarnwick as the owner of the list files, or give its service AmbientCapabilities=CAP_LEASE; "
                  "on a FUSE or network file system (bindfs, NFS, CIFS) no lease is trusted: keep the list on a "
                  "local disk");
    break;
  }
  return platform::Status::Ok();
}

}  // namespace tarnwick::ctl
