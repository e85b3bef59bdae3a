// TARNWICK.LDG in the module directory: one line for every packet an
// exchange run handled, written once the packet's own work is on the disk.
// A record for the sysop and for `tarnwickctl network`, never read by a run.
//
//   first line  "# TARNWICK.LDG 1 time run node packet kind records added duplicates bytes netmail" LF
//   record      the ten fields in that order, one blank between them, LF
//
//   time        UTC, yyyy-mm-ddThh:mm:ssZ
//   run         member-in, member-out, coordinator-in, coordinator-out
//   node        the other node, zone:net/node
//   packet      the packet's name (VRO00002.001)
//   kind        entries or categories
//   records     whole records the packet carried (in) or was given (out)
//   added       inbound entries new to the list; "-" otherwise
//   duplicates  inbound entries the list held already; "-" otherwise
//   bytes       the packet's length (in), the bytes written to it (out)
//   netmail     outbound: the <n>.MSG that announced it; "-" when the records
//               went into a packet still waiting for the mailer, and inbound
//
// Each line goes in one append (O_APPEND). A line without its LF (a run
// killed inside the write) is no line: readers skip it, and the next write
// begins a line of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/packet_ledger.h"
#include "exchange/run_context.h"
#include "platform/file_system.h"
#include "transport/packet_builder.h"

namespace tarnwick::exchange {

inline constexpr char kLedgerFileName[] = "TARNWICK.LDG";
inline constexpr char kLedgerVersion[] = "1";
inline constexpr char kLedgerFirstLine[] =
    "# TARNWICK.LDG 1 time run node packet kind records added duplicates bytes netmail";
// Logged, with the reason, when a ledger line could not be written.
inline constexpr char kLedgerNotWritten[] = "Could Not Write TARNWICK.LDG: ";

// A record line as it is read back.
struct LedgerLine {
  std::int64_t time = 0;  // seconds since 1970-01-01 UTC
  exchange::LedgerEntry entry;
};

// Seconds since 1970-01-01 UTC as yyyy-mm-ddThh:mm:ssZ, and back (nothing
// for any other text).
std::string UtcText(std::int64_t seconds);
std::optional<std::int64_t> ParseUtcText(std::string_view text);

std::string_view LedgerRunWord(exchange::LedgerRun run);
std::string_view LedgerKindWord(exchange::LedgerKind kind);

// One record line, LF included.
std::string FormatLedgerLine(std::int64_t time, const exchange::LedgerEntry& entry);
// One line without its LF; nothing when it is not a record line of version 1.
std::optional<LedgerLine> ParseLedgerLine(std::string_view line);

// What a ledger file holds: its whole record lines in file order; lines
// that are no record (a torn one, a garbled one) are counted, not kept.
struct LedgerContents {
  bool known = true;  // the first line names a version this reader knows (or the file is empty)
  std::vector<LedgerLine> lines;
  std::uint64_t skipped = 0;
};
LedgerContents ParseLedger(std::string_view text);

// Reads TARNWICK.LDG of the current directory, read-only; an empty result
// when there is none.
platform::Result<LedgerContents> ReadLedger(platform::FileSystem& fs);

// What a pass over the ledger found beside the lines it handed on.
struct LedgerScan {
  bool known = true;          // as LedgerContents::known
  std::uint64_t lines = 0;    // record lines handed on
  std::uint64_t skipped = 0;  // lines that are no record
};
// No record line is longer than this (ten fields, a packet and a netmail
// name); a longer one is skipped without being held.
inline constexpr std::size_t kLongestLedgerLine = 512;
// Reads TARNWICK.LDG of the current directory read-only, a piece at a time,
// and hands each record line to `visit` in file order, by the rule of
// ParseLedger: what it holds is a piece and a line, whatever the ledger's
// length. Nothing is read when there is no ledger.
platform::Result<LedgerScan> ScanLedger(platform::FileSystem& fs, const std::function<void(const LedgerLine&)>& visit);

// The ledger a run keeps: each Record appends one line to TARNWICK.LDG in
// the current directory (the first line before the first record). The
// first write that fails is logged (kLedgerNotWritten and the reason) and
// handed to `warn` for standard error; the ledger then keeps nothing more in
// this run. Nothing is flushed: the ledger tells what happened, and a line
// lost to a power cut loses no data. The file is opened at the first Record
// and stays open for the rest of the run (a run writes a line for every
// packet: a thousand at a co-ordinator), until Close or the destructor;
// `tarnwickctl`'s pruning, the only other writer, waits for the run lock.
class FileLedger : public exchange::PacketLedger {
 public:
  FileLedger(platform::FileSystem& fs, transport::ActivityLogWriter& log, std::function<void(const std::string&)> warn)
      : fs_(fs), log_(log), warn_(std::move(warn)) {}
  FileLedger(const FileLedger&) = delete;
  FileLedger& operator=(const FileLedger&) = delete;
  ~FileLedger() override;
  void Record(const exchange::LedgerEntry& entry) override;
  bool failed() const { return failed_; }
  // Lets the file go; a later Record opens it again.
  platform::Status Close();

 private:
  platform::Status Append(const exchange::LedgerEntry& entry);

  platform::FileSystem& fs_;
  transport::ActivityLogWriter& log_;
  std::function<void(const std::string&)> warn_;
  bool failed_ = false;
  std::unique_ptr<platform::File> file_;
};

// The netmail that announced a built packet; nothing when its records went
// into one still waiting.
inline std::optional<std::string> AnnouncedMessage(const transport::BuiltPacket& built) {
  if (!built.announcement) return std::nullopt;
  return built.announcement->messageName;
}

// Tells the run's ledger, when it keeps one.
inline void RecordInLedger(exchange::RunContext& context, const exchange::LedgerEntry& entry) {
  if (context.ledger != nullptr) context.ledger->Record(entry);
}

}  // namespace tarnwick::exchange
