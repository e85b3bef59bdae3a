#include "ctl/add_entry.h"

#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ctl/node_files.h"
#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "listdata/merge.h"
#include "platform/cp437.h"
#include "platform/record_bytes.h"
#include "platform/record_chunks.h"
#include "run/run_flow.h"

namespace tarnwick::ctl {
namespace {

Report Refusal(const std::string& why) {
  Report report{"add-entry", false, {}, {}};
  report.Add("problem", "nothing written: " + why);
  return report;
}

// Stores a text typed in UTF-8 into a field; false when it does not fit.
template <std::size_t N>
bool Store(platform::FixedText<N>& field, const std::string& utf8) {
  // The width counts bytes of the stored form, so the length is taken after the conversion: an é
  // is two bytes in UTF-8 but one in CP437.
  const std::string text = platform::Utf8ToCp437(utf8);
  // SetText would cut the text without a word, so the length has to be tested first.
  if (text.size() > N) return false;
  platform::SetText(field, text);
  return true;
}

// Takes the whole text as a decimal number from 0 to the largest value of T, and leaves `out`
// alone on failure. Empty text, a leading blank or plus sign, and trailing characters as in 7x are
// refused.
template <typename T>
bool Number(const std::string& text, T& out) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  // The range is tested before the value is narrowed: with an 8-bit T, 256 would otherwise be
  // stored as 0.
  if (value < 0 || value > static_cast<long>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(value);
  return true;
}

// The entry typed, blank-padded as the door pads its texts; or why it is
// refused.
std::optional<std::string> BuildEntry(const NewEntry& wanted, listdata::ListEntry& entry) {
  // Texts that are not named among the fields must go out as blanks, so all of them are blanked
  // before any value is stored.
  platform::SetText(entry.textA, "");
  platform::SetText(entry.textB, "");
  platform::SetText(entry.textD, "");
  for (auto& text : entry.textG) platform::SetText(text, "");
  if (platform::TrimRight(wanted.key).empty()) return "the key is empty";
  if (!Store(entry.entryKey, wanted.key)) {
    return "the key is longer than its " + std::to_string(listdata::ListEntry::kEntryKeyWidth) + " bytes";
  }
  // The pairs are applied in the order given, so a name that is repeated keeps its last value.
  for (const auto& [name, value] : wanted.fields) {
    bool fits = true;
    if (name == "textA") fits = Store(entry.textA, value);
    else if (name == "textB") fits = Store(entry.textB, value);
    else if (name == "byteC") fits = Number(value, entry.byteC);
    else if (name == "textD") fits = Store(entry.textD, value);
    else if (name == "wordE") fits = Number(value, entry.wordE);
    else if (name == "wordF") fits = Number(value, entry.wordF);
    else if (name.size() == 6 && name.rfind("textG", 0) == 0 && name[5] >= '1' && name[5] <= '5') {
      // The digits 1 to 5 become the indexes 0 to 4: textG2 is stored in textG[1].
      fits = Store(entry.textG[static_cast<std::size_t>(name[5] - '1')], value);
    } else {
      return "no field " + name + " (textA textB byteC textD wordE wordF textG1..textG5)";
    }
    if (!fits) return "the value of " + name + " does not fit the field";
  }
  return std::nullopt;
}

// The number (from 1) of the first record of VELDRIS.DAT whose key is
// `key`, looked through a chunk of records at a time whatever the file's
// size; nothing when no record holds it or there is no such file.
platform::Result<std::optional<std::uint64_t>> RecordOfKey(platform::FileSystem& fs, const std::string& listPath,
                                                           const std::string& key) {
  platform::Result<std::unique_ptr<platform::File>> list =
      fs.Open(listPath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  // Without a list there can be no duplicate, so a missing file is an answer and not an error; the
  // append creates it later.
  if (!list.ok() && list.status().IsNotFound()) return std::optional<std::uint64_t>();
  if (!list.ok()) return list.status();
  constexpr std::size_t kSize = listdata::ListEntry::kSize;
  // The whole records as the list is now; a list cut short meanwhile ends
  // the search at its end.
  const platform::RecordChunks::Rules rules{kSize, 256, platform::RecordChunks::ShortRead::kStop};
  TW_ASSIGN_OR_RETURN(platform::RecordChunks chunks, platform::RecordChunks::WholeRecords(**list, rules));
  std::optional<std::uint64_t> found;
  while (!found) {
    // The count is taken before Next() moves it on. For the first record of the second chunk it is
    // 256 and i is 0, which gives record number 257.
    const std::uint64_t first = chunks.given();
    TW_ASSIGN_OR_RETURN(std::span<std::uint8_t> chunk, chunks.Next());
    if (chunk.empty()) break;
    for (std::size_t i = 0; i < chunk.size() / kSize && !found; ++i) {
      std::span<const std::uint8_t, kSize> record(chunk.data() + i * kSize, kSize);
      // EntryKeyOf evens out case and trailing blanks, so `key` must have come from it too; a key
      // as typed might never match.
      if (listdata::EntryKeyOf(listdata::ListEntry::Decode(record)) == key) found = first + i + 1;
    }
  }
  TW_RETURN_IF_ERROR((*list)->Close());
  return found;
}

// Appends the entry, one whole record, to the end of each file in turn.
platform::Result<Report> Append(platform::FileSystem& fs, const listdata::ListEntry& entry,
                                std::initializer_list<std::string> paths) {
  Report report{"add-entry", true, {}, {}};
  const std::string key = listdata::EntryKeyOf(entry);
  const std::array<std::uint8_t, listdata::ListEntry::kSize> bytes = entry.Encode();
  for (const std::string& path : paths) {
    // Opened without kReadOnly, so a missing file is created here. Each file is finished before
    // the next is opened, so an error at the queue comes after the list has already grown.
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(path, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t offset, listdata::AppendOneRecord(fs, *file, bytes));
    TW_RETURN_IF_ERROR(file->Sync());
    TW_RETURN_IF_ERROR(file->Close());
    // The offset is where the record was put: 900 / 450 + 1 gives record 3.
    const std::uint64_t position = offset / listdata::ListEntry::kSize + 1;
    report
        .Add("written",
             "wrote entry " + key + " as record " + std::to_string(position) + " at the end of " + file->hostPath())
        .Add("file", file->hostPath())
        .Add("record", static_cast<std::int64_t>(position))
        .Add("key", key);
  }
  return report;
}

}  // namespace

platform::Result<Report> AddEntry(platform::FileSystem& fs, const NewEntry& wanted) {
  TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs));
  if (!config.usable) return Refusal(kNoUsableConfigText);
  if (std::optional<std::string> problem = ConfigProblemText(config)) return Refusal(*problem);
  listdata::ListEntry entry;
  if (std::optional<std::string> refused = BuildEntry(wanted, entry)) return Refusal(*refused);

