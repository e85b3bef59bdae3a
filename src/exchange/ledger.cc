/*
 * Turns exchange results into lines of a text ledger and reads those lines back.
 * FileLedger::Record formats an entry and appends it, opening the file at the first entry and
 * holding it open until Close. Reading goes the other way: ScanLedger gathers lines from the file
 * piece by piece and ParseLedger cuts them from a text in memory, and both hand each finished line
 * to one LedgerLineRule, which checks the version and counts lines that do not parse.
 * FormatLedgerLine and ParseLedgerLine must agree on the ten words of a line, their order and
 * their spelling.
 */
#include "exchange/ledger.h"

#include <array>
#include <memory>
#include <utility>

#include "platform/clock.h"
#include "platform/number_text.h"

namespace tarnwick::exchange {
namespace {

constexpr std::int64_t kSecondsPerDay = 86400;
// Written ahead of the first record of an empty ledger. LedgerLineRule compares the word after the
// file name with kLedgerVersion, so the two must change together; the rest lists the record's
// words in the order FormatLedgerLine writes them.
constexpr char kLedgerFirstLineWithEnd[] =
    "# TARNWICK.LDG 1 time run node packet kind records added duplicates bytes netmail\n";
// Keeps the line written here beginning with the header's kLedgerFirstLine; the 1 taken off sizeof
// is its closing NUL.
static_assert(std::string_view(kLedgerFirstLineWithEnd).substr(0, sizeof kLedgerFirstLine - 1) == kLedgerFirstLine);

// The width is a minimum: 7 at width 2 gives 07, while a longer value is written whole and not
// cut.
void PutDigits(std::string& out, std::int64_t value, int width) {
  std::string digits = std::to_string(value);
  if (static_cast<int>(digits.size()) < width) out.append(width - digits.size(), '0');
  out += digits;
}

std::optional<std::int64_t> Digits(std::string_view text) { return platform::DigitsValue(text, 18); }

// Splits at every single blank, so two blanks in a row, or one at the end, give an empty word.
// ParseLedgerLine relies on this: a stray blank changes the count of words and the line is
// refused. The views point into the line and last only as long as its text.
std::vector<std::string_view> Words(std::string_view line) {
  std::vector<std::string_view> words;
  std::size_t start = 0;
  while (start <= line.size()) {
    const std::size_t blank = line.find(' ', start);
    const std::size_t end = blank == std::string_view::npos ? line.size() : blank;
    words.push_back(line.substr(start, end - start));
    if (blank == std::string_view::npos) break;
    start = blank + 1;
  }
  return words;
}

// zone:net/node in plain digits.
bool IsAddressText(std::string_view text) {
  // For 1:234/5 the colon is at 1 and the slash at 5, which gives the pieces 1, 234 and 5. A
  // second colon or slash stays inside a piece and makes Digits refuse it.
  const std::size_t colon = text.find(':');
  const std::size_t slash = text.find('/');
  if (colon == std::string_view::npos || slash == std::string_view::npos || slash < colon) return false;
  return Digits(text.substr(0, colon)) && Digits(text.substr(colon + 1, slash - colon - 1)) &&
         Digits(text.substr(slash + 1));
}

bool IsNameText(std::string_view text) {
  // Twelve is the length of an 8.3 name with its dot. Lower case letters are refused, and so is a
  // blank, which would split the word in two.
  if (text.empty() || text.size() > 12) return false;
  for (char c : text) {
    const bool letter =
        (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-' || c == '$' || c == '~';
    if (!letter) return false;
  }
  return true;
}

// A dash stands for a count that was not given, which keeps it apart from a count of 0.
std::string OptionalNumber(const std::optional<std::uint64_t>& value) {
  return value ? std::to_string(*value) : std::string("-");
}

}  // namespace

std::string UtcText(std::int64_t seconds) {
  std::int64_t days = seconds / kSecondsPerDay;
  std::int64_t rest = seconds % kSecondsPerDay;
  // Division rounds towards zero, so a time before day 0 needs its day moved back: -1 second gives
  // day 0 and rest -1, which become day -1 and rest 86399, or 23:59:59.
  if (rest < 0) {
    rest += kSecondsPerDay;
    --days;
  }
  std::int64_t year = 0;
  int month = 0;
  int day = 0;
  platform::CivilFromDays(days, year, month, day);
  std::string out;
  PutDigits(out, year, 4);
  out += '-';
  PutDigits(out, month, 2);
  out += '-';
  PutDigits(out, day, 2);
  out += 'T';
  PutDigits(out, rest / 3600, 2);
  out += ':';
  // A rest of 3725 is hour 1, then 62 minutes of which 2 are left over, then 5 seconds: 01:02:05.
  PutDigits(out, rest / 60 % 60, 2);
  out += ':';
  PutDigits(out, rest % 60, 2);
  out += 'Z';
  return out;
}

std::optional<std::int64_t> ParseUtcText(std::string_view text) {
  // yyyy-mm-ddThh:mm:ssZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
      text[19] != 'Z') {
    return std::nullopt;
  }
  const auto year = Digits(text.substr(0, 4));
  const auto month = Digits(text.substr(5, 2));
  const auto day = Digits(text.substr(8, 2));
  const auto hour = Digits(text.substr(11, 2));
  const auto minute = Digits(text.substr(14, 2));
  const auto second = Digits(text.substr(17, 2));
  if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
  // Second 60 is let through for a leap second; it comes out as the same number as the first
  // second of the next minute.
  if (*month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 || *second > 60) {
    return std::nullopt;
  }
  // A day of up to 31 passed for any month above, so the date is turned into days and back: a day
  // the month lacks comes back as another date.
  const std::int64_t days = platform::DaysFromCivil(*year, static_cast<int>(*month), static_cast<int>(*day));
  std::int64_t checkYear = 0;
  int checkMonth = 0;
  int checkDay = 0;
  platform::CivilFromDays(days, checkYear, checkMonth, checkDay);
  if (checkMonth != *month || checkDay != *day) return std::nullopt;  // 02-30 and the like
  return days * kSecondsPerDay + *hour * 3600 + *minute * 60 + *second;
}

// ParseLedgerLine finds the run by comparing with these same words, so a changed word makes lines
// already in a ledger count as skipped.
std::string_view LedgerRunWord(exchange::LedgerRun run) {
  switch (run) {
    case exchange::LedgerRun::kMemberIn:
      return "member-in";
    case exchange::LedgerRun::kMemberOut:
      return "member-out";
    case exchange::LedgerRun::kCoordinatorIn:
      return "coordinator-in";
    case exchange::LedgerRun::kCoordinatorOut:
      return "coordinator-out";
  }
  return "member-in";
}

// ParseLedgerLine spells these two words out itself; a change here needs the same change there.
std::string_view LedgerKindWord(exchange::LedgerKind kind) {
  return kind == exchange::LedgerKind::kCategories ? "categories" : "entries";
}

std::string FormatLedgerLine(std::int64_t time, const exchange::LedgerEntry& entry) {
  std::string line = UtcText(time);
  // An empty text becomes a dash, since nothing between two blanks would read back as an empty
  // word.
  const auto field = [&line](std::string_view text) {
    line += ' ';
    line += text.empty() ? std::string_view("-") : text;
  };
  field(LedgerRunWord(entry.run));
  field(entry.node);
  field(entry.packet);
  field(LedgerKindWord(entry.kind));
  field(std::to_string(entry.records));
  field(OptionalNumber(entry.added));
  field(OptionalNumber(entry.duplicates));
  field(std::to_string(entry.bytes));
  field(entry.netmail ? *entry.netmail : std::string("-"));
  line += '\n';
  return line;
}

std::optional<LedgerLine> ParseLedgerLine(std::string_view line) {
  // Accepts a ledger whose lines end in CR LF; the LF was already cut off by the caller.
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  const std::vector<std::string_view> words = Words(line);
  // Exactly ten words, so indexes 0 to 9 below are in range.
  if (words.size() != 10) return std::nullopt;
  LedgerLine parsed;
  const std::optional<std::int64_t> time = ParseUtcText(words[0]);
  if (!time) return std::nullopt;
  parsed.time = *time;
  exchange::LedgerEntry& entry = parsed.entry;
  bool runKnown = false;
  for (exchange::LedgerRun run : {exchange::LedgerRun::kMemberIn, exchange::LedgerRun::kMemberOut,
                                  exchange::LedgerRun::kCoordinatorIn, exchange::LedgerRun::kCoordinatorOut}) {
    if (words[1] == LedgerRunWord(run)) {
      entry.run = run;
      runKnown = true;
    }
  }
  if (!runKnown || !IsAddressText(words[2]) || !IsNameText(words[3])) return std::nullopt;
  entry.node = std::string(words[2]);
  entry.packet = std::string(words[3]);
  if (words[4] == "entries") {
    entry.kind = exchange::LedgerKind::kEntries;
  } else if (words[4] == "categories") {
    entry.kind = exchange::LedgerKind::kCategories;
  } else {
    return std::nullopt;
  }
  const auto number = [](std::string_view text, std::uint64_t& out) {
    const std::optional<std::int64_t> value = Digits(text);
    if (!value) return false;
    out = static_cast<std::uint64_t>(*value);
    return true;
  };
  // A dash leaves the value unset and still succeeds; only text that is neither a dash nor a
  // number fails the line.
  const auto optionalNumber = [&number](std::string_view text, std::optional<std::uint64_t>& out) {
    if (text == "-") return true;
    std::uint64_t value = 0;
    if (!number(text, value)) return false;
    out = value;
    return true;
  };
  if (!number(words[5], entry.records) || !optionalNumber(words[6], entry.added) ||
      !optionalNumber(words[7], entry.duplicates) || !number(words[8], entry.bytes)) {
    return std::nullopt;
  }
  // The dash has to be tested first, because IsNameText would accept it as a name.
  if (words[9] != "-") {
    if (!IsNameText(words[9])) return std::nullopt;
    entry.netmail = std::string(words[9]);
  }
  return parsed;
}

namespace {

// The rule every reader of the ledger follows, one line at a time: the
// first line names the version (a version this reader does not know ends
// the reading), comment lines are passed over, a record line is parsed and
// any other line counted as skipped.
class LedgerLineRule {
 public:
  // Holds a reference to the caller's scan and counts straight into it, so the scan must outlive
  // the rule. One rule serves one reading, as it remembers whether the first line has passed.
  explicit LedgerLineRule(LedgerScan& scan) : scan_(scan) {}

