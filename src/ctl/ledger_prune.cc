#include "ctl/ledger_prune.h"

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "exchange/ledger.h"
#include "run/run_flow.h"

namespace tarnwick::ctl {
namespace {

// The ledger is read and the new one written this many bytes at a time,
// and a line longer than kLongestLine is no record line (a record line is
// well under 200 bytes): what prune holds stays bounded whatever the
// ledger's length.
constexpr std::size_t kPieceBytes = 1 << 20;
constexpr std::size_t kLongestLine = 64 * 1024;

// The lines of a ledger judged one after the other, by the rule of
// exchange::ParseLedger: the first line names the version, lines of "#"
// are notes, a record line older than the cutoff goes, a line no reader
// takes goes too. With an output file the kept lines are written to it,
// behind the first line, as the ledger's writer writes them.
class LedgerFilter {
 public:
  LedgerFilter(std::int64_t cutoff, platform::File* out) : cutoff_(cutoff), out_(out) {
    if (out_) pending_ = std::string(exchange::kLedgerFirstLine) + "\n";
  }

  // Takes the bytes [from, to) of `ledger`, each whole line judged; what
  // follows the last line end waits for more (or for Finish).
  platform::Status Feed(platform::File& ledger, std::uint64_t from, std::uint64_t to) {
    std::vector<std::uint8_t> piece(kPieceBytes);
    for (std::uint64_t at = from; at < to && known_;) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), to - at));
      TW_ASSIGN_OR_RETURN(std::size_t got, ledger.ReadAt(at, std::span(piece.data(), want)));
      if (got == 0) break;
      const std::string_view bytes(reinterpret_cast<const char*>(piece.data()), got);
      for (std::size_t start = 0; start < got && known_;) {
        const std::size_t end = std::min(bytes.find('\n', start), got);
        // Of a line longer than a record line can be, only that it was is kept.
        const std::size_t room = kLongestLine - std::min(line_.size(), kLongestLine);
        if (end - start > room) overlong_ = true;
        line_.append(bytes.substr(start, std::min(end - start, room)));
        if (end == got) break;
        TW_RETURN_IF_ERROR(EndLine());
        lineEnd_ = at + end + 1;
        start = end + 1;
      }
      at += got;
    }
    return platform::Status::Ok();
  }

  // The end: a piece without its line end is a line a kill cut short.
  platform::Status Finish() {
    if (known_ && (!line_.empty() || overlong_)) ++result.skipped;
    line_.clear();
    overlong_ = false;
    return WritePending(true);
  }

  // Forgets what follows the last line end, to be fed again.
  void DropPartLine() {
    line_.clear();
    overlong_ = false;
  }

  bool known() const { return known_; }
  std::uint64_t lineEnd() const { return lineEnd_; }  // the offset behind the last line end fed
  LedgerPruneResult result;

 private:
  platform::Status EndLine() {
    std::string line;
    line.swap(line_);
    const bool overlong = overlong_;
    overlong_ = false;
    if (first_) {
      first_ = false;
      // "# TARNWICK.LDG <version> ..."
      const std::string_view head = "# TARNWICK.LDG ";
      if (!overlong && std::string_view(line).substr(0, head.size()) == head) {
        const std::string_view rest = std::string_view(line).substr(head.size());
        known_ = rest.substr(0, rest.find(' ')) == exchange::kLedgerVersion;
        return platform::Status::Ok();
      }
    }
    if (!overlong && !line.empty() && line[0] == '#') return platform::Status::Ok();
    const std::optional<exchange::LedgerLine> parsed = overlong ? std::nullopt : exchange::ParseLedgerLine(line);
    if (!parsed) {
      ++result.skipped;
    } else if (parsed->time < cutoff_) {
      ++result.dropped;
    } else {
      ++result.kept;
      if (out_) pending_ += exchange::FormatLedgerLine(parsed->time, parsed->entry);
    }
    return WritePending(false);
  }

  platform::Status WritePending(bool all) {
    if (!out_ || (!all && pending_.size() < kPieceBytes)) return platform::Status::Ok();
    TW_RETURN_IF_ERROR(
        out_->WriteAt(written_, std::span(reinterpret_cast<const std::uint8_t*>(pending_.data()), pending_.size())));
    written_ += pending_.size();
    pending_.clear();
    return platform::Status::Ok();
  }

  std::int64_t cutoff_;
  platform::File* out_;
  std::string line_;
  bool overlong_ = false;
  bool first_ = true;
  bool known_ = true;
  std::uint64_t lineEnd_ = 0;
  std::string pending_;
  std::uint64_t written_ = 0;
};