  const std::string listDir = DirectoryText(config.record.listDir);
  const std::string listPath = platform::JoinDosPath(listDir, listdata::kListFileName);
  const std::string queuePath = platform::JoinDosPath(listDir, listdata::kQueueFileName);
  TW_ASSIGN_OR_RETURN(std::optional<std::string> host, HostDirectory(fs, listDir));
  if (!host) return Refusal("item C (VELDRIS Path) " + listDir + " does not exist");

  // As an exchange run: under the run lock, and after the mend of what a
  // killed run left in reserved space (which would fill a record of this
  // key too, listing it twice). Where no run ever made the lock file there
  // is nothing to mend, and nothing is written for a refusal.
  std::unique_ptr<platform::File> lock;
  TW_ASSIGN_OR_RETURN(bool runsBefore, fs.Exists(run::kRunLockFileName));
  if (runsBefore) {
    TW_ASSIGN_OR_RETURN(lock, fs.Open(run::kRunLockFileName, platform::Sharing::kCompatibility));
    TW_RETURN_IF_ERROR(lock->Lock());
    listdata::ListMerger merger(fs, listDir, DirectoryText(config.record.moduleDir));
    TW_RETURN_IF_ERROR(merger.MendLastReservation());
    TW_RETURN_IF_ERROR(merger.Close());
  }

  const std::string key = listdata::EntryKeyOf(entry);
  if (!wanted.allowDuplicate) {
    TW_ASSIGN_OR_RETURN(std::optional<std::uint64_t> record, RecordOfKey(fs, listPath, key));
    if (record) {
      return Refusal("VELDRIS.DAT holds the key " + key + " already as record " + std::to_string(*record) +
                     " (--duplicate adds it all the same)");
    }
  }
  TW_ASSIGN_OR_RETURN(Report report, Append(fs, entry, {listPath, queuePath}));
  if (lock != nullptr) TW_RETURN_IF_ERROR(lock->Close());
  return report;
}

}  // namespace tarnwick::ctl