  // Whether to read on; a record line goes to `visit`.
  bool Take(std::string_view line, const std::function<void(const LedgerLine&)>& visit) {
    if (first_) {
      first_ = false;
      // "# TARNWICK.LDG <version> ..."
      const std::string_view head = "# TARNWICK.LDG ";
      // A first line without this head is no error: it falls through and is treated like any later
      // line.
      if (line.substr(0, head.size()) == head) {
        const std::string_view rest = line.substr(head.size());
        const std::string_view version = rest.substr(0, rest.find(' '));
        // Ends the reading before any record is visited, so records in an unknown layout are
        // neither parsed nor counted as skipped.
        if (version != kLedgerVersion) {
          scan_.known = false;
          return false;
        }
        return true;
      }
    }
    if (!line.empty() && line[0] == '#') return true;
    std::optional<LedgerLine> parsed = ParseLedgerLine(line);
    if (parsed) {
      ++scan_.lines;
      visit(*parsed);
    } else {
      ++scan_.skipped;
    }
    return true;
  }

 private:
  LedgerScan& scan_;
  bool first_ = true;
};

}  // namespace

LedgerContents ParseLedger(std::string_view text) {
  LedgerContents contents;
  LedgerScan scan;
  LedgerLineRule rule(scan);
  const auto keep = [&contents](const LedgerLine& line) { contents.lines.push_back(line); };
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    // The last piece without its line end is a line a kill cut short.
    if (end == std::string_view::npos) {
      ++scan.skipped;
      break;
    }
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (!rule.Take(line, keep)) break;
  }
  contents.known = scan.known;
  contents.skipped = scan.skipped;
  return contents;
}

