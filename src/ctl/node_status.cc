#include "ctl/node_status.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "config/node_list.h"
#include "ctl/mailer_files.h"
#include "ctl/node_files.h"
#include "exchange/outbound_queue.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"
#include "platform/clock.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"
#include "run/activity_log.h"
#include "transport/netmail_writer.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

using std::int64_t;

// Working files of an outbound run that hold entries on their way out:
// where they lie, and what they are. A run that was stopped leaves them for
// the next one to pick up. A new working file of entries (a record of what
// was sent of a file held open, say) gets its line here, and status counts
// it with the others.
struct WaitingFile {
  // Queues compares this name with the queue file and its set-aside twin to decide whether the
  // taken mark applies.
  const char* name;
  bool inListDirectory;  // else the module directory
  const char* what;
};
// The order here is the order of the queue lines in the report.
constexpr WaitingFile kWaitingFiles[] = {
    {listdata::kQueueFileName, true, "entries the list door added, for the next -IBBSOUT"},
    {exchange::kQueueAsideFileName, true, "entries of a VELDRIS.IBT set aside by a run, for the next -IBBSOUT"},
    {exchange::kTakenOverFileName, true, "entries an outbound run took over and has not yet sent"},
    {exchange::kCarriedOverFileName, true, "entries the door wrote late, kept for the next run"},
    {listdata::kStagingFileName, false, "entries of an outbound run on their way into packets"},
};

// Only 1 takes the singular, so 0 reads "0 entries".
std::string Plural(std::uint64_t count, const char* one, const char* many) {
  return std::to_string(count) + " " + (count == 1 ? one : many);
}

// With records of 10 bytes, a length of 25 reads "2 entries and a part record of 5 bytes". The
// remainder is shown because a plain division would hide a file cut off in the middle of a record.
std::string RecordCountText(std::uint64_t length, std::size_t recordSize, const char* one, const char* many) {
  std::string text = Plural(length / recordSize, one, many);
  if (length % recordSize != 0) text += " and a part record of " + std::to_string(length % recordSize) + " bytes";
  return text;
}

// Searching backwards from position 0 can match only at the very start, so the rest of the name is
// not scanned. The comparison is case-sensitive.
bool HasPrefix(const std::string& name, const char* prefix) { return name.rfind(prefix, 0) == 0; }

// A name the inbound runs look at: every name of their listing that starts
// with a packet prefix (they decide by transport::IsPacketFor).
bool HasPacketPrefix(const std::string& name) {
  return HasPrefix(name, transport::kPrefixToMember) || HasPrefix(name, transport::kPrefixToCoordinator) ||
         HasPrefix(name, transport::kPrefixCategories);
}

std::string Contents(const std::string& name, std::uint64_t length) {
  if (HasPrefix(name, transport::kPrefixCategories)) {
    return RecordCountText(length, listdata::CategoryEntry::kSize, "category", "categories");
  }
  return RecordCountText(length, listdata::ListEntry::kSize, "entry", "entries");
}

// What every part of status reads by: the file system, the node's
// configuration, and the report the parts add their lines to.
struct StatusState {
  platform::FileSystem& fs;
  const config::ConfigRecord& config;
  bool coordinator = false;
  Report& report;
  const std::optional<std::string>& binkdConfig;
  std::int64_t now = 0;  // UTC seconds
};

// The files of a configured directory, and its host path; nothing (and a
// line saying so) when it does not exist.
struct Listed {
  std::vector<std::string> names;
  std::string host;
};
platform::Result<std::optional<Listed>> Files(StatusState& state, const platform::FixedText<60>& field,
                                              const char* item) {
  const std::string directory = DirectoryText(field);
  TW_ASSIGN_OR_RETURN(std::optional<std::string> host, HostDirectory(state.fs, directory));
  if (!host) {
    state.report.Add("missing", std::string(item) + " " + directory + " does not exist (tarnwickctl check says more)")
        .Add("directory", directory);
    return std::optional<Listed>();
  }
  TW_ASSIGN_OR_RETURN(std::vector<std::string> names, state.fs.ListFiles(directory));
  return std::optional<Listed>(Listed{std::move(names), *host});
}

