#include "transport/listings.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "config/config_record.h"
#include "platform/record_bytes.h"
#include "platform/record_file.h"
#include "platform/text_lines.h"

namespace tarnwick::transport {

namespace {

constexpr std::size_t kNamesPerLine = 5;
constexpr std::size_t kColumnWidth = 16;
constexpr std::size_t kMessageRecordLength = 12;
constexpr char kLineEnd[] = "\r\n";
constexpr char kAllFiles[] = "*.*";
constexpr char kMessageFiles[] = "*.MSG";
constexpr std::string_view kMessageSuffix = ".MSG";

// One part (name or extension) of a DOS wildcard pattern: "*" matches the
// rest, "?" one character or none at the end.
bool MatchPart(std::string_view pattern, std::string_view text) {
  std::size_t t = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (p == '?') {
      if (t < text.size()) ++t;
      continue;
    }
    if (t >= text.size() || text[t] != p) return false;
    ++t;
  }
  return t == text.size();
}

bool MatchesPattern(std::string_view pattern, std::string_view name) {
  const std::string upperPattern = platform::UpperAz(pattern);
  const std::string upperName = platform::UpperAz(name);
  auto split = [](std::string_view text) {
    const std::size_t dot = text.find('.');
    if (dot == std::string_view::npos) return std::pair{text, std::string_view()};
    return std::pair{text.substr(0, dot), text.substr(dot + 1)};
  };
  const auto [patternName, patternExt] = split(upperPattern);
  const auto [fileName, fileExt] = split(upperName);
  return MatchPart(patternName, fileName) && MatchPart(patternExt, fileExt);
}

// A heading shows the directory as configured; a control byte in it must not
// start a line of its own that a reader would take for a file line.
std::string HeadingText(std::string_view directory) {
  std::string text(directory);
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 32) c = '?';
  }
  return text;
}

std::string WideListing(std::string_view directory, const std::vector<std::string>& names) {
  std::string text;
  text += " Volume in drive C has no label";
  text += kLineEnd;
  text += " Directory of " + HeadingText(directory);
  text += kLineEnd;
  text += kLineEnd;
  for (std::size_t i = 0; i < names.size(); i += kNamesPerLine) {
    std::string line;
    for (std::size_t j = i; j < names.size() && j < i + kNamesPerLine; ++j) {
      if (!line.empty()) line.resize(kColumnWidth * (j - i), ' ');
      line += names[j];
    }
    text += line;
    text += kLineEnd;
  }
  text += "        " + std::to_string(names.size()) + " file(s)";
  text += kLineEnd;
  return text;
}

platform::Status WriteListingFile(platform::FileSystem& fs, std::string_view name, std::string_view text) {
  // The listing file is our own working file: opened without a sharing mode
  // and written over whole, as an output redirection would.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs.Open(name, platform::Sharing::kCompatibility, platform::Creation::kIfMissing));
  TW_RETURN_IF_ERROR(file->Truncate(0));
  TW_RETURN_IF_ERROR(file->WriteAt(0, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size())));
  return file->Close();
}

platform::Result<std::vector<std::string>> ReadListing(platform::FileSystem& fs, std::string_view name) {
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> file,
                      fs.Open(name, platform::Sharing::kCompatibility, platform::Creation::kMustExist));
  TW_ASSIGN_OR_RETURN(std::vector<std::string> lines, platform::ReadTextLines(*file));
  TW_RETURN_IF_ERROR(file->Close());
  return lines;
}

// The whole names of a file line (upper-cased, trailing blanks removed).
std::vector<std::string_view> NamesOfLine(std::string_view line) {
  std::vector<std::string_view> names;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) names.push_back(line.substr(start, i - start));
  }
  return names;
}

// The number formed by the leading digits of a DIR-MSG.TMP record's text;
// -1 above kLargestMessageNumber, which only a damaged DIR-MSG.TMP holds
// and which would overflow the numbering.
std::int64_t LeadingNumber(std::string_view text) {
  std::int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
    if (value > kLargestMessageNumber) return -1;
  }
  return value;
}

}  // namespace

platform::Status ListDirectory(platform::FileSystem& fs, std::string_view directory, std::string_view pattern,
                               std::string_view listingFileName) {
  TW_ASSIGN_OR_RETURN(std::vector<std::string> files, fs.ListFiles(directory));
  std::vector<std::string> names;
  for (const std::string& name : files) {
    if (MatchesPattern(pattern, name)) names.push_back(platform::UpperAz(name));
  }
  return WriteListingFile(fs, listingFileName, WideListing(directory, names));
}

platform::Status ListInbound(platform::FileSystem& fs, const config::RunPaths& paths) {
  return ListDirectory(fs, paths.inboundDir, kAllFiles, kInboundListingFileName);
}

