// PacketNames ("VRO00007.012") and the sequence counter in PACKET.CTL.
#pragma once

#include <cstdint>
#include <optional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/status.h"

namespace tarnwick::transport {

inline constexpr char kPrefixToMember[] = "VRO";       // entries, co-ordinator to a node
inline constexpr char kPrefixToCoordinator[] = "VRI";  // entries, member to co-ordinator
inline constexpr char kPrefixCategories[] = "VRG";     // category table, co-ordinator to a node
inline constexpr char kSequenceFileName[] = "PACKET.CTL";
// The counter runs 1 to kHighestSequence and wraps to 1.
inline constexpr int kHighestSequence = 999;
// Every name MakePacketName gives is as long as this one ("VRO00007.012").
inline constexpr char kLongestPacketName[] = "VRO00000.000";
inline constexpr std::size_t kPacketNameLength = sizeof(kLongestPacketName) - 1;

// Prefix, "00000" with the node number's text over its right end, ".", sequence text.
std::string MakePacketName(std::string_view prefix, std::int16_t node, std::string_view sequenceText);
// A name MakePacketName gives, taken apart.
struct PacketName {
  std::string prefix;  // kPrefixToMember, kPrefixToCoordinator or kPrefixCategories
  std::int16_t node = 0;
  int sequence = 0;  // the three digits after the dot
};
// The parts of `name` (as a listing gives it, upper-cased) when it is a
// name MakePacketName gives: one of the three prefixes, the node field that
// the node number's text makes, ".", three digits. Nothing for another
// name (the packet of another program, a name no run gives).
std::optional<PacketName> ParsePacketName(std::string_view name);

// The first 8 characters of `foundName` equal prefix and node field, exactly.
bool IsPacketFor(std::string_view foundName, std::string_view prefix, std::int16_t node);
// Three digits, leading zeros.
std::string SequenceText(int value);
// Advances PACKET.CTL (current directory) and returns the new sequence text,
// 001 to 999 then 001 again; a stored value outside 1..998 gives 001. Holds an
// advisory lock on the file across read, increment and write-back. With
// `flushNow` the file is flushed before it is let go (a run that flushes
// everything it wrote at its end does not need that).
platform::Result<std::string> NextPacketSequence(platform::FileSystem& fs, bool flushNow = false);

// PACKET.CTL held for a run that names many packets: opened and locked at
// the first Next, advanced in place by each (as NextPacketSequence does,
// without opening it again), let go by Close or the destructor. Nothing is
// flushed here: the run's own flush of the current directory's file system
// takes the counter to the disk with the packets it named.
class PacketCounter {
 public:
  explicit PacketCounter(platform::FileSystem& fs) : fs_(fs) {}
  PacketCounter(const PacketCounter&) = delete;
  PacketCounter& operator=(const PacketCounter&) = delete;
  ~PacketCounter();

  platform::Result<std::string> Next();
  platform::Status Close();

 private:
  platform::FileSystem& fs_;
  std::unique_ptr<platform::File> file_;
};

}  // namespace tarnwick::transport