// The queue and the working files that hold entries on their way out.
platform::Status QueueStatus(StatusState& state) {
  const std::string listDir = DirectoryText(state.config.listDir);
  for (const WaitingFile& waiting : kWaitingFiles) {
    const std::string path =
        waiting.inListDirectory ? platform::JoinDosPath(listDir, waiting.name) : std::string(waiting.name);
    platform::Result<std::optional<FileHead>> bytes = ReadHeadIfPresent(state.fs, path, 0);
    if (!bytes.ok()) {
      if (bytes.status().IsNotFound()) continue;  // the list directory is missing
      return bytes.status();
    }
    if (!*bytes) {
      if (std::string(waiting.name) == listdata::kQueueFileName) {
        state.report.Add("queue", std::string(waiting.name) + ": none waiting (no file)")
            .Add("file", std::string(waiting.name))
            .Add("entries", int64_t{0});
      }
      continue;
    }
    std::uint64_t length = (*bytes)->length;
    // A VELDRIS.IBT the door held open stays where it is, and one the run
    // set aside (TARNWICK.IBQ) is the same file under another name: what an
    // earlier run took of it is sent already, by the run's own rule.
    std::uint64_t taken = 0;
    if (std::string(waiting.name) == listdata::kQueueFileName ||
        std::string(waiting.name) == exchange::kQueueAsideFileName) {
      TW_ASSIGN_OR_RETURN(taken, exchange::QueueBytesTaken(state.fs, listDir, path));
      taken = std::min(taken, length);
    }
    length -= taken;
    std::string text = std::string(waiting.name) + ": " +
                       RecordCountText(length, listdata::ListEntry::kSize, "entry", "entries") + " (" + waiting.what +
                       ")";
    if (taken > 0) {
      text += "; " + Plural(taken / listdata::ListEntry::kSize, "entry", "entries") + " before them taken already (" +
              exchange::kTakenMarkFileName + ")";
    }
    state.report.Add("queue", text)
        .Add("file", std::string(waiting.name))
        .Add("entries", static_cast<int64_t>(length / listdata::ListEntry::kSize))
        .Add("partBytes", static_cast<int64_t>(length % listdata::ListEntry::kSize))
        .Add("takenEntries", static_cast<int64_t>(taken / listdata::ListEntry::kSize));
  }
  return platform::Status::Ok();
}

// A netmail of the netmail directory as the outbound part shows it.
struct Netmail {
  std::string name;
  bool sent = false;
};
using NetmailsBySubject = std::map<std::string, Netmail>;

// The netmails of the netmail directory by subject (a packet's host
// path), and whether the mailer has sent each.
platform::Result<NetmailsBySubject> NetmailStatus(StatusState& state) {
  NetmailsBySubject netmails;
  TW_ASSIGN_OR_RETURN(std::optional<Listed> listed, Files(state, state.config.netmailDir, "item F (*.MSG Path)"));
  if (!listed) return netmails;
  TW_RETURN_IF_ERROR(transport::ScanNetmails(
      state.fs, DirectoryText(state.config.netmailDir), false, [&](const transport::StoredNetmail& stored) {
        const bool sent = (stored.header.attribute & transport::kAttributeSent) != 0;
        Netmail& netmail = netmails[stored.header.SubjectText()];
        // An unsent one counts before a sent one of the same subject.
        if (netmail.name.empty() || (!sent && netmail.sent)) {
          netmail = Netmail{stored.name, sent};
        }
        return true;
      }));
  return netmails;
}

// The packets of the data directory and the netmail of each.
platform::Status OutboundStatus(StatusState& state) {
  TW_ASSIGN_OR_RETURN(const NetmailsBySubject netmails, NetmailStatus(state));
  const std::string directory = DirectoryText(state.config.dataDir);
  TW_ASSIGN_OR_RETURN(std::optional<Listed> listed, Files(state, state.config.dataDir, "item E (Data Path)"));
  if (!listed) return platform::Status::Ok();
  int packets = 0;
  for (const std::string& name : listed->names) {
    if (!transport::ParsePacketName(name)) continue;
    ++packets;
    const std::string path = platform::JoinDosPath(directory, name);
    TW_ASSIGN_OR_RETURN(std::optional<FileHead> bytes, ReadHeadIfPresent(state.fs, path, 0));
    if (!bytes) continue;
    TW_ASSIGN_OR_RETURN(std::string subject, transport::PacketSubject(state.fs, path));
    auto found = netmails.find(subject);
    std::string netmailState = found == netmails.end() ? "none" : found->second.sent ? "sent" : "unsent";
    std::string text = "outbound " + name + ": " + Contents(name, bytes->length) + ", netmail ";
    if (found == netmails.end()) {
      text += "none (an old copy, replaced when the name comes round again)";
    } else {
      text += found->second.name + (found->second.sent ? " sent" : " unsent (waiting for crashmail SCAN)");
    }
    state.report.Add("outbound", text)
        .Add("file", name)
        .Add("bytes", static_cast<int64_t>(bytes->length))
        .Add("netmail", netmailState)
        .Add("message", found == netmails.end() ? std::string() : found->second.name);
  }
  if (packets == 0) {
    state.report.Add("outbound", "outbound: no packet in " + listed->host).Add("packets", int64_t{0});
  }
  return platform::Status::Ok();
}

