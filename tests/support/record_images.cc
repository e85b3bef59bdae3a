/*
 * Builds the byte images that tests feed to the program and takes the program's files apart again
 * for comparison. ConfigImage writes fields at literal offsets, while entries, categories and
 * nodes are filled as structs and turned into bytes by their own Encode. In the other direction
 * EntriesOf decodes a file record by record, and the key and number readers work on its result.
 * NumberedEntry and EntryNumbersOf form a pair: the number put into the key is read back from it.
 */
#include "support/record_images.h"

#include <algorithm>
#include <array>

#include <gtest/gtest.h>

#include "config/config_record.h"
#include "platform/record_bytes.h"

namespace tarnwick::support {

std::string Bytes(std::span<const std::uint8_t> bytes) { return std::string(bytes.begin(), bytes.end()); }

ConfigImage::ConfigImage() : bytes_(config::ConfigRecord::kSize, '\0') {}

// The field is exactly `width` bytes, so the image keeps its size: "0:0/0" in 35 bytes is 5
// characters and 30 blanks. `offset` + `width` must stay within the image, or the replace would
// lengthen it.
ConfigImage& ConfigImage::Text(std::size_t offset, std::size_t width, std::string_view text) {
  std::string field(text.substr(0, std::min(width, text.size())));
  field.resize(width, ' ');
  bytes_.replace(offset, width, field);
  return *this;
}

ConfigImage& ConfigImage::Byte(std::size_t offset, int value) {
  bytes_[offset] = static_cast<char>(value);
  return *this;
}

// Going through the unsigned type keeps the shift free of sign bits: 258 is stored as 02 01, and
// -1 as FF FF.
ConfigImage& ConfigImage::Le16(std::size_t offset, std::int16_t value) {
  const auto u = static_cast<std::uint16_t>(value);
  bytes_[offset] = static_cast<char>(u & 0xFF);
  bytes_[offset + 1] = static_cast<char>(u >> 8);
  return *this;
}

// Bytes 430 to 439, between the log directory and the name at 440, are not set and stay zero.
ConfigImage DefaultConfigImage() {
  ConfigImage image;
  image.Text(0, 35, "0:0/0")
      .Text(35, 35, "0:0/0")
      .Text(70, 60, "C:\\VELDRIS")
      .Text(130, 60, "C:\\VELDRIS\\IBBS")
      .Text(190, 60, "C:\\VELDRIS\\IBBS\\DATA")
      .Text(250, 60, "C:\\FD\\NETMAIL")
      .Text(310, 60, "C:\\FD\\FILE")
      .Text(370, 60, "C:\\VELDRIS\\IBBS\\LOG")
      .Text(440, 35, "Full SysOp Name")
      .Text(475, 35, "BBS Name");
  return image;
}

// A size mismatch ends only this function, not the calling test. At most five differing offsets
// are reported, as unsigned values, so FF shows as 255 and not -1.
void ExpectSameBytes(const std::string& actual, const std::string& expected) {
  ASSERT_EQ(actual.size(), expected.size());
  int reported = 0;
  for (std::size_t i = 0; i < actual.size() && reported < 5; ++i) {
    if (actual[i] != expected[i]) {
      ADD_FAILURE() << "offset " << i << ": " << int(static_cast<std::uint8_t>(actual[i]))
                    << " != " << int(static_cast<std::uint8_t>(expected[i]));
      ++reported;
    }
  }
}

listdata::ListEntry MakeEntry(std::string_view key, std::uint16_t wordF) {
  listdata::ListEntry entry;
  platform::SetText(entry.textA, "Board of " + std::string(key));
  platform::SetText(entry.textB, "555-0100");
  entry.byteC = 'Y';
  platform::SetText(entry.entryKey, key);
  platform::SetText(entry.textD, "Sysop " + std::string(key));
  entry.wordF = wordF;
  for (auto& text : entry.textG) platform::SetText(text, "line of " + std::string(key));
  return entry;
}

// Number 3 gives key "KEY 3", byteC 3 and wordF 1003. byteC holds only the low eight bits, so 1
// and 257 share it.
listdata::ListEntry NumberedEntry(int number) {
  listdata::ListEntry e;
  const std::string n = std::to_string(number);
  platform::SetText(e.textA, "Board " + n);
  platform::SetText(e.textB, "B" + n);
  e.byteC = static_cast<std::uint8_t>(number);
  platform::SetText(e.entryKey, "KEY " + n);
  platform::SetText(e.textD, "Sysop " + n);
  e.wordE = 7;
  e.wordF = static_cast<std::uint16_t>(1000 + number);
  for (int i = 0; i < 5; ++i) platform::SetText(e.textG[i], "Line " + std::to_string(i) + " of " + n);
  return e;
}

std::string EntryBytes(const listdata::ListEntry& entry) { return Bytes(entry.Encode()); }

// The entry is taken by value, so clearing wordE leaves the caller's entry as it was.
std::string ReceivedBytes(listdata::ListEntry entry) {
  entry.wordE = 0;
  return EntryBytes(entry);
}

std::string EntryFile(const std::vector<std::string>& keys) {
  std::string bytes;
  for (const std::string& key : keys) bytes += EntryBytes(MakeEntry(key));
  return bytes;
}

namespace {

// Each whole record of a file of entries, decoded.
std::vector<listdata::ListEntry> EntriesOf(std::string_view bytes) {
  std::vector<listdata::ListEntry> entries;
  // The condition asks for a full record, so a cut-off one at the end is ignored: two and a half
  // records give two entries.
  for (std::size_t at = 0; at + listdata::ListEntry::kSize <= bytes.size(); at += listdata::ListEntry::kSize) {
    std::array<std::uint8_t, listdata::ListEntry::kSize> image{};
    std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(at), image.size(), image.begin());
    entries.push_back(listdata::ListEntry::Decode(image));
  }
  return entries;
}

}  // namespace

