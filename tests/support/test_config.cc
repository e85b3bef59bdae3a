/*
 * Builds a configuration record for a given root and puts it on disk with its directories.
 * WriteTestConfig makes the record first, so a root that is too long throws before anything is
 * created.
 */
#include "support/test_config.h"

#include <stdexcept>
#include <string>

#include "support/scratch_dir.h"

namespace tarnwick::support {

config::ConfigRecord TestConfigRecord(const std::filesystem::path& root, std::int16_t ownNode) {
  // "/netmail" adds 8 bytes, so a root of 52 bytes still fits and one of 53 throws.
  const std::string base = root.string();
  // The directory fields hold 60 bytes; a longer path would be cut silently.
  if (base.size() + std::string("/netmail").size() > 60) {
    throw std::runtime_error("scratch directory path too long for the configuration: " + base);
  }
  return WorldConfig(base, base, ownNode);
}

void MakeTestDirectories(const std::filesystem::path& root) {
  for (const char* name : kTestDirectories) std::filesystem::create_directories(root / name);
}

void WriteConfigFile(const std::filesystem::path& directory, const config::ConfigRecord& record) {
  // Held in a local because the view below only points at these bytes.
  const auto bytes = record.Encode();
  WriteHostFile(directory / "tarnwick.cfg",
                std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

config::ConfigRecord WriteTestConfig(const std::filesystem::path& root) {
  config::ConfigRecord r = TestConfigRecord(root);
  MakeTestDirectories(root);
  WriteConfigFile(root, r);
  return r;
}

}  // namespace tarnwick::support