platform::Status ScanInboundListing(platform::FileSystem& fs, std::span<const PrefixHandler> handlers,
                                    bool deleteAfter) {
  TW_ASSIGN_OR_RETURN(std::vector<std::string> lines, ReadListing(fs, kInboundListingFileName));
  for (const std::string& raw : lines) {
    // Headings and totals begin with a blank; an empty line holds nothing.
    if (raw.empty() || raw[0] == ' ') continue;
    const std::string line(platform::TrimRight(platform::UpperAz(raw)));
    for (std::size_t p = 0; p < line.size(); ++p) {
      for (const PrefixHandler& entry : handlers) {
        if (entry.prefix.empty() || line.compare(p, entry.prefix.size(), entry.prefix) != 0) continue;
        TW_RETURN_IF_ERROR(entry.handler(line, p + 1));
      }
    }
  }
  if (!deleteAfter) return platform::Status::Ok();
  return fs.Delete(kInboundListingFileName);
}

bool IsPlainFileName(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  for (char c : name) {
    if (c == '\\' || c == '/' || c == ':' || c == ' ') return false;
  }
  return true;
}

std::string FoundName(std::string_view line, std::size_t position) {
  if (position == 0 || position > line.size()) return std::string();
  return std::string(platform::TrimRight(line.substr(position - 1, 12)));
}

platform::Status ScanMessageNumbers(platform::FileSystem& fs, std::string_view netmailDir, MessageNumbers& numbers) {
  const std::string directory = config::DirectoryText(netmailDir);
  // The listing is made in-process from the directory's regular files, so it
  // needs no marker file to be non-empty: an existing 0.MSG is left alone.
  TW_RETURN_IF_ERROR(ListDirectory(fs, directory, kMessageFiles, kNetmailListingFileName));
  TW_ASSIGN_OR_RETURN(std::vector<std::string> lines, ReadListing(fs, kNetmailListingFileName));

  // Shared, as another run's leftover is reused: its records join this scan.
  TW_ASSIGN_OR_RETURN(std::unique_ptr<platform::File> numbersFile,
                      fs.Open(kMessageNumbersFileName, platform::Sharing::kDenyNone, platform::Creation::kIfMissing));
  platform::RecordFile records(*numbersFile, kMessageRecordLength);
  // One record for each message file, appended in one write: one record
  // for each would be a write and a look at the length for every message
  // in the directory.
  std::vector<std::uint8_t> listed;
  for (const std::string& raw : lines) {
    if (raw.empty() || raw[0] == ' ') continue;
    const std::string line(platform::TrimRight(platform::UpperAz(raw)));
    if (line.size() < kMessageSuffix.size() ||
        line.compare(line.size() - kMessageSuffix.size(), kMessageSuffix.size(), kMessageSuffix) != 0) {
      continue;
    }
    // Split at the blanks between names, so that every name, also on a last
    // line of fewer than five, yields its whole number.
    for (std::string_view name : NamesOfLine(line)) {
      std::array<std::uint8_t, kMessageRecordLength> record{};
      record.fill(' ');
      for (std::size_t i = 0; i < name.size() && i < record.size(); ++i) {
        record[i] = static_cast<std::uint8_t>(name[i]);
      }
      listed.insert(listed.end(), record.begin(), record.end());
    }
  }
  if (!listed.empty()) TW_RETURN_IF_ERROR(records.AppendRecords(listed).status());
  TW_RETURN_IF_ERROR(fs.Delete(kNetmailListingFileName));

  // Read back a block of records at a time (another run's leftover among them).
  constexpr std::uint64_t kRecordsPerRead = 4096;
  TW_ASSIGN_OR_RETURN(std::uint64_t count, records.WholeCount());
  std::vector<std::uint8_t> block;
  for (std::uint64_t first = 0; first < count; first += kRecordsPerRead) {
    const std::uint64_t inBlock = std::min(kRecordsPerRead, count - first);
    block.assign(static_cast<std::size_t>(inBlock * kMessageRecordLength), 0);
    // Bytes beyond the end (the file shrank meanwhile) read as zero bytes.
    TW_RETURN_IF_ERROR(numbersFile->ReadAt(first * kMessageRecordLength, block).status());
    for (std::size_t at = 0; at < block.size(); at += kMessageRecordLength) {
      const std::string_view text(reinterpret_cast<const char*>(block.data()) + at, kMessageRecordLength);
      const std::int64_t value = LeadingNumber(platform::TrimRight(text));
      if (value > numbers.highest) numbers.highest = static_cast<std::int32_t>(value);
    }
  }
  TW_RETURN_IF_ERROR(numbersFile->Close());
  TW_RETURN_IF_ERROR(fs.Delete(kMessageNumbersFileName));
  numbers.current = numbers.highest + 1;
  return platform::Status::Ok();
}

}  // namespace tarnwick::transport
