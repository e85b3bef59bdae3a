#include "ctl/network_report.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <memory>
#include <string_view>

#include "config/node_list.h"
#include "ctl/mailer_files.h"
#include "ctl/node_check.h"
#include "ctl/node_files.h"
#include "exchange/ledger.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"
#include "transport/mailer_convention.h"
#include "transport/mailer_outbound.h"
#include "transport/mailer_site.h"
#include "transport/packet_name.h"

namespace tarnwick::ctl {
namespace {

constexpr std::int64_t kDay = 86400;
constexpr std::int64_t kWeek = 7 * kDay;

// The node number a packet name carries ("VRI00009.001" gives 9).
std::optional<std::int16_t> PacketNode(std::string_view name) {
  const std::optional<transport::PacketName> parsed = transport::ParsePacketName(name);
  if (!parsed) return std::nullopt;
  return parsed->node;
}

bool HasPrefix(std::string_view name, std::string_view prefix) { return name.substr(0, prefix.size()) == prefix; }

bool IsInbound(exchange::LedgerRun run) {
  return run == exchange::LedgerRun::kMemberIn || run == exchange::LedgerRun::kCoordinatorIn;
}

// A packet's time in the ledger, the packet named.
struct LedgerPacket {
  std::int64_t time = 0;
  std::string packet;
};

// The packets that wait for a node, by name (upper case), and what the
// ledger says of them as it is read. A waiting file's own time is not when
// the packet was written: the tosser copies an attached file into its own
// directory when it scans, maybe minutes later. The ledger line naming the
// packet is; and every packet for the node written before it, in the
// ledger's order, is one the node could take.
struct WaitingByName {
  std::map<std::string, std::optional<LedgerPacket>> waiting;  // name: the last packet written before it
  std::optional<LedgerPacket> last;    // the last line so far that names no waiting packet
  std::map<std::string, std::int64_t> writtenAt;  // name: its (last) line's time
};

void Note(WaitingByName& names, const LedgerPacket& line) {
  const std::string name = platform::UpperAz(line.packet);
  auto at = names.waiting.find(name);
  if (at == names.waiting.end()) {
    names.last = line;
    return;
  }
  // A name handed out again after the counter wrapped: its last line is the one.
  at->second = names.last;
  names.writtenAt[name] = line.time;
}

// The ledger's word on the waiting packets, where it names one, over the
// rule of times: the last sent is the last packet before the first that
// waits, and nothing waits from before that packet was written.
void Settle(NodeActivity& node, const WaitingByName& names) {
  const std::pair<const std::string, std::int64_t>* first = nullptr;
  for (const auto& written : names.writtenAt) {
    if (first == nullptr || written.second < first->second) first = &written;
  }
  if (first == nullptr) return;
  if (!node.oldestWaiting || first->second < *node.oldestWaiting) node.oldestWaiting = first->second;
  const std::optional<LedgerPacket>& before = names.waiting.at(first->first);
  if (!before) {
    node.lastSent.reset();
    node.lastSentPacket.clear();
  } else if (node.lastSent && before->time <= *node.lastSent) {
    node.lastSent = before->time;
    node.lastSentPacket = before->packet;
  }
}

void Count(NodeActivity& node, const exchange::LedgerLine& line, const NetworkView& view, WaitingByName* names) {
  const exchange::LedgerEntry& entry = line.entry;
  if (IsInbound(entry.run)) {
    if (!node.lastReceived || line.time >= *node.lastReceived) {
      node.lastReceived = line.time;
      node.lastReceivedPacket = entry.packet;
    }
  } else {
    if (!node.lastWritten || line.time >= *node.lastWritten) {
      node.lastWritten = line.time;
      node.lastWrittenPacket = entry.packet;
    }
    // A packet written since the oldest that waits waits too.
    const bool taken = !node.oldestWaiting || line.time < *node.oldestWaiting;
    if (taken && (!node.lastSent || line.time >= *node.lastSent)) {
      node.lastSent = line.time;
      node.lastSentPacket = entry.packet;
    }
    if (names != nullptr) Note(*names, LedgerPacket{line.time, entry.packet});
  }
  if (entry.kind != exchange::LedgerKind::kEntries) return;
  const std::int64_t age = view.now - line.time;
  if (age < 0 || age >= static_cast<std::int64_t>(view.options.days) * kDay) return;
  const std::size_t week = static_cast<std::size_t>(age / kWeek);
  if (IsInbound(entry.run)) {
    node.entriesIn += entry.records;
    node.entriesNew += entry.added.value_or(0);
    if (week < node.weeks.size()) node.weeks[week].in += entry.records;
  } else {
    node.entriesOut += entry.records;
    if (week < node.weeks.size()) node.weeks[week].out += entry.records;
  }
}

// Packets of the data directory for `node` (`prefixes`) that still wait for
// the mailer, by the mailer convention's own rule.
platform::Status WaitingPackets(const transport::MailerSite& site, const std::vector<std::string>& dataFiles,
                                std::initializer_list<std::string_view> prefixes, std::int16_t node,
                                NodeActivity& activity, WaitingByName& names) {
  std::uint64_t& waiting = activity.waitingNetmail;
  for (const std::string& name : dataFiles) {
    bool ours = false;
    for (std::string_view prefix : prefixes) ours = ours || transport::IsPacketFor(name, prefix, node);
    if (!ours) continue;
    platform::Result<std::unique_ptr<platform::File>> opened = site.fs.Open(
        platform::JoinDosPath(site.paths.dataDir, name), platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
    if (!opened.ok() && opened.status().IsNotFound()) continue;  // sent and removed meanwhile
    if (!opened.ok()) return opened.status();
    TW_ASSIGN_OR_RETURN(std::uint64_t length, (*opened)->Length());
    // Waiting for any address of that node number.
    TW_ASSIGN_OR_RETURN(transport::PacketWait wait,
                        transport::MailerFor(site.identity).IsWaiting(site, **opened, length, ""));
    const bool isWaiting = wait != transport::PacketWait::kStale;
    TW_ASSIGN_OR_RETURN(std::int64_t modified, (*opened)->ModificationTime());
    TW_RETURN_IF_ERROR((*opened)->Close());
    if (!isWaiting) continue;
    ++waiting;
    names.waiting.emplace(platform::UpperAz(name), std::nullopt);
    const std::int64_t written = modified / 1'000'000'000;
    if (!activity.oldestWaiting || written < *activity.oldestWaiting) activity.oldestWaiting = written;
  }
  return platform::Status::Ok();
}

// A directory that is not there gives an empty list, so counts based on it stay zero; a failed
// look-up or listing is still an error.
platform::Result<std::vector<std::string>> FilesIfPresent(platform::FileSystem& fs, const std::string& directory) {
  TW_ASSIGN_OR_RETURN(std::optional<std::string> host, HostDirectory(fs, directory));
  if (!host) return std::vector<std::string>();
  return fs.ListFiles(directory);
}

// Turns 2023-12-04T01:13:20Z into 2023-12-04 01:13, cutting the seconds without rounding. The 16
// characters fill exactly the column NodeLine keeps for a time.
std::string UtcMinute(std::int64_t time) {
  std::string text = exchange::UtcText(time);  // yyyy-mm-ddThh:mm:ssZ
  return text.substr(0, 10) + " " + text.substr(11, 5);
}

// Counts bytes and never shortens: a longer text pushes the later columns along, which is why
// NodeLine first cuts the name to 24.
std::string Padded(std::string text, std::size_t width) {
  if (text.size() < width) text.append(width - text.size(), ' ');
  return text;
}

std::string RightAligned(const std::string& text, std::size_t width) {
  return text.size() < width ? std::string(width - text.size(), ' ') + text : text;
}

// The widths and gaps must agree with the head line in NetworkReport; change one and the other has
// to follow.
std::string NodeLine(const NodeActivity& node, std::int64_t now) {
  std::string line = Padded(node.address, 14) + " " + Padded(node.name.substr(0, 24), 24) + " ";
  line += Padded(node.lastReceived ? UtcMinute(*node.lastReceived) : "-", 16) + " " +
          RightAligned(AgeText(node.lastReceived, now), 4) + "  ";
  line += Padded(node.lastSent ? UtcMinute(*node.lastSent) : "-", 16) + " " +
          RightAligned(AgeText(node.lastSent, now), 4) + " ";
  line += RightAligned(std::to_string(node.entriesIn), 6) + " " + RightAligned(std::to_string(node.entriesNew), 6) +
          " " + RightAligned(std::to_string(node.entriesOut), 6) + " " + RightAligned(std::to_string(node.waiting), 7);
  if (node.silent) line += "  SILENT";
  return line;
}

void AddNodeFields(Item& item, const NodeActivity& node, std::int64_t now) {
  item.Add("address", node.address).Add("name", node.name);
  item.Add("lastReceived", node.lastReceived ? exchange::UtcText(*node.lastReceived) : std::string());
  item.Add("lastReceivedPacket", node.lastReceivedPacket);
  item.Add("lastReceivedAgeSeconds", node.lastReceived ? now - *node.lastReceived : std::int64_t{-1});
  item.Add("lastSent", node.lastSent ? exchange::UtcText(*node.lastSent) : std::string());
  item.Add("lastSentPacket", node.lastSentPacket);
  item.Add("lastSentAgeSeconds", node.lastSent ? now - *node.lastSent : std::int64_t{-1});
  item.Add("entriesIn", static_cast<std::int64_t>(node.entriesIn));
  item.Add("entriesNew", static_cast<std::int64_t>(node.entriesNew));
  item.Add("entriesOut", static_cast<std::int64_t>(node.entriesOut));
  item.Add("lastWritten", node.lastWritten ? exchange::UtcText(*node.lastWritten) : std::string());
  item.Add("lastWrittenPacket", node.lastWrittenPacket);
  item.Add("waiting", static_cast<std::int64_t>(node.waiting));
  item.Add("waitingNetmail", static_cast<std::int64_t>(node.waitingNetmail));
  item.Add("waitingAtMailer", static_cast<std::int64_t>(node.waitingAtMailer));
  item.Add("oldestWaitingAgeSeconds", node.oldestWaiting ? std::max<std::int64_t>(0, now - *node.oldestWaiting)
                                                         : std::int64_t{-1});
  item.Add("mailerFailure", node.mailerFailure);
  item.Add("mailerFailureAgeSeconds", node.mailerFailedAt ? std::max<std::int64_t>(0, now - *node.mailerFailedAt)
                                                          : std::int64_t{-1});
  item.Add("silent", node.silent);
}

// What waits for the node and why, when anything does: a line under its own.
std::optional<std::string> WaitingLine(const NodeActivity& node, std::int64_t now) {
  // binkd keeps its record of a failed call after later calls went well
  // (unless told remove-try-files): one older than the last packet from the
  // node is news only while something waits.
  const bool failureNews =
      node.mailerFailedAt && (node.waiting > 0 || !node.lastReceived || *node.mailerFailedAt > *node.lastReceived);
  if (node.waiting == 0 && !failureNews) return std::nullopt;
  // Built by appends: GCC 12 at -O3 takes a short literal plus a string for
  // an overlapping copy (a false -Wrestrict, GCC bug 105329).
  std::string line = node.address;
  line += ':';
  if (node.waiting > 0) {
    line.append(" ").append(std::to_string(node.waiting)).append(" packet").append(node.waiting == 1 ? "" : "s");
    line.append(" not taken (").append(std::to_string(node.waitingNetmail)).append(" with the netmail unsent, ");
    line.append(std::to_string(node.waitingAtMailer)).append(" at the mailer), the oldest written ");
    line.append(AgeText(node.oldestWaiting, now)).append(" ago");
  }
  if (failureNews) {
    line.append(node.waiting > 0 ? ";" : "").append(" the mailer's last call failed ");
    line.append(AgeText(node.mailerFailedAt, now)).append(" ago: ");
    line.append(node.mailerFailure.empty() ? "-" : node.mailerFailure);
    if (node.mailerHeldUntil && *node.mailerHeldUntil > now) {
      line.append(" (calls held until ").append(UtcMinute(*node.mailerHeldUntil)).append(" UTC)");
    }
  }
  return line;
}

// The view as it is built: `numbers` holds the node number of each of
// view.nodes, `unlistedAt` the place in view.unlisted of each node outside
// the table, by its address (or "node <n>").
struct Tally {
  NetworkView view;
  std::vector<std::int16_t> numbers;
  std::map<std::string, std::size_t> unlistedAt;
  std::size_t weeks = 0;
  std::vector<WaitingByName> waiting;  // of each of view.nodes
};

NodeActivity Fresh(const Tally& tally, std::string address, std::string name) {
  NodeActivity activity;
  activity.address = std::move(address);
  activity.name = std::move(name);
  activity.weeks.resize(tally.weeks);
  return activity;
}

// The reference holds only until the next node is added, because push_back may move the elements;
// callers use it at once. The map keeps indexes for the same reason.
NodeActivity& Unlisted(Tally& tally, const std::string& key) {
  // An existing key keeps its index; a new one stores the current size, which is the place
  // push_back then fills.
  auto [at, added] = tally.unlistedAt.emplace(key, tally.view.unlisted.size());
  if (added) tally.view.unlisted.push_back(Fresh(tally, key, ""));
  return tally.view.unlisted[at->second];
}

std::string BoardName(const config::NodeEntry& entry) { return platform::TrimmedText(entry.bbsName); }

// The nodes the view is about: at the co-ordinator every other node of the
// table, at a member its co-ordinator (named by the table when it is there).
void ListNodes(Tally& tally, const config::NodeTableFile& table, const NodeConfig& node,
               const config::RunSettings& settings) {
  if (tally.view.coordinator) {
    for (const config::NodeEntry& entry : table.entries) {
      if (config::IsOwnEntry(entry, node.record.ownNode)) continue;
      tally.view.nodes.push_back(Fresh(tally, entry.AddressText(), BoardName(entry)));
      tally.numbers.push_back(entry.node);
    }
    return;
  }
  std::string name;
  for (const config::NodeEntry& entry : table.entries) {
    if (entry.AddressText() == settings.routeAddress) name = BoardName(entry);
  }
  tally.view.nodes.push_back(Fresh(tally, settings.routeAddress, name));
  tally.numbers.push_back(node.record.ownNode);  // a member's packets bear its own number
}

// The ledger a piece at a time: what `network` holds stays the size of the
// node table, whatever the ledger's length.
platform::Status CountLedger(platform::FileSystem& fs, Tally& tally) {
  NetworkView& view = tally.view;
  TW_ASSIGN_OR_RETURN(exchange::LedgerScan scan, exchange::ScanLedger(fs, [&tally, &view](const exchange::LedgerLine& line) {
    if (line.time > view.now) {
      ++view.ledgerFuture;
      return;
    }
    auto listed = std::find_if(view.nodes.begin(), view.nodes.end(),
                               [&line](const NodeActivity& n) { return n.address == line.entry.node; });
    if (listed == view.nodes.end()) {
      Count(Unlisted(tally, line.entry.node), line, view, nullptr);
    } else {
      Count(*listed, line, view, &tally.waiting[static_cast<std::size_t>(listed - view.nodes.begin())]);
    }
  }));
  for (std::size_t i = 0; i < view.nodes.size(); ++i) Settle(view.nodes[i], tally.waiting[i]);
  view.ledgerKnown = scan.known;
  view.ledgerLines = scan.lines;
  view.ledgerSkipped = scan.skipped;
  return platform::Status::Ok();
}

// What the mailer holds for each node and has not delivered, from the
// outbound binkd.conf names. A binkd.conf that cannot be read, or gives no
// outbound, is said in the report; it stops nothing else.
platform::Status CountAtMailer(platform::FileSystem& fs, Tally& tally) {
  NetworkView& view = tally.view;
  TW_ASSIGN_OR_RETURN(const BinkdOutbound binkd, ReadBinkdOutbound(fs, view.options.binkdConfig));
  view.mailerConfig = binkd.config;
  view.mailerProblem = binkd.problem;
  for (std::size_t i = 0; i < view.nodes.size(); ++i) {
    NodeActivity& node = view.nodes[i];
    TW_ASSIGN_OR_RETURN(const std::optional<transport::MailerOutbound> outbound, ReadAtMailer(fs, binkd, node.address));
    if (!outbound) continue;
    node.waitingAtMailer = outbound->Waiting();
    for (const transport::HandedFile& file : outbound->files) {
      if (!file.present || file.netmailPacket) continue;
      const std::size_t slash = file.path.find_last_of('/');
      tally.waiting[i].waiting.emplace(platform::UpperAz(file.path.substr(slash == std::string::npos ? 0 : slash + 1)),
                                       std::nullopt);
    }
    if (const std::optional<std::int64_t> oldest = outbound->OldestWaiting()) {
      if (!node.oldestWaiting || *oldest < *node.oldestWaiting) node.oldestWaiting = oldest;
    }
    if (outbound->failed) {
      node.mailerFailedAt = outbound->failed->at;
      node.mailerFailure = outbound->failed->reason;
    }
    node.mailerHeldUntil = outbound->heldUntil;
  }
  return platform::Status::Ok();
}

// What waits in the data directory for each node, by the mailer's rule.
platform::Status CountWaiting(platform::FileSystem& fs, const NodeConfig& node, const config::RunSettings& settings,
                              Tally& tally) {
  // What waits in the data directory for each node, by the mailer's rule.
  const transport::MailerSite site{fs, settings.paths, transport::IdentityOf(node.record, settings)};
  TW_ASSIGN_OR_RETURN(std::vector<std::string> dataFiles, FilesIfPresent(fs, settings.paths.dataDir));
  TW_ASSIGN_OR_RETURN(std::optional<std::string> netmailHost, HostDirectory(fs, settings.paths.netmailDir));
  if (!netmailHost) return platform::Status::Ok();
  for (std::size_t i = 0; i < tally.view.nodes.size(); ++i) {
    if (tally.view.coordinator) {
      TW_RETURN_IF_ERROR(WaitingPackets(site, dataFiles,
                                        {transport::kPrefixToMember, transport::kPrefixCategories},
                                        tally.numbers[i], tally.view.nodes[i], tally.waiting[i]));
    } else {
      TW_RETURN_IF_ERROR(WaitingPackets(site, dataFiles, {transport::kPrefixToCoordinator}, tally.numbers[i],
                                        tally.view.nodes[i], tally.waiting[i]));
    }
  }
  return platform::Status::Ok();
}

// At the co-ordinator, the packets of nodes outside the table stay in the
// inbound directory: no run takes them.
platform::Status CountInboundLeft(platform::FileSystem& fs, const NodeConfig& node, const config::RunSettings& settings,
                                  Tally& tally) {
  TW_ASSIGN_OR_RETURN(std::vector<std::string> inboundFiles, FilesIfPresent(fs, settings.paths.inboundDir));
  for (const std::string& name : inboundFiles) {
    if (!HasPrefix(name, transport::kPrefixToCoordinator)) continue;
    const std::optional<std::int16_t> number = PacketNode(name);
    // The own number needs its own test because ListNodes leaves it out of `numbers`.
    if (!number || *number == node.record.ownNode) continue;
    if (std::find(tally.numbers.begin(), tally.numbers.end(), *number) != tally.numbers.end()) continue;
    // A packet name bears a number but no zone or net, so the key is a text such as "node 12" and
    // not an address.
    ++Unlisted(tally, "node " + std::to_string(*number)).inboundLeft;
  }
  return platform::Status::Ok();
}

void MarkSilent(NetworkView& view) {
  const std::int64_t silentAfter = static_cast<std::int64_t>(view.options.silentDays) * kDay;
  for (std::vector<NodeActivity>* list : {&view.nodes, &view.unlisted}) {
    for (NodeActivity& activity : *list) {
      // Strictly more: at 7 days an age of 604800 seconds is not yet silent, 604801 is.
      activity.silent = !activity.lastReceived || view.now - *activity.lastReceived > silentAfter;
    }
  }
}

}  // namespace

// Units round down, so 119 seconds read "1m". Hours run on until two days: 47 hours stay "47h", 48
// become "2d".
std::string AgeText(std::optional<std::int64_t> time, std::int64_t now) {
  if (!time) return "-";
  const std::int64_t age = std::max<std::int64_t>(0, now - *time);
  if (age < 60) return std::to_string(age) + "s";
  if (age < 3600) return std::to_string(age / 60) + "m";
  if (age < 2 * kDay) return std::to_string(age / 3600) + "h";
  return std::to_string(age / kDay) + "d";
}

platform::Result<NetworkView> ReadNetwork(platform::FileSystem& fs, const NetworkOptions& options, std::int64_t now) {
  Tally tally;
  tally.view.now = now;
  tally.view.options = options;
  tally.weeks = static_cast<std::size_t>((options.days + 6) / 7);
  TW_ASSIGN_OR_RETURN(NodeConfig node, ReadNodeConfig(fs));
  if (!node.usable) {
    return platform::Status::Error("read", config::kConfigFileName, kNoUsableConfigText);
  }
  const config::RunSettings settings = config::DeriveRunSettings(node.record);
  tally.view.coordinator = settings.coordinatorMode;
  tally.view.ownAddress = settings.ownAddress;
  // A missing table lists no node; one read is taken over whole.
  config::NodeTableFile table;
  {
    TW_ASSIGN_OR_RETURN(std::optional<config::NodeTableFile> read, config::ReadNodeTableIfPresent(fs));
    if (read) table = std::move(*read);
  }
  ListNodes(tally, table, node, settings);
  tally.waiting.resize(tally.view.nodes.size());
  // What still waits first: the ledger's packets written since then are not taken yet.
  TW_RETURN_IF_ERROR(CountWaiting(fs, node, settings, tally));
  TW_RETURN_IF_ERROR(CountAtMailer(fs, tally));
  for (NodeActivity& activity : tally.view.nodes) activity.waiting = activity.waitingNetmail + activity.waitingAtMailer;
  TW_RETURN_IF_ERROR(CountLedger(fs, tally));
  if (tally.view.coordinator) TW_RETURN_IF_ERROR(CountInboundLeft(fs, node, settings, tally));
  MarkSilent(tally.view);
  return std::move(tally.view);
}

Report NetworkReport(const NetworkView& view, bool forPeople) {
  Report report{"network", true, {}, {}};
  const std::string role = view.coordinator ? "co-ordinator" : "member";
  report
      .Add("network", "network at " + view.ownAddress + " (" + role + "), " + UtcMinute(view.now) +
                          " UTC; entries over " + std::to_string(view.options.days) + " days, silent after " +
                          std::to_string(view.options.silentDays) + " days")
      .Add("address", view.ownAddress)
      .Add("role", role)
      .Add("time", exchange::UtcText(view.now))
      .Add("days", static_cast<std::int64_t>(view.options.days))
      .Add("silentDays", static_cast<std::int64_t>(view.options.silentDays));
  if (forPeople)
    report.Add("columns", Padded("node", 14) + " " + Padded("name", 24) + " " + Padded("last received", 16) +
                              "  age  " + Padded("last sent", 16) + "  age     in    new    out waiting");
  for (const NodeActivity& node : view.nodes) {
    AddNodeFields(report.Add("node", NodeLine(node, view.now)), node, view.now);
  }
  for (const NodeActivity& node : view.nodes) {
    const std::optional<std::string> line = WaitingLine(node, view.now);
    if (!line) continue;
    report.Add("waiting", *line)
        .Add("address", node.address)
        .Add("packets", static_cast<std::int64_t>(node.waiting))
        .Add("atMailer", static_cast<std::int64_t>(node.waitingAtMailer));
  }
  if (!view.mailerProblem.empty()) {
    report.Add("mailer", "the mailer's outbound was not read: " + view.mailerProblem).Add("file", view.mailerConfig);
  }
  if (forPeople && !view.unlisted.empty()) report.Add("columns", "sent packets, not in the node table:");
  for (const NodeActivity& node : view.unlisted) {
    std::string line =
        Padded(node.address, 14) + " last received " +
        (node.lastReceived ? UtcMinute(*node.lastReceived) + " (" + AgeText(node.lastReceived, view.now) + ")"
                           : std::string("-")) +
        ", " + std::to_string(node.inboundLeft) + " packet" + (node.inboundLeft == 1 ? "" : "s") + " in the inbound";
    Item& item = report.Add("unlisted", line);
    AddNodeFields(item, node, view.now);
    item.Add("inboundPackets", static_cast<std::int64_t>(node.inboundLeft));
  }
  if (view.ledgerFuture > 0) {
    report
        .Add("future", std::string(exchange::kLedgerFileName) + ": " + std::to_string(view.ledgerFuture) +
                           " line(s) dated after now not counted (was the clock set back?)")
        .Add("lines", static_cast<std::int64_t>(view.ledgerFuture));
  }
  if (!view.ledgerKnown) {
    report.Add("ledger", std::string(exchange::kLedgerFileName) + " is of a version this tarnwickctl does not read");
  } else if (view.ledgerSkipped > 0) {
    report
        .Add("ledger", std::string(exchange::kLedgerFileName) + ": " + std::to_string(view.ledgerSkipped) +
                           " line(s) skipped (cut short or garbled)")
        .Add("skipped", static_cast<std::int64_t>(view.ledgerSkipped));
  }
  return report;
}

platform::Status WriteWholeFile(platform::FileSystem& fs, const std::string& path, const std::string& text) {
  return platform::ReplaceWithWholeUnderFreshName(
      fs, path, std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace tarnwick::ctl
