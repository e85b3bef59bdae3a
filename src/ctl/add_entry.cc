#include "ctl/add_entry.h"

#include <array>
#include <charconv>
#include <limits>
#include <memory>
#include <vector>

#include "ctl/node_files.h"
#include "listdata/list_append.h"
#include "listdata/list_entry.h"
#include "platform/cp437.h"
#include "platform/record_bytes.h"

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
  const std::string text = platform::Utf8ToCp437(utf8);
  if (text.size() > N) return false;
  platform::SetText(field, text);
  return true;
}

template <typename T>
bool Number(const std::string& text, T& out) {
  long value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return false;
  if (value < 0 || value > static_cast<long>(std::numeric_limits<T>::max())) return false;
  out = static_cast<T>(value);
  return true;
}

}  // namespace

platform::Result<Report> AddEntry(platform::FileSystem& fs, const NewEntry& wanted) {
  TW_ASSIGN_OR_RETURN(NodeConfig config, ReadNodeConfig(fs));
  if (!config.usable) return Refusal("no TARNWICK.CFG here; run tarnwickctl in the module directory");
  if (std::optional<std::string> problem = ConfigProblemText(config)) return Refusal(*problem);

  listdata::ListEntry entry;
  // The door's texts are blank-padded.
  platform::SetText(entry.textA, "");
  platform::SetText(entry.textB, "");
  platform::SetText(entry.textD, "");
  for (auto& text : entry.textG) platform::SetText(text, "");
  if (platform::TrimRight(wanted.key).empty()) return Refusal("the key is empty");
  if (!Store(entry.entryKey, wanted.key)) return Refusal("the key is longer than its 60 bytes");
  for (const auto& [name, value] : wanted.fields) {
    bool fits = true;
    if (name == "textA") fits = Store(entry.textA, value);
    else if (name == "textB") fits = Store(entry.textB, value);
    else if (name == "byteC") fits = Number(value, entry.byteC);
    else if (name == "textD") fits = Store(entry.textD, value);
    else if (name == "wordE") fits = Number(value, entry.wordE);
    else if (name == "wordF") fits = Number(value, entry.wordF);
    else if (name.size() == 6 && name.rfind("textG", 0) == 0 && name[5] >= '1' && name[5] <= '5') {
      fits = Store(entry.textG[static_cast<std::size_t>(name[5] - '1')], value);
    } else {
      return Refusal("no field " + name + " (textA textB byteC textD wordE wordF textG1..textG5)");
    }
    if (!fits) return Refusal("the value of " + name + " does not fit the field");
  }

  const std::string listDir = DirectoryText(config.record.listDir);
  const std::string listPath = platform::JoinDosPath(listDir, listdata::kListFileName);
  const std::string queuePath = platform::JoinDosPath(listDir, listdata::kQueueFileName);
  TW_ASSIGN_OR_RETURN(std::optional<std::string> host, HostDirectory(fs, listDir));
  if (!host) return Refusal("item C (VELDRIS Path) " + listDir + " does not exist");

  const std::string key = listdata::EntryKeyOf(entry);
  if (!wanted.allowDuplicate) {
    // VELDRIS.DAT looked through a chunk of records at a time, whatever its size.
    platform::Result<std::unique_ptr<platform::File>> list =
        fs.Open(listPath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
    if (!list.ok() && !list.status().IsNotFound()) return list.status();
    if (list.ok()) {
      constexpr std::size_t kSize = listdata::ListEntry::kSize;
      constexpr std::size_t kPerRead = 256;
      TW_ASSIGN_OR_RETURN(std::uint64_t length, (*list)->Length());
      const std::uint64_t whole = length / kSize;
      std::vector<std::uint8_t> chunk(kSize * kPerRead);
      for (std::uint64_t start = 0; start < whole; start += kPerRead) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(kPerRead, whole - start));
        TW_ASSIGN_OR_RETURN(std::size_t got, (*list)->ReadAt(start * kSize, std::span(chunk.data(), count * kSize)));
        for (std::size_t i = 0; i < got / kSize; ++i) {
          std::span<const std::uint8_t, kSize> record(chunk.data() + i * kSize, kSize);
          if (listdata::EntryKeyOf(listdata::ListEntry::Decode(record)) == key) {
            TW_RETURN_IF_ERROR((*list)->Close());
            return Refusal("VELDRIS.DAT holds the key " + key + " already as record " +
                           std::to_string(start + i + 1) + " (--duplicate adds it all the same)");
          }
        }
      }
      TW_RETURN_IF_ERROR((*list)->Close());
    }
  }

  Report report{"add-entry", true, {}, {}};
  const std::array<std::uint8_t, listdata::ListEntry::kSize> bytes = entry.Encode();
  for (const std::string& path : {listPath, queuePath}) {
    TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(path, platform::Sharing::kDenyNone));
    TW_ASSIGN_OR_RETURN(std::uint64_t offset, listdata::AppendOneRecord(fs, *file, bytes));
    TW_RETURN_IF_ERROR(file->Sync());
    TW_RETURN_IF_ERROR(file->Close());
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

}  // namespace tarnwick::ctl
