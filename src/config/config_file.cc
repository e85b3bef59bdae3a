/*
 * Loads, judges and saves the one configuration record at the start of TARNWICK.CFG. Bytes from
 * the disk or from memory become a zero-filled 510-byte image, which ConfigRecord::Decode turns
 * into fields. Too short a file counts as no configuration rather than as a failure, so callers
 * must tell an empty optional from a bad status. FindConfigProblem works on bytes alone, and
 * ReadConfigProblem supplies them from the disk. No state is kept between calls: each function
 * that opens the file also closes it.
 */
#include "config/config_file.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <memory>

#include "platform/record_file.h"

namespace tarnwick::config {
namespace {

// TARNWICK.CFG is the setup's own file: no sharing mode.
constexpr platform::Sharing kConfigSharing = platform::Sharing::kCompatibility;

}  // namespace

platform::Result<std::optional<ConfigRecord>> ReadConfigFile(platform::FileSystem& fs, platform::Creation creation) {
  // Read-only: a node set up by one user may be run by another that may
  // read the file and not write it (the service's user).
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kConfigFileName, kConfigSharing, platform::Creation::kReadOnly);
  // Only a missing file is handled here; a refused read, for one, falls through to the status
  // check below and is never answered by creating a file.
  if (!opened.ok() && opened.status().IsNotFound()) {
    if (creation != platform::Creation::kIfMissing) return std::optional<ConfigRecord>();
    // Made empty where there is none, as DOS's OPEN makes it: it holds no
    // configuration.
    opened = fs.Open(kConfigFileName, kConfigSharing, platform::Creation::kIfMissing);
  }
  // Catches both a first open that failed for another reason and a creation that failed.
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
  // A file made a moment ago has length 0 and leaves here, as does one of a single byte.
  if (length < kShortestConfigFile) {
    TW_RETURN_IF_ERROR(file.Close());
    return std::optional<ConfigRecord>();
  }
  std::array<std::uint8_t, ConfigRecord::kSize> image{};
  platform::RecordFile records(file, ConfigRecord::kSize);
  TW_RETURN_IF_ERROR(records.Read(1, image));
  TW_RETURN_IF_ERROR(file.Close());
  return std::optional<ConfigRecord>(ConfigRecord::Decode(image));
}

std::optional<ConfigRecord> DecodeConfigFile(std::string_view bytes) {
  if (bytes.size() < kShortestConfigFile) return std::nullopt;
  std::array<std::uint8_t, ConfigRecord::kSize> image{};
  // The smaller of the two sizes bounds the copy at both ends: 200 bytes leave 310 zeros behind
  // them, and of 600 bytes only the first 510 are taken.
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  return ConfigRecord::Decode(image);
}

namespace {

// A byte no path holds: the end of a DOS string, or another control byte.
bool CannotBeInPath(char c) {
  // Where char is signed, bytes from 0x80 up would be negative and compare below 0x20, so accented
  // letters in a path would be refused without this cast.
  const auto byte = static_cast<unsigned char>(c);
  return byte < 0x20 || byte == 0x7F;
}

}  // namespace

std::optional<ConfigProblem> FindConfigProblem(std::string_view bytes, ConfigUse use) {
  // An empty answer therefore means "nothing wrong found", not "a configuration is there".
  if (bytes.size() < kShortestConfigFile) return std::nullopt;
  const std::uint64_t length = bytes.size();
  // This has to come before the field checks. A file cut at 200 bytes would otherwise decode with
  // zeros from byte 200 on, and item E, which starts at 190, would be blamed for a bad byte at
  // position 11.
  if (bytes.size() < ConfigRecord::kSize) {
    return ConfigProblem{
        "config-short",
        "TARNWICK.CFG holds " + std::to_string(length) + " of its " + std::to_string(ConfigRecord::kSize) + " bytes",
        "it was cut short (a full disk, a copy broken off), and the settings past byte " + std::to_string(length) +
            " would read as zero bytes",
        "put back a saved copy of TARNWICK.CFG, or run tarnwick -SETUP in this directory, check every item and "
        "save with Q",
        length};
  }
  // The optional holds a value here, as at least 510 bytes are present. The table below points
  // into this record, so it must outlive the loop.
  const ConfigRecord record = *DecodeConfigFile(bytes);
  struct Field {
    char letter;
    const char* screenName;
    const platform::FixedText<60>* text;
    bool usedByRuns;
  };
  // The order decides which problem is reported when several fields are damaged, since the loop
  // returns at the first.
  const Field fields[] = {
      {'C', "VELDRIS Path", &record.listDir, true}, {'D', "IBBS Path", &record.moduleDir, false},
      {'E', "Data Path", &record.dataDir, true},    {'F', "*.MSG Path", &record.netmailDir, true},
      {'G', "File Path", &record.inboundDir, true}, {'H', "Logs Path", &record.logDir, true},
  };
  for (const Field& field : fields) {
    if (use == ConfigUse::kExchangeRun && !field.usedByRuns) continue;
    // The explicit length keeps a zero byte from ending the text early. A directory field that is
    // all zeros is thus reported as 0x00 at position 1, while one of blanks passes.
    const std::string_view text(field.text->data(), field.text->size());
    const std::size_t bad = static_cast<std::size_t>(std::find_if(text.begin(), text.end(), CannotBeInPath) - text.begin());
    if (bad == text.size()) continue;
    // "0x1A" and its terminator take 5 of the 8 bytes.
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned>(static_cast<unsigned char>(text[bad])));
    const std::string item = std::string("item ") + field.letter + " (" + field.screenName + ")";
    return ConfigProblem{
        "config-damaged",
        "TARNWICK.CFG (" + std::to_string(length) + " bytes) is damaged: " + item + " holds the byte " + byte +
            " at position " + std::to_string(bad + 1) + " of its 60",
        "no path holds such a byte, so no run can use the directory",
        std::string("set item ") + field.letter + " again in tarnwick -SETUP here and save with Q, or put back a "
                                                  "saved copy of TARNWICK.CFG",
        length};
  }
  return std::nullopt;
}

platform::Result<std::optional<ConfigProblem>> ReadConfigProblem(platform::FileSystem& fs, ConfigUse use) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(kConfigFileName, kConfigSharing, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (opened.status().IsNotFound()) return std::optional<ConfigProblem>();
    return opened.status();
  }
  // Record 1 is all that is read of it; a longer file is judged by its
  // record 1.
  std::array<std::uint8_t, ConfigRecord::kSize> image{};
  // The count read is passed on, not the size of the buffer, so that a short file is still seen as
  // short. For a longer file it is at most 510.
  TW_ASSIGN_OR_RETURN(std::size_t got, (*opened)->ReadAt(0, image));
  TW_RETURN_IF_ERROR((*opened)->Close());
  return FindConfigProblem(std::string_view(reinterpret_cast<const char*>(image.data()), got), use);
}

platform::Status WriteConfigFile(platform::FileSystem& fs, const ConfigRecord& record) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(kConfigFileName, kConfigSharing));
  platform::RecordFile records(*file, ConfigRecord::kSize);
  const std::array<std::uint8_t, ConfigRecord::kSize> bytes = record.Encode();
  TW_RETURN_IF_ERROR(records.Write(1, bytes));
  // The result of closing is the result of the save, so a write that fails only at the close still
  // reaches the caller.
  return file->Close();
}

}  // namespace tarnwick::config