// The lines are handed over only when the whole scan succeeds; a read error returns the error
// without the lines gathered so far.
platform::Result<LedgerContents> ReadLedger(platform::FileSystem& fs) {
  LedgerContents contents;
  TW_ASSIGN_OR_RETURN(LedgerScan scan,
                      ScanLedger(fs, [&contents](const LedgerLine& line) { contents.lines.push_back(line); }));
  contents.known = scan.known;
  contents.skipped = scan.skipped;
  return contents;
}

platform::Result<LedgerScan> ScanLedger(platform::FileSystem& fs, const std::function<void(const LedgerLine&)>& visit) {
  LedgerScan scan;
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kLedgerFileName, platform::Sharing::kCompatibility, platform::Creation::kReadOnly);
  // No ledger yet is an ordinary state and gives an untouched scan, not an error.
  if (!opened.ok() && opened.status().IsNotFound()) return scan;
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  LedgerLineRule rule(scan);
  // Outlives the buffer's rounds, because a line may begin in one piece of the file and end in the
  // next.
  std::string line;         // the line being gathered
  bool overlong = false;    // the line being gathered is longer than any record line
  std::array<std::uint8_t, 65536> buffer{};
  std::uint64_t offset = 0;
  bool reading = true;
  while (reading) {
    TW_ASSIGN_OR_RETURN(std::size_t got, file.ReadAt(offset, buffer));
    if (got == 0) break;
    offset += got;
    const std::string_view piece(reinterpret_cast<const char*>(buffer.data()), got);
    std::size_t start = 0;
    while (reading && start < piece.size()) {
      const std::size_t end = piece.find('\n', start);
      const std::string_view part = piece.substr(start, end == std::string_view::npos ? piece.size() - start : end - start);
      if (!overlong) {
        // Bounds the memory a damaged file without line ends can take: the text is dropped and the
        // rest of the line only searched for its end, then counted once as skipped.
        if (line.size() + part.size() > kLongestLedgerLine) {
          overlong = true;
          line.clear();
        } else {
          line.append(part);
        }
      }
      if (end == std::string_view::npos) break;
      start = end + 1;
      if (overlong) {
        ++scan.skipped;  // no record line is that long
      } else {
        // A false answer ends both loops, and the check after them then counts no unfinished line.
        reading = rule.Take(line, visit);
      }
      line.clear();
      overlong = false;
    }
  }
  // The last piece without its line end is a line a kill cut short.
  if (reading && (overlong || !line.empty())) ++scan.skipped;
  TW_RETURN_IF_ERROR(file.Close());
  return scan;
}