// "2d 4h", "3h 10m", "5m", "40s": how long ago `time` was.
std::string AgeText(int64_t time, int64_t now) {
  const int64_t age = std::max<int64_t>(0, now - time);
  if (age >= 86400) return std::to_string(age / 86400) + "d " + std::to_string(age % 86400 / 3600) + "h";
  if (age >= 3600) return std::to_string(age / 3600) + "h " + std::to_string(age % 3600 / 60) + "m";
  if (age >= 60) return std::to_string(age / 60) + "m";
  return std::to_string(age) + "s";
}

// The addresses this node sends to: a member's co-ordinator (item B, the
// route address), a co-ordinator's every other node of VELDNODE.DAT.
platform::Result<std::vector<std::string>> SentTo(StatusState& state) {
  std::vector<std::string> addresses;
  if (!state.coordinator) {
    addresses.push_back(config::DeriveRunSettings(state.config).routeAddress);
    return addresses;
  }
  TW_ASSIGN_OR_RETURN(std::optional<config::NodeTableFile> table, config::ReadNodeTableIfPresent(state.fs));
  if (!table) return addresses;
  for (const config::NodeEntry& entry : table->entries) {
    if (!config::IsOwnEntry(entry, state.config.ownNode)) addresses.push_back(entry.AddressText());
  }
  return addresses;
}

// What the mailer holds for each node this node sends to and has not
// delivered, and its last failed call; a node with neither is left out.
platform::Status MailerStatus(StatusState& state) {
  TW_ASSIGN_OR_RETURN(const BinkdOutbound binkd, ReadBinkdOutbound(state.fs, state.binkdConfig));
  if (!binkd.problem.empty()) {
    state.report.Add("mailer", "the mailer's outbound was not read: " + binkd.problem).Add("file", binkd.config);
    return platform::Status::Ok();
  }
  TW_ASSIGN_OR_RETURN(const std::vector<std::string> addresses, SentTo(state));
  for (const std::string& address : addresses) {
    TW_ASSIGN_OR_RETURN(const std::optional<transport::MailerOutbound> held, ReadAtMailer(state.fs, binkd, address));
    if (!held) continue;
    const std::uint64_t files = held->Waiting();
    if (files == 0 && !held->failed) continue;
    const std::optional<int64_t> oldest = held->OldestWaiting();
    std::string text = "at the mailer for " + address + ": " + Plural(files, "file", "files");
    if (oldest) text += ", oldest " + AgeText(*oldest, state.now);
    if (held->failed) text += "; last failed call: " + (held->failed->reason.empty() ? "-" : held->failed->reason);
    state.report.Add("mailer", text)
        .Add("address", address)
        .Add("files", static_cast<int64_t>(files))
        .Add("oldestAgeSeconds", oldest ? std::max<int64_t>(0, state.now - *oldest) : int64_t{-1})
        .Add("failedCall", held->failed ? held->failed->reason : std::string());
  }
  return platform::Status::Ok();
}

