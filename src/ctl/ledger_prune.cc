#include "ctl/ledger_prune.h"

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ctl/node_files.h"
#include "exchange/ledger.h"
#include "run/run_flow.h"

namespace tarnwick::ctl {

platform::Result<LedgerPruneResult> PruneLedger(platform::FileSystem& fs, int keepDays, std::int64_t now) {
  LedgerPruneResult result;
  // The runs' own lock: a run appending now finishes first, and none starts
  // until the ledger is whole again.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> lock,
                      fs.Open(run::kRunLockFileName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(lock->Lock());

  TW_ASSIGN_OR_RETURN(std::optional<std::string> text, ReadIfPresent(fs, exchange::kLedgerFileName));
  if (!text || text->empty()) {
    TW_RETURN_IF_ERROR(lock->Close());
    return result;
  }
  const exchange::LedgerContents contents = exchange::ParseLedger(*text);
  if (!contents.known) {
    TW_RETURN_IF_ERROR(lock->Close());
    return result;
  }
  const std::int64_t cutoff = now - static_cast<std::int64_t>(keepDays) * 86400;
  std::string kept = std::string(exchange::kLedgerFirstLine) + "\n";
  for (const exchange::LedgerLine& line : contents.lines) {
    if (line.time < cutoff) {
      ++result.dropped;
      continue;
    }
    ++result.kept;
    kept += exchange::FormatLedgerLine(line.time, line.entry);
  }
  result.skipped = contents.skipped;
  if (result.dropped == 0 && result.skipped == 0) {
    TW_RETURN_IF_ERROR(lock->Close());
    return result;
  }
  // What a killed earlier try left under the working name is no part of this one.
  TW_RETURN_IF_ERROR(platform::ReplaceWithWhole(
      fs, kLedgerWorkingName, exchange::kLedgerFileName,
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(kept.data()), kept.size())));
  result.rewritten = true;
  TW_RETURN_IF_ERROR(lock->Close());
  return result;
}

}  // namespace tarnwick::ctl
