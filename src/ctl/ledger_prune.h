// Keeps TARNWICK.LDG bounded: the lines older than a number of days go.
#pragma once

#include <cstdint>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// How long the ledger keeps a line unless told otherwise: a little over a
// year, so that a board that sends once a season still has its last packets
// shown, and this month can be set beside the same month a year ago.
inline constexpr int kLedgerKeepDays = 400;
// The working name the trimmed ledger is written under before it takes the
// ledger's place.
inline constexpr char kLedgerWorkingName[] = "TARNWICK.LD$";

struct LedgerPruneResult {
  std::uint64_t kept = 0;     // record lines left
  std::uint64_t dropped = 0;  // record lines older than the cutoff
  std::uint64_t skipped = 0;  // lines no reader takes (cut short, garbled): gone too
  bool rewritten = false;     // false: nothing to drop, the file was not touched
};

// Drops the record lines of TARNWICK.LDG (current directory) whose time is
// more than `keepDays` days before `now` (UTC seconds), and the lines no
// reader takes. Holds TARNWICK.LCK as the exchange runs do, so that no run
// appends meanwhile (it waits for a run that holds it). The kept lines, in
// their order, go to kLedgerWorkingName, which is flushed and then renamed
// over the ledger: a kill at any point leaves the old ledger or the new one,
// whole. A ledger of a version this reader does not know, or none at all,
// is left as it is. REQUIRES: keepDays >= 1.
platform::Result<LedgerPruneResult> PruneLedger(platform::FileSystem& fs, int keepDays, std::int64_t now);

}  // namespace tarnwick::ctl
