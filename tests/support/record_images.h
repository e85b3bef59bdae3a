// Record images for tests: TARNWICK.CFG written offset by offset, list
// entries, category tables and node tables as bytes, built the same way by
// every test that feeds files to the program or compares what it wrote.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/node_list.h"
#include "listdata/category_table.h"
#include "listdata/list_entry.h"

namespace tarnwick::support {

// The bytes of an encoded record.
std::string Bytes(std::span<const std::uint8_t> bytes);

// A 510-byte TARNWICK.CFG image written field by field, without the
// program's own record code, so that a wrong offset there shows.
class ConfigImage {
 public:
  ConfigImage();
  // `text` cut or blank-padded to `width` bytes at `offset`.
  ConfigImage& Text(std::size_t offset, std::size_t width, std::string_view text);
  ConfigImage& Byte(std::size_t offset, int value);
  // Little-endian, as the record stores its words.
  ConfigImage& Le16(std::size_t offset, std::int16_t value);
  const std::string& bytes() const { return bytes_; }

 private:
  std::string bytes_;
};

// The image of the settings the setup starts from without a configuration.
ConfigImage DefaultConfigImage();

// Compares two images byte by byte, naming the first offsets that differ
// (a whole-string mismatch of 510 bytes says nothing useful).
void ExpectSameBytes(const std::string& actual, const std::string& expected);

// An entry as the list door writes it: blank-padded texts, `key` as its key.
listdata::ListEntry MakeEntry(std::string_view key, std::uint16_t wordF = 1);
// An entry that differs from every other number's in every field, key
// "KEY <number>", with wordE 7 so that a packet shows it cleared.
listdata::ListEntry NumberedEntry(int number);
std::string EntryBytes(const listdata::ListEntry& entry);
// The bytes of an entry as a packet carries it and a merge adds it: wordE 0.
std::string ReceivedBytes(listdata::ListEntry entry);
// The bytes of a file of entries with the given keys, in order.
std::string EntryFile(const std::vector<std::string>& keys);
// The keys of a file of entries (whole records), trailing blanks removed.
std::vector<std::string> KeysOf(std::string_view bytes);
// The numbers of the NumberedEntry records of a file of entries (whole
// records); -1 for a record of another key.
std::vector<int> EntryNumbersOf(std::string_view bytes);
// The keys of a file of entries (whole records) as the merge compares them.
std::vector<std::string> ComparedKeysOf(std::string_view bytes);

// A category table of `records` records whose texts are marked with `mark`.
std::string CategoryFile(std::string_view mark, int records = listdata::kCategoryCount);

// A node table entry; the board name differs from node to node (see
// WorldNode for the nodes of the test world).
config::NodeEntry MakeNode(std::int16_t zone, std::int16_t net, std::int16_t node);
// The bytes of VELDNODE.DAT listing `nodes` in order.
std::string NodeTable(const std::vector<config::NodeEntry>& nodes);

}  // namespace tarnwick::support
