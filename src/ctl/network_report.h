// tarnwickctl network: which boards are alive. Read from the ledger
// (TARNWICK.LDG), the node table, the data directory with its netmails and
// the inbound directory, without changing a file.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "ctl/report.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

struct NetworkOptions {
  int days = 30;        // entries in and out are counted over this many days up to now
  int silentDays = 7;   // a node heard from longer ago than this (or never) is silent
  // The binkd.conf whose outbound is read for what the mailer holds: the
  // one given (kNoBinkdConfig: none), else Debian's when it is there.
  std::optional<std::string> binkdConfig;
};

struct WeekCount {
  std::uint64_t in = 0;   // entry records received from the node that week
  std::uint64_t out = 0;  // entry records sent to it
};

struct NodeActivity {
  std::string address;  // zone:net/node; at an unlisted node the ledger's, or "node <n>"
  std::string name;     // the board name of the node table (code page 437), empty when unlisted
  std::optional<std::int64_t> lastReceived;  // UTC seconds of the last packet from it
  std::string lastReceivedPacket;
  // UTC seconds of the last packet for it that no longer waits (written
  // before the oldest that still waits, in the data directory or at the
  // mailer, by the ledger's line for that packet where it has one, else by
  // the waiting file's time): what the node can have taken. None when all
  // of them wait.
  std::optional<std::int64_t> lastSent;
  std::string lastSentPacket;
  std::optional<std::int64_t> lastWritten;  // UTC seconds of the last packet written for it
  std::string lastWrittenPacket;
  std::uint64_t entriesIn = 0;   // over the period: records received
  std::uint64_t entriesNew = 0;  // of them new to the list
  std::uint64_t entriesOut = 0;  // records sent
  std::uint64_t waiting = 0;          // waitingNetmail + waitingAtMailer: packets it has not taken
  std::uint64_t waitingNetmail = 0;   // packets in the data directory whose netmail is unsent
  std::uint64_t waitingAtMailer = 0;  // packets named in the mailer's flow files, not fetched
  std::optional<std::int64_t> oldestWaiting;  // UTC seconds: when the oldest of them was written
  std::optional<std::int64_t> mailerFailedAt; // UTC seconds: the mailer's last failed call to it
  std::string mailerFailure;                  // the mailer's text of that failure
  std::optional<std::int64_t> mailerHeldUntil;
  std::uint64_t inboundLeft = 0; // unlisted: its packets that stay in the inbound directory
  bool silent = false;
  std::vector<WeekCount> weeks;  // [0] the week up to now, then each week before
};

struct NetworkView {
  bool coordinator = false;
  std::string ownAddress;
  std::int64_t now = 0;  // UTC seconds
  NetworkOptions options;
  std::vector<NodeActivity> nodes;     // the node table's, in its order (a member: its co-ordinator)
  std::vector<NodeActivity> unlisted;  // sent packets, not in the table
  std::uint64_t ledgerLines = 0;       // whole record lines read
  std::uint64_t ledgerSkipped = 0;     // lines no reader takes (a torn last line)
  // Record lines dated after now (a clock set back): not counted, so that
  // a line from the future cannot keep a node from showing as silent.
  std::uint64_t ledgerFuture = 0;
  std::string mailerConfig;            // the binkd.conf whose outbound was read ("" none)
  std::string mailerProblem;           // why the mailer's outbound could not be read ("" none)
  bool ledgerKnown = true;             // the ledger's version is one this reader knows
};

// Builds the view of the node whose module directory is the current one, at
// `now` (UTC seconds). Nothing is created or written.
platform::Result<NetworkView> ReadNetwork(platform::FileSystem& fs, const NetworkOptions& options, std::int64_t now);

// The text and JSON report: a "network" item, a "columns" item (text only,
// the heads of the table), a "node" item per node and an "unlisted" item
// per node outside the table, a "ledger" item when lines were skipped.
// The "columns" items only `forPeople` (the text report, not JSON).
Report NetworkReport(const NetworkView& view, bool forPeople = true);

// "45s", "12m", "5h", "10d"; "-" for none.
std::string AgeText(std::optional<std::int64_t> time, std::int64_t now);

// The Prometheus text exposition format (version 0.0.4) of the view.
std::string NetworkMetrics(const NetworkView& view);
// One self-contained HTML page: the star, the weekly chart, the table.
std::string NetworkPage(const NetworkView& view);

// Writes `text` to the host file `path` as the textfile collector wants it:
// under a working name beside it that nothing held ("<path>.<n>.tmp",
// created exclusively, so a stale file or link of any name is never
// written through), flushed, then renamed over `path`. On a failure the
// working file is removed and `path` is as it was.
platform::Status WriteWholeFile(platform::FileSystem& fs, const std::string& path, const std::string& text);

}  // namespace tarnwick::ctl
