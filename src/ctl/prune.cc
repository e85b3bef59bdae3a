#include "ctl/prune.h"

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "ctl/ledger_prune.h"
#include "ctl/node_files.h"
#include "platform/clock.h"
#include "run/run_flow.h"
#include "transport/mailer_convention.h"
#include "transport/mailer_site.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using std::int64_t;

constexpr std::int64_t kNanosecondsPerDay = 86400LL * 1000000000LL;
// The header and more of a body than an announcement of ours ever holds.
constexpr std::size_t kNetmailHead = transport::StoredMessageHeader::kSize + 1024;

// A name an outbound run gives a packet: VRO, VRI or VRG, the five places
// of the node number, ".", the three digits of the sequence.
bool IsPacketName(const std::string& name) {
  if (name.size() != transport::kPacketNameLength || name[8] != '.') return false;
  const std::string prefix = name.substr(0, 3);
  if (prefix != transport::kPrefixToMember && prefix != transport::kPrefixToCoordinator &&
      prefix != transport::kPrefixCategories) {
    return false;
  }
  for (std::size_t i = 3; i < 8; ++i) {
    if ((name[i] < '0' || name[i] > '9') && name[i] != '-') return false;
  }
  for (std::size_t i = 9; i < 12; ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

bool EndsWithMsg(const std::string& name) { return name.size() > 4 && name.substr(name.size() - 4) == ".MSG"; }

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
    // An exchange run of this module directory ends first: it may be
    // writing into a packet or a netmail of the same name.
    platform::Result<std::unique_ptr<platform::File>> lock =
        fs_.Open(run::kRunLockFileName, platform::Sharing::kCompatibility, platform::Creation::kMustExist);
    if (!lock.ok() && !lock.status().IsNotFound()) return lock.status();
    if (lock.ok()) TW_RETURN_IF_ERROR((*lock)->Lock());
    now_ = fs_.FileTimeNow();
    // What is trimmed, one step after the other; a new kind of leftover is
    // one more step here.
    const struct { platform::Status (Pruner::*run)(); } steps[] = {{&Pruner::PrunePackets}, {&Pruner::PruneNetmails}};
    for (const auto& step : steps) TW_RETURN_IF_ERROR((this->*step.run)());
    if (lock.ok()) TW_RETURN_IF_ERROR((*lock)->Close());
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
  bool OldEnough(std::int64_t modified) const {
    return now_ - modified >= static_cast<std::int64_t>(options_.days) * kNanosecondsPerDay;
  }

  // Removes `name` from `directory` if it is still the file of `stamp`.
  // `path` is its host path, for the report.
  platform::Status Remove(platform::Directory& directory, const std::string& name, const std::string& path,
                          const platform::FileStamp& stamp, const std::string& kind, const std::string& why) {
    if (!options_.dryRun) {
      TW_ASSIGN_OR_RETURN(bool deleted, directory.DeleteIfUnchanged(name, stamp));
      if (!deleted) return platform::Status::Ok();  // it changed meanwhile
    }
    ++removed_;
    report_
        .Add("removed", std::string(options_.dryRun ? "would remove " : "removed ") + kind + " " + path + " (" + why +
                            ", " + DaysText(now_ - stamp.modifiedNanoseconds) + " old)")
        .Add("kind", kind)
        .Add("file", path)
        .Add("dryRun", options_.dryRun);
    return platform::Status::Ok();
  }

  // The subjects of the unsent netmails of the netmail directory, any
  // writer's: a packet one of them names is never removed.
  platform::Status ReadUnsentSubjects() {
    TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_.ListFiles(settings_.paths.netmailDir));
    for (const std::string& name : names) {
      if (!EndsWithMsg(name)) continue;
      platform::Result<std::unique_ptr<platform::File>> opened =
          fs_.Open(platform::JoinDosPath(settings_.paths.netmailDir, name), platform::Sharing::kDenyNone,
                   platform::Creation::kReadOnly);
      if (!opened.ok() && opened.status().IsNotFound()) continue;
      if (!opened.ok()) return opened.status();
      std::array<std::uint8_t, transport::StoredMessageHeader::kSize> image{};
      TW_ASSIGN_OR_RETURN(std::size_t got, (*opened)->ReadAt(0, image));
      TW_RETURN_IF_ERROR((*opened)->Close());
      if (got < image.size()) continue;
      const transport::StoredMessageHeader header = transport::StoredMessageHeader::Decode(image);
      if ((header.attribute & transport::kAttributeSent) == 0) unsent_[header.SubjectText()] = name;
    }
    return platform::Status::Ok();
  }

  platform::Status PrunePackets() {
    TW_RETURN_IF_ERROR(ReadUnsentSubjects());
    const transport::MailerSite site{fs_, settings_.paths, transport::IdentityOf(config_, settings_)};
    const transport::MailerConvention& mailer = transport::MailerFor(site.identity);
    TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_.ListFiles(settings_.paths.dataDir));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::Directory> directory, fs_.OpenDirectory(settings_.paths.dataDir));
    for (const std::string& name : names) {
      if (!IsPacketName(name)) continue;  // not ours
      TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> packet, directory->OpenForReading(name));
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
      const std::string subject = transport::SubjectFor(packet->hostPath());
      TW_RETURN_IF_ERROR(packet->Close());
      auto unsent = unsent_.find(subject.substr(0, std::min(subject.size(), transport::kSubjectSize)));
      if (waits || unsent != unsent_.end()) {
        ++waiting_;
        report_
            .Add("kept", "kept packet " + packet->hostPath() + ": netmail " +
                             (unsent != unsent_.end() ? unsent->second : std::string("of ours")) +
                             " still waits to be sent")
            .Add("file", packet->hostPath());
        continue;
      }
      TW_RETURN_IF_ERROR(
          Remove(*directory, name, packet->hostPath(), stamp, "packet", "its netmail was sent or is gone"));
    }
    return platform::Status::Ok();
  }

  platform::Status PruneNetmails() {
    const transport::MailerIdentity identity = transport::IdentityOf(config_, settings_);
    TW_ASSIGN_OR_RETURN(std::vector<std::string> names, fs_.ListFiles(settings_.paths.netmailDir));
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::Directory> directory, fs_.OpenDirectory(settings_.paths.netmailDir));
    for (const std::string& name : names) {
      if (!EndsWithMsg(name)) continue;
      TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> message, directory->OpenForReading(name));
      if (!message) continue;
      TW_ASSIGN_OR_RETURN(platform::FileStamp stamp, message->Stamp());
      std::array<std::uint8_t, kNetmailHead> bytes{};
      TW_ASSIGN_OR_RETURN(std::size_t got, message->ReadAt(0, bytes));
      TW_RETURN_IF_ERROR(message->Close());
      if (got < transport::StoredMessageHeader::kSize) continue;
      const transport::StoredMessageHeader header =
          transport::StoredMessageHeader::Decode(std::span<const std::uint8_t, transport::StoredMessageHeader::kSize>(
              bytes.data(), transport::StoredMessageHeader::kSize));
      const std::string_view body(reinterpret_cast<const char*>(bytes.data()) + transport::StoredMessageHeader::kSize,
                                  got - transport::StoredMessageHeader::kSize);
      if ((header.attribute & transport::kAttributeSent) == 0) continue;
      if (!transport::IsOwnAnnouncement(identity, header, body)) continue;  // another's netmail
      if (!OldEnough(stamp.modifiedNanoseconds)) {
        ++young_;
        continue;
      }
      TW_RETURN_IF_ERROR(Remove(*directory, name, message->hostPath(), stamp, "netmail", "sent"));
    }
    return platform::Status::Ok();
  }

  platform::FileSystem& fs_;
  const PruneOptions& options_;
  Report report_{"prune", true, {}, {}};
  config::ConfigRecord config_;
  config::RunSettings settings_;
  std::int64_t now_ = 0;
  std::map<std::string, std::string> unsent_;  // subject -> netmail name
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
