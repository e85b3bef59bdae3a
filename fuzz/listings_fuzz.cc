// The listing scanners over the memory file system.
//   first byte even: the rest is a DIR-INB.DAT as found (garbage included);
//     every handler call must point at its prefix inside an accepted line.
//   first byte odd: the rest is a list of host file names ("\n" between, a
//     trailing "/" makes a directory) in the netmail directory; the message
//     number scan must find the highest number of the listed *.MSG names, and
//     the inbound listing of the same directory must hand every packet name
//     whole to the scan.
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "doubles/memory_file_system.h"
#include "exchange/run_context.h"
#include "fuzz_check.h"
#include "platform/record_bytes.h"
#include "transport/listings.h"

namespace {

using tarnwick::platform::MemoryFileSystem;
using tarnwick::platform::Status;
using tarnwick::transport::PrefixHandler;

constexpr const char* kPrefixes[] = {"VRO", "VRG", "VRI"};

struct Seen {
  std::vector<std::string> foundNames;
};

std::vector<PrefixHandler> Handlers(Seen& seen) {
  std::vector<PrefixHandler> handlers;
  for (const char* prefix : kPrefixes) {
    handlers.push_back({prefix, [&seen, p = std::string(prefix)](const std::string& line, std::size_t position) {
                          FUZZ_CHECK(!line.empty() && line[0] != ' ' && line.back() != ' ');
                          FUZZ_CHECK(position >= 1 && position + p.size() - 1 <= line.size());
                          FUZZ_CHECK(line.compare(position - 1, p.size(), p) == 0);
                          for (char c : line) FUZZ_CHECK(!(c >= 'a' && c <= 'z'));
                          const std::string found = tarnwick::transport::FoundName(line, position);
                          FUZZ_CHECK(found.size() <= 12 && found.size() >= p.size());
                          FUZZ_CHECK(line.compare(position - 1, found.size(), found) == 0);
                          seen.foundNames.push_back(found);
                          return Status::Ok();
                        }});
  }
  return handlers;
}

void ScanGivenListing(std::string_view bytes) {
  MemoryFileSystem fs;
  fs.AddDirectory("/module");
  fs.SetCurrentDirectory("/module");
  fs.AddFile("/module/DIR-INB.DAT", bytes);
  Seen seen;
  const std::vector<PrefixHandler> handlers = Handlers(seen);
  FUZZ_CHECK(tarnwick::transport::ScanInboundListing(fs, handlers).ok());
  FUZZ_CHECK(fs.HostFiles().empty());
}

std::int64_t LeadingNumber(std::string_view name) {
  std::int64_t value = 0;
  for (char c : name) {
    if (c < '0' || c > '9') break;
    value = value * 10 + (c - '0');
  }
  return value;
}

void ScanDirectoryOfNames(std::string_view bytes) {
  MemoryFileSystem fs;
  fs.AddDirectory("/module");
  fs.AddDirectory("/mail");
  fs.SetCurrentDirectory("/module");
  std::size_t start = 0;
  while (start <= bytes.size()) {
    std::size_t end = bytes.find('\n', start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string name(bytes.substr(start, end - start));
    start = end + 1;
    bool directory = !name.empty() && name.back() == '/';
    if (directory) name.pop_back();
    // A host name holds neither "/" nor NUL.
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos ||
        name.find('\0') != std::string::npos || name.size() > 255) {
      continue;
    }
    if (directory) {
      fs.AddDirectory("/mail/" + name);
    } else {
      fs.AddFile("/mail/" + name, "x");
    }
  }

  const auto listed = fs.ListFiles("/mail");
  FUZZ_CHECK(listed.ok());
  std::int64_t expected = 0;
  std::set<std::string> packetNames;
  for (const std::string& name : *listed) {
    FUZZ_CHECK(name.size() <= 12 && name.find(' ') == std::string::npos);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".MSG") == 0) {
      expected = std::max(expected, LeadingNumber(name));
    }
    for (const char* prefix : kPrefixes) {
      if (name.compare(0, 3, prefix) == 0) packetNames.insert(name);
    }
  }

  tarnwick::transport::MessageNumbers numbers;
  FUZZ_CHECK(tarnwick::transport::ScanMessageNumbers(fs, "/mail", numbers).ok());
  FUZZ_CHECK(numbers.highest == expected);
  FUZZ_CHECK(numbers.current == expected + 1);

  FUZZ_CHECK(tarnwick::transport::ListDirectory(fs, "/mail", "*.*", "DIR-INB.DAT").ok());
  Seen seen;
  const std::vector<PrefixHandler> handlers = Handlers(seen);
  FUZZ_CHECK(tarnwick::transport::ScanInboundListing(fs, handlers).ok());
  const std::set<std::string> found(seen.foundNames.begin(), seen.foundNames.end());
  for (const std::string& name : packetNames) FUZZ_CHECK(found.count(name) == 1);
  // Only the directory's own files remain: the working files are gone.
  for (const std::string& path : fs.HostFiles()) FUZZ_CHECK(path.rfind("/mail/", 0) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] % 2 == 0) {
    ScanGivenListing(rest);
  } else {
    ScanDirectoryOfNames(rest);
  }
  return 0;
}
