#include "config/config_file.h"

#include <algorithm>
#include <array>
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
  if (!opened.ok() && opened.status().IsNotFound()) {
    if (creation != platform::Creation::kIfMissing) return std::optional<ConfigRecord>();
    // Made empty where there is none, as DOS's OPEN makes it: it holds no
    // configuration.
    opened = fs.Open(kConfigFileName, kConfigSharing, platform::Creation::kIfMissing);
  }
  if (!opened.ok()) return opened.status();
  platform::File& file = **opened;
  TW_ASSIGN_OR_RETURN(std::uint64_t length, file.Length());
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
  std::copy_n(bytes.begin(), std::min(bytes.size(), image.size()), image.begin());
  return ConfigRecord::Decode(image);
}

platform::Status WriteConfigFile(platform::FileSystem& fs, const ConfigRecord& record) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file, fs.Open(kConfigFileName, kConfigSharing));
  platform::RecordFile records(*file, ConfigRecord::kSize);
  const std::array<std::uint8_t, ConfigRecord::kSize> bytes = record.Encode();
  TW_RETURN_IF_ERROR(records.Write(1, bytes));
  return file->Close();
}

}  // namespace tarnwick::config
