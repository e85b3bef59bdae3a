#include "ctl/prune.h"

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/config_record.h"
#include "ctl/ledger_prune.h"
#include "ctl/node_files.h"
#include "platform/clock.h"
#include "platform/record_bytes.h"
#include "run/run_flow.h"
#include "transport/mailer_convention.h"
#include "transport/mailer_site.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using std::int64_t;

constexpr std::int64_t kNanosecondsPerDay = 86400LL * 1000000000LL;

// Whole days, rounded down: 36 hours give "1 day" and 23 hours "0 days".
std::string DaysText(std::int64_t nanoseconds) {
  const std::int64_t days = nanoseconds / kNanosecondsPerDay;
  return std::to_string(days) + (days == 1 ? " day" : " days");
}

class Pruner {
 public:
  Pruner(platform::FileSystem& fs, const PruneOptions& options) : fs_(fs), options_(options) {}

  platform::Result<Report> Run() {
    TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs_));
    if (!config.usable) {
      report_.ok = false;
      report_.Add("problem", std::string("nothing removed: ") + kNoUsableConfigText);
      return std::move(report_);
    }
    if (std::optional<std::string> problem = ConfigProblemText(config)) {
      report_.ok = false;
      report_.Add("problem", "nothing removed: " + *problem);
      return std::move(report_);
    }
    config_ = config.record;
    settings_ = config::DeriveRunSettings(config_);
    now_ = fs_.FileTimeNow();
    // What is trimmed is looked at without the run lock: the runs need not
    // wait for the look. A new kind of leftover is one more step here.
    const struct { platform::Status (Pruner::*run)(); } steps[] = {{&Pruner::FindPackets}, {&Pruner::FindNetmails}};
    for (const auto& step : steps) TW_RETURN_IF_ERROR((this->*step.run)());
    TW_RETURN_IF_ERROR(RemoveFound());
    // The ledger keeps its own, longer time, and takes the run lock itself.
    if (!options_.dryRun) {
      TW_ASSIGN_OR_RETURN(LedgerPruneResult ledger, PruneLedger(fs_, kLedgerKeepDays, now_ / 1'000'000'000));
      if (ledger.rewritten) {
        report_.Add("ledger", "TARNWICK.LDG: dropped " + std::to_string(ledger.dropped + ledger.skipped) +
                                  " line(s) older than " + std::to_string(kLedgerKeepDays) +
                                  " days or unreadable, kept " + std::to_string(ledger.kept));
      }
    }
    std::string summary = std::string(options_.dryRun ? "would remove " : "removed ") + std::to_string(removed_) +
                          " file(s) older than " + std::to_string(options_.days) + " days; kept " +
                          std::to_string(waiting_) + " packet(s) a netmail waits for, " + std::to_string(young_) +
                          " younger file(s)";
    report_.Add("summary", summary)
        .Add("removed", static_cast<int64_t>(removed_))
        .Add("waiting", static_cast<int64_t>(waiting_))
        .Add("young", static_cast<int64_t>(young_))
        .Add("dryRun", options_.dryRun);
    return std::move(report_);
  }

 private:
  // A file found old enough and not waited for, to be removed if it is
  // still the file of `stamp`; `path` is its host path, for the report.
  struct Found {
    platform::Directory* directory;
    std::string name;
    std::string path;
    platform::FileStamp stamp;
    const char* fileKind;
    const char* why;
  };

  // The limit itself counts as old: with 30 days, a file exactly 30 × 86,400 seconds old goes and
  // one a nanosecond younger stays. A time in the future gives a negative age, which is below any
  // limit of zero or more days.
  bool OldEnough(std::int64_t modified) const {
    return now_ - modified >= static_cast<std::int64_t>(options_.days) * kNanosecondsPerDay;
  }

  // Removes what was found, under the run lock: an exchange run of this
  // module directory ends first, as it may be writing into a packet or a
  // netmail of the same name; one that wrote into a file meanwhile gave it
  // another stamp, and it stays.
  platform::Status RemoveFound() {
    if (found_.empty()) return platform::Status::Ok();
    platform::Result<std::unique_ptr<platform::File>> lock =
        fs_.Open(run::kRunLockFileName, platform::Sharing::kCompatibility, platform::Creation::kMustExist);
    if (!lock.ok() && !lock.status().IsNotFound()) return lock.status();
    if (lock.ok() && !options_.dryRun) TW_RETURN_IF_ERROR((*lock)->Lock());
    for (const Found& found : found_) {
      if (!options_.dryRun) {
        TW_ASSIGN_OR_RETURN(bool deleted, found.directory->DeleteIfUnchanged(found.name, found.stamp));
        if (!deleted) continue;  // it changed meanwhile
      }
      ++removed_;
      report_
          .Add("removed", std::string(options_.dryRun ? "would remove " : "removed ") + found.fileKind + " " +
                              found.path + " (" + found.why + ", " + DaysText(now_ - found.stamp.modifiedNanoseconds) +
                              " old)")
          .Add("fileKind", std::string(found.fileKind))
          .Add("file", found.path)
          .Add("dryRun", options_.dryRun);
    }
    if (lock.ok()) TW_RETURN_IF_ERROR((*lock)->Close());
    return platform::Status::Ok();
  }

  // The unsent netmails of the netmail directory, any writer's: a packet
  // one of them names is never removed. A subject names a file by its path
  // on the host, and that file may be reached by other forms of the path
  // (a symbolic link, "//", "/./"): the file itself is what counts, by its
  // device and inode, and the subject's text besides.
  platform::Status ReadUnsent() {
    std::vector<std::pair<std::string, std::string>> subjects;  // subject, netmail name
    TW_RETURN_IF_ERROR(
        transport::ScanNetmails(fs_, settings_.paths.netmailDir, false, [&](const transport::StoredNetmail& netmail) {
          if ((netmail.header.attribute & transport::kAttributeSent) == 0) {
            subjects.emplace_back(netmail.header.SubjectText(), netmail.name);
          }
          return true;
        }));
    for (const auto& [subject, name] : subjects) {
      unsentBySubject_[subject] = name;
      if (subject.empty() || subject[0] != '/') continue;  // no host path: its text alone
      TW_RETURN_IF_ERROR(LookUpSubject(subject, name));
    }
    return platform::Status::Ok();
  }

  // The file a subject names, by its device and inode. A subject that
  // names no regular file names no packet; one that cannot be looked at
  // keeps every packet of its file name, since which file it names is not
  // known. Nothing but a regular file is opened: a pipe would keep prune
  // waiting.
  platform::Status LookUpSubject(const std::string& subject, const std::string& name) {
    platform::Result<bool> there = fs_.Exists(subject);
    if (there.ok() && !*there) return platform::Status::Ok();
    if (!there.ok() && there.status().IsNotFound()) return platform::Status::Ok();
    platform::Result<std::unique_ptr<platform::File>> named =
        there.ok() ? fs_.Open(subject, platform::Sharing::kDenyNone, platform::Creation::kReadOnly)
                   : platform::Result<std::unique_ptr<platform::File>>(there.status());
    if (!named.ok() && named.status().IsNotFound()) return platform::Status::Ok();  // gone meanwhile
    if (!named.ok()) {
      unsentByName_.emplace(platform::UpperAz(subject.substr(subject.rfind('/') + 1)), name);
      return platform::Status::Ok();
    }
    TW_ASSIGN_OR_RETURN(platform::FileIdentity identity, (*named)->Identity());
    TW_RETURN_IF_ERROR((*named)->Close());
    unsentByFile_.emplace(std::make_pair(identity.device, identity.inode), name);
    return platform::Status::Ok();
  }

  // The unsent netmail that names the packet (as the file it opened is
  // and by its host path), or nothing.
  std::optional<std::string> UnsentNaming(const platform::FileIdentity& identity, const std::string& hostPath) const {
    auto byFile = unsentByFile_.find(std::make_pair(identity.device, identity.inode));
    if (byFile != unsentByFile_.end()) return byFile->second;
    const std::string subject = transport::SubjectFor(hostPath);
    auto bySubject = unsentBySubject_.find(subject.substr(0, std::min(subject.size(), transport::kSubjectSize)));
    if (bySubject != unsentBySubject_.end()) return bySubject->second;
    auto byName = unsentByName_.find(platform::UpperAz(hostPath.substr(hostPath.rfind('/') + 1)));
    if (byName != unsentByName_.end()) return byName->second;
    return std::nullopt;
  }

  platform::Status FindPackets() {
    TW_RETURN_IF_ERROR(ReadUnsent());
    const transport::MailerSite site{fs_, settings_.paths, transport::IdentityOf(config_, settings_)};
    const transport::MailerConvention& mailer = transport::MailerFor(site.identity);
    TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_.ListFiles(settings_.paths.dataDir));
    TW_ASSIGN_OR_RETURN(dataDirectory_, fs_.OpenDirectory(settings_.paths.dataDir));
    for (const std::string& name : names) {
      if (!transport::ParsePacketName(name)) continue;  // not ours
      TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> packet, dataDirectory_->OpenForReading(name));
      if (!packet) continue;  // gone meanwhile
      TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, packet->Stamp());
      if (!OldEnough(stamp.modifiedNanoseconds)) {
        ++young_;
        TW_RETURN_IF_ERROR(packet->Close());
        continue;
      }
      // Waiting for any address keeps it.
      TW_ASSIGN_OR_RETURN(transport::PacketWait wait, mailer.IsWaiting(site, *packet, stamp.length, ""));
      const bool waits = wait != transport::PacketWait::kStale;
      const std::string hostPath = packet->hostPath();
      TW_RETURN_IF_ERROR(packet->Close());
      const std::optional<std::string> unsent = UnsentNaming(stamp.identity, hostPath);
      if (waits || unsent) {
        ++waiting_;
        report_
            .Add("kept",
                 "kept packet " + hostPath + ": netmail " + unsent.value_or("of ours") + " still waits to be sent")
            .Add("file", hostPath);
        continue;
      }
      found_.push_back(Found{dataDirectory_.get(), name, hostPath, stamp, "packet", "its netmail was sent or is gone"});
    }
    return platform::Status::Ok();
  }

  platform::Status FindNetmails() {
    const transport::MailerIdentity identity = transport::IdentityOf(config_, settings_);
    TW_ASSIGN_OR_RETURN(netmailDirectory_, fs_.OpenDirectory(settings_.paths.netmailDir));
    return transport::ScanNetmails(fs_, settings_.paths.netmailDir, true, [&](const transport::StoredNetmail& netmail) {
      if ((netmail.header.attribute & transport::kAttributeSent) == 0) return true;
      if (!transport::IsOwnAnnouncement(identity, netmail.header, netmail.body)) return true;  // another's
      if (!OldEnough(netmail.stamp.modifiedNanoseconds)) {
        ++young_;
        return true;
      }
      found_.push_back(
          Found{netmailDirectory_.get(), netmail.name, netmail.hostPath, netmail.stamp, "netmail", "sent"});
      return true;
    });
  }

  platform::FileSystem& fs_;
  const PruneOptions& options_;
  Report report_{"prune", true, {}, {}};
  config::ConfigRecord config_;
  config::RunSettings settings_;
  std::int64_t now_ = 0;
  std::map<std::string, std::string> unsentBySubject_;                           // subject -> netmail name
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::string> unsentByFile_;  // device, inode -> netmail name
  std::map<std::string, std::string> unsentByName_;  // upper-cased file name -> netmail name
  std::unique_ptr<platform::Directory> dataDirectory_;
  std::unique_ptr<platform::Directory> netmailDirectory_;
  std::vector<Found> found_;
  // Packets and netmails share removed_ and young_, while waiting_ counts packets alone.
  int removed_ = 0;
  int waiting_ = 0;
  int young_ = 0;
};

}  // namespace

platform::Result<Report> Prune(platform::FileSystem& fs, const PruneOptions& options) {
  Pruner pruner(fs, options);
  return pruner.Run();
}

}  // namespace tarnwick::ctl
