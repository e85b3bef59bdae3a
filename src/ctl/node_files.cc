/*
 * Reads a node's files for the status and check code and treats a missing file as an ordinary
 * answer: a not-found open becomes an empty optional, or a NodeConfig with present false, while
 * other errors go back to the caller. ReadNodeConfig has to run before ConfigProblemText, which
 * judges the head bytes it stored. BackwardLines keeps its place between calls of Next and only
 * borrows its file, so the caller must keep that open until the last line is taken.
 */
#include "ctl/node_files.h"

#include <algorithm>
#include <array>
#include <memory>

#include "config/config_file.h"
#include "platform/record_bytes.h"
#include "platform/text_lines.h"

namespace tarnwick::ctl {

// An empty file gives an empty string, which is not the same answer as the empty optional of a
// missing one.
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

// A limit of 0 is of use: the status code asks that way for the length alone, to count records
// without reading them.
platform::Result<std::optional<FileHead>> ReadHeadIfPresent(platform::FileSystem& fs, std::string_view dosPath,
                                                            std::size_t limit) {
  platform::Result<std::unique_ptr<platform::File>> opened =
      fs.Open(dosPath, platform::Sharing::kDenyNone, platform::Creation::kReadOnly);
  if (!opened.ok()) {
    if (opened.status().IsNotFound()) return std::optional<FileHead>();
    return opened.status();
  }
  FileHead head;
  TW_ASSIGN_OR_RETURN(head.length, (*opened)->Length());
  TW_ASSIGN_OR_RETURN(head.modified, (*opened)->ModificationTime());
  // The smaller value is picked in 64 bits and only then narrowed, so a length too big for size_t
  // cannot wrap.
  head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(head.length, limit)));
  TW_ASSIGN_OR_RETURN(std::size_t got,
                      (*opened)->ReadAt(0, std::span(reinterpret_cast<std::uint8_t*>(head.bytes.data()),
                                                     head.bytes.size())));
  // The file may have shrunk since Length() was asked; bytes then holds what was read, while
  // length keeps the earlier answer.
  head.bytes.resize(got);
  TW_RETURN_IF_ERROR((*opened)->Close());
  return std::optional<FileHead>(std::move(head));
}

// Cuts lines off the end of pending_ and reads an earlier piece only when no '\n' is left in it.
// For "a\r\nb\r\n" the empty text after the last '\n' is skipped, then come "b", "a" and nothing.
platform::Result<std::optional<std::string>> BackwardLines::Next() {
  for (;;) {
    const std::size_t newline = pending_.rfind('\n');
    if (newline != std::string::npos) {
      // What follows the last '\n' is a whole line: its start is known.
      std::string line = pending_.substr(newline + 1);
      pending_.resize(newline);
      // Only the first cut may be skipped when empty. Later empty lines are real ones, and
      // LastRuns takes them as the gap between two runs.
      const bool first = !started_;
      started_ = true;
      if (first && line.empty()) continue;  // the end of the last line, not a line of its own
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // The whole file has been read, so pending_ is its first line. done_ marks it as given, since
    // pending_ may be empty before as well as after: "\nb" gives "b", then an empty line, then
    // nothing. An empty file gives no line at all.
    if (position_ == 0) {
      // The first line of the file.
      if (done_ || (!started_ && pending_.empty())) return std::optional<std::string>();
      done_ = true;
      started_ = true;
      std::string line = std::move(pending_);
      pending_.clear();
      if (!line.empty() && line.back() == '\r') line.pop_back();
      return std::optional<std::string>(std::move(line));
    }
    // A line longer than kLongestLine keeps its last bytes only.
    if (pending_.size() > kLongestLine) pending_.erase(0, pending_.size() - kLongestLine);
    // From position 100000 the first piece is [34464, 100000) and the next [0, 34464). With the
    // cut above, pending_ never grows beyond kLongestLine + kPieceBytes, 131072 bytes.
    const std::uint64_t start = position_ > kPieceBytes ? position_ - kPieceBytes : 0;
    std::string piece(static_cast<std::size_t>(position_ - start), '\0');
    TW_ASSIGN_OR_RETURN(std::size_t got,
                        file_.ReadAt(start, std::span(reinterpret_cast<std::uint8_t*>(piece.data()), piece.size())));
    piece.resize(got);  // a file that shrank meanwhile reads short
    position_ = start;
    // The piece lies before what is held, so it goes in front to keep file order.
    pending_.insert(0, piece);
  }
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
  // "/srv/node/X" gives "/srv/node". For "/X" the slash is at 0 and the cut would leave an empty
  // path, hence the root is written out.
  path = slash == 0 ? "/" : path.substr(0, slash);
  return std::optional<std::string>(path);
}

// A missing file is no error here: the defaults come back with present and usable false, so
// callers must test usable before they rely on record.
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
  // Only the bytes really read are kept, without the zero padding of image, so the size of head
  // shows how far a short file reaches.
  config.head.assign(reinterpret_cast<const char*>(image.data()), got);
  const std::optional<config::ConfigRecord> record = config::DecodeConfigFile(config.head);
  config.usable = record.has_value();
  if (record) config.record = *record;
  return config;
}

// Looks at head alone. NodeStatus tests usable first, so a missing file gets its own message and
// not this one.
std::optional<std::string> ConfigProblemText(const NodeConfig& config) {
  std::optional<config::ConfigProblem> problem = config::FindConfigProblem(config.head, config::ConfigUse::kEveryItem);
  if (!problem) return std::nullopt;
  return problem->what + ": " + problem->why + "; " + problem->mend;
}

std::string DirectoryText(const DirectoryField& field) { return config::DirectoryText(field); }

}  // namespace tarnwick::ctl
