// Looking at a node's files without changing one: every open is read-only,
// so that nothing is created or written while the list door and the
// mailer may be running.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "config/config_record.h"
#include "config/node_list.h"
#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::ctl {

// The whole file, or nothing when there is no such file.
platform::Result<std::optional<std::string>> ReadIfPresent(platform::FileSystem& fs, std::string_view dosPath);

// The first `limit` bytes of a file (all of a shorter one) and its whole
// length, or nothing when there is no such file: a look at a file of any
// size in bounded memory.
struct FileHead {
  std::string bytes;
  std::uint64_t length = 0;
  std::int64_t modified = 0;  // nanoseconds since the epoch
};
platform::Result<std::optional<FileHead>> ReadHeadIfPresent(platform::FileSystem& fs, std::string_view dosPath,
                                                            std::size_t limit);

// Reads a file's lines from the last to the first, a piece of kPieceBytes
// at a time from the end, so that a log of any size is looked at in bounded
// memory. A line is given without its CR LF; a line longer than
// kLongestLine is given cut to its last kLongestLine bytes.
class BackwardLines {
 public:
  static constexpr std::size_t kPieceBytes = 64 * 1024;
  static constexpr std::size_t kLongestLine = 64 * 1024;
  BackwardLines(platform::File& file, std::uint64_t length) : file_(file), position_(length) {}
  // The next line towards the start, or nothing at the start of the file.
  platform::Result<std::optional<std::string>> Next();

 private:
  platform::File& file_;
  std::uint64_t position_;  // what is not yet read: bytes [0, position_)
  std::string pending_;     // read, not yet given: whole lines after the first '\n'
  bool started_ = false;
  bool done_ = false;
};

// The host path of a directory, or nothing when it does not exist.
platform::Result<std::optional<std::string>> HostDirectory(platform::FileSystem& fs, std::string_view dosDirectory);

// TARNWICK.CFG of the current directory as an exchange run takes it.
struct NodeConfig {
  bool present = false;         // the file exists
  std::uint64_t length = 0;     // its length
  bool usable = false;          // at least 2 bytes: a run takes it
  std::string head;             // its record 1 (ConfigRecord::kSize bytes), as stored
  config::ConfigRecord record;  // what a run reads (missing bytes as 0)
  bool coordinator() const { return config::CoordinatorFlagOn(record.coordinatorFlag); }
};
platform::Result<NodeConfig> ReadNodeConfig(platform::FileSystem& fs);

// What a subcommand that follows the configuration says when there is no
// TARNWICK.CFG here, or one shorter than a run takes (NodeConfig::usable).
inline constexpr char kNoUsableConfigText[] =
    "no usable TARNWICK.CFG here (missing, or shorter than a run takes); run tarnwickctl in the module directory";

// "TARNWICK.CFG holds 200 of its <ConfigRecord::kSize> bytes: ...; <mend>" when the
// configuration is cut short or damaged (config::FindConfigProblem): the
// subcommands that would follow its directories stop at it.
std::optional<std::string> ConfigProblemText(const NodeConfig& config);

// A configured directory field as a run takes it (config::DirectoryText).
using DirectoryField = decltype(config::ConfigRecord::listDir);
std::string DirectoryText(const DirectoryField& field);

}  // namespace tarnwick::ctl