// The node number a packet name carries, as text.
std::string NodeOfName(const std::string& name) {
  if (const std::optional<transport::PacketName> parsed = transport::ParsePacketName(name)) {
    return std::to_string(parsed->node);
  }
  std::string digits = name.substr(3, std::min<std::size_t>(5, name.size() > 3 ? name.size() - 3 : 0));
  std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

// Why the next -IBBSIN leaves a packet alone; nothing when it takes it.
std::optional<std::string> NeverTaken(const StatusState& state, const std::vector<config::NodeEntry>& table,
                                      const std::string& name) {
  const std::int16_t own = state.config.ownNode;
  const std::string node = NodeOfName(name);
  if (!state.coordinator) {
    if (HasPrefix(name, transport::kPrefixToCoordinator)) return "a member's packet for the co-ordinator";
    if (transport::IsPacketFor(name, transport::kPrefixToMember, own) ||
        transport::IsPacketFor(name, transport::kPrefixCategories, own)) {
      return std::nullopt;
    }
    return "for node " + node + ", not this node " + std::to_string(own);
  }
  if (!HasPrefix(name, transport::kPrefixToCoordinator)) return "a co-ordinator's packet for a member";
  if (transport::IsPacketFor(name, transport::kPrefixToCoordinator, own)) return "this node's own number";
  for (const config::NodeEntry& entry : table) {
    if (!config::IsOwnEntry(entry, own) && transport::IsPacketFor(name, transport::kPrefixToCoordinator, entry.node)) {
      return std::nullopt;
    }
  }
  return "node " + node + " is not in VELDNODE.DAT (compile VELDNODE.LST with N in tarnwick -SETUP)";
}

// The packets of the inbound directory, and whether the next -IBBSIN
// takes each.
platform::Status InboundStatus(StatusState& state) {
  std::vector<config::NodeEntry> table;
  if (state.coordinator) {
    TW_ASSIGN_OR_RETURN(std::optional<config::NodeTableFile> read, config::ReadNodeTableIfPresent(state.fs));
    if (read) table = std::move(read->entries);
  }
  const std::string directory = DirectoryText(state.config.inboundDir);
  TW_ASSIGN_OR_RETURN(std::optional<Listed> listed, Files(state, state.config.inboundDir, "item G (File Path)"));
  if (!listed) return platform::Status::Ok();
  int packets = 0;
  int mail = 0;
  for (const std::string& name : listed->names) {
    if (name.size() > 4 && name.substr(name.size() - 4) == ".PKT") {
      ++mail;
      continue;
    }
    if (!HasPacketPrefix(name)) continue;
    ++packets;
    TW_ASSIGN_OR_RETURN(std::optional<FileHead> bytes,
                        ReadHeadIfPresent(state.fs, platform::JoinDosPath(directory, name), 0));
    const std::uint64_t length = bytes ? bytes->length : 0;
    std::optional<std::string> why = NeverTaken(state, table, name);
    state.report
        .Add("inbound", "inbound " + name + ": " + Contents(name, length) + ", " +
                            (why ? "never taken: " + *why : std::string("taken by the next -IBBSIN")))
        .Add("file", name)
        .Add("bytes", static_cast<int64_t>(length))
        .Add("taken", !why.has_value())
        .Add("reason", why.value_or(""));
  }
  if (packets == 0) state.report.Add("inbound", "inbound: no packet in " + listed->host).Add("packets", int64_t{0});
  if (mail > 0) {
    state.report
        .Add("mail", "inbound: " + Plural(static_cast<std::uint64_t>(mail), "*.pkt file", "*.pkt files") +
                         " of crashmail (the netmails themselves; crashmail TOSS takes them, TARNWICK "
                         "leaves them alone)")
        .Add("pktFiles", static_cast<int64_t>(mail));
  }
  return platform::Status::Ok();
}

// PACKET.CTL: the last packet number and the next.
platform::Status CounterStatus(StatusState& state) {
  TW_ASSIGN_OR_RETURN(std::optional<FileHead> head, ReadHeadIfPresent(state.fs, transport::kSequenceFileName, 2));
  if (!head || head->bytes.size() < 2) {
    state.report.Add("counter", "PACKET.CTL: none yet (the first packet is numbered 001)").Add("last", int64_t{0});
    return platform::Status::Ok();
  }
  const auto* data = reinterpret_cast<const std::uint8_t*>(head->bytes.data());
  const int last = platform::GetLe16s(std::span<const std::uint8_t>(data, 2), 0);
  const int next = last >= 1 && last <= 998 ? last + 1 : 1;
  state.report
      .Add("counter",
           "PACKET.CTL: last packet number " + std::to_string(last) + ", the next is " + transport::SequenceText(next))
      .Add("last", static_cast<int64_t>(last))
      .Add("next", static_cast<int64_t>(next));
  return platform::Status::Ok();
}

// "mm-dd-yyyy hh:mm:ss UTC" of nanoseconds since the epoch: the log's own
// date order, for the time the log was last written.
std::string LogStampText(std::int64_t nanoseconds) {
  std::int64_t seconds = nanoseconds / 1000000000;
  std::int64_t days = seconds / 86400;
  std::int64_t rest = seconds % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  platform::CivilFromDays(days, year, month, day);
  char text[96];
  std::snprintf(text, sizeof text, "%02d-%02d-%04d %02d:%02d:%02d UTC", static_cast<int>(month), static_cast<int>(day),
                static_cast<int>(year), static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                static_cast<int>(rest % 60));
  return text;
}

// A run as the log shows it: its kind ("INBOUND", ...), its start and the
// first lines it logged.
struct LoggedRun {
  std::string kind;
  std::string when;
  std::vector<std::string> lines;
};

// Lines of a run shown after its time.
constexpr std::size_t kLinesShown = 64;

// The kind of run a "Starting ... in <kind> Mode" message starts; nothing
// for another message.
std::optional<std::string> StartedKind(const std::string& message) {
  const std::size_t in = message.find(" in ");
  const std::size_t mode = message.rfind(" Mode");
  if (message.rfind("Starting ", 0) != 0 || in == std::string::npos || mode == std::string::npos || mode <= in) {
    return std::nullopt;
  }
  return message.substr(in + 4, mode - in - 4);
}

// The newest run of each kind, newest first, read from the log's end.
platform::Result<std::vector<LoggedRun>> LastRuns(platform::File& log, std::uint64_t length, bool coordinator) {
  std::vector<LoggedRun> last;
  std::vector<std::string> following;  // the lines after the line looked at, newest last
  // Every kind a node of this role logs: once each was seen, the rest of
  // the log is older.
  const std::size_t kinds = coordinator ? 2 : 3;
  BackwardLines lines(log, length);
  while (last.size() < kinds) {
    TW_ASSIGN_OR_RETURN(std::optional<std::string> line, lines.Next());
    if (!line) break;
    if (line->empty()) {  // the empty line between two runs
      following.clear();
      continue;
    }
    const std::optional<run::LoggedLine> logged = run::ReadLogLine(*line);
    if (!logged) continue;
    if (const std::optional<std::string> kind = StartedKind(logged->message)) {
      bool seen = false;
      for (const LoggedRun& run : last) seen = seen || run.kind == *kind;
      if (!seen) last.push_back(LoggedRun{*kind, logged->when, {following.rbegin(), following.rend()}});
      following.clear();
    } else {
      // The lines right after the start are kept.
      if (following.size() >= kLinesShown) following.erase(following.begin());
      following.push_back(logged->message);
    }
  }
  return last;
}

// The last run of each kind in TARNWICK.LOG, read from the end a piece at
// a time: its time and its lines. An idle run writes only an empty line,
// so the time the log was last written is shown as well.
platform::Status LogStatus(StatusState& state) {
  const std::string path = platform::JoinDosPath(DirectoryText(state.config.logDir), run::kLogFileName);
  platform::Result<std::unique_ptr<platform::File>> opened =
      state.fs.Open(path, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && !opened.status().IsNotFound()) return opened.status();
  if (!opened.ok()) {
    state.report.Add("run", "TARNWICK.LOG: no run logged yet");
    return platform::Status::Ok();
  }
  platform::File& log = **opened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, log.Length());
  TW_ASSIGN_OR_RETURN(std::int64_t modified, log.ModificationTime());
  TW_ASSIGN_OR_RETURN(std::vector<LoggedRun> last, LastRuns(log, length, state.coordinator));
  TW_RETURN_IF_ERROR(log.Close());
  if (last.empty()) state.report.Add("run", "TARNWICK.LOG: no run logged yet");
  for (const LoggedRun& run : last) {
    std::string text = "last " + run.kind + " run: " + run.when;
    for (std::size_t i = 0; i < run.lines.size(); ++i) text += (i == 0 ? ": " : "; ") + run.lines[i];
    state.report.Add("run", text)
        .Add("mode", run.kind)
        .Add("time", run.when)
        .Add("lines", static_cast<int64_t>(run.lines.size()));
  }
  if (modified != 0) {
    state.report
        .Add("logWritten", "TARNWICK.LOG last written " + LogStampText(modified) +
                               " (by the last run of any kind; a run with nothing to do adds an empty line)")
        .Add("time", LogStampText(modified));
  }
  return platform::Status::Ok();
}

}  // namespace

platform::Result<Report> NodeStatus(platform::FileSystem& fs, const std::optional<std::string>& binkdConfig) {
  Report report{"status", true, {}, {}};
  TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs));
  if (!config.usable) {
    report.ok = false;
    report.Add("problem", kNoUsableConfigText);
    return report;
  }
  if (std::optional<std::string> problem = ConfigProblemText(config)) {
    report.ok = false;
    report.Add("problem", "problem: " + *problem);
    return report;
  }
  StatusState state{fs, config.record, config.coordinator(), report, binkdConfig, fs.FileTimeNow() / 1'000'000'000};
  report
      .Add("node", std::string(state.coordinator ? "co-ordinator " : "member ") +
                       platform::TrimmedText(config.record.ownAddress))
      .Add("role", std::string(state.coordinator ? "co-ordinator" : "member"));
  // One part for each kind of file looked at, in the order shown.
  for (platform::Status (*part)(StatusState&) :
       {&QueueStatus, &OutboundStatus, &MailerStatus, &InboundStatus, &CounterStatus, &LogStatus}) {
    TW_RETURN_IF_ERROR(part(state));
  }
  return report;
}

}  // namespace tarnwick::ctl
