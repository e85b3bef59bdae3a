// The sending side's tests run in the test world's member (or co-ordinator)
// in memory, with entries told apart by number.
#pragma once

#include <initializer_list>
#include <string>

#include "platform/dos_name.h"
#include "support/node_world.h"
#include "support/record_images.h"

namespace tarnwick::outbound_test {

using OutboundNode = support::MemoryNode;

inline listdata::ListEntry TestEntry(int number) { return support::NumberedEntry(number); }
inline std::string EntryBytes(int number) { return support::EntryBytes(support::NumberedEntry(number)); }
// The record as a packet carries it: wordE 0.
inline std::string PacketRecord(int number) { return support::ReceivedBytes(support::NumberedEntry(number)); }
inline std::string Entries(std::initializer_list<int> numbers, bool asPacket = false) {
  std::string out;
  for (int n : numbers) out += asPacket ? PacketRecord(n) : EntryBytes(n);
  return out;
}

// The host name the platform gives a file the program creates.
inline std::string LowerName(const std::string& name) { return platform::LowerAz(name); }

}  // namespace tarnwick::outbound_test