std::vector<std::string> KeysOf(std::string_view bytes) {
  std::vector<std::string> keys;
  for (const listdata::ListEntry& entry : EntriesOf(bytes)) {
    // The view is given the field's size because the text is padded, not terminated.
    keys.emplace_back(platform::TrimRight(std::string_view(entry.entryKey.data(), entry.entryKey.size())));
  }
  return keys;
}

std::vector<int> EntryNumbersOf(std::string_view bytes) {
  std::vector<int> numbers;
  for (const std::string& key : KeysOf(bytes)) {
    // "KEY 12" gives 12, while "KEY 1x" and "KEY" give -1. The size test keeps an empty rest from
    // reaching stoi, which would throw.
    const bool numbered =
        key.rfind("KEY ", 0) == 0 && key.size() > 4 && key.find_first_not_of("0123456789", 4) == std::string::npos;
    numbers.push_back(numbered ? std::stoi(key.substr(4)) : -1);
  }
  return numbers;
}

// Uses the program's own EntryKeyOf, where KeysOf only trims the stored text.
std::vector<std::string> ComparedKeysOf(std::string_view bytes) {
  std::vector<std::string> keys;
  for (const listdata::ListEntry& entry : EntriesOf(bytes)) keys.push_back(listdata::EntryKeyOf(entry));
  return keys;
}

// Records count from 1: mark "A" with 2 records gives "A category 1" and "A category 2", with
// words 1 and 2.
std::string CategoryFile(std::string_view mark, int records) {
  std::string bytes;
  for (int r = 1; r <= records; ++r) {
    listdata::CategoryEntry entry;
    platform::SetText(entry.categoryText, std::string(mark) + " category " + std::to_string(r));
    entry.categoryWord = static_cast<std::uint16_t>(r);
    bytes += Bytes(entry.Encode());
  }
  return bytes;
}

// The name depends on the node number alone, so equal node numbers in two nets get the same name.
config::NodeEntry MakeNode(std::int16_t zone, std::int16_t net, std::int16_t node) {
  config::NodeEntry entry;
  entry.zone = zone;
  entry.net = net;
  entry.node = node;
  platform::SetText(entry.bbsName, "Board of node " + std::to_string(node));
  return entry;
}

std::string NodeTable(const std::vector<config::NodeEntry>& nodes) {
  std::string bytes;
  for (const config::NodeEntry& node : nodes) bytes += Bytes(node.Encode());
  return bytes;
}

}  // namespace tarnwick::support