// A destructor cannot report a failed close; a caller who needs the status calls Close first.
FileLedger::~FileLedger() { (void)Close(); }

platform::Status FileLedger::Close() {
  if (!file_) return platform::Status::Ok();
  // Taken out of the member before closing, so a second Close, such as the destructor's, finds
  // nothing to do even when this one failed.
  std::unique_ptr<platform::File> file = std::move(file_);
  return file->Close();
}

platform::Status FileLedger::Append(const exchange::LedgerEntry& entry) {
  const std::int64_t seconds = fs_.FileTimeNow() / 1'000'000'000;
  std::string_view before;
  // What must go before the record is worked out only when the file is opened; later entries
  // follow a line this object wrote whole.
  if (!file_) {
    // Ours alone, like TARNWICK.LOG: no other program opens it.
    TW_ASSIGN_OR_RETURN(file_, fs_.Open(kLedgerFileName, platform::Sharing::kCompatibility));
    TW_ASSIGN_OR_RETURN(std::uint64_t length, file_->Length());
    if (length == 0) {
      before = kLedgerFirstLineWithEnd;
    } else {
      std::array<std::uint8_t, 1> last{};
      TW_ASSIGN_OR_RETURN(std::size_t got, file_->ReadAt(length - 1, last));
      // A line a kill cut short stays a piece of its own.
      if (got == 1 && last[0] != '\n') before = "\n";
    }
  }
  const std::string line = FormatLedgerLine(seconds, entry);
  // Whatever goes before and the record itself are joined so that they go out in one append call.
  std::string text;
  text.reserve(before.size() + line.size());
  text.append(before);
  text.append(line);
  // Where the line landed is not asked: the ledger is only ever appended to.
  return file_->AppendBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()))
      .status();
}

void FileLedger::Record(const exchange::LedgerEntry& entry) {
  // After one failure this object writes no more entries, so the log line and the warning below
  // come once at most.
  if (failed_) return;
  platform::Status written = Append(entry);
  if (written.ok()) return;
  failed_ = true;
  (void)Close();
  // The exchange goes on whatever becomes of this line: a log that cannot
  // take it fails the run's next line of its own.
  (void)log_.WriteLogLine(kLedgerNotWritten + written.ToString());
  if (warn_) warn_("could not write " + std::string(kLedgerFileName) + ": " + written.ToString());
}

}  // namespace tarnwick::exchange
