// TARNWICK.RSV: the note of a write into reserved space (list_append.h), in
// the working directory. It says which records go where, so that the next
// run puts right what a run killed inside the write left (records of zero
// bytes, or ours cut short). The file is kept from run to run; a note that
// is done with has its header zeroed (no deletion, no directory flush).
//
// | offset | width | field | content |
// |---|---|---|---|
// | 0 | 4 | `mark` | "RSV3" while the note holds a write ("RSV2": one of the earlier version); zero bytes once done with |
// | 4 | 4 | `count` | the records written to VELDRIS.DAT (in the note: to the one file), little-endian |
// | 8 | 8 | `listOffset` | where the first of them goes in VELDRIS.DAT (all ones: nowhere) |
// | 16 | 8 | `queueOffset` | where the first of them goes in VELDRIS.IBT (all ones: nowhere) |
// | 24 | 8 | `packetHash` | PacketHash of the packet they come from (numbered records only; PacketHashOfFirstNotes in "RSV2") |
// | 32 | 8 | | zero bytes |
// | 40 | 8 | `packetLength` | the packet's length |
// | 48 | 2 | `pathLength` | the bytes of the packet's DOS path behind the header |
// | 50 | 1 | `numbered` | 1: the records are named by their number in the packet; 0: they are in the note |
// | 51 | 4 | `queueCount` | numbered records written to VELDRIS.IBT |
// | 55 | 1 | `queueDone` | 1: a mend found the queue's part whole and the list's not written |
// | 56 | 8 | `check` | a hash of every other byte of the note: a note torn by a kill is no note |
// | 64 | `pathLength` | `packetPath` | the packet's DOS path |
// | then | 4 or 450 each | `numbers` or `records` | their numbers in the packet (from 0), ascending; or the records |
// | then | 4 each | `queueNumbers` | the numbers of those written to VELDRIS.IBT, ascending |
//
// The packet is named by its length and hash, not its inode: another file of
// its name, or the packet grown, is not taken for it; a packet restored from a
// copy under another inode still is.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file_system.h"

namespace tarnwick::listdata {

inline constexpr char kReservationFileName[] = "TARNWICK.RSV";

// The hash of a packet's bytes a note names it by, and of a record read
// back: in pieces (`hash` from the piece before, 0 for the first), four
// words at a time in four lanes folded at the end of each piece.
std::uint64_t PacketHash(std::uint64_t hash, std::span<const std::uint8_t> bytes);
// The hash notes of version 2 name their packet by: a word at a time, one
// lane (a quarter of PacketHash's speed). Read, never written.
std::uint64_t PacketHashOfFirstNotes(std::uint64_t hash, std::span<const std::uint8_t> bytes);

struct NoteOfReservation {
  static constexpr std::size_t kHeaderSize = 64;
  static constexpr std::uint64_t kNowhere = ~std::uint64_t{0};
  static constexpr int kVersion = 3;
  static constexpr int kFirstNumberedVersion = 2;

  int version = kVersion;  // of the layout, the fourth byte of the mark

  std::uint64_t listOffset = kNowhere;
  std::uint64_t queueOffset = kNowhere;
  // Numbered records: the packet, and the numbers of its records.
  std::uint64_t packetHash = 0;
  std::uint64_t packetLength = 0;
  std::string packetPath;
  std::vector<std::uint32_t> numbers;       // to VELDRIS.DAT
  std::vector<std::uint32_t> queueNumbers;  // to VELDRIS.IBT
  bool queueDone = false;
  // Otherwise the records themselves (whole 450-byte records).
  std::vector<std::uint8_t> records;

  bool numbered() const { return !packetPath.empty(); }
  std::size_t count() const { return numbered() ? numbers.size() : records.size() / 450; }

  // The packet's hash by this note's version, in pieces as PacketHash.
  std::uint64_t HashOf(std::uint64_t hash, std::span<const std::uint8_t> bytes) const;

  std::vector<std::uint8_t> Encode() const;
  // Nothing from a header zeroed, torn or garbled.
  static std::optional<NoteOfReservation> Decode(std::span<const std::uint8_t> bytes);
};

}  // namespace tarnwick::listdata
