/*
 * Renames one category in the table of the list directory and brings a short table up to its full
 * count of records. The number, the name, the configuration and the directory are checked in turn
 * before the table is opened, so a refusal leaves it untouched. The named record is written first,
 * the records still lacking are filled in around it, and success is reported only once the file
 * has been synced and closed.
 */
#include "ctl/set_category.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "ctl/node_files.h"
#include "listdata/category_table.h"
#include "platform/cp437.h"
#include "platform/record_bytes.h"

namespace tarnwick::ctl {
namespace {

using listdata::CategoryEntry;

// A refusal is a report with `ok` false inside a successful Result; failed file operations come
// back as an error status instead.
Report Refusal(const std::string& why) {
  Report report{"set-category", false, {}, {}};
  report.Add("problem", "nothing written: " + why);
  return report;
}

std::array<std::uint8_t, CategoryEntry::kSize> EmptyRecord() {
  CategoryEntry empty;
  platform::SetText(empty.categoryText, "");
  return empty.Encode();
}

constexpr std::uint64_t kCount = static_cast<std::uint64_t>(listdata::kCategoryCount);
constexpr std::size_t kTextWidth = std::tuple_size_v<decltype(CategoryEntry::categoryText)>;

// Takes a record index counted from 0: category 3 is index 2 and starts two record sizes into the
// file.
std::uint64_t At(std::uint64_t record) { return record * CategoryEntry::kSize; }

// The records the table lacks, written empty: whole records from the end of
// the last whole one (a part record there is written over) to the 40th,
// around the one at `index`. Gives how many were written.
platform::Result<std::uint64_t> FillMissing(platform::File& file, std::uint64_t whole, std::uint64_t index) {
  // With 5 whole records and index 10, one run covers 5 to 9 and another 11 to 39, so 34 are
  // filled. An index below `whole` is never met and leaves a single run.
  std::uint64_t filled = 0;
  const auto empty = EmptyRecord();
  for (std::uint64_t from = whole; from < kCount;) {
    // The caller has already written this record; an empty one here would wipe the new name.
    if (from == index) {
      ++from;
      continue;
    }
    std::uint64_t to = from;
    while (to < kCount && to != index) ++to;
    std::vector<std::uint8_t> run;
    for (std::uint64_t r = from; r < to; ++r) run.insert(run.end(), empty.begin(), empty.end());
    TW_RETURN_IF_ERROR(file.WriteAt(At(from), run));
    filled += to - from;
    from = to;
  }
  return filled;
}

// What was written: the category (and what it was, when it was there) and
// the empty ones added.
Report Written(const std::string& hostPath, int number, const std::string& text,
               const std::optional<std::string>& before, std::uint64_t filled) {
  Report report{"set-category", true, {}, {}};
  std::string said = "wrote category " + std::to_string(number) + " \"" + text + "\" as record " +
                     std::to_string(number) + " of " + hostPath;
  // `before` is set only when the record existed. In the fields, a record that was absent and one
  // that was blank both give an empty string; only this text tells them apart.
  if (before) said += " (it was \"" + *before + "\")";
  report.Add("written", said)
      .Add("file", hostPath)
      .Add("record", static_cast<std::int64_t>(number))
      .Add("categoryText", text)
      .Add("before", before.value_or(""));
  if (filled > 0) {
    report
        .Add("written", "wrote " + std::to_string(filled) + " empty categor" + (filled == 1 ? "y" : "ies") +
                            " so that the file holds all " + std::to_string(kCount) + " (" +
                            std::to_string(kCount * CategoryEntry::kSize) + " bytes)")
        .Add("emptyRecords", static_cast<std::int64_t>(filled));
  }
  return report;
}

}  // namespace

platform::Result<Report> SetCategory(platform::FileSystem& fs, int number, const std::string& name) {
  // This must come before the cast to an unsigned index below: 0 would become -1 and wrap to a
  // huge offset.
  if (number < 1 || number > listdata::kCategoryCount) {
    return Refusal("no category " + std::to_string(number) + ": the table holds categories 1 to " +
                   std::to_string(kCount));
  }
  // Converted before it is measured, since the limit counts stored bytes: an e with an acute
  // accent takes two bytes in UTF-8 but one in code page 437. An empty name passes and blanks the
  // category.
  const std::string text = platform::Utf8ToCp437(name);
  if (text.size() > kTextWidth) {
    return Refusal("the name is longer than the " + std::to_string(kTextWidth) + " bytes of a category");
  }
  // Every member's door shows the table: a control byte (an escape, a bell,
  // a line end) would act on each sysop's and caller's terminal. The setup
  // refuses them as well.
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would fall below 0x20, refusing
    // accented letters.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      return Refusal("the name holds a control byte (" + std::to_string(byte) +
                     "): a category is shown on every member's screen");
    }
  }
  TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs));
  if (!config.usable) return Refusal(kNoUsableConfigText);
  if (std::optional<std::string> problem = ConfigProblemText(config)) return Refusal(*problem);
  const std::string listDir = DirectoryText(config.record.listDir);
  TW_ASSIGN_OR_RETURN(std::optional<std::string> host, HostDirectory(fs, listDir));
  if (!host) return Refusal("item C (VELDRIS Path) " + listDir + " does not exist");

  const std::string path = platform::JoinDosPath(listDir, listdata::kCategoryFileName);
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(path, platform::Sharing::kDenyNone));
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file->Length());
  // The division drops a part record at the end, so that record counts as missing.
  const std::uint64_t whole = length / CategoryEntry::kSize;
  const std::uint64_t index = static_cast<std::uint64_t>(number - 1);
  CategoryEntry entry;
  std::optional<std::string> before;
  // An existing record is decoded first so that only its text changes; a missing one starts from a
  // default entry.
  if (index < whole) {
    std::array<std::uint8_t, CategoryEntry::kSize> old{};
    TW_ASSIGN_OR_RETURN(std::size_t got, file->ReadAt(At(index), old));
    (void)got;
    entry = CategoryEntry::Decode(old);
    before = platform::TrimmedText(entry.categoryText);
  }
  platform::SetText(entry.categoryText, text);
  TW_RETURN_IF_ERROR(file->WriteAt(At(index), entry.Encode()));
  std::uint64_t filled = 0;
  if (whole < kCount) {
    TW_ASSIGN_OR_RETURN(filled, FillMissing(*file, whole, index));
  }
  TW_RETURN_IF_ERROR(file->Sync());
  TW_RETURN_IF_ERROR(file->Close());
  return Written(file->hostPath(), number, text, before, filled);
}

}  // namespace tarnwick::ctl
