// VELDNODE.LST (pairs of lines: address, board name), its compiler, and the
// compiled node table VELDNODE.DAT of 41-byte NodeEntry records.
//
//   offset width field
//   0      2     zone     signed, little-endian
//   2      2     net
//   4      2     node
//   6      35    bbsName  blank-padded, cut at 35
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "config/config_record.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/record_bytes.h"
#include "platform/status.h"

namespace tarnwick::config {

inline constexpr char kNodeListFileName[] = "VELDNODE.LST";
inline constexpr char kNodeTableFileName[] = "VELDNODE.DAT";
// A VELDNODE.LST shorter than this many bytes counts as none.
inline constexpr std::uint64_t kShortestNodeList = 2;

struct NodeEntry {
  static constexpr std::size_t kSize = 41;
  std::int16_t zone = 0;
  std::int16_t net = 0;
  std::int16_t node = 0;
  platform::FixedText<35> bbsName{};

  static NodeEntry Decode(std::span<const std::uint8_t, kSize> bytes);
  std::array<std::uint8_t, kSize> Encode() const;
  // "zone:net/node" in plain digits.
  std::string AddressText() const;
};

// The node table as the exchange runs read it: VELDNODE.DAT in the current
// directory, whole records in file order, the entry whose node equals
// `ownNode` left out (whatever its zone and net).
platform::Result<std::vector<NodeEntry>> ReadNodeTable(platform::FileSystem& fs, std::int16_t ownNode);

// Whether `entry` is this node's own: packet names carry the node number
// alone, so that is what makes an entry this node itself (whatever its zone
// and net). The runs leave it out of the table; so does every look at it.
bool IsOwnEntry(const NodeEntry& entry, std::int16_t ownNode);

// VELDNODE.DAT in the current directory as it stands, for a look that
// changes nothing: nothing when there is no file (none is created, where
// ReadNodeTable makes one), else its whole records in file order, this
// node's own among them, and the length of a part record at its end. At
// most kMostNodeRecords records are read: one for every node number there
// can be (the number is 16 bits); what lies beyond repeats them.
inline constexpr std::uint64_t kMostNodeRecords = 65536;
struct NodeTableFile {
  std::vector<NodeEntry> entries;
  std::uint64_t partBytes = 0;
};
platform::Result<std::optional<NodeTableFile>> ReadNodeTableIfPresent(platform::FileSystem& fs);

// The node table as the co-ordinator's runs read it (ReadNodeTable with
// config.ownNode), but a table that is missing, or holds no whole entry
// (empty, or shorter than one record), is an error: the runs would send
// nothing and take nothing in. The error names VELDNODE.DAT in the current
// directory and, when that is not the module directory (item D), the module
// directory, where the setup compiles the table. Nothing is created.
platform::Result<std::vector<NodeEntry>> ReadCoordinatorNodeTable(platform::FileSystem& fs, const ConfigRecord& config);

// Why a pair of VELDNODE.LST lines cannot become an entry.
enum class NodeListFault {
  kNoNameLine,    // the list ends after the address line
  kNotAnAddress,  // the address line is not of the form zone:net/node
  kOutOfRange,    // a number of the address is outside -32768..32767
};

// The first pair of lines that cannot become an entry: the whole list is
// refused there.
struct NodeListProblem {
  std::size_t line = 0;  // the pair's address line, counted from 1
  NodeListFault fault = NodeListFault::kNotAnAddress;
  std::string address;  // that line without its trailing blanks
  // "Line 3: address without its BBS name line (the list ends there)".
  std::string Text() const;
};

// A pair of lines as the compiler shows it: each without its trailing blanks.
struct NodeListPair {
  std::string address;
  std::string name;  // empty when the list ends after the address
};

// What the lines of VELDNODE.LST compile to.
struct NodeList {
  std::vector<NodeListPair> pairs;         // every pair read, the refused one last
  std::vector<NodeEntry> entries;          // one per pair before a refused one
  std::optional<NodeListProblem> problem;  // the refusal; none when the whole list compiled
};

// The compile rule of VELDNODE.LST, lines in (a byte 26 already taken as
// the end of the text): pairs of an address line (zone:net/node) and a
// board name line, each without its trailing blanks; trailing lines that
// are empty or blank are no pairs. Reading stops at the first pair that
// cannot become an entry. Touches neither the screen nor a file.
NodeList ParseNodeList(const std::vector<std::string>& lines);

// Option N of the setup: compiles VELDNODE.LST of the module directory into
// VELDNODE.DAT there, drawing its screen and waiting for a key at its end.
// `record` is the setup's ConfigRecord in memory; record 1 of TARNWICK.CFG is
// read into it. Off a terminal a refusal's lines go to `errors` as well (when
// given), since nothing of the screen is printed there.
platform::Status CompileNodeList(platform::FileSystem& fs, platform::Console& console, ConfigRecord& record,
                                 std::ostream* errors = nullptr);

}  // namespace tarnwick::config