// The ledger opened read-only, or nothing when there is none.
platform::Result<std::unique_ptr<platform::File>> OpenLedger(platform::FileSystem& fs) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(exchange::kLedgerFileName, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok() && opened.status().IsNotFound()) return std::unique_ptr<platform::File>();
  return opened;
}

}  // namespace

platform::Result<LedgerPruneResult> PruneLedger(platform::FileSystem& fs, int keepDays, std::int64_t now) {
  const std::int64_t cutoff = now - static_cast<std::int64_t>(keepDays) * 86400;
  // A first look, without the run lock: a ledger with nothing to drop is
  // left as it is, and the runs never wait for that.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> ledger, OpenLedger(fs));
  if (!ledger) return LedgerPruneResult{};
  TW_ASSIGN_OR_RETURN(platform::FileStamp looked, ledger->Stamp());
  {
    LedgerFilter counting(cutoff, nullptr);
    TW_RETURN_IF_ERROR(counting.Feed(*ledger, 0, looked.length));
    TW_RETURN_IF_ERROR(counting.Finish());
    if (!counting.known() || (counting.result.dropped == 0 && counting.result.skipped == 0)) {
      TW_RETURN_IF_ERROR(ledger->Close());
      return LedgerPruneResult{};
    }
  }
  // The kept lines up to the last whole line go to the working file, still
  // without the lock: the runs append meanwhile. What a killed earlier try
  // left there is no part of this one.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> working,
                      fs.Open(kLedgerWorkingName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(working->Truncate(0));
  LedgerFilter filter(cutoff, working.get());
  TW_RETURN_IF_ERROR(filter.Feed(*ledger, 0, looked.length));
  filter.DropPartLine();
  // Only the lines the runs appended since are judged under the runs' own
  // lock: no run appends while the new ledger takes the old one's place.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> lock,
                      fs.Open(run::kRunLockFileName, platform::Sharing::kCompatibility));
  TW_RETURN_IF_ERROR(lock->Lock());
  TW_RETURN_IF_ERROR(ledger->Close());
  TW_ASSIGN_OR_RETURN(ledger, OpenLedger(fs));
  platform::FileStamp current;
  if (ledger) {
    TW_ASSIGN_OR_RETURN(current, ledger->Stamp());
  }
  if (!ledger || current.identity != looked.identity || current.length < filter.lineEnd()) {
    // Another ledger took its place meanwhile: nothing of the look counts.
    TW_RETURN_IF_ERROR(working->Close());
    if (ledger) TW_RETURN_IF_ERROR(ledger->Close());
    TW_RETURN_IF_ERROR(fs.Delete(kLedgerWorkingName));
    TW_RETURN_IF_ERROR(lock->Close());
    return platform::Status::Error("prune", exchange::kLedgerFileName,
                                   "the ledger was replaced while it was read; nothing was changed, prune again");
  }
  TW_RETURN_IF_ERROR(filter.Feed(*ledger, filter.lineEnd(), current.length));
  TW_RETURN_IF_ERROR(filter.Finish());
  TW_RETURN_IF_ERROR(ledger->Close());
  TW_RETURN_IF_ERROR(working->Sync());
  TW_RETURN_IF_ERROR(working->Close());
  TW_RETURN_IF_ERROR(fs.Rename(kLedgerWorkingName, exchange::kLedgerFileName));
  LedgerPruneResult result = filter.result;
  result.rewritten = true;
  TW_RETURN_IF_ERROR(lock->Close());
  return result;
}

}  // namespace tarnwick::ctl
