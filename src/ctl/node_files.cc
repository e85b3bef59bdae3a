#include "ctl/node_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include "config/config_file.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {

platform::Result<std::optional<std::string>> ReadIfPresent(platform::FileSystem& fs, std::string_view dosPath) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(dosPath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (opened.status().IsNotFound()) return std::optional<std::string>();
    return opened.status();
  }
  TW_ASSIGN_OR_RETURN(std::string bytes, platform::ReadAll(**opened));
  TW_RETURN_IF_ERROR((*opened)->Close());
  return std::optional<std::string>(std::move(bytes));
}

platform::Result<std::optional<std::string>> HostDirectory(platform::FileSystem& fs, std::string_view dosDirectory) {
  // A name inside it, resolved, less the name: the directory as the host has it.
  platform::Result<std::string> inside = fs.Resolve(platform::JoinDosPath(dosDirectory, "X"));
  if (!inside.ok()) {
    if (inside.status().IsNotFound()) return std::optional<std::string>();
    return inside.status();
  }
  std::string path = inside.value();
  std::size_t slash = path.rfind('/');
  path = slash == 0 ? "/" : path.substr(0, slash);
  return std::optional<std::string>(path);
}

platform::Result<NodeConfig> ReadNodeConfig(platform::FileSystem& fs) {
  NodeConfig config;
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(config::kConfigFileName, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (opened.status().IsNotFound()) return config;
    return opened.status();
  }
  config.present = true;
  TW_ASSIGN_OR_RETURN(config.length, (*opened)->Length());
  // Record 1 alone, whatever the file's length.
  std::array<std::uint8_t, config::ConfigRecord::kSize> image{};
  TW_ASSIGN_OR_RETURN(std::size_t got, (*opened)->ReadAt(0, image));
  TW_RETURN_IF_ERROR((*opened)->Close());
  config.head.assign(reinterpret_cast<const char*>(image.data()), got);
  const std::optional<config::ConfigRecord> record = config::DecodeConfigFile(config.head);
  config.usable = record.has_value();
  if (record) config.record = *record;
  return config;
}

std::string DirectoryText(const platform::FixedText<60>& field) { return config::DirectoryText(field); }

NodeTable DecodeNodeTable(std::string_view bytes) {
  NodeTable table;
  std::size_t whole = bytes.size() / config::NodeEntry::kSize;
  for (std::size_t i = 0; i < whole; ++i) {
    std::array<std::uint8_t, config::NodeEntry::kSize> image{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(i * config::NodeEntry::kSize), image.size(), image.begin());
    table.entries.push_back(config::NodeEntry::Decode(image));
  }
  table.partBytes = bytes.size() % config::NodeEntry::kSize;
  return table;
}

}  // namespace tarnwick::ctl
